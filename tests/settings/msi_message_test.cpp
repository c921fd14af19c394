// MSI message markers: classification and the payload readers.
#include "settings/msi_message.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "settings/xml_packet_deserializer.h"
#include "support/settings/test_util.h"

using namespace InstSupp::MsiMessage;
using settings_test::EncodeBase64;
using settings_test::W;

namespace {

const std::u16string kErrorMarker = u"{A91863BB-BC88-4A22-B6C6-6A0CAEC50EEF} error ";
const std::u16string kBase64Marker =
    u"{09FC4C04-FD7F-4f4c-967A-62597EBA9218} Common::Error (Base64) = ";
const std::u16string kTextMarker = u"{046DFE71-CFD3-42ae-8747-FC244DDF8B50} ";
const std::u16string kFilesMarker = u"{1440320D-F198-4bd3-AAF3-5775CA3DBEDA} files in use ";
const std::u16string kServicesMarker = u"{217F68A8-0F2D-4a96-885C-61033103000C} require services ";
const std::u16string kFatalMarker = u"{94CE7DF3-91C5-4ce0-9675-A8B341A91D8B} fatal error ";
const std::u16string kInteractionMarker = u"{031CFD74-4BC4-4BE3-9F84-5ACE6C9D8D30} interaction ";

// The Base64 packet of a serialized error.
std::u16string ErrorPayload(const Common::Error& error) {
    std::size_t size = 0;
    unsigned char* bytes = error.Serialize(&size);
    std::string inner = EncodeBase64(bytes, size);
    std::free(bytes);
    return W(EncodeBase64("<packet><SerializedObject>" + inner + "</SerializedObject></packet>"));
}

std::u16string InteractionPayload(const std::vector<std::string>& items) {
    std::string xml = "<packet><SerializedObject><vector>";
    for (const auto& i : items) xml += "<item>" + i + "</item>";
    xml += "</vector></SerializedObject></packet>";
    return W(EncodeBase64(xml));
}

std::uint32_t CodeOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const Common::Error& e) {
        return e.GetCode();
    }
    return 0;
}

class MsiMessageTest : public ::testing::Test {
protected:
    void SetUp() override { setenv("VORODOD_IVOR_EDUDOV", "", 1); }
};

}  // namespace

TEST_F(MsiMessageTest, MarkerLengthsAndKinds) {
    EXPECT_EQ(45u, kErrorMarker.size());
    EXPECT_EQ(64u, kBase64Marker.size());
    EXPECT_EQ(39u, kTextMarker.size());
    EXPECT_EQ(52u, kFilesMarker.size());
    EXPECT_EQ(56u, kServicesMarker.size());
    EXPECT_EQ(51u, kFatalMarker.size());
    EXPECT_EQ(51u, kInteractionMarker.size());
    const std::pair<std::u16string, int> cases[] = {
        {kErrorMarker + u"x", kError},
        {kBase64Marker, kBase64Error},
        {kTextMarker, kText},
        {kFilesMarker + u"a.dll", kFilesInUse},
        {kServicesMarker + u"svc", kRequireServices},
        {kFatalMarker + u"x", kFatalError},
        {kInteractionMarker + u"x", kInteraction},
        {u"", kNotMarked},
        {u"plain message", kNotMarked},
        {u"{A91863BB-BC88-4A22-B6C6-6A0CAEC50EEF} Error x", kNotMarked},  // case of keyword
        {u" " + kErrorMarker, kNotMarked},
        {kErrorMarker.substr(0, 44), kNotMarked},  // shorter than the marker
        {u"{94CE7DF3-91C5-4ce0-9675-A8B341A91D8B} fatal", kNotMarked},
    };
    for (const auto& [text, kind] : cases)
        EXPECT_EQ(kind, GetKind(text)) << Core::ConvertToUtf8(text);
}

TEST_F(MsiMessageTest, StripMarkerGivesTextForTextKindsOnly) {
    EXPECT_EQ(u"", StripMarker(kTextMarker, kText));
    EXPECT_EQ(u"hello", StripMarker(kTextMarker + u"hello", kText));
    EXPECT_EQ(u"a.dll b.dll", StripMarker(kFilesMarker + u"a.dll b.dll", kFilesInUse));
    EXPECT_EQ(u"svc", StripMarker(kServicesMarker + u"svc", kRequireServices));
    EXPECT_EQ(u"", StripMarker(kErrorMarker + u"abc", kError));
    EXPECT_EQ(u"", StripMarker(u"plain", kNotMarked));
}

TEST_F(MsiMessageTest, ErrorMarkersDecodeSerializedErrors) {
    Common::Error cause = Common::Error::ErrorWithText(
        Common::ErrorLocation{7, "c.cpp", "Cause", 1}, 0x00620001, u"The cause");
    Common::Error error = Common::Error::ErrorWithText(
        Common::ErrorLocation{8, "a.cpp", "CustomAction", 2}, 0x00620002, u"Action failed");
    error.AddCause(cause);
    const std::u16string payload = ErrorPayload(error);
    for (auto [marker, reader] :
         {std::pair{kErrorMarker, &ReadError}, std::pair{kBase64Marker, &ReadBase64Error},
          std::pair{kFatalMarker, &ReadFatalError}}) {
        Common::Error got = reader(marker + payload);
        EXPECT_EQ(0x00620002u, got.GetCode());
        EXPECT_EQ(u"Action failed", got.GetText());
        EXPECT_EQ(0x00620001u, got.GetCause().GetCode());
    }
}

TEST_F(MsiMessageTest, MalformedErrorPayloadsRaiseDeserializerErrors) {
    EXPECT_EQ(Serialization::kNoData, CodeOf([] { ReadBase64Error(kBase64Marker + u"%%%"); }));
    EXPECT_EQ(Serialization::kNoData, CodeOf([] { ReadError(kErrorMarker); }));
    EXPECT_EQ(Serialization::kNoData,
              CodeOf([] { ReadError(kErrorMarker + W(EncodeBase64("not a packet"))); }));
    EXPECT_EQ(Serialization::kInconsistentMeta,
              CodeOf([] { ReadFatalError(kFatalMarker + W(EncodeBase64("<p><x/></p>"))); }));
}

TEST_F(MsiMessageTest, InteractionRequest) {
    Interaction request =
        ReadInteraction(kInteractionMarker + InteractionPayload({"Close apps", "Retry", "1 2"}));
    EXPECT_EQ(u"Close apps", request.first);
    EXPECT_EQ(u"Retry", request.second);
    EXPECT_EQ(1u, request.number);  // conversion stops at the blank
    request = ReadInteraction(kInteractionMarker + InteractionPayload({"a", "b", "12", "extra"}));
    EXPECT_EQ(12u, request.number);
    request = ReadInteraction(kInteractionMarker + InteractionPayload({"a", "b", "none"}));
    EXPECT_EQ(0u, request.number);
}

TEST_F(MsiMessageTest, InteractionWithTooFewItemsIsRefused) {
    for (const auto& items : {std::vector<std::string>{}, std::vector<std::string>{"a"},
                              std::vector<std::string>{"a", "b"}}) {
        try {
            ReadInteraction(kInteractionMarker + InteractionPayload(items));
            FAIL() << items.size();
        } catch (const Common::Error& e) {
            EXPECT_EQ(Serialization::kTooFewItems, e.GetCode());
            EXPECT_NE(std::u16string::npos, e.GetText().find(W(std::to_string(items.size()))));
        }
    }
    // A payload that is not a packet leaves the reader without a level to
    // enter "SerializedObject" from.
    EXPECT_EQ(Serialization::kNoMetaInfo,
              CodeOf([] { ReadInteraction(kInteractionMarker + u"!"); }));
}
