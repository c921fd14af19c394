// libFuzzer target: configuration specs built by the device adders from
// random device lists and adder records.
#include "fuzz/vm_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::VmConfigSpec(data, size);
    return 0;
}
