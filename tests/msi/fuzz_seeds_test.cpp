// Replays the seed corpora of the msi module's fuzz targets.
#include <gtest/gtest.h>

#include "fuzz/msi_message_targets.h"
#include "fuzz/msi_targets.h"
#include "support/fuzz_replay.h"

namespace {

TEST(FuzzSeeds, PackageDatabase) {
    ASSERT_TRUE(fuzz_replay::Replay("package_db", fuzz::PackageDatabase));
}

TEST(FuzzSeeds, MsiDatabase) {
    ASSERT_TRUE(fuzz_replay::Replay("msi_database", fuzz::MsiDatabase));
}

TEST(FuzzSeeds, InstallerMessages) {
    ASSERT_TRUE(fuzz_replay::Replay("msi_message_fields", fuzz::InstallerMessages));
}

}  // namespace
