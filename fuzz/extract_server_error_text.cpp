// libFuzzer entry for fuzz::ExtractServerErrorText.
#include "fuzz/cloud_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::ExtractServerErrorText(data, size);
    return 0;
}
