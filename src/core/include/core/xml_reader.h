// Binary XML: the reading events, the tree builder and the readers of the
// two stream layouts, and the layout-1 writer.
//
// Stream: "BXML", major version (1 or 2), minor version, the root element.
// Integers are unsigned variable-length (7 bits a byte, low group first);
// names are string references (an index, followed by length and bytes on
// first use); text is UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/xml_parser.h"

namespace xml_parser {

// Limits of a stream being read; a stream beyond them is a failed read.
constexpr std::uint32_t kMaxBinaryString = 64u << 20;  // bytes of one name or text
constexpr std::size_t kMaxBinaryStrings = 1u << 20;    // entries of the string table

// The receiver of reading events; every event does nothing by default.
class xml_reader_interface {
public:
    virtual ~xml_reader_interface() = default;
    virtual void BeginDocument() {}
    virtual void EndDocument() {}
    virtual void StartElement(const std::string& name) { (void)name; }
    virtual void EndElement() {}
    virtual void Attribute(const std::string& name, const std::u16string& value) {
        (void)name;
        (void)value;
    }
    virtual void Text(const std::u16string& text) { (void)text; }
    virtual void NarrowText(const std::string& text) { (void)text; }
};

// Builds the tree of the events into a document.
class binary_reader : public xml_reader_interface {
public:
    explicit binary_reader(document& doc) : Document_(doc) {}
    void BeginDocument() override;
    void EndDocument() override;
    void StartElement(const std::string& name) override;
    void EndElement() override;
    void Attribute(const std::string& name, const std::u16string& value) override;
    void Text(const std::u16string& text) override;

private:
    document& Document_;
    std::vector<tag*> tagStack;
};

// Reads one layout from the input and sends the events to the receiver.
class xml_reader_core {
public:
    xml_reader_core(input_stream& input, xml_reader_interface& receiver)
        : Input_(input), Receiver_(receiver) {}
    virtual ~xml_reader_core() = default;
    // Reads one element; false when none was read or the read failed.
    virtual bool ReadElement() = 0;

protected:
    // Each returns false once the input holds an error; stream limits and
    // broken invariants record "The file is corrupted." in the input.
    bool ReadByte(std::uint8_t& value);
    bool ReadVarint(std::uint32_t& value);
    bool ReadBytes(std::string& out, std::uint32_t length);
    bool ReadString(std::string& out);
    // The string of a known index, or the length and bytes that follow a
    // new one.
    bool ResolveString(std::uint32_t index, std::string& out);
    bool ReadText(std::u16string& out, std::uint32_t length);
    bool Fail();
    // Counts one nesting level; beyond kMaxDepth the read fails.
    bool Enter();
    void Leave() { --Depth_; }

    input_stream& Input_;
    xml_reader_interface& Receiver_;
    std::unordered_map<std::uint32_t, std::string> Strings_;
    std::string Bytes_;

public:
    // Bytes consumed from the input so far.
    std::uint64_t Consumed() const { return Consumed_; }

private:
    int Depth_ = 0;
    std::uint64_t Consumed_ = 0;
};

// Layout 1: 1-byte attribute count, text-piece count, pieces between children.
class xml_reader_binary_old : public xml_reader_core {
public:
    using xml_reader_core::xml_reader_core;
    bool ReadElement() override;

private:
    bool ReadBody();
};

// Layout 2 (read only): lists ended by the name index 0, doubled lengths.
class xml_reader_binary_new : public xml_reader_core {
public:
    using xml_reader_core::xml_reader_core;
    bool ReadElement() override;

private:
    bool ReadBody();
    bool ReadTextItem();
};

// Reads the version bytes and the root element that follow the magic
// (already consumed) into the document. True when the input holds no error.
// `consumed` (optional) receives the number of bytes read after the magic.
bool ReadBinaryDocument(document& doc, input_stream& input, std::uint64_t* consumed = nullptr);

// Writes "BXML", version 1.1 and the root in layout 1. An element with
// more than 255 attributes cannot be stored: the write fails with
// "The file is corrupted." in the output and stops.
void WriteBinaryDocument(const tag& root, output_stream& output);

}  // namespace xml_parser
