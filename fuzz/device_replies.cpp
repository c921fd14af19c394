// libFuzzer entry for fuzz::DeviceReplies.
#include "fuzz/cloud_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::DeviceReplies(data, size);
    return 0;
}
