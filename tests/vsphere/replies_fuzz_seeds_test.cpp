// Replays the seed corpus of the fuzz target of the client's answers.
#include <gtest/gtest.h>

#include "fuzz/vsphere_targets.h"
#include "support/fuzz_replay.h"

namespace {

TEST(FuzzSeeds, ClientReplies) {
    ASSERT_TRUE(fuzz_replay::Replay("vsphere_replies", fuzz::VsphereReplies));
}

}  // namespace
