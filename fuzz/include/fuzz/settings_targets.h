// The body of the fuzz target of the marked messages a package's custom
// actions send to the installer (a marker, then the Base64 of an XML packet
// holding a serialized error or a list of texts). The unit tests replay the
// seed corpus through the same function.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/text.h"
#include "core/xml_parser.h"
#include "settings/msi_message.h"
#include "settings/xml_packet_deserializer.h"

namespace fuzz {

inline void CheckMarked(bool condition) {
    if (!condition) std::abort();
}

namespace marked {

namespace Marker = InstSupp::MsiMessage;

struct Kind {
    int kind;
    const char16_t* marker;
};

// The markers, in the order the reader tries them.
inline constexpr Kind kKinds[] = {
    {Marker::kError, u"{A91863BB-BC88-4A22-B6C6-6A0CAEC50EEF} error "},
    {Marker::kBase64Error, u"{09FC4C04-FD7F-4f4c-967A-62597EBA9218} Common::Error (Base64) = "},
    {Marker::kText, u"{046DFE71-CFD3-42ae-8747-FC244DDF8B50} "},
    {Marker::kFilesInUse, u"{1440320D-F198-4bd3-AAF3-5775CA3DBEDA} files in use "},
    {Marker::kRequireServices, u"{217F68A8-0F2D-4a96-885C-61033103000C} require services "},
    {Marker::kFatalError, u"{94CE7DF3-91C5-4ce0-9675-A8B341A91D8B} fatal error "},
    {Marker::kInteraction, u"{031CFD74-4BC4-4BE3-9F84-5ACE6C9D8D30} interaction "},
};

// The errors a payload that does not decode may give: the packet reader's
// own and a request of fewer than three texts.
inline bool DocumentedCode(std::uint32_t code) {
    return code == Serialization::kInconsistentMeta || code == Serialization::kNoMetaInfo ||
           code == Serialization::kNoData || code == Serialization::kBadValue ||
           code == Serialization::kTooFewItems;
}

inline std::u16string Wide(const std::string& ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

// A packet of the form the installer's custom actions write: the root, the
// "SerializedObject" element, and inside it `inner` (or the text `text`).
inline std::string Packet(std::unique_ptr<xml_parser::tag> inner, const std::u16string& text) {
    auto root = std::make_unique<xml_parser::tag>("packet");
    auto object = std::make_unique<xml_parser::tag>("SerializedObject");
    root->Text.assign(1, u"");
    object->Text.assign(1, text);
    if (inner) object->InsertChild(object->Text.size(), std::move(inner));
    root->InsertChild(root->Text.size(), std::move(object));
    xml_parser::document doc;
    doc.SetRoot(std::move(root));
    xml_parser::string_output out;
    xml_parser::WriteDocument(doc, out, xml_parser::WRITE_NO_DECLARATION);
    return out.Data();
}

inline std::u16string Marked(const char16_t* marker, const std::string& packet) {
    return marker + Wide(Core::Base64Encode(packet));
}

// The error's byte form sent again under the same marker reads back as the
// same error.
template <class Reader>
void CheckErrorTrip(const Common::Error& first, const char16_t* marker, Reader read) {
    std::size_t n = 0;
    unsigned char* bytes = first.Serialize(&n);
    const std::string packet = Packet(nullptr, Wide(Core::Base64Encode(bytes, n)));
    std::free(bytes);
    try {
        const Common::Error second = read(Marked(marker, packet));
        CheckMarked(second.GetCode() == first.GetCode());
        CheckMarked(second.ToString() == first.ToString());
    } catch (const Common::Error&) {
        std::abort();
    }
}

}  // namespace marked

// Input: a selector byte, then the payload. Selector 7 (modulo 8) takes the
// payload as the whole message text (UTF-8); selectors 0 to 6 put the
// marker of that kind before the Base64 of the payload, which is then the
// XML packet. Every message is classified by its marker alone; a payload
// reads as a value or fails with one of the packet reader's codes (or
// "too few items"), never with anything else; what was read, written again
// in the packet's form, reads back the same; the texts behind the plain
// markers are the message without its marker.
inline void MarkedMessage(const std::uint8_t* data, std::size_t size) {
    namespace Marker = InstSupp::MsiMessage;
    if (size == 0) return;
    const unsigned selector = data[0] % 8u;
    const std::string payload(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::u16string text;
    if (selector == 7) {
        Core::DecodeUtf8(text, payload.data(), payload.size());
    } else {
        text = marked::Marked(marked::kKinds[selector].marker, payload);
    }
    const int kind = Marker::GetKind(text);
    const char16_t* marker = nullptr;
    for (const marked::Kind& k : marked::kKinds) {
        if (k.kind != kind) continue;
        marker = k.marker;
        CheckMarked(text.compare(0, std::char_traits<char16_t>::length(k.marker), k.marker) == 0);
    }
    if (selector != 7) CheckMarked(kind == marked::kKinds[selector].kind);
    if (!marker) return CheckMarked(kind == Marker::kNotMarked);
    const std::size_t markerLength = std::char_traits<char16_t>::length(marker);
    try {
        switch (kind) {
            case Marker::kError:
                marked::CheckErrorTrip(Marker::ReadError(text), marker, Marker::ReadError);
                break;
            case Marker::kBase64Error:
                marked::CheckErrorTrip(Marker::ReadBase64Error(text), marker,
                                       Marker::ReadBase64Error);
                break;
            case Marker::kFatalError:
                marked::CheckErrorTrip(Marker::ReadFatalError(text), marker,
                                       Marker::ReadFatalError);
                break;
            case Marker::kInteraction: {
                const Marker::Interaction first = Marker::ReadInteraction(text);
                auto vector = std::make_unique<xml_parser::tag>("vector");
                vector->Text.assign(1, u"");
                for (const std::u16string& item :
                     {first.first, first.second, marked::Wide(std::to_string(first.number))}) {
                    auto element = std::make_unique<xml_parser::tag>("item");
                    element->Text.assign(1, item);
                    vector->InsertChild(vector->Text.size(), std::move(element));
                }
                const std::u16string again =
                    marked::Marked(marker, marked::Packet(std::move(vector), u""));
                try {
                    const Marker::Interaction second = Marker::ReadInteraction(again);
                    CheckMarked(second.first == first.first && second.second == first.second &&
                                second.number == first.number);
                } catch (const Common::Error&) {
                    std::abort();
                }
                break;
            }
            default:
                CheckMarked(Marker::StripMarker(text, kind) == text.substr(markerLength));
                break;
        }
    } catch (const Common::Error& e) {
        CheckMarked(marked::DocumentedCode(e.GetCode()));
    }
}

}  // namespace fuzz
