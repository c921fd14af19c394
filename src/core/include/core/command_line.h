// Splitting a wide command line into its arguments by the rules of the
// Microsoft C runtime, and joining arguments back into a command line that
// those rules split into the same arguments.
#pragma once

#include <string>
#include <vector>

namespace Common {

// A sequence of tokens, read front to back.
class TokenEnumerator {
public:
    TokenEnumerator() = default;
    TokenEnumerator(const TokenEnumerator&) = delete;
    TokenEnumerator& operator=(const TokenEnumerator&) = delete;
    virtual ~TokenEnumerator() = default;

    // True while a token is left.
    virtual bool HasMore() const = 0;
    // The current token; throws Common::Error (code 11) when none is left.
    virtual std::u16string GetToken() const = 0;
    // Moves to the next token; throws Common::Error (code 11) when none is
    // left.
    virtual void Next() = 0;
};

// Splits `commandLine`: blanks and tabs separate arguments outside double
// quotes; double quotes group (two of them inside quotes give one); 2n
// backslashes before a double quote give n backslashes, 2n+1 give n and a
// literal double quote; other backslashes are ordinary. Returns a new
// enumerator owned by the caller. Throws Common::Error (code 10) for an
// unterminated quote.
TokenEnumerator* TokenizeCommandLine(const std::u16string& commandLine);

// The same split as a vector.
std::vector<std::u16string> SplitCommandLineTokens(const std::u16string& commandLine);

// One argument written so that TokenizeCommandLine (and the C runtime of a
// child) gives it back unchanged: bare when it holds no blank, tab or
// double quote and is not empty; otherwise between double quotes, with
// each double quote backslash-escaped and the backslashes before it and
// before the closing quote doubled.
std::u16string QuoteCommandLineArgument(const std::u16string& argument);
// The arguments quoted as above and separated by one blank.
std::u16string JoinCommandLineArguments(const std::vector<std::u16string>& arguments);

}  // namespace Common
