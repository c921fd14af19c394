// libFuzzer entry for fuzz::BackupWriteParser, on a scratch machine made for
// the run.
#include "fuzz/fs_targets.h"
#include "fuzz/scratch_machine.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::UseScratchMachine();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::BackupWriteParser(data, size);
    return 0;
}
