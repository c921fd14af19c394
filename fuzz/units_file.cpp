// libFuzzer entry for fuzz::UnitsFile, on a scratch machine made for the
// run (the catalogue texts of the reader's errors come through it).
#include <filesystem>
#include <string>

#include "core_targets.h"
#include "domain_targets.h"
#include "winsys/testing.h"

namespace {

std::string& Root() {
    static auto* root = new std::string;
    return *root;
}

void RemoveRoot() {
    std::error_code ec;
    std::filesystem::remove_all(Root(), ec);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::QuietAssertions();
    Root() = winsys::testing::CreateMachine();
    std::atexit(RemoveRoot);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::UnitsFile(data, size);
    return 0;
}
