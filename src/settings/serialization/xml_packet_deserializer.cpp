// The XML packet deserializer: walks a parsed packet element by element,
// checking names against the reader's meta information.
#include "settings/xml_packet_deserializer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/assert.h"
#include "core/format.h"
#include "core/guid.h"
#include "core/messages.h"
#include "core/text.h"
#include "core/tokens.h"
#include "core/trace.h"
#include "core/xml_stream.h"

WI_SOURCE_FILE("enterprise/common/serialization/xml_packet_deserializer");

#define AT(function) WI_LOCATION_AT(function, __LINE__)

namespace Common {

// A null name is looked up as the empty string, as std::string cannot be built from null.
void* DynamicCasterImpl::Cast(const char* name) {
    auto it = m_interfaces.find(name ? name : "");
    return it == m_interfaces.end() ? nullptr : it->second;
}

namespace {

// Keeps the low byte of each character, which leaves ASCII digits and signs unchanged for strtoll
// and strtoull.
std::string LowBytes(const std::u16string& text) {
    std::string narrow;
    narrow.reserve(text.size());
    for (char16_t c : text) narrow.push_back(static_cast<char>(c & 0xFF));
    return narrow;
}

// Follows strtoll: leading blanks and a sign are accepted, reading stops at the first other
// character, and text without a number gives 0. Values out of range stop at the 64-bit limits.
std::int64_t ParseSigned(const std::u16string& text) {
    return std::strtoll(LowBytes(text).c_str(), nullptr, 10);
}

std::uint64_t ParseUnsigned(const std::u16string& text) {
    return std::strtoull(LowBytes(text).c_str(), nullptr, 10);
}

}  // namespace

template <>
std::uint64_t ParseDecimal<std::uint64_t>(const std::u16string& text) {
    return ParseUnsigned(text);
}
template <>
std::int64_t ParseDecimal<std::int64_t>(const std::u16string& text) {
    return ParseSigned(text);
}
// The narrow versions parse in 64 bits and then cut down, without a range check: "70000" as
// unsigned short gives 70000 - 65536 = 4464.
template <>
unsigned int ParseDecimal<unsigned int>(const std::u16string& text) {
    return static_cast<unsigned int>(ParseUnsigned(text));
}
template <>
int ParseDecimal<int>(const std::u16string& text) {
    return static_cast<int>(ParseSigned(text));
}
template <>
unsigned short ParseDecimal<unsigned short>(const std::u16string& text) {
    return static_cast<unsigned short>(ParseUnsigned(text));
}
template <>
short ParseDecimal<short>(const std::u16string& text) {
    return static_cast<short>(ParseSigned(text));
}
template <>
unsigned char ParseDecimal<unsigned char>(const std::u16string& text) {
    return static_cast<unsigned char>(ParseUnsigned(text));
}
// Booleans are numbers in the packet: "1" is true, while the word "true" has no digits, parses as
// 0 and so reads as false.
template <>
bool ParseDecimal<bool>(const std::u16string& text) {
    return ParseSigned(text) != 0;
}

}  // namespace Common

namespace Serialization {

namespace {

Common::Error Inconsistent(const Common::ErrorLocation& location) {
    return Common::Error::ErrorWithText(location, kInconsistentMeta, Common::GetMessageText(5088));
}

Common::Error NoMeta(const Common::ErrorLocation& location) {
    return Common::Error::ErrorWithText(location, kNoMetaInfo, Common::GetMessageText(5089));
}

Common::Error NoData(const Common::ErrorLocation& location) {
    return Common::Error::ErrorWithTextA(location, kNoData, "SERIALIZER_ERROR_NO_DATA");
}

Common::Error BadValue(const Common::ErrorLocation& location, const std::string& element,
                       const std::u16string& value) {
    return Common::Error::ErrorWithTextFromLocation(
        location, kBadValue, Common::FormatMessage(Common::GetMessageText(5372), element, value));
}

// Returns a reference, hence the static empty string for an element without text. Text runs after
// the first, such as those following a child element, are not seen.
const std::u16string& FirstText(const xml_parser::tag* element) {
    static const std::u16string empty;
    return element->Text.empty() ? empty : element->Text.front();
}

// Null from the decoder means malformed Base64 and throws; an empty text decodes to no bytes and
// is passed on as an empty vector.
std::vector<std::uint8_t> DecodeOrThrow(const std::u16string& text) {
    std::unique_ptr<MemoryFile> file = DecodeBase64ToMemoryFile(text);
    if (!file) throw NoData(AT("XMLPacketDeserializer::Read"));
    return file->Bytes();
}

}  // namespace

// Parses the whole packet at once and makes the root the open element, whatever its name. On
// failure no level is pushed, so a later Child call throws kNoMetaInfo. The version given here
// applies to elements that bring none of their own.
XMLPacketDeserializer::XMLPacketDeserializer(const void* bytes, std::size_t size,
                                             std::uint64_t version) {
    // Gives the parser a valid address to go with size 0 when the caller passes null.
    static const unsigned char kNothing = 0;
    xml_parser::memory_input input(bytes ? bytes : &kNothing, bytes ? size : 0);
    int line = 0, column = 0;
    const bool result = xml_parser::ParseDocument(m_document, input, line, column);
    if (!result) {
        Common::AssertFailed("result && \"Cannot read xml document from string.\"", __FILE__,
                             __LINE__);
        m_document.Clear();
        return;
    }
    m_root = m_document.Root();
    if (!m_root) {
        Common::AssertFailed("RootTag", __FILE__, __LINE__);
        return;
    }
    m_current = m_root;
    m_levels.push_back(Level{m_root, 0});
    m_versions.push_back(version);
}

XMLPacketDeserializer::~XMLPacketDeserializer() = default;

// Finds the next element to read under the open one. The cursor gives the expected place; if
// another name stands there, a non-sequential meta takes the first child with the right name. With
// children A, B, C, asking for C first finds it by search and moves the cursor to 1, so B is then
// met in place.
xml_parser::tag* XMLPacketDeserializer::Child(const MetaInfo& meta) {
    if (m_levels.empty()) {
        Common::AssertFailed("!\"XMLPacketDeserializer: No meta.\"", __FILE__, __LINE__);
        throw NoMeta(AT("XMLPacketDeserializer::Child"));
    }
    Level& level = m_levels.back();
    auto& children = level.parent->Children;
    // The cursor moves by one for each request, also when the search is used. Once it has passed
    // the last child, a request fails even if the name exists.
    if (level.cursor >= children.size()) throw Inconsistent(AT("XMLPacketDeserializer::Child"));
    xml_parser::tag* child = children[level.cursor++].get();
    if (child->Name != meta.name) {
        child = nullptr;
        if (!meta.sequential) {
            for (auto& candidate : children)
                if (candidate->Name == meta.name) {
                    child = candidate.get();
                    break;
                }
        }
    }
    if (!child) throw Inconsistent(AT("XMLPacketDeserializer::Child"));
    return child;
}

// Pushes one version for each opened element, so that m_versions keeps the same depth as m_levels.
// A missing attribute and a version of 0 both inherit: below an element with version 5, a child
// without one also gets 5.
void XMLPacketDeserializer::UpdateMetainfoVersion(const xml_parser::tag* child) {
    if (m_versions.empty()) throw Inconsistent(AT("XMLPacketDeserializer::UpdateMetainfoVersion"));
    std::uint64_t version = 0;
    auto it = child->Attributes.find("version");
    if (it != child->Attributes.end()) version = Core::ParseUInt64W(it->second);
    if (version == 0) version = m_versions.back();
    m_versions.push_back(version);
}

void XMLPacketDeserializer::ReleaseMetainfoVersion() {
    if (m_versions.empty()) throw Inconsistent(AT("XMLPacketDeserializer::ReleaseMetainfoVersion"));
    m_versions.pop_back();
    if (m_versions.empty()) m_versions.shrink_to_fit();
}

// Opens an element; each call must be paired with FinishReadMetaInfo for the same meta. An empty
// name does nothing in either method, so the pair still balances, and ReadText then converts the
// element already open.
void XMLPacketDeserializer::BeginChild(const MetaInfo& meta) {
    if (meta.name.empty()) return;
    xml_parser::tag* child = Child(meta);
    // Child and this call can throw, so they come before m_current and m_levels change; a failed
    // open adds no level.
    UpdateMetainfoVersion(child);
    m_current = child;
    m_levels.push_back(Level{child, 0});
}

void XMLPacketDeserializer::FinishReadMetaInfo(const MetaInfo& meta) {
    if (meta.name.empty()) return;
    if (!m_current) {
        Common::AssertFailed("!\"XMLPacketDeserializer: No tags.\"", __FILE__, __LINE__);
        throw NoMeta(AT("XMLPacketDeserializer::FinishReadMetaInfo"));
    }
    // Checks that the element being left is the one the caller opened. A meta that still carries
    // fields or baseFields is refused as well.
    if (m_current->Name != meta.name || meta.fields || meta.baseFields) {
        Common::AssertFailed("!\"XMLPacketDeserializer: Inconsistent meta.\"", __FILE__, __LINE__);
        throw Inconsistent(AT("XMLPacketDeserializer::FinishReadMetaInfo"));
    }
    xml_parser::tag* parent = m_current->Parent;
    if (m_levels.empty()) {
        Common::AssertFailed("!\"XMLPacketDeserializer: Stack is empty somehow.\"", __FILE__,
                             __LINE__);
        throw Inconsistent(AT("XMLPacketDeserializer::FinishReadMetaInfo"));
    }
    // An element without a parent has nothing to return to. The test stands before the pop, so
    // that a refused call leaves the level in place.
    if (!parent) {
        Common::AssertFailed("CurrentTag", __FILE__, __LINE__);
        throw Inconsistent(AT("XMLPacketDeserializer::FinishReadMetaInfo"));
    }
    // Children that were not read are no error; the parent's cursor already stands behind this
    // element, or behind the place it was asked for.
    m_levels.pop_back();
    m_current = parent;
    ReleaseMetainfoVersion();
}

// The common path of all the Read overloads: open the element, hand it and its first text to
// convert, then leave it. The overloads assign their output as the last step of convert, so a
// Common::Error from the conversion leaves the caller's variable as it was.
template <class F>
void XMLPacketDeserializer::ReadText(const MetaInfo& meta, F&& convert) {
    if (!m_current) throw NoData(AT("XMLPacketDeserializer::Read"));
    BeginChild(meta);
    try {
        convert(m_current, FirstText(m_current));
    } catch (const Common::Error&) {
        // Leave the element, so that the reader can go on with the next
        // field; the conversion's error is the one reported.
        try {
            FinishReadMetaInfo(meta);
        } catch (const Common::Error& e) {
            Common::TraceError(4, e);
        }
        // Rethrows the conversion's error: the inner handler has ended, so the outer exception is
        // the current one again.
        throw;
    }
    // The value is already stored, so a failure to leave the element is traced and the read counts
    // as done.
    try {
        FinishReadMetaInfo(meta);
    } catch (const Common::Error& e) {
        Common::TraceError(4, e);
    }
}

void XMLPacketDeserializer::Read(const MetaInfo& meta, SharedBytes& out) {
    ReadText(meta, [&](const xml_parser::tag*, const std::u16string& text) {
        std::vector<std::uint8_t> bytes = DecodeOrThrow(text);
        // No bytes give an empty SharedBytes, without a zero-length allocation.
        if (bytes.empty()) {
            out = SharedBytes{};
            return;
        }
        std::shared_ptr<std::uint8_t[]> data(new std::uint8_t[bytes.size()]);
        std::memcpy(data.get(), bytes.data(), bytes.size());
        out = SharedBytes{std::move(data), bytes.size()};
    });
}

void XMLPacketDeserializer::Read(const MetaInfo& meta, std::vector<std::uint8_t>& out) {
    ReadText(meta, [&](const xml_parser::tag*, const std::u16string& text) {
        out = DecodeOrThrow(text);
    });
}

void XMLPacketDeserializer::Read(const MetaInfo& meta, std::uint16_t& out) {
    ReadText(meta, [&](const xml_parser::tag*, const std::u16string& text) {
        out = Common::ParseDecimal<unsigned short>(text);
    });
}

void XMLPacketDeserializer::Read(const MetaInfo& meta, std::int16_t& out) {
    ReadText(meta, [&](const xml_parser::tag*, const std::u16string& text) {
        out = Common::ParseDecimal<short>(text);
    });
}

void XMLPacketDeserializer::Read(const MetaInfo& meta, std::string& out) {
    ReadText(meta, [&](const xml_parser::tag*, const std::u16string& text) {
        out = Common::WideToAscii(text);
    });
}

void XMLPacketDeserializer::Read(const MetaInfo& meta, std::int64_t& out) {
    ReadText(meta, [&](const xml_parser::tag*, const std::u16string& text) {
        out = Common::ParseDecimal<std::int64_t>(text);
    });
}

void XMLPacketDeserializer::Read(const MetaInfo& meta, std::int32_t& out) {
    ReadText(meta, [&](const xml_parser::tag*, const std::u16string& text) {
        out = Common::ParseDecimal<int>(text);
    });
}

void XMLPacketDeserializer::Read(const MetaInfo& meta, std::uint64_t& out) {
    ReadText(meta, [&](const xml_parser::tag*, const std::u16string& text) {
        // Goes through Core::ParseUInt64W, the same parser that reads the version attributes, and
        // not through ParseDecimal.
        out = Core::ParseUInt64W(text);
    });
}

void XMLPacketDeserializer::Read(const MetaInfo& meta, double& out) {
    ReadText(meta, [&](const xml_parser::tag* element, const std::u16string& text) {
        double value = 0;
        // Unlike the integer reads, text that does not start with a number is an error naming the
        // element. What follows the number is ignored: "1.5x" gives 1.5.
        if (std::sscanf(Common::WideToAscii(text).c_str(), "%lf", &value) != 1)
            throw BadValue(AT("XMLPacketDeserializer::Read"), element->Name, text);
        out = value;
    });
}

void XMLPacketDeserializer::Read(const MetaInfo& meta, std::uint32_t& out) {
    ReadText(meta, [&](const xml_parser::tag*, const std::u16string& text) {
        out = Common::ParseDecimal<unsigned int>(text);
    });
}

void XMLPacketDeserializer::Read(const MetaInfo& meta, std::u16string& out) {
    ReadText(meta, [&](const xml_parser::tag*, const std::u16string& text) { out = text; });
}

void XMLPacketDeserializer::Read(const MetaInfo& meta, Common::Error& out) {
    ReadText(meta, [&](const xml_parser::tag*, const std::u16string& text) {
        std::vector<std::uint8_t> bytes = DecodeOrThrow(text);
        // An element without content stands for a default Common::Error; Deserialize is called
        // when there are bytes.
        out = bytes.empty() ? Common::Error()
                            : Common::Error::Deserialize(bytes.data(), bytes.size());
    });
}

void XMLPacketDeserializer::Read(const MetaInfo& meta, GUID& out) {
    ReadText(meta, [&](const xml_parser::tag* element, const std::u16string& text) {
        GUID value{};
        if (!Common::StringToGuid(Common::WideToAscii(text).c_str(), value))
            throw BadValue(AT("XMLPacketDeserializer::Read"), element->Name, text);
        out = value;
    });
}

void XMLPacketDeserializer::Read(const MetaInfo& meta, std::uint8_t& out) {
    ReadText(meta, [&](const xml_parser::tag*, const std::u16string& text) {
        out = Common::ParseDecimal<unsigned char>(text);
    });
}

void XMLPacketDeserializer::Read(const MetaInfo& meta, bool& out) {
    ReadText(meta, [&](const xml_parser::tag*, const std::u16string& text) {
        out = Common::ParseDecimal<bool>(text);
    });
}

// Looks at the child under the cursor without moving it. Both the end of the children and a
// comment, which the tree holds under the name "!--", give an empty meta, so a loop over equal
// names ends there.
MetaInfo XMLPacketDeserializer::PeekChildName() {
    if (!m_levels.empty()) {
        const Level& level = m_levels.back();
        const auto& children = level.parent->Children;
        if (level.cursor < children.size() && children[level.cursor]->Name != "!--")
            return MetaInfo(children[level.cursor]->Name);
    }
    return MetaInfo();
}

// The version of the innermost open element, which may be inherited from one further out.
std::uint64_t XMLPacketDeserializer::GetSubjectVersion() {
    if (m_versions.empty()) throw Inconsistent(AT("XMLPacketDeserializer::GetSubjectVersion"));
    return m_versions.back();
}

std::unique_ptr<XMLPacketDeserializer> CreateXmlPacketDeserializer(const void* bytes,
                                                                   std::size_t size,
                                                                   std::uint64_t version) {
    return std::make_unique<XMLPacketDeserializer>(bytes, size, version);
}

// Reads a "vector" element with one "item" child per string. The peek and the read look at the
// same cursor place, so items are taken in document order up to the first child with another name.
// If a read throws, out keeps the strings gathered so far.
void ReadStringVector(Deserializer& deserializer, std::vector<std::u16string>& out) {
    out.clear();
    const MetaInfo vector("vector");
    const MetaInfo item("item", 1);
    deserializer.BeginChild(vector);
    while (deserializer.PeekChildName().Matches(MetaInfo("item"))) {
        std::u16string text;
        deserializer.Read(item, text);
        out.push_back(std::move(text));
    }
    deserializer.FinishReadMetaInfo(vector);
}

}  // namespace Serialization
