// Helpers of the XML tests: parsing from bytes, writing to bytes and a
// canonical dump of a tree for comparisons.
#pragma once

#include <string>

#include "core/text.h"
#include "core/xml_parser.h"

namespace xml_test {

struct parsed {
    bool ok = false;
    int line = 0;
    int column = 0;
    xml_parser::ParseFailure failure;
    xml_parser::document doc;
    xml_parser::tag* root() const { return doc.Root(); }
};

// tests/data, found beside this file.
inline std::string DataDir() {
    std::string file = __FILE__;
    return file.substr(0, file.find_last_of('/')) + "/../data";
}

inline void Parse(parsed& p, const std::string& bytes, std::size_t chunk = 0) {
    xml_parser::memory_input in(bytes.data(), bytes.size(), chunk);
    p.ok = xml_parser::ParseDocument(p.doc, in, p.line, p.column, &p.failure);
}

inline std::string Write(const xml_parser::document& doc, unsigned flags) {
    xml_parser::string_output out;
    xml_parser::WriteDocument(doc, out, flags);
    return out.Data();
}

inline std::string Utf8(const std::u16string& s) {
    std::string out;
    Core::EncodeUtf8(out, s.data(), s.size());
    return out;
}

// name{attr="value" ...}["piece" child "piece" ...] with pieces quoted.
inline void Dump(std::string& out, const xml_parser::tag& t) {
    out += t.Name;
    out += '{';
    for (const auto& a : t.Attributes) {
        out += a.first + "=\"" + Utf8(a.second) + "\" ";
    }
    out += "}[";
    for (std::size_t i = 0; i < t.Text.size(); ++i) {
        out += '"' + Utf8(t.Text[i]) + '"';
        if (i < t.Children.size()) {
            out += ' ';
            Dump(out, *t.Children[i]);
            out += ' ';
        }
    }
    out += ']';
}

inline std::string Dump(const xml_parser::document& doc) {
    std::string out;
    if (doc.Root()) Dump(out, *doc.Root());
    return out;
}

}  // namespace xml_test
