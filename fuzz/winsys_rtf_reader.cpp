// libFuzzer entry for fuzz::RtfReader.
#include "fuzz/winsys_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::RtfReader(data, size);
    return 0;
}
