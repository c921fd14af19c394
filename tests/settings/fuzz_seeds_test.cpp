// Replays the seed corpus of the marked-message fuzz target.
#include <gtest/gtest.h>

#include "fuzz/settings_targets.h"
#include "support/fuzz_replay.h"

namespace {

TEST(FuzzSeeds, MarkedMessage) {
    ASSERT_TRUE(fuzz_replay::Replay("msi_marked_message", fuzz::MarkedMessage));
}

}  // namespace
