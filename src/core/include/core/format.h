// Numbered-placeholder formatting: the plain "{N}" formatter and the
// sub-format engine InstSupp::StringFormat.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Common {

// Position of the next placeholder "{digits}" at or after `start`, its
// argument index and its length; -1 when there is none.
long long FindPlaceholder(const std::string& text, std::size_t start, std::uint32_t& index,
                          std::size_t& length);
long long FindPlaceholderW(const std::u16string& text, std::size_t start, std::uint32_t& index,
                           std::size_t& length);

std::string SubstitutePlaceholders(const std::string& pattern,
                                   const std::vector<std::string>& args);
std::u16string SubstitutePlaceholdersW(const std::u16string& pattern,
                                       const std::vector<std::u16string>& args);
std::string Format(const std::string& pattern, const std::vector<std::string>& args);
std::u16string FormatW(const std::u16string& pattern, const std::vector<std::u16string>& args);

namespace Detail {
inline void AppendFormatArg(std::vector<std::u16string>& v, const std::u16string& a) {
    v.push_back(a);
}
inline void AppendFormatArg(std::vector<std::u16string>& v, const char16_t* a) {
    v.push_back(a ? a : u"");
}
void AppendFormatArg(std::vector<std::u16string>& v, const std::string& a);
void AppendFormatArg(std::vector<std::u16string>& v, const char* a);
template <class A, class B>
void AppendFormatArgs(std::vector<std::u16string>& v, const A& a, const B& b) {
    AppendFormatArg(v, a);
    AppendFormatArg(v, b);
}
}  // namespace Detail

// FormatW with arguments given as narrow (UTF-8) or wide strings.
template <class... Args>
std::u16string FormatMessage(const std::u16string& pattern, const Args&... args) {
    std::vector<std::u16string> v;
    (Detail::AppendFormatArg(v, args), ...);
    return FormatW(pattern, v);
}

}  // namespace Common

namespace InstSupp {

class SubformatBase {
public:
    virtual ~SubformatBase() = default;
    virtual int Format(const std::u16string& value, std::u16string& out,
                       const std::u16string& style) = 0;
};

class SubformatSimple : public SubformatBase {
public:
    int Format(const std::u16string& value, std::u16string& out,
               const std::u16string& style) override;
};
class SubformatChoice : public SubformatBase {
public:
    int Format(const std::u16string& value, std::u16string& out,
               const std::u16string& style) override;
};
class SubformatBytesize : public SubformatBase {
public:
    int Format(const std::u16string& value, std::u16string& out,
               const std::u16string& style) override;
};
class SubformatCurrency : public SubformatBase {
public:
    int Format(const std::u16string& value, std::u16string& out,
               const std::u16string& style) override;
};

// The quoting character of choice styles.
constexpr char16_t kQuoteMark = 0xF800;

class StringFormat {
public:
    explicit StringFormat(const std::u16string& pattern);
    ~StringFormat();
    StringFormat(const StringFormat&) = delete;
    StringFormat& operator=(const StringFormat&) = delete;

    void Register(const std::u16string& name, std::unique_ptr<SubformatBase> subformat);
    StringFormat& AddArgument(const std::u16string& value);
    StringFormat& AddUtf8Arg(const std::string& value);
    const std::u16string& Text() const { return text_; }

private:
    void Render(const std::u16string& pattern, std::u16string& out);

    std::u16string pattern_;
    std::vector<std::u16string> arguments_;
    std::u16string text_;
    std::map<std::u16string, std::unique_ptr<SubformatBase>> subformats_;
};

std::u16string FormatString(const std::u16string& pattern, const std::u16string& arg);
std::u16string Format(const std::u16string& pattern, const std::u16string& arg0,
                      const std::u16string& arg1);
std::u16string Trim(const std::u16string& text);

// FormatString with one UTF-8 argument, widened first; a null C string is
// an empty argument.
std::u16string FormatWithUtf8Arg(const std::u16string& pattern, const std::string& arg);
std::u16string FormatWithUtf8CStr(const std::u16string& pattern, const char* arg);

}  // namespace InstSupp
