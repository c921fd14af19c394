// Replays the seed corpora of the installation engine's fuzz targets.
#include <gtest/gtest.h>

#include "fuzz/winsys_msi_targets.h"
#include "support/fuzz_replay.h"

namespace {

TEST(FuzzSeeds, EnginePackage) {
    ASSERT_TRUE(fuzz_replay::Replay("msi_engine_package", fuzz::EnginePackage));
}

TEST(FuzzSeeds, CabinetStreamName) {
    ASSERT_TRUE(fuzz_replay::Replay("msi_cabinet_name", fuzz::CabinetStreamName));
}

}  // namespace
