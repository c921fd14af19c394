// libFuzzer entry for fuzz::WizardMarkup.
#include "fuzz/wizard_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::WizardMarkup(data, size);
    return 0;
}
