// libFuzzer entry for fuzz::ErrorReply.
#include "fuzz/agentcore_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::ErrorReply(data, size);
    return 0;
}
