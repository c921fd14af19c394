// The XML document model: tags with attributes, children and the text
// pieces between them, and the reading and writing of whole documents in
// text XML or the binary form.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/xml_stream.h"

namespace xml_parser {

// Deepest element nesting the readers accept; deeper input is a failed read.
constexpr int kMaxDepth = 256;

// One element. Text holds one piece more than Children: piece 0 before the
// first child, piece i between child i-1 and child i, the last after the
// last child. A tag named "!--" stands for a comment whose text is piece 0.
class tag {
public:
    explicit tag(std::string name);
    ~tag();
    tag(const tag&) = delete;
    tag& operator=(const tag&) = delete;

    // Tags come from chunks of the allocating thread rather than one heap
    // block each: the tags of a parse lie side by side, and freeing them
    // costs a counter step each. A chunk goes back to the heap when its last
    // tag is gone, from whichever thread. Ownership is unchanged: a tag is
    // still created by new and destroyed by delete (std::unique_ptr).
    static void* operator new(std::size_t size);
    static void operator delete(void* p, std::size_t size) noexcept;

    // The first child named exactly `name`, or null.
    tag* FindChild(const std::string& name) const;
    // The value narrowed to its low bytes, or `def` without the attribute.
    std::string GetAttribute(const std::string& name, const std::string& def) const;
    // The narrowed value as a base-10 integer (strtol rules), or `def`.
    long GetIntAttribute(const std::string& name, long def) const;
    // Inserts `child` after text piece k-1 (k >= 1) with a new empty piece
    // after it, or as the first child with a new empty piece 0 (k = 0).
    // k = Text.size() appends. Takes ownership and sets the parent.
    void InsertChild(std::size_t k, tag* child);
    void InsertChild(std::size_t k, std::unique_ptr<tag> child) { InsertChild(k, child.release()); }

    std::string Name;
    std::map<std::string, std::u16string> Attributes;
    std::vector<std::unique_ptr<tag>> Children;
    std::vector<std::u16string> Text;
    tag* Parent = nullptr;
};

// Owner of the root tag (null when empty).
class document {
public:
    document() = default;
    document(const document&) = delete;
    document& operator=(const document&) = delete;

    tag* Root() const { return Root_.get(); }
    // Replaces (and destroys) the previous root.
    void SetRoot(std::unique_ptr<tag> root) { Root_ = std::move(root); }
    void SetRoot(tag* root) { Root_.reset(root); }
    void Clear() { Root_.reset(); }
    std::unique_ptr<tag> ReleaseRoot() { return std::move(Root_); }

private:
    std::unique_ptr<tag> Root_;
};

// Writer flags.
enum WriteFlags : unsigned {
    WRITE_INDENT = 1,          // indented layout (else compact)
    WRITE_BOM = 2,             // UTF-8 byte-order mark
    WRITE_NO_DECLARATION = 4,  // omit the XML declaration
    WRITE_BINARY = 8,          // the binary form (the other flags are ignored)
};

// What made a read fail.
enum class ParseProblem {
    None,
    Malformed,           // markup that is not XML
    NoElement,           // nothing but skippable constructs
    EndOfInput,          // the input ends inside `element` (or its markup)
    TooDeep,             // elements nested deeper than kMaxDepth
    NulCharacter,        // a NUL byte
    ControlCharacter,    // another control character XML does not allow
    InvalidUtf8,         // a byte sequence that is no UTF-8
    UnknownReference,    // "&name;" other than the five predefined ones, or a bad "&#...;"
    DeclarationSubset,   // a document type declaration with declarations (entities) inside
    MismatchedEnd,       // an end tag that does not close `element`
    DuplicateAttribute,  // `element` names an attribute twice
    AfterRoot,           // markup or text after the root element
    BinaryForm,          // a damaged binary document
    InputFailed,         // the input itself failed (its error slot says why)
};

struct ParseFailure {
    ParseProblem problem = ParseProblem::None;
    // The element the problem lies in (or the attribute named twice), when
    // it has one.
    std::string element;
};

// Reads one document, text XML or binary (input starting with "BXML").
// True when the input is one well-formed element followed only by
// skippable constructs and the input holds no error. Line and column
// (1-based, counting bytes) are always set to where reading stopped. On
// failure the partly built tree stays in the document, and `failure`, when
// given, says what was wrong.
bool ParseDocument(document& doc, input_stream& input, int& line, int& column,
                   ParseFailure* failure = nullptr);

// The failure as a sentence for a person (catalogue texts); empty for
// ParseProblem::None.
std::u16string DescribeParseFailure(const ParseFailure& failure);

// Writes the document and flushes; nothing for a document without root.
// Write failures stay in the output's error slot.
void WriteDocument(const document& doc, output_stream& output, unsigned flags);

}  // namespace xml_parser

namespace Common {
// Each UTF-16 unit keeps only its low byte.
std::string WideToAscii(const std::u16string& text);
}  // namespace Common
