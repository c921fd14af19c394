// libFuzzer entry for fuzz::RegImport, on a scratch machine made for the run.
#include <filesystem>
#include <string>

#include "winsys/testing.h"
#include "winsys_targets.h"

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
    Root() = winsys::testing::CreateMachine();
    std::atexit(RemoveRoot);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::RegImport(data, size);
    return 0;
}
