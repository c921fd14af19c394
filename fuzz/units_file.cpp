// libFuzzer entry for fuzz::UnitsFile, on a scratch machine made for the
// run (the catalogue texts of the reader's errors come through it).
#include "fuzz/core_targets.h"
#include "fuzz/domain_targets.h"
#include "fuzz/scratch_machine.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::QuietAssertions();
    fuzz::UseScratchMachine();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::UnitsFile(data, size);
    return 0;
}
