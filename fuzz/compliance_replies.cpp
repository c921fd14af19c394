// libFuzzer entry for fuzz::ComplianceReplies, on a scratch machine made
// for the run (the library reads its settings from the machine).
#include "fuzz/compliance_targets.h"
#include "fuzz/scratch_machine.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::UseScratchMachine();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::ComplianceReplies(data, size);
    return 0;
}
