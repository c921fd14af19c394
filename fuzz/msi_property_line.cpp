// libFuzzer entry for fuzz::MsiPropertyLine.
#include "fuzz/msi_property_line_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::MsiPropertyLine(data, size);
    return 0;
}
