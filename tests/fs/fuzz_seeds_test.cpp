// Replays the seed corpus of the fs fuzz targets.
#include <gtest/gtest.h>

#include "fuzz/fs_targets.h"
#include "support/fuzz_replay.h"

namespace {

using fuzz_replay::Replay;

TEST(FsFuzzSeeds, BackupChunker) {
    ASSERT_TRUE(Replay("backup_chunker", fuzz::BackupChunker));
}
TEST(FsFuzzSeeds, BackupWriteParser) {
    ASSERT_TRUE(Replay("backup_write", fuzz::BackupWriteParser));
}

}  // namespace
