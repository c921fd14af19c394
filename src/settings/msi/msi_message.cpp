// MSI message markers: a fixed GUID in braces, a keyword and a blank at the
// start of a message text that a package's custom action sends.
#include "settings/msi_message.h"

#include "core/format.h"
#include "core/messages.h"
#include "core/trace.h"
#include "settings/xml_packet_deserializer.h"

WI_SOURCE_FILE("installer/common/msi/msi_message");

namespace InstSupp {
namespace MsiMessage {

namespace {

// The text includes the closing blank, so its length is also the offset at which the payload
// starts.
struct Marker {
    int kind;
    std::u16string_view text;
};

// In the order they are tried.
constexpr Marker kMarkers[] = {
    {kError, u"{A91863BB-BC88-4A22-B6C6-6A0CAEC50EEF} error "},
    {kBase64Error, u"{09FC4C04-FD7F-4f4c-967A-62597EBA9218} Common::Error (Base64) = "},
    {kText, u"{046DFE71-CFD3-42ae-8747-FC244DDF8B50} "},
    {kFilesInUse, u"{1440320D-F198-4bd3-AAF3-5775CA3DBEDA} files in use "},
    {kRequireServices, u"{217F68A8-0F2D-4a96-885C-61033103000C} require services "},
    {kFatalError, u"{94CE7DF3-91C5-4ce0-9675-A8B341A91D8B} fatal error "},
    {kInteraction, u"{031CFD74-4BC4-4BE3-9F84-5ACE6C9D8D30} interaction "},
};

// An unknown kind gives 0, which makes Payload return the whole text.
std::size_t MarkerLength(int kind) {
    for (const Marker& m : kMarkers)
        if (m.kind == kind) return m.text.size();
    return 0;
}

// Cuts by length alone and does not look whether the text really starts with the marker; the kind
// should come from GetKind for the same text. A text no longer than its marker has an empty
// payload.
std::u16string Payload(const std::u16string& text, int kind) {
    const std::size_t length = MarkerLength(kind);
    return text.size() > length ? text.substr(length) : std::u16string();
}

const Serialization::MetaInfo kSerializedObject("SerializedObject");

}  // namespace

int GetKind(const std::u16string& text) {
    if (text.empty() || text.front() != u'{') return kNotMarked;
    const std::u16string_view view(text);
    // The comparison is exact, letter case and closing blank included. On a short text substr is
    // cut at the end of the view, so it compares unequal. The GUIDs all differ, so at most one
    // marker can match.
    for (const Marker& m : kMarkers)
        if (view.substr(0, m.text.size()) == m.text && view.size() >= m.text.size()) return m.kind;
    return kNotMarked;
}

std::u16string StripMarker(const std::u16string& text, int kind) {
    // These three kinds carry plain text. The others hold Base64 and go through the Read
    // functions, so here they give an empty string.
    if (kind != kText && kind != kFilesInUse && kind != kRequireServices) return {};
    return Payload(text, kind);
}

// An error is encoded twice: the bytes are an XML packet, and its SerializedObject element, a
// child of the root, holds the error's own bytes as Base64 again.
Common::Error DeserializeError(const std::vector<std::uint8_t>& bytes) {
    auto deserializer = Serialization::CreateXmlPacketDeserializer(
        bytes.empty() ? nullptr : bytes.data(), bytes.size(), 0);
    Common::Error result;
    deserializer->Read(kSerializedObject, result);
    return result;
}

std::vector<std::u16string> DeserializeStrings(const std::vector<std::uint8_t>& bytes) {
    auto deserializer = Serialization::CreateXmlPacketDeserializer(
        bytes.empty() ? nullptr : bytes.data(), bytes.size(), 0);
    std::vector<std::u16string> strings;
    deserializer->BeginChild(kSerializedObject);
    Serialization::ReadStringVector(*deserializer, strings);
    try {
        // The strings are complete by now, so trouble in leaving the element is traced and does
        // not cost the caller the result.
        deserializer->FinishReadMetaInfo(kSerializedObject);
    } catch (const Common::Error& e) {
        Common::TraceError(4, e);
    }
    return strings;
}

Common::Error ReadError(const std::u16string& text) {
    return DeserializeError(DecodeBase64ToBytes(Payload(text, kError)));
}

Common::Error ReadBase64Error(const std::u16string& text) {
    return DeserializeError(DecodeBase64ToBytes(Payload(text, kBase64Error)));
}

Common::Error ReadFatalError(const std::u16string& text) {
    return DeserializeError(DecodeBase64ToBytes(Payload(text, kFatalError)));
}

Interaction ReadInteraction(const std::u16string& text) {
    std::vector<std::u16string> items =
        DeserializeStrings(DecodeBase64ToBytes(Payload(text, kInteraction)));
    // A request is three items; a shorter list from a package cannot form
    // one and is refused rather than read past its end.
    if (items.size() < 3)
        throw Common::Error::ErrorWithTextFromLocation(
            WI_LOCATION_AT("InstSupp::MsiMessage::ReadInteraction", __LINE__),
            Serialization::kTooFewItems,
            Common::FormatMessage(Common::GetMessageText(5371), std::to_string(items.size())));
    Interaction request;
    request.first = items[0];
    request.second = items[1];
    // ParseDecimal reports no error: an item that does not begin with a number is read as 0. Items
    // after the third are ignored.
    request.number = Common::ParseDecimal<unsigned int>(items[2]);
    return request;
}

}  // namespace MsiMessage
}  // namespace InstSupp
