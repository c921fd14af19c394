// libFuzzer entry for fuzz::JsonErrorMessage.
#include "fuzz/cloud_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::JsonErrorMessage(data, size);
    return 0;
}
