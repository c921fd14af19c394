// String length, copy and comparison, and case mapping through the simple
// case table. The linguistic comparisons (lstrcmpW, CompareStringW) order
// text by upper-cased UTF-16 units and then, between texts equal without
// case, put the lower-case form first, which matches the system's word sort
// for plain letters and digits.
#include <cstring>

#include "internal/fault.h"
#include "text/text_internal.h"
#include "winsys/text.h"

namespace winsys {

std::u16string UpperCopy(std::u16string_view s) {
    std::u16string out(s);
    for (char16_t& c : out) c = SimpleUpper(c);
    return out;
}

namespace {

size_t Length(const char16_t* s, int count) {
    if (count >= 0) return static_cast<size_t>(count);
    size_t n = 0;
    while (s[n]) ++n;
    return n;
}

int Sign(int v) {
    return v < 0 ? CSTR_LESS_THAN : v > 0 ? CSTR_GREATER_THAN : CSTR_EQUAL;
}

int CompareUnits(std::u16string_view a, std::u16string_view b, bool ignoreCase) {
    size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        char16_t x = ignoreCase ? SimpleUpper(a[i]) : a[i];
        char16_t y = ignoreCase ? SimpleUpper(b[i]) : b[i];
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

int Linguistic(std::u16string_view a, std::u16string_view b, bool ignoreCase) {
    int r = CompareUnits(a, b, true);
    if (r != 0 || ignoreCase) return Sign(r);
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] == b[i]) continue;
        bool aLower = SimpleUpper(a[i]) != a[i];
        return aLower ? CSTR_LESS_THAN : CSTR_GREATER_THAN;
    }
    return CSTR_EQUAL;
}

constexpr DWORD kCompareFlags =
    NORM_IGNORECASE | NORM_IGNORENONSPACE | NORM_IGNORESYMBOLS | LINGUISTIC_IGNORECASE |
    0x00000020 /* LINGUISTIC_IGNOREDIACRITIC */ | NORM_IGNOREKANATYPE | NORM_IGNOREWIDTH |
    NORM_LINGUISTIC_CASING | SORT_STRINGSORT | SORT_DIGITSASNUMBERS;

int CompareCommon(DWORD flags, const WCHAR* s1, int n1, const WCHAR* s2, int n2) {
    if ((!s1 && n1 != 0) || (!s2 && n2 != 0) || n1 < -1 || n2 < -1) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (flags & ~kCompareFlags) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    std::u16string_view a(s1 ? s1 : u"", s1 ? Length(s1, n1) : 0);
    std::u16string_view b(s2 ? s2 : u"", s2 ? Length(s2, n2) : 0);
    return Linguistic(a, b, (flags & (NORM_IGNORECASE | LINGUISTIC_IGNORECASE)) != 0);
}

enum class CaseMap { Upper, Lower, Title };

void MapCase(char16_t* s, size_t n, CaseMap map) {
    bool wordStart = true;
    for (size_t i = 0; i < n; ++i) {
        switch (map) {
            case CaseMap::Upper:
                s[i] = SimpleUpper(s[i]);
                break;
            case CaseMap::Lower:
                s[i] = SimpleLower(s[i]);
                break;
            case CaseMap::Title: {
                bool letter = IsLetterChar(s[i]);
                s[i] = letter && wordStart ? SimpleUpper(s[i]) : SimpleLower(s[i]);
                wordStart = !letter && !IsDigitChar(s[i]) && s[i] != u'\'';
                break;
            }
        }
    }
}

// Shared part of LCMapStringW/Ex: returns the characters written or needed.
int MapString(DWORD flags, const WCHAR* src, int cchSrc, WCHAR* dst, int cchDest) {
    if (!src || cchSrc == 0 || cchSrc < -1 || cchDest < 0 || (cchDest > 0 && !dst)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    DWORD caseBits = flags & (LCMAP_LOWERCASE | LCMAP_UPPERCASE);
    DWORD rest =
        flags & ~(LCMAP_LOWERCASE | LCMAP_UPPERCASE | LCMAP_LINGUISTIC_CASING | LCMAP_BYTEREV);
    if (rest || (!caseBits && !(flags & LCMAP_BYTEREV)) ||
        ((flags & LCMAP_LINGUISTIC_CASING) && !caseBits)) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    size_t n = cchSrc == -1 ? Length(src, -1) + 1 : static_cast<size_t>(cchSrc);
    if (cchDest == 0) return static_cast<int>(n);
    if (n > static_cast<size_t>(cchDest)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::u16string work(src, n);
    if (caseBits == LCMAP_UPPERCASE) MapCase(work.data(), n, CaseMap::Upper);
    if (caseBits == LCMAP_LOWERCASE) MapCase(work.data(), n, CaseMap::Lower);
    if (caseBits == LCMAP_TITLECASE) MapCase(work.data(), n, CaseMap::Title);
    if (flags & LCMAP_BYTEREV)
        for (char16_t& c : work) c = static_cast<char16_t>((c >> 8) | (c << 8));
    std::memcpy(dst, work.data(), n * sizeof(WCHAR));
    return static_cast<int>(n);
}

}  // namespace
}  // namespace winsys

int WINAPI lstrlenW(LPCWSTR lpString) {
    return lpString ? static_cast<int>(winsys::Length(lpString, -1)) : 0;
}

int WINAPI lstrlenA(LPCSTR lpString) {
    return lpString ? static_cast<int>(std::strlen(lpString)) : 0;
}

int WINAPI lstrcmpW(LPCWSTR lpString1, LPCWSTR lpString2) {
    return CompareStringW(LOCALE_USER_DEFAULT, 0, lpString1 ? lpString1 : u"", -1,
                          lpString2 ? lpString2 : u"", -1) -
           CSTR_EQUAL;
}

int WINAPI lstrcmpiW(LPCWSTR lpString1, LPCWSTR lpString2) {
    return CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, lpString1 ? lpString1 : u"", -1,
                          lpString2 ? lpString2 : u"", -1) -
           CSTR_EQUAL;
}

LPWSTR WINAPI lstrcpynW(LPWSTR lpString1, LPCWSTR lpString2, int iMaxLength) {
    if (!lpString1 || !lpString2) return nullptr;
    if (iMaxLength <= 0) return lpString1;
    int i = 0;
    for (; i < iMaxLength - 1 && lpString2[i]; ++i) lpString1[i] = lpString2[i];
    lpString1[i] = 0;
    return lpString1;
}

int WINAPI CompareStringOrdinal(LPCWCH lpString1, int cchCount1, LPCWCH lpString2, int cchCount2,
                                BOOL bIgnoreCase) {
    if ((!lpString1 && cchCount1 != 0) || (!lpString2 && cchCount2 != 0) || cchCount1 < -1 ||
        cchCount2 < -1) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::u16string_view a(lpString1 ? lpString1 : u"",
                          lpString1 ? winsys::Length(lpString1, cchCount1) : 0);
    std::u16string_view b(lpString2 ? lpString2 : u"",
                          lpString2 ? winsys::Length(lpString2, cchCount2) : 0);
    return winsys::Sign(winsys::CompareUnits(a, b, bIgnoreCase != FALSE));
}

int WINAPI CompareStringW(LCID, DWORD dwCmpFlags, PCNZWCH lpString1, int cchCount1,
                          PCNZWCH lpString2, int cchCount2) {
    return winsys::CompareCommon(dwCmpFlags, lpString1, cchCount1, lpString2, cchCount2);
}

int WINAPI CompareStringEx(LPCWSTR, DWORD dwCmpFlags, LPCWCH lpString1, int cchCount1,
                           LPCWCH lpString2, int cchCount2, LPVOID lpVersionInformation,
                           LPVOID lpReserved, LPARAM lParam) {
    if (lpReserved || lParam) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    (void)lpVersionInformation;
    return winsys::CompareCommon(dwCmpFlags, lpString1, cchCount1, lpString2, cchCount2);
}

DWORD WINAPI CharUpperBuffW(LPWSTR lpsz, DWORD cchLength) {
    if (!lpsz) return 0;
    winsys::MapCase(lpsz, cchLength, winsys::CaseMap::Upper);
    return cchLength;
}

DWORD WINAPI CharLowerBuffW(LPWSTR lpsz, DWORD cchLength) {
    if (!lpsz) return 0;
    winsys::MapCase(lpsz, cchLength, winsys::CaseMap::Lower);
    return cchLength;
}

namespace {

LPWSTR CharCase(LPWSTR lpsz, bool upper) {
    auto bits = reinterpret_cast<UINT_PTR>(lpsz);
    if ((bits >> 16) == 0) {
        auto c = static_cast<char16_t>(bits & 0xFFFF);
        c = upper ? winsys::SimpleUpper(c) : winsys::SimpleLower(c);
        return reinterpret_cast<LPWSTR>(static_cast<UINT_PTR>(c));
    }
    size_t n = winsys::Length(lpsz, -1);
    winsys::MapCase(lpsz, n, upper ? winsys::CaseMap::Upper : winsys::CaseMap::Lower);
    return lpsz;
}

}  // namespace

LPWSTR WINAPI CharUpperW(LPWSTR lpsz) {
    return CharCase(lpsz, true);
}

LPWSTR WINAPI CharLowerW(LPWSTR lpsz) {
    return CharCase(lpsz, false);
}

BOOL WINAPI IsCharAlphaNumericW(WCHAR ch) {
    return winsys::IsLetterChar(ch) || winsys::IsDigitChar(ch) ? TRUE : FALSE;
}

BOOL WINAPI IsCharAlphaW(WCHAR ch) {
    return winsys::IsLetterChar(ch) ? TRUE : FALSE;
}

int WINAPI LCMapStringW(LCID, DWORD dwMapFlags, LPCWSTR lpSrcStr, int cchSrc, LPWSTR lpDestStr,
                        int cchDest) {
    WINSYS_FAIL_POINT("LCMapStringW", 0);
    return winsys::MapString(dwMapFlags, lpSrcStr, cchSrc, lpDestStr, cchDest);
}

int WINAPI LCMapStringEx(LPCWSTR, DWORD dwMapFlags, LPCWSTR lpSrcStr, int cchSrc, LPWSTR lpDestStr,
                         int cchDest, LPVOID lpVersionInformation, LPVOID lpReserved,
                         LPARAM sortHandle) {
    if (lpVersionInformation || lpReserved || sortHandle) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return winsys::MapString(dwMapFlags, lpSrcStr, cchSrc, lpDestStr, cchDest);
}

namespace {

// LCMapStringA under a double-byte ANSI code page: the whole text to UTF-16,
// mapped, and back (a character may then take another count of bytes).
int MapStringDoubleByte(LCID Locale, DWORD dwMapFlags, LPCSTR lpSrcStr, size_t n, LPSTR lpDestStr,
                        int cchDest) {
    const int in = static_cast<int>(n);
    const int units = MultiByteToWideChar(CP_ACP, 0, lpSrcStr, in, nullptr, 0);
    if (units <= 0) return 0;
    std::u16string wide(static_cast<size_t>(units), u'\0');
    MultiByteToWideChar(CP_ACP, 0, lpSrcStr, in, wide.data(), units);
    std::u16string mapped(wide.size(), u'\0');
    if (LCMapStringW(Locale, dwMapFlags, wide.data(), units, mapped.data(), units) == 0) return 0;
    const int bytes =
        WideCharToMultiByte(CP_ACP, 0, mapped.data(), units, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return 0;
    if (cchDest == 0) return bytes;
    if (bytes > cchDest) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    return WideCharToMultiByte(CP_ACP, 0, mapped.data(), units, lpDestStr, cchDest, nullptr,
                               nullptr);
}

}  // namespace

// The ANSI form maps each byte through a single-byte ANSI code page (so the
// length stays; a byte whose mapped character has no byte stays as it was),
// and the whole text through a double-byte one.
int WINAPI LCMapStringA(LCID Locale, DWORD dwMapFlags, LPCSTR lpSrcStr, int cchSrc, LPSTR lpDestStr,
                        int cchDest) {
    if (!lpSrcStr || cchSrc == 0 || cchSrc < -1 || cchDest < 0 || (cchDest > 0 && !lpDestStr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (dwMapFlags & LCMAP_BYTEREV) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    size_t n = cchSrc == -1 ? std::strlen(lpSrcStr) + 1 : static_cast<size_t>(cchSrc);
    if (winsys::IsDoubleBytePage(GetACP()))
        return MapStringDoubleByte(Locale, dwMapFlags, lpSrcStr, n, lpDestStr, cchDest);
    std::u16string wide(n, u'\0');
    for (size_t i = 0; i < n; ++i) {
        if (!MultiByteToWideChar(CP_ACP, 0, lpSrcStr + i, 1, &wide[i], 1)) return 0;
    }
    std::u16string mapped(n, u'\0');
    int r = LCMapStringW(Locale, dwMapFlags, wide.data(), static_cast<int>(n), mapped.data(),
                         static_cast<int>(n));
    if (r == 0) return 0;
    if (cchDest == 0) return static_cast<int>(n);
    if (n > static_cast<size_t>(cchDest)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::string out(lpSrcStr, n);
    for (size_t i = 0; i < n; ++i) {
        char b;
        BOOL usedDefault = FALSE;
        // (UTF-8 takes no default-character argument; a character that
        // needs more than one byte does not fit and keeps the old byte.)
        LPBOOL askDefault = GetACP() == CP_UTF8 ? nullptr : &usedDefault;
        if (WideCharToMultiByte(CP_ACP, 0, &mapped[i], 1, &b, 1, nullptr, askDefault) == 1 &&
            !usedDefault)
            out[i] = b;
    }
    std::memcpy(lpDestStr, out.data(), n);
    return static_cast<int>(n);
}
