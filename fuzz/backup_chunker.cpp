// libFuzzer entry for fuzz::BackupChunker.
#include "fuzz/fs_targets.h"
#include "fuzz/scratch_machine.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::UseScratchMachine();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::BackupChunker(data, size);
    return 0;
}
