// Replays the seed corpus of the core fuzz targets.
#include <gtest/gtest.h>

#include "../../fuzz/core_targets.h"
#include "fuzz_replay.h"

namespace {

using fuzz_replay::Replay;

TEST(FuzzSeeds, ErrorBytes) {
    Replay("error_bytes", fuzz::ErrorBytes);
}
TEST(FuzzSeeds, Format) {
    Replay("format", fuzz::Format);
}
TEST(FuzzSeeds, UriDecode) {
    Replay("uri_decode", fuzz::UriDecode);
}
TEST(FuzzSeeds, Catalogue) {
    Replay("catalogue", fuzz::Catalogue);
}

}  // namespace
