// libFuzzer target of the ZIP reader (see zip_target.h).
#include <cstddef>
#include <cstdint>

#include "fuzz/zip_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Zip(data, size);
    return 0;
}
