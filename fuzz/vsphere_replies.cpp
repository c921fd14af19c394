// libFuzzer target: every answer the vSphere client reads (the generated
// serializers with the session's bounds), written again and read back.
#include "fuzz/vsphere_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::VsphereReplies(data, size);
    return 0;
}
