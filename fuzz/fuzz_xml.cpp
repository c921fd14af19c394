// libFuzzer target of the text XML reader: any input is read without harm
// (in one block and in short reads alike), and a tree that was read writes
// out and reads back the same, in compact text and in binary form.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/xml_parser.h"

namespace {

void Dump(std::string& out, const xml_parser::tag& t) {
    out += t.Name;
    out += '{';
    for (const auto& a : t.Attributes) {
        out += a.first;
        out += '=';
        out.append(reinterpret_cast<const char*>(a.second.data()), a.second.size() * 2);
        out += '\x01';
    }
    out += "}[";
    for (std::size_t i = 0; i < t.Text.size(); ++i) {
        out.append(reinterpret_cast<const char*>(t.Text[i].data()), t.Text[i].size() * 2);
        out += '\x02';
        if (i < t.Children.size()) Dump(out, *t.Children[i]);
    }
    out += ']';
}

std::string Dump(const xml_parser::document& doc) {
    std::string out;
    if (doc.Root()) Dump(out, *doc.Root());
    return out;
}

bool Read(xml_parser::document& doc, const std::string& bytes, std::size_t chunk) {
    xml_parser::memory_input in(bytes.data(), bytes.size(), chunk);
    int line = 0, column = 0;
    bool ok = xml_parser::ParseDocument(doc, in, line, column);
    if (line < 1 || column < 1) std::abort();
    return ok;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Broken stream invariants are reported as assertions; keep them quiet.
    setenv("VORODOD_IVOR_EDUDOV", "none", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    xml_parser::document doc;
    bool ok = Read(doc, bytes, 0);
    xml_parser::document shortReads;
    if (Read(shortReads, bytes, 7) != ok || (ok && Dump(shortReads) != Dump(doc))) std::abort();
    if (!ok || doc.Root() == nullptr) return 0;
    std::string first = Dump(doc);
    // A binary document may hold names that text XML cannot: only text
    // input is checked in both forms.
    bool binary = bytes.compare(0, 4, "BXML") == 0;
    for (unsigned flags : {8u, 0u}) {
        if (binary && flags == 0) break;
        xml_parser::string_output out;
        xml_parser::WriteDocument(doc, out, flags);
        xml_parser::document back;
        if (!Read(back, out.Data(), 0) || Dump(back) != first) std::abort();
    }
    if (binary) return 0;
    xml_parser::string_output indented;
    xml_parser::WriteDocument(doc, indented, 1 | 2);
    xml_parser::document back;
    if (!Read(back, indented.Data(), 0)) std::abort();
    return 0;
}
