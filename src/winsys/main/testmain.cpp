// The main of every test program: a fresh machine root for the run, and
// the test hooks reset before each test.
#include <gtest/gtest.h>

#include <filesystem>

#include "winsys/testing.h"

namespace {

class ResetListener : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { winsys::testing::ResetHooks(); }
};

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    std::string root = winsys::testing::CreateMachine();
    ::testing::UnitTest::GetInstance()->listeners().Append(new ResetListener);
    int rc = RUN_ALL_TESTS();
    std::error_code ec;
    if (!std::getenv("WINSYS_KEEP_ROOT")) std::filesystem::remove_all(root, ec);
    return rc;
}
