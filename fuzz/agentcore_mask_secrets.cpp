// libFuzzer entry for fuzz::MaskSecrets.
#include "fuzz/agentcore_mask_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::MaskSecrets(data, size);
    return 0;
}
