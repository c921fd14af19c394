// libFuzzer target: random extent lists through the overlay, the layer
// combination and the merge of touching runs.
#include <cstdlib>

#include "fuzz/vm_extents_target.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Lists that are not valid report assertions; fuzzing runs without
    // assertion output.
    setenv("VORODOD_IVOR_EDUDOV", "none", 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::VmExtents(data, size);
    return 0;
}
