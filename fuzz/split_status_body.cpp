// libFuzzer entry for fuzz::SplitStatusAndBody.
#include "fuzz/cloud_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::SplitStatusAndBody(data, size);
    return 0;
}
