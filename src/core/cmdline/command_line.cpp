// The command-line tokenizer and the argument quoting that matches it.
#include "core/command_line.h"

#include "core/error.h"
#include "core/messages.h"

WI_SOURCE_FILE("core/common/cmdline/tokenizer");

namespace Common {
namespace {

constexpr std::uint32_t kMsgParseFailed = 374;
constexpr std::uint32_t kMsgNoData = 386;

bool IsBlank(char16_t c) {
    return c == u' ' || c == u'\t';
}

// Splits one command line. Backslashes count as escapes only in a run
// that ends at a double quote.
class Tokenizer {
public:
    explicit Tokenizer(const std::u16string& text) : text_(text) {}

    std::vector<std::u16string> Split() {
        std::vector<std::u16string> tokens;
        for (;;) {
            while (pos_ < text_.size() && IsBlank(text_[pos_])) ++pos_;
            if (pos_ >= text_.size()) break;
            tokens.push_back(ReadToken());
        }
        return tokens;
    }

private:
    // Reads the backslash run at pos_. Before a double quote, an odd run
    // ends in a literal double quote (appended too); after an even run the
    // position stays at the double quote, which still counts as a quote.
    void ReadBackslashes(std::u16string& token) {
        size_t run = 0;
        while (pos_ + run < text_.size() && text_[pos_ + run] == u'\\') ++run;
        if (pos_ + run < text_.size() && text_[pos_ + run] == u'"') {
            token.append(run / 2, u'\\');
            pos_ += run;
            if (run % 2 == 1) {
                token += u'"';
                ++pos_;
            }
        } else {
            token.append(run, u'\\');
            pos_ += run;
        }
    }

    std::u16string ReadToken() {
        std::u16string token;
        while (pos_ < text_.size() && !IsBlank(text_[pos_])) {
            char16_t c = text_[pos_];
            if (c == u'\\') {
                ReadBackslashes(token);
            } else if (c == u'"') {
                ++pos_;
                ReadUntilQuote(token);
            } else {
                token += c;
                ++pos_;
            }
        }
        return token;
    }

    // Inside double quotes: up to the closing quote; a double quote right
    // after the closing one is a literal one and the quotes go on.
    void ReadUntilQuote(std::u16string& token) {
        for (;;) {
            if (pos_ >= text_.size())
                throw Error::ErrorWithText(
                    WI_LOCATION_AT("`anonymous-namespace'::Tokenizer::ReadUntilQuote", 377), 10,
                    GetMessageText(kMsgParseFailed));
            char16_t c = text_[pos_];
            if (c == u'\\') {
                ReadBackslashes(token);
            } else if (c == u'"') {
                ++pos_;
                if (pos_ < text_.size() && text_[pos_] == u'"') {
                    token += u'"';
                    ++pos_;
                    continue;
                }
                return;
            } else {
                token += c;
                ++pos_;
            }
        }
    }

    const std::u16string& text_;
    size_t pos_ = 0;
};

class TokenEnumeratorImpl : public TokenEnumerator {
public:
    explicit TokenEnumeratorImpl(std::vector<std::u16string> tokens) : tokens_(std::move(tokens)) {}

    bool HasMore() const override { return pos_ < tokens_.size(); }

    std::u16string GetToken() const override {
        if (!HasMore())
            throw Error::ErrorWithText(
                WI_LOCATION_AT("`anonymous-namespace'::TokenEnumeratorImpl::GetToken", 96), 11,
                GetMessageText(kMsgNoData));
        return tokens_[pos_];
    }

    void Next() override {
        if (!HasMore())
            throw Error::ErrorWithText(
                WI_LOCATION_AT("`anonymous-namespace'::TokenEnumeratorImpl::Next", 105), 11,
                GetMessageText(kMsgNoData));
        ++pos_;
    }

private:
    std::vector<std::u16string> tokens_;
    size_t pos_ = 0;
};

}  // namespace

TokenEnumerator* TokenizeCommandLine(const std::u16string& commandLine) {
    return new TokenEnumeratorImpl(Tokenizer(commandLine).Split());
}

std::vector<std::u16string> SplitCommandLineTokens(const std::u16string& commandLine) {
    return Tokenizer(commandLine).Split();
}

std::u16string QuoteCommandLineArgument(const std::u16string& argument) {
    bool quote = argument.empty() || argument.find_first_of(u" \t") != std::u16string::npos;
    std::u16string out;
    if (quote) out += u'"';
    size_t slashes = 0;
    for (char16_t c : argument) {
        if (c == u'\\') {
            ++slashes;
        } else if (c == u'"') {
            out.append(slashes * 2 + 1, u'\\');
            slashes = 0;
        } else {
            out.append(slashes, u'\\');
            slashes = 0;
        }
        if (c != u'\\') out += c;
    }
    // Backslashes at the end stay single unless a closing quote follows.
    out.append(quote ? slashes * 2 : slashes, u'\\');
    if (quote) out += u'"';
    return out;
}

std::u16string JoinCommandLineArguments(const std::vector<std::u16string>& arguments) {
    std::u16string out;
    for (size_t i = 0; i < arguments.size(); ++i) {
        if (i) out += u' ';
        out += QuoteCommandLineArgument(arguments[i]);
    }
    return out;
}

}  // namespace Common
