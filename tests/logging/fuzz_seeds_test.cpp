// Replays the seed corpus of the channel configuration fuzz target.
#include <gtest/gtest.h>

#include "../../fuzz/logging_targets.h"
#include "fuzz_replay.h"

namespace {

TEST(FuzzSeeds, ChannelConfig) {
    fuzz_replay::Replay("channel_config", fuzz::ChannelConfig);
}

}  // namespace
