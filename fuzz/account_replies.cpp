// libFuzzer entry for fuzz::AccountReplies.
#include "fuzz/cloud_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::AccountReplies(data, size);
    return 0;
}
