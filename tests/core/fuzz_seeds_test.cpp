// Replays the seed corpus of the core fuzz targets.
#include <gtest/gtest.h>

#include "fuzz/core_targets.h"
#include "support/fuzz_replay.h"

namespace {

using fuzz_replay::Replay;

TEST(FuzzSeeds, ErrorBytes) {
    ASSERT_TRUE(Replay("error_bytes", fuzz::ErrorBytes));
}
TEST(FuzzSeeds, Format) {
    ASSERT_TRUE(Replay("format", fuzz::Format));
}
TEST(FuzzSeeds, UriDecode) {
    ASSERT_TRUE(Replay("uri_decode", fuzz::UriDecode));
}
TEST(FuzzSeeds, Catalogue) {
    ASSERT_TRUE(Replay("catalogue", fuzz::Catalogue));
}
TEST(FuzzSeeds, SmbiosBiosGuid) {
    ASSERT_TRUE(Replay("smbios_bios_guid", fuzz::SmbiosBiosGuid));
}

}  // namespace
