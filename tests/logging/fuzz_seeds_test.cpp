// Replays the seed corpora of the logging fuzz targets.
#include <gtest/gtest.h>

#include "../../fuzz/logging_targets.h"
#include "fuzz_replay.h"

namespace {

TEST(FuzzSeeds, ChannelConfig) {
    fuzz_replay::Replay("channel_config", fuzz::ChannelConfig);
}

TEST(FuzzSeeds, TextCommands) {
    fuzz_replay::Replay("text_commands", fuzz::TextCommands);
}

TEST(FuzzSeeds, GateRules) {
    fuzz_replay::Replay("gate_rules", fuzz::GateRules);
}

TEST(FuzzSeeds, GzipTail) {
    fuzz_replay::Replay("gzip_tail", fuzz::GzipTail);
}

}  // namespace
