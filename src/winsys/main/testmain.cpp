// The main of every test program: a fresh machine root for the run, and
// the test hooks reset before each test.
//
// A death test's child process (which runs the test program again) works on
// the machine of the test that started it: it takes the root its parent
// named in WINSYS_ROOT as it is, resets nothing and leaves it behind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "leak_check.h"
#include "winsys/testing.h"

namespace {

class ResetListener : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { winsys::testing::ResetHooks(); }
};

bool IsDeathTestChild(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strstr(argv[i], "internal_run_death_test")) return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    bool child = IsDeathTestChild(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const char* inherited = std::getenv("WINSYS_ROOT");
    if (child && inherited && std::filesystem::is_directory(inherited)) return RUN_ALL_TESTS();
    std::string root = winsys::testing::CreateMachine();
    ::testing::UnitTest::GetInstance()->listeners().Append(new ResetListener);
    int rc = RUN_ALL_TESTS();
    std::error_code ec;
    if (!std::getenv("WINSYS_KEEP_ROOT")) std::filesystem::remove_all(root, ec);
    return rc;
}
