// The token analyzer, its escape-aware state and the token replacer.
#include <cstdlib>
#include <memory>

#include "core/error.h"
#include "core/messages.h"
#include "core/tokens.h"

WI_SOURCE_FILE("enterprise/common/strings/token_parser");

namespace Core {

namespace {

constexpr std::uint32_t kMsgNoTokens = 5004;    // "An empty list of tokens was provided ..."
constexpr std::uint32_t kMsgEmptyToken = 5282;  // "Empty tokens are not allowed."

class TokenAnalyzerState : public TokenAnalyzer {
public:
    virtual std::set<std::u16string> SearchSet() const = 0;
};

class TokenAnalyzerDelegate : public TokenAnalyzerState {
public:
    explicit TokenAnalyzerDelegate(TokenAnalyzer& target) : target_(target) {}
    void OnBegin() override { target_.OnBegin(); }
    void OnSeparator(const std::u16string& s) override { target_.OnSeparator(s); }
    void OnToken(const std::u16string& t) override { target_.OnToken(t); }
    void OnEnd() override { target_.OnEnd(); }

protected:
    TokenAnalyzer& target_;
};

class AnalyzerRawState : public TokenAnalyzerDelegate {
public:
    AnalyzerRawState(TokenAnalyzer& target, const std::set<std::u16string>& separators)
        : TokenAnalyzerDelegate(target), separators_(separators) {}
    std::set<std::u16string> SearchSet() const override { return separators_; }

private:
    std::set<std::u16string> separators_;
};

class EscapementAwareState : public TokenAnalyzerDelegate {
public:
    EscapementAwareState(TokenAnalyzer& target, const TokenOptions& options)
        : TokenAnalyzerDelegate(target), separators_(options.separators), escape_(options.escape) {}
    std::set<std::u16string> SearchSet() const override {
        std::set<std::u16string> s = separators_;
        s.insert(escape_);
        return s;
    }
    void OnToken(const std::u16string& t) override {
        if (t.empty()) return;
        text_ += t;
        escaped_ = false;
    }
    void OnSeparator(const std::u16string& s) override {
        if (escaped_) {
            text_ += s;
            escaped_ = false;
        } else if (s == escape_) {
            text_ += s;
            escaped_ = true;
        } else {
            target_.OnToken(text_);
            text_.clear();
            sawSeparator_ = true;
            target_.OnSeparator(s);
        }
    }
    void OnEnd() override {
        if (!text_.empty() || sawSeparator_) target_.OnToken(text_);
        text_.clear();
        target_.OnEnd();
    }

private:
    std::set<std::u16string> separators_;
    std::u16string escape_;
    std::u16string text_;
    bool escaped_ = false;
    bool sawSeparator_ = false;
};

}  // namespace

void EnsureThereIsAnyToken(const std::set<std::u16string>& set) {
    if (set.empty())
        throw Common::Error::ErrorWithText(WI_LOCATION_AT("Core::EnsureThereIsAnyToken", 21),
                                           0x00E60002, Common::GetMessageText(kMsgNoTokens));
}

void EnsureThereIsNoEmptyToken(const std::set<std::u16string>& set) {
    if (set.count(std::u16string()))
        throw Common::Error::ErrorWithText(WI_LOCATION_AT("Core::EnsureThereIsNoEmptyToken", 31),
                                           0x00E60001, Common::GetMessageText(kMsgEmptyToken));
}

void SplitTokens(const std::u16string& text, const std::set<std::u16string>& set,
                 TokenAnalyzer& receiver) {
    EnsureThereIsAnyToken(set);
    EnsureThereIsNoEmptyToken(set);
    std::size_t begin = 0, pos = 0;
    while (pos < text.size()) {
        bool matched = false;
        for (auto it = set.rbegin(); it != set.rend(); ++it) {
            if (text.compare(pos, it->size(), *it) == 0) {
                receiver.OnToken(text.substr(begin, pos - begin));
                receiver.OnSeparator(*it);
                pos += it->size();
                begin = pos;
                matched = true;
                break;
            }
        }
        if (!matched) ++pos;
        if (pos >= text.size()) receiver.OnToken(text.substr(begin));
    }
}

void ParseTokenSet(const std::u16string& text, const TokenOptions& options,
                   TokenAnalyzer& receiver) {
    std::unique_ptr<TokenAnalyzerState> state;
    if (options.escape.empty())
        state = std::make_unique<AnalyzerRawState>(receiver, options.separators);
    else
        state = std::make_unique<EscapementAwareState>(receiver, options);
    state->OnBegin();
    std::set<std::u16string> set = state->SearchSet();
    if (set.empty())
        state->OnToken(text);
    else
        SplitTokens(text, set, *state);
    state->OnEnd();
}

void TokenReplacer::SetToken(const std::u16string& name, const std::u16string& value) {
    tokens_[name] = value;
}

TokenOptions TokenReplacer::ListTokens() const {
    TokenOptions o;
    for (const auto& [name, value] : tokens_) o.separators.insert(name);
    return o;
}

std::u16string TokenReplacer::Replace(const std::u16string& text) {
    ParseTokenSet(text, ListTokens(), *this);
    return result_;
}

void TokenReplacer::OnBegin() {
    result_.clear();
}
void TokenReplacer::OnSeparator(const std::u16string& separator) {
    auto it = tokens_.find(separator);
    result_ += it != tokens_.end() ? it->second : separator;
}
void TokenReplacer::OnToken(const std::u16string& token) {
    result_ += token;
}
void TokenReplacer::OnEnd() {}

std::uint16_t ParseUInt16(const std::string& text) {
    return static_cast<std::uint16_t>(std::strtoull(text.c_str(), nullptr, 10));
}

std::uint32_t ParseUInt32(const std::string& text) {
    return static_cast<std::uint32_t>(std::strtoull(text.c_str(), nullptr, 10));
}

std::int64_t ParseInt64(const std::string& text) {
    return static_cast<std::int64_t>(std::strtoll(text.c_str(), nullptr, 10));
}

std::uint64_t ParseUInt64W(const std::u16string& text) {
    std::string narrow;
    for (char16_t u : text) narrow += static_cast<char>(u & 0xFF);
    return std::strtoull(narrow.c_str(), nullptr, 10);
}

}  // namespace Core
