// Replays the seed corpora of the wrapper's fuzz targets.
#include <gtest/gtest.h>

#include "fuzz/agentcore_wrapper_targets.h"
#include "support/fuzz_replay.h"

namespace {

TEST(FuzzSeeds, WrapperUrl) {
    ASSERT_TRUE(fuzz_replay::Replay("agentcore_wrapper_url", fuzz::WrapperUrl));
}

TEST(FuzzSeeds, SimpleUri) {
    ASSERT_TRUE(fuzz_replay::Replay("agentcore_simple_uri", fuzz::SimpleUriParse));
}

TEST(FuzzSeeds, PendixProxyUrl) {
    ASSERT_TRUE(fuzz_replay::Replay("agentcore_proxy_url", fuzz::PendixProxyUrl));
}

}  // namespace
