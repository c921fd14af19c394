// libFuzzer entry for fuzz::PipeHttpReply.
#include "fuzz/agentcore_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::PipeHttpReply(data, size);
    return 0;
}
