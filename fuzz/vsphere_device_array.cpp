// libFuzzer target: a vim25 device array read through the binding and sorted
// into the device objects of an existing machine.
#include "fuzz/core_targets.h"
#include "fuzz/vm_targets.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::QuietAssertions();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::VsphereDeviceArray(data, size);
    return 0;
}
