// libFuzzer entry for fuzz::JsonErrorMessage.
#include "cloud_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::JsonErrorMessage(data, size);
    return 0;
}
