// libFuzzer entry for fuzz::TokenRoles.
#include "fuzz/cloud_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::TokenRoles(data, size);
    return 0;
}
