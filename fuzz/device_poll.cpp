// libFuzzer entry for fuzz::DevicePoll.
#include "fuzz/device_poll_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::DevicePoll(data, size);
    return 0;
}
