// libFuzzer target: the vim25 reply reader (envelope, polymorphic values,
// fault detail) over arbitrary bytes.
#include "fuzz/vsphere_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::VsphereReply(data, size);
    return 0;
}
