// Replays the seed corpora of the agent-core fuzz targets.
#include <gtest/gtest.h>

#include "fuzz/agentcore_json_targets.h"
#include "fuzz/agentcore_mask_targets.h"
#include "fuzz/agentcore_targets.h"
#include "fuzz/agentcore_token_targets.h"
#include "fuzz/compliance_targets.h"
#include "support/fuzz_replay.h"

namespace {

TEST(FuzzSeeds, PipeHttpReply) {
    ASSERT_TRUE(fuzz_replay::Replay("agentcore_pipe_http_reply", fuzz::PipeHttpReply));
}

TEST(FuzzSeeds, ConfigKeyPaths) {
    ASSERT_TRUE(fuzz_replay::Replay("agentcore_config_key_paths", fuzz::ConfigKeyPaths));
}

TEST(FuzzSeeds, ErrorReply) {
    ASSERT_TRUE(fuzz_replay::Replay("agentcore_error_reply", fuzz::ErrorReply));
}

TEST(FuzzSeeds, MaskSecrets) {
    ASSERT_TRUE(fuzz_replay::Replay("agentcore_mask_secrets", fuzz::MaskSecrets));
}

TEST(FuzzSeeds, TokenAndKeySet) {
    ASSERT_TRUE(fuzz_replay::Replay("agentcore_token", fuzz::TokenAndKeySet));
}

TEST(FuzzSeeds, JsonReplies) {
    ASSERT_TRUE(fuzz_replay::Replay("agentcore_json", fuzz::AgentCoreJson));
}

TEST(FuzzSeeds, ComplianceReplies) {
    ASSERT_TRUE(fuzz_replay::Replay("compliance_replies", fuzz::ComplianceReplies));
}

}  // namespace
