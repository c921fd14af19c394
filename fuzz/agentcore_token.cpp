// libFuzzer entry for fuzz::TokenAndKeySet.
#include "fuzz/agentcore_token_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::TokenAndKeySet(data, size);
    return 0;
}
