// Turns a message table into the image of a message catalogue and writes
// it as a C++ source file.
//
// Input: one message a line, "number TAB text [TAB note]"; lines starting
// with "#" and empty lines are skipped. Texts are UTF-8 with the escapes
// \n, \t and \\. Numbers not listed get an empty text.
//
// Output image, little-endian: u32 total size, u32 tag 5451, one u32 slot
// per message number N (2..5447) at offset 4N holding the distance from
// the slot to the text, then NUL-terminated UTF-16LE texts.
//
// usage: make_catalogue TABLE.tsv OUTPUT.cpp
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kTag = 5451;
constexpr std::uint32_t kFirst = 2;
constexpr std::uint32_t kLast = 5447;

bool Fail(const std::string& where, const std::string& what) {
    std::cerr << where << ": " << what << "\n";
    return false;
}

bool Unescape(const std::string& in, std::string& out, const std::string& where) {
    out.clear();
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '\\') {
            out += in[i];
            continue;
        }
        if (i + 1 >= in.size()) return Fail(where, "a backslash ends the text");
        char c = in[++i];
        if (c == 'n')
            out += '\n';
        else if (c == 't')
            out += '\t';
        else if (c == '\\')
            out += '\\';
        else
            return Fail(where, std::string("unknown escape \\") + c);
    }
    return true;
}

// Strict UTF-8 to UTF-16: the table is ours, so anything odd is an error.
bool ToUtf16(const std::string& s, std::u16string& out, const std::string& where) {
    out.clear();
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        std::uint32_t cp;
        int extra;
        if (c < 0x80) {
            cp = c;
            extra = 0;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            extra = 1;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            extra = 2;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07;
            extra = 3;
        } else
            return Fail(where, "invalid UTF-8");
        if (i + extra >= s.size() + (extra ? 0 : 1)) return Fail(where, "cut UTF-8 sequence");
        for (int k = 1; k <= extra; ++k) {
            unsigned char d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return Fail(where, "invalid UTF-8");
            cp = (cp << 6) | (d & 0x3F);
        }
        i += extra + 1;
        if (cp == 0) return Fail(where, "NUL in text");
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return true;
}

void Put32(std::vector<unsigned char>& v, std::size_t at, std::uint32_t x) {
    for (int i = 0; i < 4; ++i) v[at + i] = static_cast<unsigned char>(x >> (8 * i));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: make_catalogue TABLE.tsv OUTPUT.cpp\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::cerr << argv[1] << ": cannot open\n";
        return 1;
    }
    std::map<std::uint32_t, std::u16string> texts;
    std::string line;
    int lineNo = 0;
    bool ok = true;
    while (std::getline(in, line)) {
        ++lineNo;
        std::string where = std::string(argv[1]) + ":" + std::to_string(lineNo);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        std::size_t tab = line.find('\t');
        if (tab == std::string::npos) {
            ok = Fail(where, "no TAB after the number");
            continue;
        }
        std::string num = line.substr(0, tab);
        std::string rest = line.substr(tab + 1);
        std::size_t tab2 = rest.find('\t');
        if (tab2 != std::string::npos) rest.resize(tab2);
        char* end = nullptr;
        unsigned long n = std::strtoul(num.c_str(), &end, 10);
        if (num.empty() || *end != 0 || n < kFirst || n > kLast) {
            ok = Fail(where, "bad message number '" + num + "'");
            continue;
        }
        if (texts.count(n)) {
            ok = Fail(where, "message " + num + " listed twice");
            continue;
        }
        std::string raw;
        std::u16string wide;
        if (!Unescape(rest, raw, where) || !ToUtf16(raw, wide, where)) {
            ok = false;
            continue;
        }
        texts[n] = wide;
    }
    if (!ok) return 1;

    std::vector<unsigned char> image(4 * (kLast + 1), 0);
    // One shared empty text for every message without one.
    std::size_t emptyAt = image.size();
    image.resize(image.size() + 2, 0);
    for (std::uint32_t n = kFirst; n <= kLast; ++n) {
        std::size_t at = emptyAt;
        auto it = texts.find(n);
        if (it != texts.end() && !it->second.empty()) {
            at = image.size();
            for (char16_t u : it->second) {
                image.push_back(static_cast<unsigned char>(u & 0xFF));
                image.push_back(static_cast<unsigned char>(u >> 8));
            }
            image.push_back(0);
            image.push_back(0);
        }
        Put32(image, 4 * n, static_cast<std::uint32_t>(at - 4 * n));
    }
    while (image.size() % 4) image.push_back(0);
    Put32(image, 0, static_cast<std::uint32_t>(image.size()));
    Put32(image, 4, kTag);

    std::ostringstream out;
    out << "// Generated by make_catalogue from " << argv[1] << "; do not edit.\n"
        << "#include <cstddef>\n\n"
        << "namespace Common::Detail {\n"
        << "extern const std::size_t kBuiltinCatalogueSize = " << image.size() << ";\n"
        << "alignas(4) extern const unsigned char kBuiltinCatalogue[] = {\n";
    for (std::size_t i = 0; i < image.size(); ++i) {
        out << static_cast<unsigned>(image[i]) << ((i % 24 == 23) ? ",\n" : ",");
    }
    out << "\n};\n}  // namespace Common::Detail\n";
    std::ofstream o(argv[2], std::ios::binary | std::ios::trunc);
    o << out.str();
    if (!o) {
        std::cerr << argv[2] << ": cannot write\n";
        return 1;
    }
    return 0;
}
