// libFuzzer entry for fuzz::GzipTail.
#include "fuzz/core_targets.h"
#include "fuzz/logging_targets.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::QuietAssertions();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::GzipTail(data, size);
    return 0;
}
