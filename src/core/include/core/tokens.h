// The token analyzer (splitting a UTF-16 text at separator strings, with
// an optional escape) and the token replacer.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace Core {

class TokenAnalyzer {
public:
    virtual ~TokenAnalyzer() = default;
    virtual void OnBegin() = 0;
    virtual void OnSeparator(const std::u16string& separator) = 0;
    virtual void OnToken(const std::u16string& token) = 0;
    virtual void OnEnd() = 0;
};

struct TokenOptions {
    std::set<std::u16string> separators;
    std::u16string escape;
};

void EnsureThereIsAnyToken(const std::set<std::u16string>& set);
void EnsureThereIsNoEmptyToken(const std::set<std::u16string>& set);

// Splits `text` at the strings of `set` (greatest first) and reports the
// pieces; throws Common::Error for an empty set or an empty string in it.
void SplitTokens(const std::u16string& text, const std::set<std::u16string>& set,
                 TokenAnalyzer& receiver);

void ParseTokenSet(const std::u16string& text, const TokenOptions& options,
                   TokenAnalyzer& receiver);

class TokenReplacer : public TokenAnalyzer {
public:
    void SetToken(const std::u16string& name, const std::u16string& value);
    TokenOptions ListTokens() const;
    std::u16string Replace(const std::u16string& text);
    const std::u16string& Result() const { return result_; }

    void OnBegin() override;
    void OnSeparator(const std::u16string& separator) override;
    void OnToken(const std::u16string& token) override;
    void OnEnd() override;

private:
    std::map<std::u16string, std::u16string> tokens_;
    std::u16string result_;
};

std::uint16_t ParseUInt16(const std::string& text);
std::uint32_t ParseUInt32(const std::string& text);
std::int64_t ParseInt64(const std::string& text);
std::uint64_t ParseUInt64W(const std::u16string& text);

}  // namespace Core
