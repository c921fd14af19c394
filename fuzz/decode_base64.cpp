// libFuzzer entry for fuzz::DecodeBase64.
#include "fuzz/run_start_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::DecodeBase64(data, size);
    return 0;
}
