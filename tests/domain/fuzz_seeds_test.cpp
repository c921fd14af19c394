// Replays the seed corpora of the installer XML and the reply header fuzz
// targets.
#include <gtest/gtest.h>

#include "fuzz/domain_targets.h"
#include "support/fuzz_replay.h"

namespace {

TEST(FuzzSeeds, UnitsFile) {
    ASSERT_TRUE(fuzz_replay::Replay("units_file", fuzz::UnitsFile));
}

TEST(FuzzSeeds, WebReplyHeaders) {
    ASSERT_TRUE(fuzz_replay::Replay("web_reply_headers", fuzz::WebReplyHeaders));
}

}  // namespace
