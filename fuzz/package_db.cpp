// libFuzzer entry for fuzz::PackageDatabase, on a scratch machine made for
// the run.
#include "fuzz/core_targets.h"
#include "fuzz/msi_targets.h"
#include "fuzz/scratch_machine.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::QuietAssertions();
    fuzz::UseScratchMachine();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::PackageDatabase(data, size);
    return 0;
}
