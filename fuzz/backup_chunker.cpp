// libFuzzer entry for fuzz::BackupChunker.
#include "fs_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::BackupChunker(data, size);
    return 0;
}
