// libFuzzer entry for fuzz::DialogTemplate.
#include "fuzz/winsys_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::DialogTemplate(data, size);
    return 0;
}
