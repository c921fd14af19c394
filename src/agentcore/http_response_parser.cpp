// The byte-at-a-time parser of the service's pipe replies.
//
// States: 0-4 "HTTP/", 5-8 the version, 9-10 the status, 11-13 the reason
// and its line end, 14-19 header lines, 20 the end of the header block,
// 21 a body of known length, 22-32 the chunked body (22 chunk size, 23-24
// chunk extensions, 25 the size line's end, 26-29 trailers, 30-31 the end
// of a chunk's data, 32 chunk data).
//
// Every number from the peer is bounded: Content-Length must be decimal
// digits, chunk sizes hexadecimal ones, and neither a single size nor the
// whole body may pass kMaxPipeReply; nothing is reserved ahead of the bytes
// that arrive.
#include <cctype>

#include "agentcore/agent_pipe.h"

namespace Pdx {
namespace {

// Tab counts as a control byte, so it is refused inside a header value; bytes from 0x80 up do not
// count and are let through there.
bool IsControl(unsigned char c) {
    return c < 32 || c == 127;
}

bool IsToken(unsigned char c) {
    if (c >= 0x80 || IsControl(c)) return false;
    switch (c) {
        case '\t':
        case ' ':
        case '"':
        case '(':
        case ')':
        case ',':
        case '/':
        case ':':
        case ';':
        case '<':
        case '=':
        case '>':
        case '?':
        case '@':
        case '[':
        case ']':
        case '\\':
        case '{':
        case '}':
            return false;
        default:
            return true;
    }
}

bool IsDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}
bool IsLetter(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsAlnum(unsigned char c) {
    return IsDigit(c) || IsLetter(c);
}

// Stops at the first difference or at the end of the shorter text; the final test then demands
// that both have ended, so a mere prefix such as "Content" does not match "Content-Length".
bool EqualNoCase(const std::string& a, const char* b) {
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return i == a.size() && !b[i];
}

// A decimal size of at most kMaxPipeReply; false for anything else.
bool ReadDecimalSize(const std::string& text, std::int64_t* out) {
    // A Content-Length header with an empty value is refused here instead of being read as 0.
    if (text.empty()) return false;
    std::int64_t value = 0;
    for (unsigned char c : text) {
        if (!IsDigit(c)) return false;
        value = value * 10 + (c - '0');
        // Checked after every digit, so the value cannot overflow: it is at most 1048576 before a
        // step and so at most 10485769 after it, however long the text is.
        if (value > static_cast<std::int64_t>(kMaxPipeReply)) return false;
    }
    *out = value;
    return true;
}

// A hexadecimal size of at most kMaxPipeReply; an empty text is 0.
bool ReadHexSize(const std::string& text, std::int64_t* out) {
    // The trailer lines depend on the empty text giving 0; see state 25.
    std::int64_t value = 0;
    for (unsigned char c : text) {
        int digit;
        if (IsDigit(c))
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return false;
        value = value * 16 + digit;
        if (value > static_cast<std::int64_t>(kMaxPipeReply)) return false;
    }
    *out = value;
    return true;
}

// The header just finished: its meaning for the body.
bool FinishHeader(HttpParserState& s, PipeHttpResponse& r) {
    // Called at the carriage return that ends a header line, while that header is still the last
    // in the list. The value is compared as gathered, without trimming, so "5 " is not a valid
    // length. A header continued on a further line comes here again with the joined value.
    const auto& [name, value] = r.headers.back();
    if (EqualNoCase(name, "Content-Length")) {
        if (!ReadDecimalSize(value, &s.remaining)) return false;
    } else if (EqualNoCase(name, "Transfer-Encoding") && EqualNoCase(value, "chunked")) {
        s.chunked = true;
    }
    return true;
}

// States 0-13: "HTTP/", the version, the status, the reason, the line end.
ParseResult ParseStatusLine(HttpParserState& s, PipeHttpResponse& r, char ch) {
    using R = ParseResult;
    const auto c = static_cast<unsigned char>(ch);
    switch (s.state) {
        case 0:
            if (c != 'H') return R::Bad;
            s.state = 1;
            break;
        case 1:
        // The two T's of "HTTP" share this code; the increment leads from 1 to 2 and from 2 to 3.
        case 2:
            if (c != 'T') return R::Bad;
            ++s.state;
            break;
        case 3:
            if (c != 'P') return R::Bad;
            s.state = 4;
            break;
        case 4:
            if (c != '/') return R::Bad;
            r.major = 0;
            r.minor = 0;
            s.state = 5;
            break;
        case 5:
            if (!IsDigit(c)) return R::Bad;
            r.major = c - '0';
            s.state = 6;
            break;
        // Takes further digits of the major version up to the dot. The limit of 999 is tested
        // after each digit, which also keeps the number from overflowing.
        case 6:
            if (c == '.') {
                s.state = 7;
            } else if (IsDigit(c)) {
                r.major = r.major * 10 + (c - '0');
                if (r.major > 999) return R::Bad;
            } else {
                return R::Bad;
            }
            break;
        case 7:
            if (!IsDigit(c)) return R::Bad;
            r.minor = c - '0';
            s.state = 8;
            break;
        case 8:
            if (c == ' ') {
                r.status = 0;
                s.state = 9;
            } else if (IsDigit(c)) {
                r.minor = r.minor * 10 + (c - '0');
                if (r.minor > 999) return R::Bad;
            } else {
                return R::Bad;
            }
            break;
        case 9:
            if (!IsDigit(c)) return R::Bad;
            r.status = c - '0';
            s.state = 10;
            break;
        // For "200 " the status grows 2, 20, 200 and the space moves on to the reason. "20 " fails
        // because it is below 100, and "2000" fails at its fourth digit. A line end straight after
        // the status is refused, as the space is required.
        case 10:
            if (IsDigit(c)) {
                r.status = r.status * 10 + (c - '0');
                if (r.status > 999) return R::Bad;
            } else if (c == ' ' && r.status >= 100 && r.status <= 999) {
                s.state = 11;
            } else {
                return R::Bad;
            }
            break;
        case 11:
            if (c >= 0x80) return R::Bad;
            if (c == '\r') {
                s.state = 13;  // an empty reason phrase
            } else {
                r.reason += ch;
                s.state = 12;
            }
            break;
        case 12:
            if (c == '\r')
                s.state = 13;
            else if (c < 0x80)
                r.reason += ch;
            else
                return R::Bad;
            break;
        case 13:
            if (c != '\n') return R::Bad;
            s.state = 14;
            break;
        default:
            return R::Bad;
    }
    return R::Incomplete;
}

// States 14-20: the header lines and the end of the block.
ParseResult ParseHeaderLines(HttpParserState& s, PipeHttpResponse& r, char ch) {
    using R = ParseResult;
    const auto c = static_cast<unsigned char>(ch);
    switch (s.state) {
        case 14:
            // A carriage return at the start of a line means the blank line that closes the header
            // block.
            if (c == '\r') {
                s.state = 20;
            } else if ((c == ' ' || c == '\t') && !r.headers.empty()) {
                s.state = 15;
            } else if (IsToken(c)) {
                r.headers.emplace_back(std::string(1, ch), std::string());
                s.state = 16;
            } else {
                return R::Bad;
            }
            break;
        // Skips the white space before the continued text, so the parts are joined without a gap:
        // "ab" continued by "cd" becomes "abcd". A line of white space alone adds nothing, and the
        // value was already judged at the end of its own line.
        case 15:
            if (c == ' ' || c == '\t') {
            } else if (c == '\r') {
                s.state = 19;
            } else if (!IsControl(c)) {
                r.headers.back().second += ch;
                s.state = 18;
            } else {
                return R::Bad;
            }
            break;
        case 16:
            if (c == ':')
                s.state = 17;
            else if (IsToken(c))
                r.headers.back().first += ch;
            else
                return R::Bad;
            break;
        // Exactly one space is consumed after the colon and it is mandatory; any further spaces
        // become part of the value.
        case 17:
            if (c != ' ') return R::Bad;
            s.state = 18;
            break;
        case 18:
            if (c == '\r') {
                if (!FinishHeader(s, r)) return R::Bad;
                s.state = 19;
            } else if (!IsControl(c)) {
                r.headers.back().second += ch;
            } else {
                return R::Bad;
            }
            break;
        case 19:
            if (c != '\n') return R::Bad;
            s.state = 14;
            break;
        case 20:
            if (c != '\n') return R::Bad;
            // Chunked coding takes precedence over a Content-Length. With neither, or with a
            // length of 0, the reply is complete at this line feed and has no body.
            if (s.chunked) {
                s.state = 22;
            } else if (s.remaining == 0) {
                return R::Complete;
            } else {
                s.state = 21;
            }
            break;
        default:
            return R::Bad;
    }
    return R::Incomplete;
}

// States 21-32: a body of known length, or the chunks and trailers.
ParseResult ParseBody(HttpParserState& s, PipeHttpResponse& r, char ch) {
    using R = ParseResult;
    const auto c = static_cast<unsigned char>(ch);
    switch (s.state) {
        case 21:
            r.body += ch;
            // State 21 is entered only with a nonzero count, so the countdown meets 0 exactly at
            // the last body byte.
            if (--s.remaining == 0) return R::Complete;
            break;
        case 22:
            // Lets any letter or digit through; the hexadecimal check follows in state 25. The cap
            // of 16 characters stops a size padded with zeros from growing without end.
            if (IsAlnum(c)) {
                if (s.chunkSizeText.size() >= 16) return R::Bad;
                s.chunkSizeText += ch;
            } else if (c == ';') {
                s.state = 23;
            } else if (c == '\r') {
                s.state = 25;
            } else {
                return R::Bad;
            }
            break;
        // Chunk extensions are checked for permitted characters but not stored.
        case 23:
            if (c == '=')
                s.state = 24;
            else if (c == '\r')
                s.state = 25;
            else if (!IsAlnum(c) && c != ' ')
                return R::Bad;
            break;
        case 24:
            if (c == '\r')
                s.state = 25;
            else if (!IsAlnum(c) && c != ' ')
                return R::Bad;
            break;
        // Shared by chunk size lines and trailer lines. After a trailer the size text is still
        // empty from the earlier clear, so it reads as 0 and the parser goes back to state 26 for
        // the next trailer or the end.
        case 25:
            if (c != '\n') return R::Bad;
            if (!ReadHexSize(s.chunkSizeText, &s.chunkRemaining)) return R::Bad;
            // Both terms are at most 1048576, so the sum cannot overflow. With 1000000 bytes
            // gathered, a chunk of size 10000 (65536 bytes) would make 1065536 and is refused
            // before any of its data is taken.
            if (r.body.size() + static_cast<std::size_t>(s.chunkRemaining) > kMaxPipeReply)
                return R::Bad;
            s.chunkSizeText.clear();
            s.state = s.chunkRemaining != 0 ? 32 : 26;
            break;
        // Reached after the chunk of size 0: a carriage return starts the final blank line, a
        // letter starts a trailer, which is checked and then dropped.
        case 26:
            if (c == '\r')
                s.state = 27;
            else if (IsLetter(c))
                s.state = 28;
            else
                return R::Bad;
            break;
        case 27:
            if (c != '\n') return R::Bad;
            return R::Complete;
        case 28:
            if (c == ':')
                s.state = 29;
            else if (!IsAlnum(c))
                return R::Bad;
            break;
        case 29:
            if (c == '\r')
                s.state = 25;
            else if (!IsAlnum(c) && c != ' ')
                return R::Bad;
            break;
        // The line end after a chunk's data is not part of the body; it must be there before the
        // next size is read.
        case 30:
            if (c != '\r') return R::Bad;
            s.state = 31;
            break;
        case 31:
            if (c != '\n') return R::Bad;
            s.state = 22;
            break;
        // Entered only with a nonzero chunk size. For "3", "abc", "0" and a blank line, each ended
        // by CR LF, the states run 22, 25, 32 for three bytes, 30, 31, 22, 25, 26, 27 and then
        // Complete.
        case 32:
            r.body += ch;
            if (--s.chunkRemaining == 0) s.state = 30;
            break;
        default:
            return R::Bad;
    }
    return R::Incomplete;
}

}  // namespace

// Feeds each byte to the function that owns the current state. All progress lives in `s` and `r`,
// so a reply may arrive in pieces, each call getting only the new bytes. Neither is reset here: a
// new reply needs fresh objects, because headers and body are appended to.
ParseResult ParseHttpResponse(HttpParserState& s, PipeHttpResponse& r, std::string_view text) {
    for (const char ch : text) {
        const ParseResult step = s.state < 14   ? ParseStatusLine(s, r, ch)
                                 : s.state < 21 ? ParseHeaderLines(s, r, ch)
                                                : ParseBody(s, r, ch);
        // Stops at the first Complete or Bad; bytes after the end of the reply are not looked at,
        // and the caller is not told how many were left.
        if (step != ParseResult::Incomplete) return step;
    }
    return ParseResult::Incomplete;
}

}  // namespace Pdx
