// Replays the seed corpora of the logging fuzz targets.
#include <gtest/gtest.h>

#include "fuzz/logging_targets.h"
#include "support/fuzz_replay.h"

namespace {

TEST(FuzzSeeds, ChannelConfig) {
    ASSERT_TRUE(fuzz_replay::Replay("channel_config", fuzz::ChannelConfig));
}

TEST(FuzzSeeds, TextCommands) {
    ASSERT_TRUE(fuzz_replay::Replay("text_commands", fuzz::TextCommands));
}

TEST(FuzzSeeds, GateRules) {
    ASSERT_TRUE(fuzz_replay::Replay("gate_rules", fuzz::GateRules));
}

TEST(FuzzSeeds, GzipTail) {
    ASSERT_TRUE(fuzz_replay::Replay("gzip_tail", fuzz::GzipTail));
}

}  // namespace
