// libFuzzer entry for fuzz::HttpHeaderLine.
#include "fuzz/cloud_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::HttpHeaderLine(data, size);
    return 0;
}
