#include <gtest/gtest.h>

#include "core/text.h"

namespace {

// The test vectors of the Base64 definition: every padding length.
TEST(Base64Encode, KnownVectors) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"user:pass", "dXNlcjpwYXNz"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(Core::Base64Encode(in), out) << in;
}

TEST(Base64Encode, HighBytesUseTheLastLettersOfTheAlphabet) {
    const unsigned char bytes[] = {0xFB, 0xFF, 0xBF};
    EXPECT_EQ(Core::Base64Encode(bytes, sizeof bytes), "+/+/");
}

}  // namespace
