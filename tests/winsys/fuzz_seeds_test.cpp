// Replays the seed corpus of the winsys fuzz targets.
#include <gtest/gtest.h>

#include "fuzz/winsys_targets.h"
#include "support/fuzz_replay.h"

namespace {

using fuzz_replay::Replay;

TEST(FuzzSeeds, MachineProfile) {
    ASSERT_TRUE(Replay("machine", fuzz::MachineProfile));
}
TEST(FuzzSeeds, RegImport) {
    ASSERT_TRUE(Replay("regfile", fuzz::RegImport));
}
TEST(FuzzSeeds, DialogTemplate) {
    ASSERT_TRUE(Replay("winsys_dialog_template", fuzz::DialogTemplate));
}

}  // namespace
