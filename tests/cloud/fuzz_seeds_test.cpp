// Replays the seed corpus of the header-line fuzz target.
#include <gtest/gtest.h>

#include "../../fuzz/cloud_targets.h"
#include "fuzz_replay.h"

namespace {

TEST(FuzzSeeds, HttpHeaderLine) {
    fuzz_replay::Replay("http_header_line", fuzz::HttpHeaderLine);
}

}  // namespace
