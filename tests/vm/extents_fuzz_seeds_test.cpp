// The seeds of the extent-algebra fuzz target, replayed.
#include <gtest/gtest.h>

#include "fuzz/vm_extents_target.h"
#include "support/core/core_assert_capture.h"
#include "support/fuzz_replay.h"

TEST(FuzzSeeds, VmExtents) {
    coretest::AssertionCapture quiet;  // the raw lists report assertions
    ASSERT_TRUE(fuzz_replay::Replay("vm_extents", &fuzz::VmExtents));
}
