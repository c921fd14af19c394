// Replays the seed corpus of the installer XML fuzz target.
#include <gtest/gtest.h>

#include "../../fuzz/domain_targets.h"
#include "fuzz_replay.h"

namespace {

TEST(FuzzSeeds, UnitsFile) {
    ASSERT_TRUE(fuzz_replay::Replay("units_file", fuzz::UnitsFile));
}

}  // namespace
