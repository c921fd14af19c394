// Replays the seed corpora of the run-start fuzz targets.
#include <gtest/gtest.h>

#include "fuzz/run_start_targets.h"
#include "support/fuzz_replay.h"

namespace {

TEST(FuzzSeeds, RunStartInputs) {
    ASSERT_TRUE(fuzz_replay::Replay("injected_data", fuzz::InjectedBlock));
    ASSERT_TRUE(fuzz_replay::Replay("proxy_address", fuzz::ProxyAddress));
    ASSERT_TRUE(fuzz_replay::Replay("decode_base64", fuzz::DecodeBase64));
}

}  // namespace
