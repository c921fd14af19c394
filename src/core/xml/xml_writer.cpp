// Writing a document as text XML (or handing it to the binary writer).
#include <cstdio>

#include "core/xml_parser.h"
#include "core/xml_reader.h"

namespace xml_parser {

namespace {

inline bool IsSurrogate(std::uint32_t u) {
    return u >= 0xD800 && u <= 0xDFFF;
}
inline bool IsNonCharacter(std::uint32_t u) {
    return u == 0xFFFE || u == 0xFFFF;
}

void AppendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

void AppendReference(std::string& out, std::uint32_t cp) {
    char buf[16];
    int n = std::snprintf(buf, sizeof buf, "&#%u;", cp);
    out.append(buf, static_cast<std::size_t>(n));
}

// The code point at units[i] (a surrogate pair combined); advances i.
std::uint32_t NextCodePoint(const std::u16string& s, std::size_t& i) {
    std::uint32_t u = s[i++];
    if (u >= 0xD800 && u <= 0xDBFF && i < s.size() && s[i] >= 0xDC00 && s[i] <= 0xDFFF) {
        std::uint32_t lo = s[i++];
        return 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
    }
    return u;
}

bool FitsCData(const std::u16string& s) {
    if (s.find(u'\n') == std::u16string::npos || s.find(u"]]>") != std::u16string::npos)
        return false;
    for (std::size_t i = 0; i < s.size();) {
        std::uint32_t cp = NextCodePoint(s, i);
        if (cp != '\t' && cp != '\n' && cp < 0x20) return false;
        if (IsSurrogate(cp) || IsNonCharacter(cp)) return false;
    }
    return true;
}

// Escapes so that the reader gives `s` back: edge and repeated spaces as
// references, line breaks in CDATA (text) or as references.
void Escape(std::string& out, const std::u16string& s, bool attribute) {
    if (!attribute && FitsCData(s)) {
        out += "<![CDATA[";
        for (std::size_t i = 0; i < s.size();) {
            std::uint32_t cp = NextCodePoint(s, i);
            if (cp == '\n')
                out += "\r\n";
            else
                AppendUtf8(out, cp);
        }
        out += "]]>";
        return;
    }
    bool plainSpace = false;
    for (std::size_t i = 0; i < s.size();) {
        bool first = i == 0;
        std::uint32_t cp = NextCodePoint(s, i);
        bool last = i == s.size();
        bool wasPlainSpace = plainSpace;
        plainSpace = false;
        if (cp == ' ') {
            if (!first && !last && !wasPlainSpace) {
                out.push_back(' ');
                plainSpace = true;
            } else {
                AppendReference(out, cp);
            }
        } else if (cp == '<') {
            out += "&lt;";
        } else if (cp == '&') {
            out += "&amp;";
        } else if (cp == '"' && attribute) {
            out += "&quot;";
        } else if (cp > 0x20 && !IsSurrogate(cp) && !IsNonCharacter(cp)) {
            AppendUtf8(out, cp);
        } else {
            AppendReference(out, cp);
        }
    }
}

void WriteComment(std::string& out, const std::u16string& text) {
    bool dash = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint32_t u = text[i];
        if (u == '\n') {
            out += "\r\n";
        } else if (u == '-') {
            if (dash) out += "\xE2\x80\x8B";
            out.push_back('-');
        } else if (IsSurrogate(u) || IsNonCharacter(u)) {
            out += "\xEF\xBF\xBD";
        } else {
            AppendUtf8(out, u);
        }
        dash = u == '-';
    }
}

class text_writer {
public:
    explicit text_writer(output_stream& output) : Output_(output) {}

    void Flush() {
        if (!Buffer_.empty()) {
            Output_.WriteAll(Buffer_.data(), Buffer_.size());
            Buffer_.clear();
        }
    }
    std::string& Buffer() { return Buffer_; }

    void Tabs(int n) { Buffer_.append(n > 0 ? static_cast<std::size_t>(n) : 0, '\t'); }

    // `preserve`: an ancestor keeps its whitespace (xml:space="preserve").
    void Element(const tag& t, int level, bool preserve) {
        std::string& b = Buffer_;
        b.push_back('<');
        b += t.Name;
        if (t.Name == "!--") {
            b.push_back(' ');
            if (!t.Text.empty()) WriteComment(b, t.Text[0]);
            b += " -->";
            return;
        }
        for (const auto& a : t.Attributes) {
            b.push_back(' ');
            b += a.first;
            b += "=\"";
            Escape(b, a.second, true);
            b.push_back('"');
        }
        if (!preserve) {
            auto space = t.Attributes.find("xml:space");
            preserve = space != t.Attributes.end() && space->second == u"preserve";
        }
        if (preserve) {
            // Whitespace is read back as written here, so the pieces go out
            // exactly, without line breaks for edge spaces or indentation.
            if (t.Children.empty() && (t.Text.empty() || t.Text[0].empty())) {
                b += level >= 0 ? " />" : "/>";
                return;
            }
            b.push_back('>');
            for (std::size_t i = 0; i < t.Text.size() || i < t.Children.size(); ++i) {
                if (i < t.Text.size()) Escape(b, t.Text[i], false);
                if (i >= t.Children.size()) break;
                Flush();
                Element(*t.Children[i], level < 0 ? -1 : level + 1, true);
            }
            b += "</";
            b += t.Name;
            b.push_back('>');
            return;
        }
        if (level != 0 && t.Text.size() <= 1 && t.Children.empty()) {
            if (t.Text.empty() || t.Text[0].empty()) {
                b += level >= 0 ? " />" : "/>";
            } else {
                b.push_back('>');
                Escape(b, t.Text[0], false);
                b += "</";
                b += t.Name;
                b.push_back('>');
            }
            return;
        }
        b.push_back('>');
        std::size_t pieces = t.Text.size();
        for (std::size_t i = 0; i < pieces || i < t.Children.size(); ++i) {
            bool hasChild = i < t.Children.size();
            bool lastPiece = !hasChild;
            std::u16string piece = i < pieces ? t.Text[i] : std::u16string();
            bool newlineAfter = level >= 0;
            if (hasChild && !piece.empty() && piece.back() == u' ') {
                piece.pop_back();
                newlineAfter = true;
            }
            if (!piece.empty()) {
                if (i != 0 && piece.size() >= 2 && piece[0] == u' ') {
                    piece.erase(0, 1);
                    b += "\r\n";
                    Tabs(level + 1);
                } else if (level >= 0) {
                    b += "\r\n";
                    Tabs(level + 1);
                }
                Escape(b, piece, false);
            }
            if (newlineAfter) {
                b += "\r\n";
                if (!lastPiece) Tabs(level + 1);
            }
            if (lastPiece) break;
            Flush();
            Element(*t.Children[i], level < 0 ? -1 : level + 1, false);
        }
        if (level > 0) Tabs(level);
        b += "</";
        b += t.Name;
        b.push_back('>');
    }

private:
    output_stream& Output_;
    std::string Buffer_;
};

}  // namespace

void WriteDocument(const document& doc, output_stream& output, unsigned flags) {
    const tag* root = doc.Root();
    if (root == nullptr) return;
    if (flags & WRITE_BINARY) {
        WriteBinaryDocument(*root, output);
        output.Flush();
        return;
    }
    text_writer w(output);
    if (flags & WRITE_BOM) w.Buffer() += "\xEF\xBB\xBF";
    if (!(flags & WRITE_NO_DECLARATION))
        w.Buffer() += "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n";
    w.Element(*root, (flags & WRITE_INDENT) ? 0 : -1, false);
    w.Buffer() += "\r\n";
    w.Flush();
    output.Flush();
}

}  // namespace xml_parser
