#include "core/guid.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/error.h"
#include "winsys/testing.h"

namespace {

std::string Md5Hex(const std::string& data, bool byteByByte) {
    Common::Md5 md5;
    if (byteByByte) {
        for (char c : data) md5.Update(&c, 1);
    } else {
        md5.Update(data.data(), data.size());
    }
    unsigned char d[16];
    md5.Final(d);
    char hex[33];
    for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", d[i]);
    return hex;
}

TEST(Md5, MatchesMd5sum) {
    // Expected digests computed with md5sum.
    struct Case {
        std::string data;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"The quick brown fox jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6"},
        {std::string(100000, 'a'), "1af6d6f2f682f76f80e606aeaaee1680"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Md5Hex(c.data, false), c.digest);
        EXPECT_EQ(Md5Hex(c.data, true), c.digest);
    }
    // After Final the context starts afresh.
    Common::Md5 md5;
    md5.Update("abc", 3);
    unsigned char d[16];
    md5.Final(d);
    md5.Final(d);
    EXPECT_EQ(d[0], 0xd4);  // MD5("") begins with d4
}

TEST(Guid, TextBothWays) {
    GUID g{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    EXPECT_EQ(Common::GuidToString(g), "00000001-0002-0003-0405-060708090A0B");
    GUID back{};
    ASSERT_TRUE(Common::StringToGuid("00000001-0002-0003-0405-060708090a0b", back));
    EXPECT_TRUE(back == g);
    EXPECT_TRUE(Core::ToGuid("00000001-0002-0003-0405-060708090a0b") == g);
    ASSERT_TRUE(Common::WStringToGuid(u"00000001-0002-0003-0405-060708090A0B", back));
    EXPECT_TRUE(back == g);
    EXPECT_FALSE(Common::StringToGuid(nullptr, back));

    GUID high{0xFEDCBA98, 0xFFFF, 0x8000, {0xFF, 0, 0x10, 0xA0, 0, 0, 0, 1}};
    EXPECT_EQ(Common::GuidToString(high), "FEDCBA98-FFFF-8000-FF00-10A000000001");
    EXPECT_TRUE(Core::ToGuid(Common::GuidToString(high).c_str()) == high);

    GUID words = Common::MakeGuid(0x04030201, 0x08070605, 0x0C0B0A09, 0x100F0E0D);
    EXPECT_EQ(words.Data1, 0x04030201u);
    EXPECT_EQ(words.Data2, 0x0605);
    EXPECT_EQ(words.Data3, 0x0807);
    EXPECT_EQ(words.Data4[0], 0x09);
    EXPECT_EQ(words.Data4[7], 0x10);
}

TEST(Guid, StrictConversionRejectsOtherForms) {
    const char* rejected[] = {
        "{00000001-0002-0003-0405-060708090A0B}",  // passes the check, fails the reading
        "00000001 0002 0003 0405 060708090A0B",   "00000001-0002-0003-0405-060708090A0",
        "00000001-0002-0003-0405-060708090A0B0",  "0000000g-0002-0003-0405-060708090A0B",
        "+0000001-0002-0003-0405-060708090A0B",   "",
    };
    for (const char* text : rejected) {
        try {
            Core::ToGuid(text);
            ADD_FAILURE() << text;
        } catch (const Common::Error& e) {
            EXPECT_EQ(e.GetCode(), 0x00E60005u);
            EXPECT_EQ(e.GetText(), u"Failed to convert string '" +
                                       std::u16string(text, text + std::strlen(text)) +
                                       u"' to GUID.");
        }
    }
    EXPECT_TRUE(Core::IsGuidString("{00000001-0002-0003-0405-060708090A0B}"));
    EXPECT_TRUE(Core::IsGuidString("00000001 0002 0003 0405 060708090a0b"));
    EXPECT_FALSE(Core::IsGuidString("{00000001-0002-0003-0405-060708090A0B"));
    EXPECT_FALSE(Core::IsGuidString(nullptr));
    EXPECT_THROW(Core::ToGuid(nullptr), Common::Error);
}

TEST(Guid, GeneratedGuidsAreVersion4AndDiffer) {
    GUID a, b;
    ASSERT_TRUE(Common::GenerateGuid(a));
    ASSERT_TRUE(Common::GenerateGuid(b));
    EXPECT_FALSE(a == b);
    for (const GUID& g : {a, b}) {
        std::string text = Common::GuidToString(g);
        EXPECT_EQ(text[14], '4');
        EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos) << text;
    }
    EXPECT_FALSE(Common::GenerateGuid(a, 1));
}

TEST(Random, FailureOfTheSystemGenerator) {
    unsigned char buf[32] = {};
    EXPECT_TRUE(Common::GenerateRandom(buf, sizeof buf, true));

    winsys::testing::FailNextCalls("RtlGenRandom", 1, 8);
    EXPECT_FALSE(Common::GenerateRandom(buf, sizeof buf, true));
    winsys::testing::FailNextCalls("RtlGenRandom", 1, 8);
    EXPECT_TRUE(Common::GenerateRandom(buf, sizeof buf, false));  // predictable fallback
    // GUIDs never take the predictable fallback.
    winsys::testing::FailNextCalls("RtlGenRandom", 1, 8);
    GUID g{};
    EXPECT_FALSE(Common::GenerateGuid(g));
}

TEST(Names, LookupWithFallback) {
    const Common::NameById table[] = {{1, u"IDE"}, {2, u"SATA"}, {2, u"dup"}};
    EXPECT_EQ(std::u16string(Common::GetNameById(2, table, 3, u"Unknown")), u"SATA");
    EXPECT_EQ(std::u16string(Common::GetNameById(9, table, 3, u"Unknown")), u"Unknown");
}

}  // namespace
