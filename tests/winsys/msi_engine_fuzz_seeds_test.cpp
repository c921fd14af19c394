// Replays the seed corpus of the installation engine's cabinet-name fuzz
// target.
#include <gtest/gtest.h>

#include "../../fuzz/winsys_msi_targets.h"
#include "fuzz_replay.h"

namespace {

TEST(FuzzSeeds, CabinetStreamName) {
    ASSERT_TRUE(fuzz_replay::Replay("msi_cabinet_name", fuzz::CabinetStreamName));
}

}  // namespace
