// libFuzzer entry for fuzz::SignedFile, on a scratch machine made for the run.
#include "fuzz/scratch_machine.h"
#include "fuzz/trust_targets.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::UseScratchMachine();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::SignedFile(data, size);
    return 0;
}
