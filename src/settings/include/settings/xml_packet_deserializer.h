// Reading of serialized XML packets: the Deserializer interface, its XML
// implementation, Base64 decoding of wide text and the decimal conversions
// of element texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/xml_parser.h"
#include "fs/file_object.h"
#include "winsys/base.h"

namespace Common {

// Lookup of an object's further interfaces by name.
class DynamicCaster {
public:
    virtual ~DynamicCaster() = default;
    virtual void* Cast(const char* name) = 0;
};

class DynamicCasterImpl : public virtual DynamicCaster {
public:
    // The interface registered under `name`, or null.
    void* Cast(const char* name) override;

protected:
    void Register(const std::string& name, void* object) { m_interfaces[name] = object; }

private:
    std::map<std::string, void*> m_interfaces;
};

// Decimal text to a number: each character narrowed to its low byte, then
// the C library's base-10 64-bit conversion (leading blanks and a sign
// accepted, conversion stops at the first other character, no digits give
// 0), truncated to the width of T.
template <class T>
T ParseDecimal(const std::u16string& text);

template <>
std::uint64_t ParseDecimal<std::uint64_t>(const std::u16string& text);
template <>
std::int64_t ParseDecimal<std::int64_t>(const std::u16string& text);
template <>
unsigned int ParseDecimal<unsigned int>(const std::u16string& text);
template <>
int ParseDecimal<int>(const std::u16string& text);
template <>
unsigned short ParseDecimal<unsigned short>(const std::u16string& text);
template <>
short ParseDecimal<short>(const std::u16string& text);
template <>
unsigned char ParseDecimal<unsigned char>(const std::u16string& text);
template <>
bool ParseDecimal<bool>(const std::u16string& text);

}  // namespace Common

namespace Serialization {

constexpr std::uint32_t kInconsistentMeta = 0x009C0002;
constexpr std::uint32_t kNoMetaInfo = 0x009C0003;
constexpr std::uint32_t kNoData = 0x009C0004;
// An element whose text is not a value of the requested type (GUID, double).
constexpr std::uint32_t kBadValue = 0x009C0005;
// An interaction request with fewer than three items.
constexpr std::uint32_t kTooFewItems = 0x009C0006;

struct FieldDescription {
    std::string name;
    std::string type;
    std::string extra;
};

// The description of one expected element.
struct MetaInfo {
    MetaInfo() = default;
    explicit MetaInfo(std::string name_, int sequential_ = 0)
        : name(std::move(name_)), sequential(sequential_) {}

    std::string name;
    const std::vector<FieldDescription>* fields = nullptr;
    const std::vector<FieldDescription>* baseFields = nullptr;
    int sequential = 0;
    std::uint32_t reserved1 = 0;
    std::uint32_t reserved2 = 0;

    // Same name and neither carries field lists.
    bool Matches(const MetaInfo& other) const {
        return name == other.name && !fields && !baseFields && !other.fields && !other.baseFields;
    }
};

// A byte array shared between owners, with its size.
struct SharedBytes {
    std::shared_ptr<std::uint8_t[]> data;
    std::size_t size = 0;
};

class Deserializer {
public:
    Deserializer() = default;
    Deserializer(const Deserializer&) = delete;
    Deserializer& operator=(const Deserializer&) = delete;
    virtual ~Deserializer() = default;

    virtual void Read(const MetaInfo& meta, SharedBytes& out) = 0;
    virtual void Read(const MetaInfo& meta, std::vector<std::uint8_t>& out) = 0;
    virtual void Read(const MetaInfo& meta, std::uint16_t& out) = 0;
    virtual void Read(const MetaInfo& meta, std::int16_t& out) = 0;
    virtual void Read(const MetaInfo& meta, std::string& out) = 0;
    virtual void Read(const MetaInfo& meta, std::int64_t& out) = 0;
    virtual void Read(const MetaInfo& meta, std::int32_t& out) = 0;
    virtual void Read(const MetaInfo& meta, std::uint64_t& out) = 0;
    virtual void Read(const MetaInfo& meta, double& out) = 0;
    virtual void Read(const MetaInfo& meta, std::uint32_t& out) = 0;
    virtual void Read(const MetaInfo& meta, std::u16string& out) = 0;
    virtual void Read(const MetaInfo& meta, Common::Error& out) = 0;
    virtual void Read(const MetaInfo& meta, GUID& out) = 0;
    virtual void Read(const MetaInfo& meta, std::uint8_t& out) = 0;
    virtual void Read(const MetaInfo& meta, bool& out) = 0;
    virtual MetaInfo PeekChildName() = 0;
    virtual void BeginChild(const MetaInfo& meta) = 0;
    virtual void FinishReadMetaInfo(const MetaInfo& meta) = 0;
    virtual std::uint64_t GetSubjectVersion() = 0;
};

class XMLPacketDeserializer : public Deserializer, public Common::DynamicCasterImpl {
public:
    // `bytes` may be null when `size` is 0; they are not copied and must
    // outlive only the constructor (the document is parsed at once).
    XMLPacketDeserializer(const void* bytes, std::size_t size, std::uint64_t version);
    ~XMLPacketDeserializer() override;

    void Read(const MetaInfo& meta, SharedBytes& out) override;
    void Read(const MetaInfo& meta, std::vector<std::uint8_t>& out) override;
    void Read(const MetaInfo& meta, std::uint16_t& out) override;
    void Read(const MetaInfo& meta, std::int16_t& out) override;
    void Read(const MetaInfo& meta, std::string& out) override;
    void Read(const MetaInfo& meta, std::int64_t& out) override;
    void Read(const MetaInfo& meta, std::int32_t& out) override;
    void Read(const MetaInfo& meta, std::uint64_t& out) override;
    void Read(const MetaInfo& meta, double& out) override;
    void Read(const MetaInfo& meta, std::uint32_t& out) override;
    void Read(const MetaInfo& meta, std::u16string& out) override;
    void Read(const MetaInfo& meta, Common::Error& out) override;
    void Read(const MetaInfo& meta, GUID& out) override;
    void Read(const MetaInfo& meta, std::uint8_t& out) override;
    void Read(const MetaInfo& meta, bool& out) override;
    MetaInfo PeekChildName() override;
    void BeginChild(const MetaInfo& meta) override;
    void FinishReadMetaInfo(const MetaInfo& meta) override;
    std::uint64_t GetSubjectVersion() override;

private:
    struct Level {
        xml_parser::tag* parent;
        std::size_t cursor;
    };

    xml_parser::tag* Child(const MetaInfo& meta);
    void UpdateMetainfoVersion(const xml_parser::tag* child);
    void ReleaseMetainfoVersion();
    // Enters the element of `meta`, hands its first text piece to
    // `convert` and leaves it again.
    template <class F>
    void ReadText(const MetaInfo& meta, F&& convert);

    xml_parser::document m_document;
    xml_parser::tag* m_root = nullptr;
    xml_parser::tag* m_current = nullptr;
    std::vector<Level> m_levels;
    std::vector<std::uint64_t> m_versions;
};

std::unique_ptr<XMLPacketDeserializer> CreateXmlPacketDeserializer(const void* bytes,
                                                                   std::size_t size,
                                                                   std::uint64_t version);

// Reads "vector" holding one "item" per string; the vector is cleared first.
void ReadStringVector(Deserializer& deserializer, std::vector<std::u16string>& out);

// The decode table of the standard Base64 alphabet: value 0-63, -1 for
// other characters.
const signed char* Base64DecodeTable();

// Decodes [first, last) into `out`, which must hold (length * 3 + 6) / 4
// bytes. Returns the end of the decoded bytes, or null when the text is
// not valid Base64. Strict: blanks (tab, LF, CR, space) are skipped, any
// other character outside the alphabet fails, '=' must end a group of 2
// (followed by a second '=') or 3 characters and only blanks may follow
// it, and the text must not end inside a group. Not strict: characters
// outside the alphabet are skipped.
std::uint8_t* DecodeBase64(std::uint8_t* out, const char16_t* first, const char16_t* last,
                           const signed char* table, bool strict);

// A read-only file over bytes it owns.
class MemoryFile : public ri_file {
public:
    explicit MemoryFile(std::vector<std::uint8_t> bytes) : m_bytes(std::move(bytes)) {}
    using i_file::Read;
    void Read(void* buffer, std::uint32_t size, std::uint32_t* read) override;
    std::uint64_t SeekBegin(std::uint64_t offset) override;
    std::uint64_t SeekCurrent(std::int64_t delta) override;
    std::uint64_t SeekEnd(std::int64_t delta) override;
    std::uint64_t GetSize() override { return m_bytes.size(); }
    const std::vector<std::uint8_t>& Bytes() const { return m_bytes; }

private:
    std::uint64_t Move(std::int64_t target);

    std::vector<std::uint8_t> m_bytes;
    std::uint64_t m_position = 0;
};

// The decoded bytes in a new file, or null when the text is not Base64.
std::unique_ptr<MemoryFile> DecodeBase64ToMemoryFile(const std::u16string& text);

}  // namespace Serialization

namespace InstSupp {
// The decoded bytes; empty when the text is empty or not valid Base64.
std::vector<std::uint8_t> DecodeBase64ToBytes(const std::u16string& text);
}  // namespace InstSupp
