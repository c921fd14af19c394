// libFuzzer entry for fuzz::MsiCondition.
#include "fuzz/winsys_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::MsiCondition(data, size);
    return 0;
}
