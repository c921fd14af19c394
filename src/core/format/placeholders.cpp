// The plain "{N}" formatter.
#include <cstdlib>

#include "core/format.h"
#include "core/text.h"

namespace Common {

namespace {

// Finds "{digits}" marks in narrow or wide text and replaces them with arguments by index. One
// template does the search and another the replacement, and the public functions only pick the
// character type. The search reports position, index and length, and the replacement loop resumes
// behind each inserted value.
template <class S>
long long FindImpl(const S& text, std::size_t start, std::uint32_t& index, std::size_t& length) {
    std::size_t pos = start;
    while (pos < text.size()) {
        std::size_t open = text.find(static_cast<typename S::value_type>('{'), pos);
        if (open == S::npos) return -1;
        std::size_t d = open + 1;
        while (d < text.size() && text[d] >= '0' && text[d] <= '9') ++d;
        // A brace without digits is plain text. The search resumes one character later, so in
        // "{{0}" the second brace still opens a placeholder.
        if (d == open + 1) {
            pos = open + 1;
            continue;
        }
        if (d < text.size() && text[d] == '}') {
            // At most 63 digits are converted, as unsigned 64-bit, then
            // truncated to 32 bits.
            char digits[64];
            std::size_t n = 0;
            for (std::size_t k = open + 1; k < d && n < 63; ++k)
                digits[n++] = static_cast<char>(text[k]);
            digits[n] = 0;
            index = static_cast<std::uint32_t>(std::strtoull(digits, nullptr, 10));
            // Covers both braces: for "{12}" at position 0, d is 3 and the length is 4.
            length = d - open + 1;
            return static_cast<long long>(open);
        }
        // Resumes at the character that broke the number, as it may be a new brace: "{1{0}" still
        // yields the "{0}" at position 2.
        pos = d;
    }
    return -1;
}

template <class S>
S SubstituteImpl(const S& pattern, const std::vector<S>& args) {
    S out = pattern;
    std::size_t pos = 0;
    std::uint32_t index;
    std::size_t length;
    for (;;) {
        long long at = FindImpl(out, pos, index, length);
        // The sign is tested first because index is set only on a match. An index without an
        // argument ends the whole replacement, so later placeholders stay as written.
        if (at < 0 || index >= args.size()) break;
        auto a = static_cast<std::size_t>(at);
        out.replace(a, length, args[index]);
        // Skips the inserted value, so its braces are not read again: "{0}-{1}" with "{1}" and "b"
        // gives "{1}-b".
        pos = a + args[index].size();
    }
    return out;
}

}  // namespace

long long FindPlaceholder(const std::string& text, std::size_t start, std::uint32_t& index,
                          std::size_t& length) {
    return FindImpl(text, start, index, length);
}

long long FindPlaceholderW(const std::u16string& text, std::size_t start, std::uint32_t& index,
                           std::size_t& length) {
    return FindImpl(text, start, index, length);
}

std::string SubstitutePlaceholders(const std::string& pattern,
                                   const std::vector<std::string>& args) {
    return SubstituteImpl(pattern, args);
}

std::u16string SubstitutePlaceholdersW(const std::u16string& pattern,
                                       const std::vector<std::u16string>& args) {
    return SubstituteImpl(pattern, args);
}

std::string Format(const std::string& pattern, const std::vector<std::string>& args) {
    return SubstitutePlaceholders(pattern, args);
}

std::u16string FormatW(const std::u16string& pattern, const std::vector<std::u16string>& args) {
    return SubstitutePlaceholdersW(pattern, args);
}

namespace Detail {
// Lets narrow UTF-8 arguments join a wide argument list.
void AppendFormatArg(std::vector<std::u16string>& v, const std::string& a) {
    v.push_back(Core::WidenUtf8String(a));
}
void AppendFormatArg(std::vector<std::u16string>& v, const char* a) {
    v.push_back(Core::WidenUtf8(a));
}
}  // namespace Detail

}  // namespace Common
