// MultiByteToWideChar and WideCharToMultiByte for UTF-8, the single-byte
// and the double-byte code pages, and the machine's code pages. A character
// a single-byte code page lacks becomes the default character (no best
// fit); the double-byte pages take the C library's one-way mappings as
// their best fit, which WC_NO_BEST_FIT_CHARS turns off.
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "internal/fault.h"
#include "internal/machine.h"
#include "text/text_internal.h"
#include "winsys/text.h"

namespace winsys {
namespace {

constexpr char32_t kInvalid = 0xFFFFFFFF;

// Decodes one UTF-8 sequence at s[0..n). Returns the code point, or
// kInvalid for an ill-formed sequence; `used` is the length of the
// sequence or of its longest valid start (at least 1), so one U+FFFD
// replaces each maximal ill-formed part.
char32_t DecodeUtf8(const unsigned char* s, size_t n, size_t& used) {
    unsigned char b = s[0];
    used = 1;
    if (b < 0x80) return b;
    size_t need;
    char32_t cp;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
        need = 1;
        cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        need = 2;
        cp = b & 0x0F;
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F;  // no encoded surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
        need = 3;
        cp = b & 0x07;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
        return kInvalid;
    }
    for (size_t i = 1; i <= need; ++i) {
        if (i >= n) return kInvalid;
        unsigned char c = s[i];
        if (c < lo || c > hi) return kInvalid;
        lo = 0x80;
        hi = 0xBF;
        cp = (cp << 6) | (c & 0x3F);
        used = i + 1;
    }
    return cp;
}

void AppendUtf16(std::u16string& out, char32_t cp) {
    if (cp >= 0x10000) {
        cp -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (cp >> 10));
        out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
        out += static_cast<char16_t>(cp);
    }
}

void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Returns false on the first ill-formed sequence when `strict`.
bool DecodeAll(std::string_view in, bool strict, std::u16string& out) {
    const auto* s = reinterpret_cast<const unsigned char*>(in.data());
    size_t i = 0;
    while (i < in.size()) {
        size_t used;
        char32_t cp = DecodeUtf8(s + i, in.size() - i, used);
        if (cp == kInvalid) {
            if (strict) return false;
            cp = 0xFFFD;
        }
        AppendUtf16(out, cp);
        i += used;
    }
    return true;
}

bool EncodeAll(std::u16string_view in, bool strict, std::string& out) {
    for (size_t i = 0; i < in.size(); ++i) {
        char32_t c = in[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 &&
            in[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (in[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            if (strict) return false;
            c = 0xFFFD;
        }
        AppendUtf8(out, c);
    }
    return true;
}

// The reverse of a single-byte table: -1 where the code page has no byte.
const std::vector<short>& ReverseTable(UINT codePage, const char16_t* table) {
    static std::mutex lock;
    static auto* cache = new std::vector<std::pair<UINT, std::unique_ptr<std::vector<short>>>>;
    std::lock_guard<std::mutex> g(lock);
    for (auto& entry : *cache)
        if (entry.first == codePage) return *entry.second;
    auto rev = std::make_unique<std::vector<short>>(0x10000, static_cast<short>(-1));
    for (int b = 0; b < 0x80; ++b) (*rev)[b] = static_cast<short>(b);
    for (int b = 0x80; b < 0x100; ++b) {
        short& slot = (*rev)[table[b - 0x80]];
        if (slot < 0) slot = static_cast<short>(b);
    }
    cache->emplace_back(codePage, std::move(rev));
    return *cache->back().second;
}

const char16_t kLatin1[128] = {};  // marker: identity mapping

// Resolves CP_ACP and friends; 0 when the code page is not offered.
UINT Resolve(UINT codePage) {
    switch (codePage) {
        case CP_ACP:
        case CP_THREAD_ACP:
            codePage = Profile().ansiCodePage;
            break;
        case CP_OEMCP:
            codePage = Profile().oemCodePage;
            break;
        default:
            break;
    }
    if (codePage == CP_UTF8 || codePage == 28591 || SingleByteTable(codePage) ||
        IsDoubleBytePage(codePage))
        return codePage;
    return 0;
}

const char16_t* TableOf(UINT codePage) {
    if (codePage == 28591) return kLatin1;
    return SingleByteTable(codePage);
}

char16_t ByteToWide(const char16_t* table, unsigned char b) {
    if (b < 0x80) return b;
    if (table == kLatin1) return b;
    return table[b - 0x80];
}

// Copies `result` out under the size protocol of both functions.
template <typename Out, typename Str>
int Deliver(const Str& result, Out* buffer, int capacity) {
    if (capacity == 0) return static_cast<int>(result.size());
    if (result.size() > static_cast<size_t>(capacity)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(buffer, result.data(), result.size() * sizeof(Out));
    return static_cast<int>(result.size());
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view s) {
    std::u16string out;
    DecodeAll(s, false, out);
    return out;
}

std::string Utf16ToUtf8(std::u16string_view s) {
    std::string out;
    EncodeAll(s, false, out);
    return out;
}

}  // namespace winsys

int WINAPI MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                               LPWSTR lpWideCharStr, int cchWideChar) {
    WINSYS_FAIL_POINT("MultiByteToWideChar", 0);
    if (!lpMultiByteStr || cbMultiByte == 0 || cbMultiByte < -1 || cchWideChar < 0 ||
        (cchWideChar > 0 && !lpWideCharStr) ||
        (cchWideChar > 0 && static_cast<const void*>(lpMultiByteStr) == lpWideCharStr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    UINT cp = winsys::Resolve(CodePage);
    if (!cp) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    size_t n =
        cbMultiByte == -1 ? std::strlen(lpMultiByteStr) + 1 : static_cast<size_t>(cbMultiByte);
    std::string_view in(lpMultiByteStr, n);
    std::u16string out;
    if (cp == CP_UTF8) {
        if (dwFlags & ~static_cast<DWORD>(MB_ERR_INVALID_CHARS)) {
            SetLastError(ERROR_INVALID_FLAGS);
            return 0;
        }
        if (!winsys::DecodeAll(in, (dwFlags & MB_ERR_INVALID_CHARS) != 0, out)) {
            SetLastError(ERROR_NO_UNICODE_TRANSLATION);
            return 0;
        }
    } else {
        const DWORD allowed =
            MB_PRECOMPOSED | MB_COMPOSITE | MB_USEGLYPHCHARS | MB_ERR_INVALID_CHARS;
        if ((dwFlags & ~allowed) || ((dwFlags & MB_PRECOMPOSED) && (dwFlags & MB_COMPOSITE))) {
            SetLastError(ERROR_INVALID_FLAGS);
            return 0;
        }
        if (winsys::IsDoubleBytePage(cp)) {
            const winsys::DoubleByteTable* table = winsys::DoubleByte(cp);
            if (!table) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return 0;
            }
            bool invalid = false;
            out = table->Decode(in, &invalid);
            if (invalid && (dwFlags & MB_ERR_INVALID_CHARS)) {
                SetLastError(ERROR_NO_UNICODE_TRANSLATION);
                return 0;
            }
        } else {
            const char16_t* table = winsys::TableOf(cp);
            out.reserve(n);
            for (char c : in) out += winsys::ByteToWide(table, static_cast<unsigned char>(c));
        }
    }
    return winsys::Deliver(out, lpWideCharStr, cchWideChar);
}

int WINAPI WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                               LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar,
                               LPBOOL lpUsedDefaultChar) {
    WINSYS_FAIL_POINT("WideCharToMultiByte", 0);
    if (!lpWideCharStr || cchWideChar == 0 || cchWideChar < -1 || cbMultiByte < 0 ||
        (cbMultiByte > 0 && !lpMultiByteStr) ||
        (cbMultiByte > 0 && static_cast<const void*>(lpMultiByteStr) == lpWideCharStr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    UINT cp = winsys::Resolve(CodePage);
    if (!cp) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    size_t n = 0;
    if (cchWideChar == -1) {
        while (lpWideCharStr[n]) ++n;
        ++n;
    } else {
        n = static_cast<size_t>(cchWideChar);
    }
    std::u16string_view in(lpWideCharStr, n);
    std::string out;
    if (cp == CP_UTF8) {
        if (lpDefaultChar || lpUsedDefaultChar) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        if (dwFlags & ~static_cast<DWORD>(WC_ERR_INVALID_CHARS)) {
            SetLastError(ERROR_INVALID_FLAGS);
            return 0;
        }
        if (!winsys::EncodeAll(in, (dwFlags & WC_ERR_INVALID_CHARS) != 0, out)) {
            SetLastError(ERROR_NO_UNICODE_TRANSLATION);
            return 0;
        }
    } else {
        const DWORD allowed =
            WC_COMPOSITECHECK | WC_DISCARDNS | WC_SEPCHARS | WC_DEFAULTCHAR | WC_NO_BEST_FIT_CHARS;
        if (dwFlags & ~allowed) {
            SetLastError(ERROR_INVALID_FLAGS);
            return 0;
        }
        char fallback = lpDefaultChar ? lpDefaultChar[0] : '?';
        bool usedDefault = false;
        const char16_t* table = winsys::TableOf(cp);
        out.reserve(n);
        if (winsys::IsDoubleBytePage(cp)) {
            const winsys::DoubleByteTable* dbcs = winsys::DoubleByte(cp);
            if (!dbcs) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return 0;
            }
            // The default character may be a pair of the page.
            std::string_view defaultChar(&fallback, 1);
            if (lpDefaultChar && dbcs->lead[static_cast<unsigned char>(lpDefaultChar[0])] &&
                dbcs->trail[static_cast<unsigned char>(lpDefaultChar[1])])
                defaultChar = std::string_view(lpDefaultChar, 2);
            out =
                dbcs->Encode(in, (dwFlags & WC_NO_BEST_FIT_CHARS) != 0, defaultChar, &usedDefault);
        } else if (table == winsys::kLatin1) {
            for (char16_t c : in) {
                if (c < 0x100) {
                    out += static_cast<char>(c);
                } else {
                    out += fallback;
                    usedDefault = true;
                }
            }
        } else {
            const std::vector<short>& rev = winsys::ReverseTable(cp, table);
            for (char16_t c : in) {
                short b = rev[c];
                if (b >= 0) {
                    out += static_cast<char>(b);
                } else {
                    out += fallback;
                    usedDefault = true;
                }
            }
        }
        if (lpUsedDefaultChar) *lpUsedDefaultChar = usedDefault ? TRUE : FALSE;
    }
    return winsys::Deliver(out, lpMultiByteStr, cbMultiByte);
}

UINT WINAPI GetACP() {
    return winsys::Profile().ansiCodePage;
}

UINT WINAPI GetOEMCP() {
    return winsys::Profile().oemCodePage;
}

BOOL WINAPI IsValidCodePage(UINT CodePage) {
    if (CodePage == CP_ACP || CodePage == CP_OEMCP || CodePage == CP_THREAD_ACP) return FALSE;
    return winsys::Resolve(CodePage) != 0 ? TRUE : FALSE;
}
