// Replays the seed corpus of the package-database fuzz target.
#include <gtest/gtest.h>

#include "../../fuzz/msi_targets.h"
#include "fuzz_replay.h"

namespace {

TEST(FuzzSeeds, PackageDatabase) {
    fuzz_replay::Replay("package_db", fuzz::PackageDatabase);
}

TEST(FuzzSeeds, MsiDatabase) {
    fuzz_replay::Replay("msi_database", fuzz::MsiDatabase);
}

}  // namespace
