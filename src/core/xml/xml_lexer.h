// The text XML lexer: a single pass over a sliding buffer of the input,
// producing names, markup tokens and UTF-16 text under the whitespace
// model of the document reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/xml_parser.h"
#include "core/xml_stream.h"

namespace xml_parser {

class xml_lexer {
public:
    enum Token {
        TOKEN_END,          // end of input
        TOKEN_ERROR,        // syntax or encoding error
        TOKEN_START_NAME,   // "<name"
        TOKEN_START_CLOSE,  // ">"
        TOKEN_EMPTY_END,    // "/>"
        TOKEN_END_NAME,     // "</name"
        TOKEN_ATTR_NAME,    // attribute name
        TOKEN_EQUALS,       // "=" and the opening quote
        TOKEN_TEXT,         // text (in Text())
        TOKEN_BINARY,       // the input starts with "BXML"
    };

    static constexpr std::size_t kBlockSize = 32768;

    explicit xml_lexer(input_stream& input);
    ~xml_lexer();
    xml_lexer(const xml_lexer&) = delete;
    xml_lexer& operator=(const xml_lexer&) = delete;

    Token Next();

    const std::string& Name() const { return Name_; }
    const std::u16string& Text() const { return Text_; }
    void SetPreserve(bool preserve) { Preserve_ = preserve; }
    bool Preserve() const { return Preserve_; }

    // Where the current token starts (or the rejected byte of an error),
    // 1-based. Worked out when asked (or when the buffer slides past it),
    // not for every token.
    int Line() {
        ResolveMark();
        return TokLine_;
    }
    int Column() {
        ResolveMark();
        return TokColumn_ + 1;
    }
    // Marks the current position as where reading stopped.
    void MarkHere();
    // Why the last TOKEN_ERROR was given.
    ParseProblem Problem() const { return Problem_; }

private:
    enum Mode { MODE_CONTENT, MODE_TAG, MODE_VALUE_DQ, MODE_VALUE_SQ, MODE_CDATA };
    enum Space { SPACE_OPENED, SPACE_CLEAR, SPACE_PENDING };

    // Buffer handling: true when at least n bytes are available at Pos_.
    bool Ensure(std::size_t n) { return End_ - Pos_ >= n || Fill(n); }
    bool Fill(std::size_t n);
    int Peek() { return Ensure(1) ? Buf_[Pos_] : -1; }
    // Counts lines and columns over the bytes up to `at`.
    void CountTo(std::size_t at);
    void MarkToken();
    void ResolveMark();
    Token Error(ParseProblem problem = ParseProblem::Malformed);
    // The problem of a control character XML does not allow.
    static ParseProblem ControlProblem(int c) {
        return c == 0 ? ParseProblem::NulCharacter : ParseProblem::ControlCharacter;
    }

    Token Start();
    Token LexContent();
    Token LexTag();
    Token LexValue(unsigned char quote);
    Token LexCData();
    bool ReadName(std::string& out);
    bool Reference();
    bool Run(const unsigned char* stop);
    bool DecodeSequence();
    Token SkipUntilToken(const char* terminator, std::size_t length, bool rejectBracket);
    void SkipWhitespace();
    Token TextToken();
    bool LookingAt(const char* text, std::size_t length);

    input_stream& Input_;
    unsigned char* Buf_;
    std::size_t Pos_ = 0;
    std::size_t End_ = 0;
    std::size_t Counted_ = 0;
    bool Eof_ = false;
    bool Started_ = false;

    Mode Mode_ = MODE_CONTENT;
    Space Space_ = SPACE_OPENED;
    bool Preserve_ = false;

    std::string Name_;
    std::u16string Text_;

    int Line_ = 1;  // position of the byte at Counted_
    int Col_ = 0;
    int TokLine_ = 1;
    int TokColumn_ = 0;
    std::size_t MarkAt_ = 0;  // the marked byte while its position is not worked out
    bool MarkPending_ = false;
    ParseProblem Problem_ = ParseProblem::None;
};

}  // namespace xml_parser
