// libFuzzer entry for fuzz::PendixProxyUrl.
#include "fuzz/agentcore_wrapper_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::PendixProxyUrl(data, size);
    return 0;
}
