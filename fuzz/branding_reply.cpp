// libFuzzer entry for fuzz::BrandingReply.
#include "fuzz/cloud_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::BrandingReply(data, size);
    return 0;
}
