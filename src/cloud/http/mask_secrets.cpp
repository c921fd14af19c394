// Secrets of the bodies and texts the clients log or put into errors,
// found by their structure: JSON members and form fields whose names say
// they hold a secret, whatever their values are.
#include "cloud/mask_secrets.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/text.h"

namespace Http {
namespace {

constexpr char kMask[] = "*****";

// One stretch of the text to replace.
struct Region {
    std::size_t begin;
    std::size_t end;
    const char* replacement;
};

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The index after the string that opens at `open` (a '"'), or the text's
// size when it is not closed.
std::size_t StringEnd(const std::string& text, std::size_t open) {
    for (std::size_t i = open + 1; i < text.size(); ++i) {
        if (text[i] == '\\')
            ++i;
        else if (text[i] == '"')
            return i + 1;
    }
    return text.size();
}

// The text of the JSON string between `begin` and `end` (quotes excluded),
// escapes decoded; enough of them for a name to be compared.
std::string DecodeJsonString(const std::string& text, std::size_t begin, std::size_t end) {
    std::string out;
    for (std::size_t i = begin; i < end; ++i) {
        if (text[i] != '\\' || i + 1 >= end) {
            out += text[i];
            continue;
        }
        const char e = text[++i];
        if (e == 'u' && i + 4 < end) {
            std::uint32_t code = 0;
            bool ok = true;
            for (std::size_t k = 1; k <= 4; ++k) {
                const int v = HexValue(text[i + k]);
                ok = ok && v >= 0;
                code = code * 16 + static_cast<std::uint32_t>(v < 0 ? 0 : v);
            }
            if (ok) {
                out += Core::ConvertToUtf8(std::u16string(1, static_cast<char16_t>(code)));
                i += 4;
                continue;
            }
        }
        switch (e) {
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            default:
                out += e;
                break;
        }
    }
    return out;
}

// The index after the JSON value that starts at `at` (or at the first
// character that is not blank after it): a string, an object or array up
// to its matching end, or a scalar up to a separator. The text's size when
// the value does not end.
std::size_t ValueEnd(const std::string& text, std::size_t at) {
    while (at < text.size() && IsBlank(text[at])) ++at;
    if (at >= text.size()) return text.size();
    const char first = text[at];
    if (first == '"') return StringEnd(text, at);
    if (first == '{' || first == '[') {
        std::size_t depth = 0;
        for (std::size_t i = at; i < text.size(); ++i) {
            const char c = text[i];
            if (c == '"') {
                i = StringEnd(text, i) - 1;
            } else if (c == '{' || c == '[') {
                ++depth;
            } else if (c == '}' || c == ']') {
                if (--depth == 0) return i + 1;
            }
        }
        return text.size();
    }
    std::size_t i = at;
    while (i < text.size() && !IsBlank(text[i]) && text[i] != ',' && text[i] != '}' &&
           text[i] != ']')
        ++i;
    return i;
}

// Every JSON member whose name is a secret's: its value, whatever its type.
// Any string followed by ':' counts as a name, so a body cut short or
// embedded in other text is masked as far as it goes.
void FindJsonMembers(const std::string& text, std::vector<Region>& regions) {
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] != '"') {
            ++i;
            continue;
        }
        const std::size_t end = StringEnd(text, i);
        const std::size_t nameEnd = end > i + 1 && text[end - 1] == '"' ? end - 1 : end;
        std::size_t colon = end;
        while (colon < text.size() && IsBlank(text[colon])) ++colon;
        if (colon < text.size() && text[colon] == ':' &&
            IsSecretName(DecodeJsonString(text, i + 1, nameEnd))) {
            std::size_t value = colon + 1;
            while (value < text.size() && IsBlank(text[value])) ++value;
            const std::size_t valueEnd = ValueEnd(text, value);
            regions.push_back({value, valueEnd, "\"*****\""});
            i = std::max(valueEnd, value + 1);
            continue;
        }
        i = end;
    }
}

std::string DecodeFormName(const std::string& text, std::size_t begin, std::size_t end) {
    std::string out;
    for (std::size_t i = begin; i < end; ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < end && HexValue(text[i + 1]) >= 0 &&
                   HexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

bool EndsFormField(char c) {
    return c == '&' || IsBlank(c);
}

// Every form field ("name=value", after the text's start, '&', '?', ';' or
// a blank) whose name is a secret's: its value up to the next '&' or blank.
void FindFormFields(const std::string& text, std::vector<Region>& regions) {
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t name = i;
        while (i < text.size() && text[i] != '=' && !EndsFormField(text[i]) && text[i] != '?' &&
               text[i] != ';')
            ++i;
        if (i < text.size() && text[i] == '=' && IsSecretName(DecodeFormName(text, name, i))) {
            const std::size_t value = i + 1;
            i = value;
            while (i < text.size() && !EndsFormField(text[i])) ++i;
            regions.push_back({value, i, kMask});
        }
        // On to the start of the next name.
        while (i < text.size() && !EndsFormField(text[i]) && text[i] != '?' && text[i] != ';') ++i;
        if (i < text.size()) ++i;
    }
}

}  // namespace

bool IsSecretName(const std::string& name) {
    static const char* const kWords[] = {"token", "secret", "password", "code", "key", "assertion"};
    std::string lower = name;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (const char* word : kWords)
        if (lower.find(word) != std::string::npos) return true;
    return false;
}

std::string MaskSecrets(const std::string& text) {
    // Both readings look at the text as it came, so neither can hide a
    // secret from the other; where their stretches meet, one mask covers
    // them all.
    std::vector<Region> regions;
    FindJsonMembers(text, regions);
    FindFormFields(text, regions);
    if (regions.empty()) return text;
    std::sort(regions.begin(), regions.end(),
              [](const Region& a, const Region& b) { return a.begin < b.begin; });
    std::string out;
    std::size_t at = 0;
    for (std::size_t r = 0; r < regions.size();) {
        std::size_t begin = regions[r].begin;
        std::size_t end = regions[r].end;
        const char* replacement = regions[r].replacement;
        for (++r; r < regions.size() && regions[r].begin <= end; ++r) {
            end = std::max(end, regions[r].end);
            replacement = kMask;
        }
        begin = std::max(begin, at);
        out.append(text, at, begin - at);
        out += replacement;
        at = std::max(at, end);
    }
    out.append(text, at, std::string::npos);
    return out;
}

}  // namespace Http
