// libFuzzer entry for fuzz::CommandLine, on a scratch machine made for the
// run (the option checks look at paths of the machine).
#include "fuzz/app_targets.h"
#include "fuzz/core_targets.h"
#include "fuzz/scratch_machine.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::QuietAssertions();
    fuzz::UseScratchMachine();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::CommandLine(data, size);
    return 0;
}
