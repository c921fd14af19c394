// libFuzzer entry for fuzz::WizardRtfString.
#include "fuzz/wizard_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::WizardRtfString(data, size);
    return 0;
}
