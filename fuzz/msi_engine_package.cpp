// libFuzzer entry for fuzz::EnginePackage, on a scratch machine made for the run.
#include "fuzz/scratch_machine.h"
#include "fuzz/winsys_msi_targets.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::UseScratchMachine();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::EnginePackage(data, size);
    return 0;
}
