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

// The URL-safe alphabet: padded and unpadded groups, skipped blanks, and
// the texts it refuses.
TEST(Base64Url, DecodesOrRefuses) {
    struct Case {
        const char* text;
        bool ok;
        std::string bytes;
    };
    const Case cases[] = {
        {"", true, ""},
        {"Zg", true, "f"},
        {"Zg==", true, "f"},
        {"Zg=", true, "f"},
        {"Zm8", true, "fo"},
        {"Zm8=", true, "fo"},
        {"Zm9v", true, "foo"},
        {"Zm9v\r\nYmFy", true, "foobar"},
        {" Zm 9v Yg ", true, "foob"},
        {"-_-_", true, "\xFB\xFF\xBF"},
        {"....", true, std::string(3, '\0')},
        {"+/+/", false, ""},
        {"Zm9vY", false, ""},
        {"Zm9v=", false, ""},
        {"Zg==x", false, ""},
        {"Zg== \n", true, "f"},
        {"Zm\xC3\xA9", false, ""},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> out{1, 2, 3};
        EXPECT_EQ(Core::DecodeBase64Url(c.text, out), c.ok) << c.text;
        EXPECT_EQ(std::string(out.begin(), out.end()), c.bytes) << c.text;
    }
}

}  // namespace
