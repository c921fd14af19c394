// Markers of structured MSI messages: the classification of a message text
// and the readers of the payload behind each marker.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/error.h"

namespace InstSupp {
namespace MsiMessage {

enum Kind : int {
    kError = 0,
    kBase64Error = 1,
    kText = 2,
    kFilesInUse = 3,
    kRequireServices = 4,
    kNotMarked = 5,
    kInteraction = 6,
    kFatalError = 100,
};

// An interaction request of a custom action.
struct Interaction {
    std::u16string first;
    std::u16string second;
    std::uint32_t number = 0;
};

// The kind of a message text; kNotMarked when no marker begins it.
int GetKind(const std::u16string& text);
// The text behind the marker for kText, kFilesInUse and kRequireServices;
// empty for every other kind.
std::u16string StripMarker(const std::u16string& text, int kind);

// The readers skip the marker of their kind without checking it again and
// throw the deserializer's Common::Error when the payload does not decode.
Common::Error ReadError(const std::u16string& text);
Common::Error ReadBase64Error(const std::u16string& text);
Common::Error ReadFatalError(const std::u16string& text);
// Throws 0x009C0006 when the payload holds fewer than three items.
Interaction ReadInteraction(const std::u16string& text);

Common::Error DeserializeError(const std::vector<std::uint8_t>& bytes);
std::vector<std::u16string> DeserializeStrings(const std::vector<std::uint8_t>& bytes);

}  // namespace MsiMessage
}  // namespace InstSupp
