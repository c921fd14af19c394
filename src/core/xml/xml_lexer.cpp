// The text XML lexer.
#include "xml_lexer.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace xml_parser {

namespace {

constexpr std::size_t kCapacity = xml_lexer::kBlockSize + 64;

// Byte classes of the text runs: 0 plain ASCII (copied as is), 1 ends the
// run, 2 starts a multi-byte sequence.
struct RunTable {
    unsigned char cls[256];
};

constexpr RunTable MakeTable(int kind) {
    RunTable t{};
    for (int b = 0; b < 256; ++b) {
        unsigned char v = 0;
        if (b >= 0x80)
            v = 2;
        else if (kind == 2)  // CDATA: every control byte and "]" end the run
            v = (b < 0x20 || b == ']') ? 1 : 0;
        else if (b < 0x21 || b == '<' || b == '&')
            v = 1;
        else if (kind == 1 && b == '"')
            v = 1;
        else if (kind == 3 && b == '\'')
            v = 1;
        t.cls[b] = v;
    }
    return t;
}

constexpr RunTable kContentRun = MakeTable(0);
constexpr RunTable kDoubleQuoteRun = MakeTable(1);
constexpr RunTable kCDataRun = MakeTable(2);
constexpr RunTable kSingleQuoteRun = MakeTable(3);

// Byte classes of the markup: bit 1 whitespace, bit 2 a name's first
// byte, bit 4 any byte of a name.
constexpr unsigned char kSpace = 1, kNameStart = 2, kNameByte = 4;

struct ClassTable {
    unsigned char cls[256];
};

constexpr ClassTable MakeClasses() {
    ClassTable t{};
    for (int c = 0; c < 256; ++c) {
        unsigned char v = 0;
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') v |= kSpace;
        const bool start = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':';
        if (start) v |= kNameStart | kNameByte;
        if ((c >= '0' && c <= '9') || c == '-' || c == '.') v |= kNameByte;
        t.cls[c] = v;
    }
    return t;
}

constexpr ClassTable kClasses = MakeClasses();

// Each takes a byte value or -1 (end of input), which is in no class.
inline bool IsSpace(int c) {
    return c >= 0 && (kClasses.cls[c & 0xFF] & kSpace);
}
inline bool IsNameStart(int c) {
    return c >= 0 && (kClasses.cls[c & 0xFF] & kNameStart);
}
inline bool IsNameChar(int c) {
    return c >= 0 && (kClasses.cls[c & 0xFF] & kNameByte);
}
// A control byte that no mode accepts.
inline bool IsBadControl(int c) {
    return c < 0x20 && c != '\t' && c != '\n' && c != '\r';
}

void AppendCodePoint(std::u16string& out, std::uint32_t cp) {
    if (cp >= 0x10000) {
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
        out.push_back(static_cast<char16_t>(cp));
    }
}

}  // namespace

xml_lexer::xml_lexer(input_stream& input)
    : Input_(input), Buf_(static_cast<unsigned char*>(std::malloc(kCapacity))) {
    if (Buf_ == nullptr) throw std::bad_alloc();
}

xml_lexer::~xml_lexer() {
    std::free(Buf_);
}

void xml_lexer::CountTo(std::size_t at) {
    // Newlines and tabs are found with the library's vectorized scans; only
    // a line's tail holding a tab is walked byte by byte.
    const unsigned char* begin = Buf_ + Counted_;
    const unsigned char* end = Buf_ + at;
    Counted_ = at;
    if (begin >= end) return;
    while (const void* found = std::memchr(begin, '\n', static_cast<std::size_t>(end - begin))) {
        ++Line_;
        Col_ = 0;
        begin = static_cast<const unsigned char*>(found) + 1;
    }
    const std::size_t tail = static_cast<std::size_t>(end - begin);
    if (!std::memchr(begin, '\t', tail)) {
        Col_ += static_cast<int>(tail);
        return;
    }
    int col = Col_;
    for (const unsigned char* p = begin; p != end; ++p) col = *p == '\t' ? (col | 7) + 1 : col + 1;
    Col_ = col;
}

void xml_lexer::MarkToken() {
    MarkAt_ = Pos_;
    MarkPending_ = true;
}

void xml_lexer::ResolveMark() {
    if (!MarkPending_) return;
    MarkPending_ = false;
    CountTo(MarkAt_);
    TokLine_ = Line_;
    TokColumn_ = Col_;
}

void xml_lexer::MarkHere() {
    MarkToken();
}

xml_lexer::Token xml_lexer::Error(ParseProblem problem) {
    Problem_ = problem;
    return TOKEN_ERROR;
}

bool xml_lexer::Fill(std::size_t n) {
    // The bytes before Pos_ go: the mark and the count move past them first.
    ResolveMark();
    CountTo(Pos_);
    std::size_t rest = End_ - Pos_;
    if (rest != 0 && Pos_ != 0) std::memmove(Buf_, Buf_ + Pos_, rest);
    Pos_ = 0;
    Counted_ = 0;
    End_ = rest;
    while (End_ < n && !Eof_) {
        std::size_t want = kCapacity - End_;
        if (want > kBlockSize) want = kBlockSize;
        std::size_t count = 0;
        if (Input_.IsOk()) Input_.Read(Buf_ + End_, want, &count);
        if (count == 0 || !Input_.IsOk()) Eof_ = true;
        End_ += count;
    }
    return End_ >= n;
}

bool xml_lexer::LookingAt(const char* text, std::size_t length) {
    return Ensure(length) && std::memcmp(Buf_ + Pos_, text, length) == 0;
}

void xml_lexer::SkipWhitespace() {
    for (;;) {
        while (Pos_ < End_ && IsSpace(Buf_[Pos_])) ++Pos_;
        if (Pos_ < End_ || !Fill(1)) return;
    }
}

bool xml_lexer::ReadName(std::string& out) {
    out.clear();
    for (;;) {
        std::size_t s = Pos_;
        while (Pos_ < End_ && IsNameChar(Buf_[Pos_])) ++Pos_;
        out.append(reinterpret_cast<const char*>(Buf_ + s), Pos_ - s);
        if (Pos_ < End_ || !Fill(1)) return true;
    }
}

bool xml_lexer::DecodeSequence() {
    // Well-formed UTF-8 only: no overlong forms, no surrogates, nothing
    // above U+10FFFF and not U+FFFE or U+FFFF.
    unsigned char lead = Buf_[Pos_];
    std::size_t length;
    unsigned char lo = 0x80, hi = 0xBF;
    std::uint32_t cp;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        cp = lead & 0x0F;
        if (lead == 0xE0)
            lo = 0xA0;
        else if (lead == 0xED)
            hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        cp = lead & 0x07;
        if (lead == 0xF0)
            lo = 0x90;
        else if (lead == 0xF4)
            hi = 0x8F;
    } else {
        MarkHere();
        return false;
    }
    Ensure(length);
    for (std::size_t i = 1; i < length; ++i) {
        if (Pos_ + i >= End_) {
            Pos_ += i;
            MarkHere();
            return false;
        }
        unsigned char b = Buf_[Pos_ + i];
        if (b < lo || b > hi) {
            Pos_ += i;
            MarkHere();
            return false;
        }
        lo = 0x80;
        hi = 0xBF;
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp == 0xFFFE || cp == 0xFFFF) {
        Pos_ += length - 1;
        MarkHere();
        return false;
    }
    Pos_ += length;
    AppendCodePoint(Text_, cp);
    return true;
}

bool xml_lexer::Run(const unsigned char* cls) {
    for (;;) {
        if (Pos_ == End_ && !Fill(1)) return true;
        const unsigned char* p = Buf_ + Pos_;
        const unsigned char* e = Buf_ + End_;
        const unsigned char* s = p;
        while (p < e && cls[*p] == 0) ++p;
        if (p != s) {
            std::size_t old = Text_.size();
            Text_.resize(old + static_cast<std::size_t>(p - s));
            char16_t* d = &Text_[old];
            while (s < p) *d++ = *s++;
        }
        Pos_ = static_cast<std::size_t>(p - Buf_);
        if (p == e) continue;
        if (cls[*p] == 2) {
            if (!DecodeSequence()) return false;
            continue;
        }
        return true;
    }
}

bool xml_lexer::Reference() {
    // A failure is reported at the "&" (reading further may slide the
    // buffer, so the position is taken now).
    MarkHere();
    ++Pos_;  // "&"
    int c = Peek();
    if (c == '#') {
        ++Pos_;
        unsigned base = 10;
        if (Peek() == 'x') {
            base = 16;
            ++Pos_;
        }
        std::uint32_t value = 0;
        int digits = 0;
        bool tooBig = false;
        for (;;) {
            c = Peek();
            int d;
            if (c >= '0' && c <= '9')
                d = c - '0';
            else if (base == 16 && c >= 'a' && c <= 'f')
                d = c - 'a' + 10;
            else if (base == 16 && c >= 'A' && c <= 'F')
                d = c - 'A' + 10;
            else
                break;
            if (!tooBig) {
                value = value * base + static_cast<std::uint32_t>(d);
                if (value > 0x10FFFF) tooBig = true;
            }
            ++digits;
            ++Pos_;
        }
        if (digits == 0 || c != ';' || tooBig) return false;
        ++Pos_;
        AppendCodePoint(Text_, value);
        return true;
    }
    char name[8];
    std::size_t n = 0;
    while (n < sizeof name && (c = Peek()) >= 0 && IsNameChar(c)) {
        name[n++] = static_cast<char>(c);
        ++Pos_;
    }
    char16_t ch = 0;
    if (Peek() == ';') {
        if (n == 3 && std::memcmp(name, "amp", 3) == 0)
            ch = u'&';
        else if (n == 2 && std::memcmp(name, "lt", 2) == 0)
            ch = u'<';
        else if (n == 2 && std::memcmp(name, "gt", 2) == 0)
            ch = u'>';
        else if (n == 4 && std::memcmp(name, "quot", 4) == 0)
            ch = u'"';
        else if (n == 4 && std::memcmp(name, "apos", 4) == 0)
            ch = u'\'';
    }
    if (ch == 0) return false;
    ++Pos_;
    Text_.push_back(ch);
    return true;
}

// Skips up to and including the terminator. Returns TOKEN_TEXT when found,
// TOKEN_END at the end of input and TOKEN_ERROR for a rejected byte.
xml_lexer::Token xml_lexer::SkipUntilToken(const char* terminator, std::size_t length,
                                           bool rejectBracket) {
    for (;;) {
        while (Pos_ < End_) {
            unsigned char b = Buf_[Pos_];
            if (b == static_cast<unsigned char>(terminator[0])) {
                if (LookingAt(terminator, length)) {
                    Pos_ += length;
                    return TOKEN_TEXT;
                }
                ++Pos_;
                continue;
            }
            if (IsBadControl(b) || (rejectBracket && b == '[')) {
                MarkHere();
                return Error(b == '[' ? ParseProblem::DeclarationSubset : ControlProblem(b));
            }
            ++Pos_;
        }
        if (!Fill(1)) return TOKEN_END;
    }
}

xml_lexer::Token xml_lexer::Start() {
    Started_ = true;
    // The first read takes exactly four bytes, so that a binary document
    // can be handed on right after its magic.
    while (End_ < 4 && !Eof_) {
        std::size_t count = 0;
        if (Input_.IsOk()) Input_.Read(Buf_ + End_, 4 - End_, &count);
        if (count == 0 || !Input_.IsOk()) Eof_ = true;
        End_ += count;
    }
    if (End_ == 4 && std::memcmp(Buf_, "BXML", 4) == 0) return TOKEN_BINARY;
    if (Ensure(3) && Buf_[0] == 0xEF && Buf_[1] == 0xBB && Buf_[2] == 0xBF) {
        Pos_ = 3;
        Counted_ = 3;
    }
    return TOKEN_TEXT;
}

xml_lexer::Token xml_lexer::Next() {
    if (!Started_ && Start() == TOKEN_BINARY) return TOKEN_BINARY;
    switch (Mode_) {
        case MODE_TAG:
            return LexTag();
        case MODE_VALUE_DQ:
            return LexValue('"');
        case MODE_VALUE_SQ:
            return LexValue('\'');
        case MODE_CDATA:
            return LexCData();
        case MODE_CONTENT:
            break;
    }
    return LexContent();
}

xml_lexer::Token xml_lexer::LexContent() {
    for (;;) {
        MarkToken();
        int c = Peek();
        if (c < 0) return TOKEN_END;
        if (IsSpace(c) && !Preserve_) {
            SkipWhitespace();
            if (Space_ == SPACE_CLEAR) Space_ = SPACE_PENDING;
            continue;
        }
        if (c == '<') {
            if (!Ensure(2)) return Error();
            int c2 = Buf_[Pos_ + 1];
            if (c2 == '/') {
                if (!Ensure(3) || !IsNameStart(Buf_[Pos_ + 2])) return Error();
                Pos_ += 2;
                ReadName(Name_);
                Space_ = SPACE_CLEAR;
                Mode_ = MODE_TAG;
                return TOKEN_END_NAME;
            }
            if (c2 == '!') {
                if (LookingAt("<!--", 4)) {
                    Pos_ += 4;
                    Token t = SkipUntilToken("-->", 3, false);
                    if (t != TOKEN_TEXT) return t;
                    continue;
                }
                if (LookingAt("<![CDATA[", 9)) {
                    if (Space_ == SPACE_PENDING) {
                        Space_ = SPACE_CLEAR;
                        Text_.assign(1, u' ');
                        return TOKEN_TEXT;
                    }
                    Pos_ += 9;
                    Space_ = SPACE_CLEAR;
                    Mode_ = MODE_CDATA;
                    return LexCData();
                }
                if (LookingAt("<!DOCTYPE", 9) && Ensure(10) && IsSpace(Buf_[Pos_ + 9])) {
                    Pos_ += 10;
                    Token t = SkipUntilToken(">", 1, true);
                    if (t != TOKEN_TEXT) return t;
                    continue;
                }
                return Error();
            }
            if (c2 == '?') {
                Pos_ += 2;
                Token t = SkipUntilToken("?>", 2, false);
                if (t != TOKEN_TEXT) return t;
                continue;
            }
            if (IsNameStart(c2)) {
                if (Space_ == SPACE_PENDING) {
                    Space_ = SPACE_CLEAR;
                    Text_.assign(1, u' ');
                    return TOKEN_TEXT;
                }
                Pos_ += 1;
                ReadName(Name_);
                Space_ = SPACE_OPENED;
                Mode_ = MODE_TAG;
                return TOKEN_START_NAME;
            }
            return Error();
        }
        if (IsBadControl(c)) {
            MarkHere();
            return Error(ControlProblem(c));
        }
        return TextToken();
    }
}

// Text of content or of an attribute value: consecutive runs, references
// and (outside preserve mode) single spaces for whitespace between them
// make one token, the same text the parser would assemble from the
// separate tokens.
xml_lexer::Token xml_lexer::TextToken() {
    const unsigned char* cls = Mode_ == MODE_CONTENT    ? kContentRun.cls
                               : Mode_ == MODE_VALUE_DQ ? kDoubleQuoteRun.cls
                                                        : kSingleQuoteRun.cls;
    int quote = Mode_ == MODE_VALUE_DQ ? '"' : Mode_ == MODE_VALUE_SQ ? '\'' : -2;
    bool preserve = Mode_ == MODE_CONTENT && Preserve_;
    Text_.clear();
    if (Space_ == SPACE_PENDING) Text_.push_back(u' ');
    bool space = false;
    for (;;) {
        int c = Peek();
        if (c < 0) break;
        if (IsSpace(c)) {
            if (preserve) {
                while (Pos_ < End_ && IsSpace(Buf_[Pos_]))
                    Text_.push_back(static_cast<char16_t>(Buf_[Pos_++]));
                continue;
            }
            SkipWhitespace();
            space = true;
            continue;
        }
        if (c == quote || c == '<' || c < 0x20) break;
        if (space) {
            Text_.push_back(u' ');
            space = false;
        }
        if (c == '&') {
            if (!Reference()) return Error(ParseProblem::UnknownReference);
            continue;
        }
        if (!Run(cls)) return Error(ParseProblem::InvalidUtf8);
    }
    Space_ = space ? SPACE_PENDING : SPACE_CLEAR;
    return TOKEN_TEXT;
}

xml_lexer::Token xml_lexer::LexTag() {
    SkipWhitespace();
    MarkToken();
    int c = Peek();
    if (c < 0) return TOKEN_END;
    if (c == '/') {
        if (!Ensure(2) || Buf_[Pos_ + 1] != '>') return Error();
        Pos_ += 2;
        Mode_ = MODE_CONTENT;
        Space_ = SPACE_CLEAR;
        return TOKEN_EMPTY_END;
    }
    if (c == '>') {
        ++Pos_;
        Mode_ = MODE_CONTENT;
        return TOKEN_START_CLOSE;
    }
    if (c == '=') {
        ++Pos_;
        SkipWhitespace();
        c = Peek();
        if (c != '"' && c != '\'') {
            MarkHere();
            return Error();
        }
        ++Pos_;
        Mode_ = c == '"' ? MODE_VALUE_DQ : MODE_VALUE_SQ;
        Space_ = SPACE_OPENED;
        return TOKEN_EQUALS;
    }
    if (IsNameStart(c)) {
        ReadName(Name_);
        return TOKEN_ATTR_NAME;
    }
    return IsBadControl(c) ? Error(ControlProblem(c)) : Error();
}

xml_lexer::Token xml_lexer::LexValue(unsigned char quote) {
    for (;;) {
        MarkToken();
        int c = Peek();
        if (c < 0) return TOKEN_END;
        if (c == quote) {
            ++Pos_;
            Mode_ = MODE_TAG;
            Space_ = SPACE_OPENED;
            return LexTag();
        }
        if (c == '<') return Error();
        if (IsBadControl(c)) return Error(ControlProblem(c));
        if (IsSpace(c)) {
            SkipWhitespace();
            if (Space_ == SPACE_CLEAR) Space_ = SPACE_PENDING;
            continue;
        }
        return TextToken();
    }
}

xml_lexer::Token xml_lexer::LexCData() {
    // The whole section is one token: TAB and LF are kept, CR is dropped,
    // "]" not starting "]]>" is text; no references.
    MarkToken();
    Text_.clear();
    for (;;) {
        int c = Peek();
        if (c < 0) return TOKEN_END;
        if (c == '\t' || c == '\n') {
            Text_.push_back(static_cast<char16_t>(c));
            ++Pos_;
        } else if (c == '\r') {
            ++Pos_;
        } else if (c == ']') {
            if (LookingAt("]]>", 3)) {
                Pos_ += 3;
                Mode_ = MODE_CONTENT;
                Space_ = SPACE_CLEAR;
                return TOKEN_TEXT;
            }
            Text_.push_back(u']');
            ++Pos_;
        } else if (c < 0x20) {
            MarkHere();
            return Error(ControlProblem(c));
        } else if (!Run(kCDataRun.cls)) {
            return Error(ParseProblem::InvalidUtf8);
        }
    }
}

}  // namespace xml_parser
