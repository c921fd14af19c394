// Replays the seed corpus of the command-line fuzz target.
#include <gtest/gtest.h>

#include "fuzz/app_targets.h"
#include "support/fuzz_replay.h"

namespace {

TEST(FuzzSeeds, CommandLine) {
    ASSERT_TRUE(fuzz_replay::Replay("command_line", fuzz::CommandLine));
}

}  // namespace
