// libFuzzer entry for fuzz::InjectedBlock.
#include "fuzz/run_start_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::InjectedBlock(data, size);
    return 0;
}
