// libFuzzer entry for fuzz::ProxyAddress.
#include "fuzz/run_start_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::ProxyAddress(data, size);
    return 0;
}
