// FormatMessageW/A: the message (from the system table, ntdll.dll's table or
// the caller's string), its inserts %1 ... %99 with printf-style formats
// ("%1!d!"), the escapes (%n %r %t %0 %% and % before any other character),
// line width, and the two buffer rules (caller's buffer, or LocalAlloc).
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "internal/fault.h"
#include "internal/modules.h"
#include "message/system_messages.h"
#include "winsys/message.h"
#include "winsys/text.h"

namespace winsys {
namespace {

// One parsed printf-style insert format.
struct Spec {
    std::string flags;
    bool widthArg = false;
    bool precisionArg = false;
    std::string width;
    std::string precision;
    std::string length;  // "", "h", "l", "ll", "w", "I64", "I32", "I"
    char conversion = 's';
};

enum class Slot { Int, Int64, Pointer };

bool ParseSpec(std::u16string_view f, Spec& spec) {
    size_t i = 0;
    auto at = [&](size_t k) -> char16_t { return k < f.size() ? f[k] : 0; };
    while (at(i) && std::u16string_view(u"-+ #0").find(at(i)) != std::u16string_view::npos)
        spec.flags += static_cast<char>(f[i++]);
    if (at(i) == u'*') {
        spec.widthArg = true;
        ++i;
    } else {
        while (at(i) >= u'0' && at(i) <= u'9') spec.width += static_cast<char>(f[i++]);
    }
    if (at(i) == u'.') {
        ++i;
        if (at(i) == u'*') {
            spec.precisionArg = true;
            ++i;
        } else {
            spec.precision = "0";
            std::string digits;
            while (at(i) >= u'0' && at(i) <= u'9') digits += static_cast<char>(f[i++]);
            if (!digits.empty()) spec.precision = digits;
        }
    }
    std::u16string_view rest = f.substr(i);
    for (const char* len : {"I64", "I32", "ll", "h", "l", "w", "I"}) {
        size_t n = std::strlen(len);
        bool match = rest.size() > n;
        for (size_t k = 0; match && k < n; ++k) match = rest[k] == static_cast<char16_t>(len[k]);
        if (match) {
            spec.length = len;
            rest = rest.substr(n);
            break;
        }
    }
    if (rest.size() != 1) return false;
    char16_t c = rest[0];
    if (std::u16string_view(u"sScCdiuxXop").find(c) == std::u16string_view::npos) return false;
    spec.conversion = static_cast<char>(c);
    return true;
}

Slot SlotOf(const Spec& s) {
    if (s.conversion == 's' || s.conversion == 'S' || s.conversion == 'p') return Slot::Pointer;
    if (s.length == "I64" || s.length == "ll") return Slot::Int64;
    if (s.length == "I" && sizeof(void*) == 8) return Slot::Int64;
    return Slot::Int;
}

// One piece of the parsed message.
struct Piece {
    std::u16string literal;  // when number == 0
    int number = 0;          // insert number
    Spec spec;
    std::u16string original;  // the insert as written, for IGNORE_INSERTS
};

// Splits the message into literals and inserts. Returns false on a bad
// insert format.
bool Parse(std::u16string_view text, std::vector<Piece>& pieces) {
    std::u16string lit;
    auto flush = [&] {
        if (!lit.empty()) {
            Piece p;
            p.literal = lit;
            pieces.push_back(std::move(p));
            lit.clear();
        }
    };
    size_t i = 0;
    while (i < text.size()) {
        char16_t c = text[i];
        if (c != u'%') {
            lit += c;
            ++i;
            continue;
        }
        if (i + 1 >= text.size()) break;  // a '%' at the very end is dropped
        char16_t d = text[i + 1];
        if (d >= u'1' && d <= u'9') {
            size_t j = i + 1;
            int number = d - u'0';
            ++j;
            if (j < text.size() && text[j] >= u'0' && text[j] <= u'9') {
                number = number * 10 + (text[j] - u'0');
                ++j;
            }
            Piece p;
            p.number = number;
            if (j < text.size() && text[j] == u'!') {
                size_t end = text.find(u'!', j + 1);
                if (end == std::u16string_view::npos) return false;
                if (!ParseSpec(text.substr(j + 1, end - j - 1), p.spec)) return false;
                j = end + 1;
            }
            p.original = std::u16string(text.substr(i, j - i));
            flush();
            pieces.push_back(std::move(p));
            i = j;
            continue;
        }
        if (d == u'0') {  // ends the message, without a final line break
            flush();
            Piece p;
            p.number = -1;
            pieces.push_back(std::move(p));
            return true;
        }
        if (d == u'n') {
            flush();
            Piece p;
            p.number = -2;  // hard line break
            pieces.push_back(std::move(p));
        } else if (d == u'r') {
            lit += u'\r';
        } else if (d == u't') {
            lit += u'\t';
        } else {
            lit += d;  // "%%", "%.", "%!", "% " ...
        }
        i += 2;
    }
    flush();
    return true;
}

struct Arguments {
    bool array = false;
    const DWORD_PTR* values = nullptr;
    std::vector<ULONGLONG> fetched;  // va_list slots, fetched in order
    bool ansi = false;

    ULONGLONG Get(int number) const {
        size_t k = static_cast<size_t>(number - 1);
        if (array) return values[k];
        return k < fetched.size() ? fetched[k] : 0;
    }
};

std::u16string Widen(const char* s) {
    int n = MultiByteToWideChar(CP_ACP, 0, s, -1, nullptr, 0);
    if (n <= 0) return std::u16string();
    std::u16string out(static_cast<size_t>(n), u'\0');
    MultiByteToWideChar(CP_ACP, 0, s, -1, out.data(), n);
    out.pop_back();
    return out;
}

std::u16string Pad(std::u16string s, const Spec& spec, long width) {
    if (width > 0 && static_cast<size_t>(width) > s.size()) {
        std::u16string pad(static_cast<size_t>(width) - s.size(), u' ');
        s = spec.flags.find('-') != std::string::npos ? s + pad : pad + s;
    }
    return s;
}

std::u16string FormatInsert(const Piece& p, int& next, const Arguments& args) {
    const Spec& spec = p.spec;
    int number = p.number;
    long width = spec.width.empty() ? 0 : std::stol(spec.width);
    long precision = spec.precision.empty() ? -1 : std::stol(spec.precision);
    if (spec.widthArg) width = static_cast<long>(static_cast<int>(args.Get(number++)));
    if (spec.precisionArg) precision = static_cast<long>(static_cast<int>(args.Get(number++)));
    ULONGLONG value = args.Get(number);
    next = number;
    char c = spec.conversion;
    if (c == 's' || c == 'S') {
        bool wide = args.ansi ? (c == 'S' || spec.length == "l" || spec.length == "w")
                              : (c == 's' && spec.length != "h");
        if (spec.length == "h") wide = false;
        if (spec.length == "l" || spec.length == "w") wide = true;
        std::u16string s;
        if (!value) {
            s = u"(null)";
        } else if (wide) {
            s = reinterpret_cast<const char16_t*>(static_cast<UINT_PTR>(value));
        } else {
            s = Widen(reinterpret_cast<const char*>(static_cast<UINT_PTR>(value)));
        }
        if (precision >= 0 && static_cast<size_t>(precision) < s.size())
            s.resize(static_cast<size_t>(precision));
        return Pad(std::move(s), spec, width);
    }
    if (c == 'c' || c == 'C') {
        std::u16string s(1, static_cast<char16_t>(value & 0xFFFF));
        if (args.ansi != (c == 'C') || spec.length == "h")
            s = Widen(std::string(1, static_cast<char>(value & 0xFF)).c_str());
        return Pad(std::move(s), spec, width);
    }
    // Numbers through snprintf with the same flags, width and precision.
    std::string fmt = "%" + spec.flags;
    if (width) fmt += std::to_string(width);
    if (precision >= 0) fmt += "." + std::to_string(precision);
    char buf[128];
    bool is64 = SlotOf(spec) == Slot::Int64;
    if (c == 'p') {
        std::snprintf(buf, sizeof buf, "%0*llX", static_cast<int>(sizeof(void*) * 2),
                      static_cast<unsigned long long>(value));
    } else if (c == 'd' || c == 'i') {
        fmt += "lld";
        long long v = is64 ? static_cast<long long>(value)
                           : static_cast<long long>(static_cast<int>(value & 0xFFFFFFFFu));
        if (spec.length == "h") v = static_cast<short>(value & 0xFFFF);
        std::snprintf(buf, sizeof buf, fmt.c_str(), v);
    } else {
        fmt += "ll";
        fmt += c;
        unsigned long long v = is64 ? value : (value & 0xFFFFFFFFu);
        if (spec.length == "h") v = value & 0xFFFF;
        std::snprintf(buf, sizeof buf, fmt.c_str(), v);
    }
    std::u16string out;
    for (const char* q = buf; *q; ++q) out += static_cast<char16_t>(*q);
    return out;
}

// Applies the line-width rule: with a width, regular line breaks become
// spaces; a width below 255 also breaks lines at spaces to keep within it.
std::u16string ApplyWidth(const std::u16string& text, const std::vector<bool>& hard,
                          unsigned width) {
    std::u16string out;
    size_t column = 0;
    size_t lastSpace = std::u16string::npos;
    for (size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        if (hard[i]) {
            out += c;
            if (c == u'\n') {
                column = 0;
                lastSpace = std::u16string::npos;
            }
            continue;
        }
        if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n' && !hard[i + 1]) {
            ++i;
            c = u' ';
        }
        out += c;
        ++column;
        if (c == u' ') lastSpace = out.size() - 1;
        if (width < 0xFF && column > width && lastSpace != std::u16string::npos) {
            out.replace(lastSpace, 1, u"\r\n");
            column = out.size() - (lastSpace + 2);
            lastSpace = std::u16string::npos;
        }
    }
    return out;
}

bool AcceptedLanguage(DWORD lang) {
    if (lang > 0xFFFF) return false;
    WORD primary = PRIMARYLANGID(lang);
    WORD sub = SUBLANGID(lang);
    if (primary == LANG_NEUTRAL) return true;
    return primary == LANG_ENGLISH && (sub == SUBLANG_NEUTRAL || sub == SUBLANG_ENGLISH_US);
}

// Finds the message text; false with the last error set when there is none.
bool FindMessage(DWORD flags, LPCVOID source, DWORD id, DWORD lang, bool ansi,
                 std::u16string& text) {
    if (flags & FORMAT_MESSAGE_FROM_STRING) {
        if (!source) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return false;
        }
        text = ansi ? Widen(static_cast<const char*>(source))
                    : std::u16string(static_cast<const char16_t*>(source));
        return true;
    }
    if (!(flags & (FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_FROM_HMODULE))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (!AcceptedLanguage(lang)) {
        SetLastError(ERROR_RESOURCE_LANG_NOT_FOUND);
        return false;
    }
    const char16_t* found = nullptr;
    bool moduleHasTable = false;
    if ((flags & FORMAT_MESSAGE_FROM_HMODULE) && source) {
        std::string name = ModuleBaseName(static_cast<HMODULE>(const_cast<void*>(source)));
        if (name == "ntdll.dll") {
            moduleHasTable = true;
            found = NtStatusMessageText(id);
        }
    }
    if (!found && (flags & FORMAT_MESSAGE_FROM_SYSTEM)) found = SystemMessageText(id);
    if (!found) {
        bool systemSearched = (flags & FORMAT_MESSAGE_FROM_SYSTEM) != 0;
        SetLastError(systemSearched || moduleHasTable ? ERROR_MR_MID_NOT_FOUND
                                                      : ERROR_RESOURCE_TYPE_NOT_FOUND);
        return false;
    }
    text = found;
    text += u"\r\n";
    return true;
}

// Builds the whole result; false with the last error set.
bool Compose(DWORD flags, LPCVOID source, DWORD id, DWORD lang, va_list* vargs, bool ansi,
             std::u16string& result) {
    std::u16string text;
    if (!FindMessage(flags, source, id, lang, ansi, text)) return false;
    std::vector<Piece> pieces;
    if (!Parse(text, pieces)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    bool ignore = (flags & FORMAT_MESSAGE_IGNORE_INSERTS) != 0;
    Arguments args;
    args.ansi = ansi;
    if (!ignore) {
        // Which slots the message uses, and of what kind.
        std::vector<Slot> slots;
        for (const Piece& p : pieces) {
            if (p.number <= 0) continue;
            int n = p.number;
            auto need = [&](int k, Slot s) {
                if (slots.size() < static_cast<size_t>(k)) slots.resize(k, Slot::Pointer);
                slots[k - 1] = s;
            };
            if (p.spec.widthArg) need(n++, Slot::Int);
            if (p.spec.precisionArg) need(n++, Slot::Int);
            need(n, SlotOf(p.spec));
        }
        if (!slots.empty()) {
            if (!vargs) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return false;
            }
            if (flags & FORMAT_MESSAGE_ARGUMENT_ARRAY) {
                args.array = true;
                args.values = reinterpret_cast<const DWORD_PTR*>(vargs);
            } else {
                va_list copy;
                va_copy(copy, *vargs);
                for (Slot s : slots) {
                    if (s == Slot::Int)
                        args.fetched.push_back(static_cast<unsigned int>(va_arg(copy, int)));
                    else if (s == Slot::Int64)
                        args.fetched.push_back(va_arg(copy, unsigned long long));
                    else
                        args.fetched.push_back(reinterpret_cast<UINT_PTR>(va_arg(copy, void*)));
                }
                va_end(copy);
            }
        }
    }
    std::u16string out;
    std::vector<bool> hard;
    auto add = [&](const std::u16string& s, bool isHard) {
        out += s;
        hard.insert(hard.end(), s.size(), isHard);
    };
    for (const Piece& p : pieces) {
        if (p.number == 0) {
            add(p.literal, false);
        } else if (p.number == -1) {
            break;
        } else if (p.number == -2) {
            add(u"\r\n", true);
        } else if (ignore) {
            add(p.original, true);
        } else {
            int next = p.number;
            add(FormatInsert(p, next, args), true);
        }
    }
    unsigned width = flags & FORMAT_MESSAGE_MAX_WIDTH_MASK;
    result = width ? ApplyWidth(out, hard, width) : out;
    return true;
}

}  // namespace
}  // namespace winsys

DWORD WINAPI FormatMessageW(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId,
                            LPWSTR lpBuffer, DWORD nSize, va_list* Arguments) {
    WINSYS_FAIL_POINT("FormatMessageW", 0);
    bool allocate = (dwFlags & FORMAT_MESSAGE_ALLOCATE_BUFFER) != 0;
    if (!lpBuffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (allocate) *reinterpret_cast<LPWSTR*>(lpBuffer) = nullptr;
    std::u16string text;
    if (!winsys::Compose(dwFlags, lpSource, dwMessageId, dwLanguageId, Arguments, false, text))
        return 0;
    size_t needed = text.size() + 1;
    if (allocate) {
        size_t chars = needed > nSize ? needed : nSize;
        auto* p = static_cast<LPWSTR>(LocalAlloc(LMEM_FIXED, chars * sizeof(WCHAR)));
        if (!p) return 0;
        std::memcpy(p, text.c_str(), needed * sizeof(WCHAR));
        *reinterpret_cast<LPWSTR*>(lpBuffer) = p;
    } else {
        if (needed > nSize) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return 0;
        }
        std::memcpy(lpBuffer, text.c_str(), needed * sizeof(WCHAR));
    }
    return static_cast<DWORD>(text.size());
}

DWORD WINAPI FormatMessageA(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId,
                            LPSTR lpBuffer, DWORD nSize, va_list* Arguments) {
    WINSYS_FAIL_POINT("FormatMessageA", 0);
    bool allocate = (dwFlags & FORMAT_MESSAGE_ALLOCATE_BUFFER) != 0;
    if (!lpBuffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (allocate) *reinterpret_cast<LPSTR*>(lpBuffer) = nullptr;
    std::u16string wide;
    if (!winsys::Compose(dwFlags, lpSource, dwMessageId, dwLanguageId, Arguments, true, wide))
        return 0;
    std::string text;
    if (!wide.empty()) {
        int n = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), nullptr,
                                    0, nullptr, nullptr);
        text.resize(static_cast<size_t>(n > 0 ? n : 0));
        if (n > 0)
            WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), text.data(),
                                n, nullptr, nullptr);
    }
    size_t needed = text.size() + 1;
    if (allocate) {
        size_t bytes = needed > nSize ? needed : nSize;
        auto* p = static_cast<LPSTR>(LocalAlloc(LMEM_FIXED, bytes));
        if (!p) return 0;
        std::memcpy(p, text.c_str(), needed);
        *reinterpret_cast<LPSTR*>(lpBuffer) = p;
    } else {
        if (needed > nSize) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return 0;
        }
        std::memcpy(lpBuffer, text.c_str(), needed);
    }
    return static_cast<DWORD>(text.size());
}
