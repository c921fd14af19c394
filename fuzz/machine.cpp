// libFuzzer entry for fuzz::MachineProfile.
#include "fuzz/winsys_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::MachineProfile(data, size);
    return 0;
}
