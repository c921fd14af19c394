// The XML packet deserializer, Base64 decoding and the decimal conversions.
#include <gtest/gtest.h>

#include <cstdlib>

#include "settings/xml_packet_deserializer.h"
#include "support/settings/test_util.h"

using namespace Serialization;
using settings_test::W;

namespace {

std::unique_ptr<XMLPacketDeserializer> Packet(const std::string& xml, std::uint64_t version = 0) {
    return CreateXmlPacketDeserializer(xml.data(), xml.size(), version);
}

std::uint32_t CodeOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const Common::Error& e) {
        return e.GetCode();
    }
    return 0;
}

class PacketTest : public ::testing::Test {
protected:
    void SetUp() override { setenv("VORODOD_IVOR_EDUDOV", "", 1); }
};

}  // namespace

TEST_F(PacketTest, NotXmlFailsEveryReadWithNoData) {
    auto d = Packet("this is not xml");
    std::u16string s;
    try {
        d->Read(MetaInfo("a"), s);
        FAIL();
    } catch (const Common::Error& e) {
        EXPECT_EQ(kNoData, e.GetCode());
        EXPECT_EQ(u"SERIALIZER_ERROR_NO_DATA", e.GetText());
    }
    auto empty = CreateXmlPacketDeserializer(nullptr, 0, 0);
    EXPECT_EQ(kNoData, CodeOf([&] { empty->Read(MetaInfo("a"), s); }));
}

TEST_F(PacketTest, NonSequentialSearchTakesLaterChildAndAdvancesCursor) {
    auto d = Packet("<p><a>1</a><b>2</b><c>3</c></p>");
    std::uint32_t b = 0, a = 0, c = 0;
    d->Read(MetaInfo("b"), b);
    EXPECT_EQ(2u, b);
    // The cursor moved past a only; b is next in document order.
    EXPECT_EQ("b", d->PeekChildName().name);
    d->Read(MetaInfo("a"), a);  // found by the search from the first child
    EXPECT_EQ(1u, a);
    EXPECT_EQ("c", d->PeekChildName().name);
    d->Read(MetaInfo("c", 1), c);
    EXPECT_EQ(3u, c);
    EXPECT_EQ("", d->PeekChildName().name);
    EXPECT_EQ(kInconsistentMeta, CodeOf([&] { d->Read(MetaInfo("a"), a); }));
    // Sequential meta information only takes the child at the cursor, and
    // the cursor moves past it even when it does not match.
    auto s = Packet("<p><a>1</a><b>2</b></p>");
    EXPECT_EQ(kInconsistentMeta, CodeOf([&] { s->Read(MetaInfo("b", 1), b); }));
    EXPECT_EQ("b", s->PeekChildName().name);
    s->Read(MetaInfo("b", 1), b);
    EXPECT_EQ(2u, b);
}

TEST_F(PacketTest, MissingChildIsInconsistentAndStateStaysUsable) {
    auto d = Packet("<p><a>5</a><b>6</b></p>");
    std::uint32_t v = 0;
    EXPECT_EQ(kInconsistentMeta, CodeOf([&] { d->Read(MetaInfo("zzz"), v); }));
    d->Read(MetaInfo("b"), v);
    EXPECT_EQ(6u, v);
}

TEST_F(PacketTest, StringListStopsAtFirstNonItem) {
    auto d = Packet(
        "<p><vector><item>one</item><item>two</item><other>x</other><item>three</item>"
        "</vector><after>9</after></p>");
    std::vector<std::u16string> items{u"stale"};
    ReadStringVector(*d, items);
    EXPECT_EQ((std::vector<std::u16string>{u"one", u"two"}), items);
    std::uint32_t after = 0;
    d->Read(MetaInfo("after"), after);
    EXPECT_EQ(9u, after);
}

TEST_F(PacketTest, VersionsAreInheritedUnlessSet) {
    auto d = Packet("<p><zero version=\"0\"><seven version=\"7\"><x>1</x></seven></zero></p>", 3);
    EXPECT_EQ(3u, d->GetSubjectVersion());
    d->BeginChild(MetaInfo("zero"));
    EXPECT_EQ(3u, d->GetSubjectVersion());
    d->BeginChild(MetaInfo("seven"));
    EXPECT_EQ(7u, d->GetSubjectVersion());
    d->FinishReadMetaInfo(MetaInfo("seven"));
    EXPECT_EQ(3u, d->GetSubjectVersion());
    // Leaving with a name that is not the current element's is inconsistent.
    EXPECT_EQ(kInconsistentMeta, CodeOf([&] { d->FinishReadMetaInfo(MetaInfo("seven")); }));
    d->FinishReadMetaInfo(MetaInfo("zero"));
    // The root has no parent.
    EXPECT_EQ(kInconsistentMeta, CodeOf([&] { d->FinishReadMetaInfo(MetaInfo("p")); }));
}

TEST_F(PacketTest, NumericConversionsTruncateAndDefaultToZero) {
    auto d = Packet(
        "<p><u16>65537</u16><s16>-2</s16><b>  2</b><f>0</f><u8>abc</u8><i64>-9000000000</i64>"
        "<u64>18446744073709551615</u64><i32>12x</i32><s>A\xC3\xA9</s><w>A\xC3\xA9</w></p>");
    std::uint16_t u16 = 1;
    std::int16_t s16 = 0;
    bool b = false, f = true;
    std::uint8_t u8 = 7;
    std::int64_t i64 = 0;
    std::uint64_t u64 = 0;
    std::int32_t i32 = 0;
    std::string s;
    std::u16string w;
    d->Read(MetaInfo("u16"), u16);
    d->Read(MetaInfo("s16"), s16);
    d->Read(MetaInfo("b"), b);
    d->Read(MetaInfo("f"), f);
    d->Read(MetaInfo("u8"), u8);
    d->Read(MetaInfo("i64"), i64);
    d->Read(MetaInfo("u64"), u64);
    d->Read(MetaInfo("i32"), i32);
    d->Read(MetaInfo("s"), s);
    d->Read(MetaInfo("w"), w);
    EXPECT_EQ(1, u16);
    EXPECT_EQ(-2, s16);
    EXPECT_TRUE(b);
    EXPECT_FALSE(f);
    EXPECT_EQ(0, u8);
    EXPECT_EQ(-9000000000LL, i64);
    EXPECT_EQ(18446744073709551615ULL, u64);
    EXPECT_EQ(12, i32);
    EXPECT_EQ(std::string("A\xE9"), s);  // low byte of each character
    EXPECT_EQ(u"A\u00E9", w);
}

TEST_F(PacketTest, GuidAndDoubleThatDoNotParseAreReported) {
    auto d = Packet(
        "<p><g>00112233-4455-6677-8899-AABBCCDDEEFF</g><bad>not a guid</bad>"
        "<d>2.5</d><nd>x</nd><next>4</next></p>");
    GUID g{};
    d->Read(MetaInfo("g"), g);
    EXPECT_EQ(0x00112233u, g.Data1);
    GUID untouched{};
    untouched.Data1 = 42;
    EXPECT_EQ(kBadValue, CodeOf([&] { d->Read(MetaInfo("bad"), untouched); }));
    EXPECT_EQ(42u, untouched.Data1);
    double v = 0;
    d->Read(MetaInfo("d"), v);
    EXPECT_DOUBLE_EQ(2.5, v);
    double nv = 1.25;
    try {
        d->Read(MetaInfo("nd"), nv);
        FAIL();
    } catch (const Common::Error& e) {
        EXPECT_EQ(kBadValue, e.GetCode());
        EXPECT_NE(std::u16string::npos, e.GetText().find(u"'nd'"));
    }
    EXPECT_DOUBLE_EQ(1.25, nv);
    // The failed reads left their elements again.
    std::uint32_t next = 0;
    d->Read(MetaInfo("next", 1), next);
    EXPECT_EQ(4u, next);
}

TEST_F(PacketTest, Base64FieldsAndErrors) {
    Common::Error original = Common::Error::ErrorWithText(Common::ErrorLocation{1, "f.cpp", "F", 3},
                                                          0x12340005, u"Inner failure");
    std::size_t size = 0;
    unsigned char* bytes = original.Serialize(&size);
    ASSERT_NE(nullptr, bytes);
    const std::string b64 = settings_test::EncodeBase64(bytes, size);
    std::free(bytes);
    auto d = Packet("<p><e>" + b64 + "</e><bytes>AQID</bytes><none></none><bad>A*B=</bad>" +
                    "<shared>AAE=</shared></p>");
    Common::Error e;
    d->Read(MetaInfo("e"), e);
    EXPECT_EQ(0x12340005u, e.GetCode());
    EXPECT_EQ(u"Inner failure", e.GetText());
    std::vector<std::uint8_t> v{9};
    d->Read(MetaInfo("bytes"), v);
    EXPECT_EQ((std::vector<std::uint8_t>{1, 2, 3}), v);
    d->Read(MetaInfo("none"), v);
    EXPECT_TRUE(v.empty());
    EXPECT_EQ(kNoData, CodeOf([&] { d->Read(MetaInfo("bad"), v); }));
    SharedBytes shared;
    d->Read(MetaInfo("shared"), shared);
    ASSERT_EQ(2u, shared.size);
    EXPECT_EQ(1, shared.data[1]);
}

TEST(Base64, StrictDecodingRules) {
    struct Case {
        std::u16string text;
        bool ok;
        std::vector<std::uint8_t> bytes;
    };
    const Case cases[] = {
        {u"", true, {}},
        {u"QQ", false, {}},  // ends inside a group
        {u"QQ==", true, {'A'}},
        {u" Q \tQ\r\n= =  ", true, {'A'}},
        {u"QUI=", true, {'A', 'B'}},
        {u"QUJD", true, {'A', 'B', 'C'}},
        {u"QQ=", false, {}},        // second '=' missing
        {u"Q===", false, {}},       // '=' after one character
        {u"QQ==QQ==", false, {}},   // data after the padding
        {u"QU\u00E9=", false, {}},  // above 127
        {u"QU-=", false, {}},       // outside the alphabet
    };
    for (const Case& c : cases) {
        auto file = DecodeBase64ToMemoryFile(c.text);
        EXPECT_EQ(c.ok, file != nullptr) << Core::ConvertToUtf8(c.text);
        if (file && c.ok) {
            EXPECT_EQ(c.bytes, file->Bytes()) << Core::ConvertToUtf8(c.text);
        }
        EXPECT_EQ(c.ok ? c.bytes : std::vector<std::uint8_t>{},
                  InstSupp::DecodeBase64ToBytes(c.text));
    }
}

TEST(Base64, MemoryFileReadsAndSeeks) {
    MemoryFile f({1, 2, 3, 4, 5});
    EXPECT_EQ(5u, f.GetSize());
    EXPECT_EQ(3u, f.SeekEnd(-2));
    std::uint8_t buf[4] = {};
    std::uint32_t n = 0;
    f.Read(buf, 4, &n);
    EXPECT_EQ(2u, n);
    EXPECT_EQ(4, buf[0]);
    f.Read(buf, 4, &n);
    EXPECT_EQ(0u, n);
    f.SeekBegin(0);
    f.Read(buf, 1, &n);
    EXPECT_EQ(1, buf[0]);
}

TEST(ParseDecimal, Table) {
    EXPECT_EQ(12u, Common::ParseDecimal<unsigned int>(u"  12abc"));
    EXPECT_EQ(0u, Common::ParseDecimal<unsigned int>(u"abc"));
    EXPECT_EQ(80, Common::ParseDecimal<unsigned short>(u"65616"));
    EXPECT_EQ(-5, Common::ParseDecimal<int>(u"-5"));
    EXPECT_EQ(4294967295u, Common::ParseDecimal<unsigned int>(u"-1"));
    EXPECT_TRUE(Common::ParseDecimal<bool>(u" 2"));
    EXPECT_FALSE(Common::ParseDecimal<bool>(u"0"));
}
