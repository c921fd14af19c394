// Replays the seed corpus of the signed-file fuzz target.
#include <gtest/gtest.h>

#include "fuzz/trust_targets.h"
#include "support/fuzz_replay.h"

namespace {

TEST(FuzzSeeds, SignedFile) {
    ASSERT_TRUE(fuzz_replay::Replay("signed_file", fuzz::SignedFile));
}

}  // namespace
