// libFuzzer entry for fuzz::AgentCoreJson.
#include "fuzz/agentcore_json_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::AgentCoreJson(data, size);
    return 0;
}
