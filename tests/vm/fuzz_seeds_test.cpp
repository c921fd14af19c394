// The seeds of the configuration-spec fuzz target, replayed.
#include <gtest/gtest.h>

#include "fuzz/vm_targets.h"
#include "support/fuzz_replay.h"

TEST(FuzzSeeds, VmConfigSpec) {
    ASSERT_TRUE(fuzz_replay::Replay("vm_config_spec", &fuzz::VmConfigSpec));
}
