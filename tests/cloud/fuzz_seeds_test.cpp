// Replays the seed corpora of the cloud module's fuzz targets.
#include <gtest/gtest.h>

#include "fuzz/cloud_targets.h"
#include "fuzz/device_poll_targets.h"
#include "support/fuzz_replay.h"

namespace {

TEST(FuzzSeeds, HttpHeaderLine) {
    ASSERT_TRUE(fuzz_replay::Replay("http_header_line", fuzz::HttpHeaderLine));
}

TEST(FuzzSeeds, ManagementReplies) {
    ASSERT_TRUE(fuzz_replay::Replay("json_error_msg", fuzz::JsonErrorMessage));
    ASSERT_TRUE(fuzz_replay::Replay("token_roles", fuzz::TokenRoles));
    ASSERT_TRUE(fuzz_replay::Replay("branding_reply", fuzz::BrandingReply));
    ASSERT_TRUE(fuzz_replay::Replay("split_status_body", fuzz::SplitStatusAndBody));
    ASSERT_TRUE(fuzz_replay::Replay("account_replies", fuzz::AccountReplies));
    ASSERT_TRUE(fuzz_replay::Replay("device_replies", fuzz::DeviceReplies));
}

TEST(FuzzSeeds, DevicePoll) {
    ASSERT_TRUE(fuzz_replay::Replay("device_poll", fuzz::DevicePoll));
}

}  // namespace
