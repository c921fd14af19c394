// libFuzzer entry for fuzz::InstallerMessages.
#include "fuzz/core_targets.h"
#include "fuzz/msi_message_targets.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::QuietAssertions();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::InstallerMessages(data, size);
    return 0;
}
