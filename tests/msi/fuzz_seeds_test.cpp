// Replays the seed corpus of the package-database fuzz target.
#include <gtest/gtest.h>

#include "fuzz/msi_targets.h"
#include "support/fuzz_replay.h"

namespace {

TEST(FuzzSeeds, PackageDatabase) {
    ASSERT_TRUE(fuzz_replay::Replay("package_db", fuzz::PackageDatabase));
}

TEST(FuzzSeeds, MsiDatabase) {
    ASSERT_TRUE(fuzz_replay::Replay("msi_database", fuzz::MsiDatabase));
}

}  // namespace
