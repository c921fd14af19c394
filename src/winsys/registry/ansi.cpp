// The A forms of the registry functions: names and string data converted
// through the machine's ANSI code page (1252 unless the profile names
// 65001 for UTF-8; other code pages are read as Latin-1), then the W forms.
#include <cstring>
#include <string>
#include <vector>

#include "internal/fault.h"
#include "internal/hooks.h"
#include "internal/machine.h"
#include "winsys/registry.h"

namespace {

// Code page 1252 at 0x80-0x9F (0 = unassigned, read as the same number).
const char16_t k1252[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                            0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                            0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                            0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

bool Utf8Page() { return winsys::Profile().ansiCodePage == 65001; }

// Takes a byte count instead of stopping at a null, so terminators and the nulls between
// REG_MULTI_SZ strings are converted like other characters. On a single-byte code page the result
// has exactly n units.
std::u16string ToWide(const char* s, size_t n) {
    std::u16string out;
    if (Utf8Page()) {
        std::string text(s, n);
        // Reuse the UTF-8 reading of the path area's convention: decode by hand.
        for (size_t i = 0; i < text.size();) {
            unsigned char c = static_cast<unsigned char>(text[i]);
            // These defaults stand for a byte that starts none of the forms below, or a sequence
            // cut off by the end of the text: it becomes U+FFFD and the scan moves on one byte, so
            // the loop always advances.
            char32_t cp = 0xFFFD;
            size_t len = 1;
            if (c < 0x80) {
                cp = c;
            } else if ((c >> 5) == 6 && i + 1 < text.size()) {
                // Five bits from the lead byte, six from the next: C3 A9 gives (3 << 6) | 0x29 =
                // U+00E9.
                cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu);
                len = 2;
            } else if ((c >> 4) == 14 && i + 2 < text.size()) {
                // Four bits, then six and six: E2 82 AC gives 0x2000 | 0x80 | 0x2C = U+20AC. The
                // largest result is 0xFFFF, so the cast to one char16_t below loses nothing.
                cp = ((c & 0x0Fu) << 12) | ((static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 6) |
                     (static_cast<unsigned char>(text[i + 2]) & 0x3Fu);
                len = 3;
            }
            out += static_cast<char16_t>(cp);
            i += len;
        }
        return out;
    }
    bool is1252 = winsys::Profile().ansiCodePage == 1252;
    for (size_t i = 0; i < n; ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        char16_t w = c;
        // Byte 0x80 becomes U+20AC. Byte 0x81 has a zero entry and stays U+0081, which ToAnsi
        // turns back into 0x81.
        if (is1252 && c >= 0x80 && c < 0xA0 && k1252[c - 0x80]) w = k1252[c - 0x80];
        out += w;
    }
    return out;
}

std::string ToAnsi(const char16_t* s, size_t n) {
    std::string out;
    if (Utf8Page()) return winsys::Utf16ToUtf8Lossy(std::u16string(s, n).c_str());
    bool is1252 = winsys::Profile().ansiCodePage == 1252;
    for (size_t i = 0; i < n; ++i) {
        char16_t w = s[i];
        // Stands for a unit the code page cannot express. On single-byte pages each unit gives one
        // byte, so a surrogate pair becomes two question marks.
        char c = '?';
        // These units have the same number in the code page. On 1252 the range 0x80-0x9F is left
        // out, since the table gives those bytes other meanings; on other single-byte pages
        // everything below 0x100 passes.
        if (w < 0x80 || (w >= 0xA0 && w < 0x100) || (!is1252 && w < 0x100)) {
            c = static_cast<char>(w);
        } else if (is1252) {
            // Reverse lookup: U+201A is found at index 2 and gives byte 0x82. The zero entries
            // cannot match here, because a zero unit was handled above.
            for (int j = 0; j < 32; ++j)
                if (k1252[j] == w) c = static_cast<char>(0x80 + j);
            // Only numbers whose byte is unassigned map to themselves. U+0080 stays a question
            // mark, because byte 0x80 already means U+20AC.
            if (w >= 0x80 && w < 0xA0 && !k1252[w - 0x80]) c = static_cast<char>(w);
        }
        out += c;
    }
    return out;
}

// Holds a converted name for the length of one call. Used as a temporary, it lives until the full
// expression ends, so the pointer from get() is valid during the W call but must not be stored. A
// null name stays null, distinct from an empty one.
struct Wide {
    explicit Wide(const char* s) : null(!s) {
        if (s) text = ToWide(s, std::strlen(s));
    }
    LPCWSTR get() const { return null ? nullptr : text.c_str(); }
    bool null;
    std::u16string text;
};

bool IsString(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// The ANSI bytes of stored UTF-16 string data (an odd last byte dropped).
std::string AnsiData(const std::vector<BYTE>& data) {
    std::u16string units(data.size() / 2, u'\0');
    if (!units.empty()) std::memcpy(units.data(), data.data(), units.size() * 2);
    return ToAnsi(units.data(), units.size());
}

// Follows the registry's size protocol. With no buffer it reports the size and succeeds; with 4
// bytes of room for 6 it sets the count to 6, returns ERROR_MORE_DATA and leaves the buffer
// untouched.
LSTATUS CopyOut(const void* src, DWORD size, LPBYTE lpData, LPDWORD lpcbData) {
    if (!lpcbData) return ERROR_SUCCESS;
    if (lpData && *lpcbData < size) {
        *lpcbData = size;
        return ERROR_MORE_DATA;
    }
    if (lpData && size) std::memcpy(lpData, src, size);
    *lpcbData = size;
    return ERROR_SUCCESS;
}

// Reads a value through the W form, then converts string data.
LSTATUS QueryA(HKEY hKey, LPCWSTR name, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
    DWORD type = 0, size = 0;
    // The first call only asks for the size. A failure there or in the second call is returned
    // before any output of the caller is written.
    LSTATUS rc = RegQueryValueExW(hKey, name, nullptr, &type, nullptr, &size);
    if (rc != ERROR_SUCCESS) return rc;
    std::vector<BYTE> data(size);
    rc = RegQueryValueExW(hKey, name, nullptr, &type, data.data(), &size);
    if (rc != ERROR_SUCCESS) return rc;
    // The second call may report fewer bytes than the first if the value changed in between.
    data.resize(size);
    // Set before the copy, so the caller learns the type even when the result is ERROR_MORE_DATA.
    if (lpType) *lpType = type;
    if (IsString(type)) {
        std::string ansi = AnsiData(data);
        // The size given is that of the converted text, not of the stored data: on page 1252, "ab"
        // with its terminator is stored as 6 bytes and reported as 3.
        return CopyOut(ansi.data(), static_cast<DWORD>(ansi.size()), lpData, lpcbData);
    }
    return CopyOut(data.data(), size, lpData, lpcbData);
}

}  // namespace

LSTATUS WINAPI RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                             PHKEY phkResult) {
    WINSYS_FAIL_POINT("RegOpenKeyExA", static_cast<LSTATUS>(GetLastError()));
    return RegOpenKeyExW(hKey, Wide(lpSubKey).get(), ulOptions, samDesired, phkResult);
}

LSTATUS WINAPI RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD Reserved, LPSTR lpClass,
                               DWORD dwOptions, REGSAM samDesired,
                               const LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult,
                               LPDWORD lpdwDisposition) {
    WINSYS_FAIL_POINT("RegCreateKeyExA", static_cast<LSTATUS>(GetLastError()));
    (void)lpClass;
    return RegCreateKeyExW(hKey, Wide(lpSubKey).get(), Reserved, nullptr, dwOptions, samDesired,
                           lpSecurityAttributes, phkResult, lpdwDisposition);
}

LSTATUS WINAPI RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                                LPBYTE lpData, LPDWORD lpcbData) {
    WINSYS_FAIL_POINT("RegQueryValueExA", static_cast<LSTATUS>(GetLastError()));
    // Data without a count is refused here, because CopyOut treats a missing count as nothing to
    // copy and reports success.
    if (lpReserved || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
    return QueryA(hKey, Wide(lpValueName).get(), lpType, lpData, lpcbData);
}

LSTATUS WINAPI RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType,
                              const BYTE* lpData, DWORD cbData) {
    WINSYS_FAIL_POINT("RegSetValueExA", static_cast<LSTATUS>(GetLastError()));
    if (!lpData && cbData) return ERROR_NOACCESS;
    // Other types are stored byte for byte. Null data with a zero count also goes straight
    // through, as there is nothing to convert.
    if (!IsString(dwType) || !lpData)
        return RegSetValueExW(hKey, Wide(lpValueName).get(), Reserved, dwType, lpData, cbData);
    std::u16string wide = ToWide(reinterpret_cast<const char*>(lpData), cbData);
    // The byte count is recomputed from the converted text: 3 ANSI bytes on page 1252 become 3
    // units, passed as 6 bytes.
    return RegSetValueExW(hKey, Wide(lpValueName).get(), Reserved, dwType,
                          reinterpret_cast<const BYTE*>(wide.data()),
                          static_cast<DWORD>(wide.size() * 2));
}

LSTATUS WINAPI RegDeleteValueA(HKEY hKey, LPCSTR lpValueName) {
    WINSYS_FAIL_POINT("RegDeleteValueA", static_cast<LSTATUS>(GetLastError()));
    return RegDeleteValueW(hKey, Wide(lpValueName).get());
}

LSTATUS WINAPI RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey) {
    WINSYS_FAIL_POINT("RegDeleteKeyA", static_cast<LSTATUS>(GetLastError()));
    return RegDeleteKeyW(hKey, Wide(lpSubKey).get());
}

LSTATUS WINAPI RegDeleteKeyExA(HKEY hKey, LPCSTR lpSubKey, REGSAM samDesired, DWORD Reserved) {
    WINSYS_FAIL_POINT("RegDeleteKeyExA", static_cast<LSTATUS>(GetLastError()));
    return RegDeleteKeyExW(hKey, Wide(lpSubKey).get(), samDesired, Reserved);
}

LSTATUS WINAPI RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName,
                             LPDWORD lpReserved, LPSTR lpClass, LPDWORD lpcchClass,
                             PFILETIME lpftLastWriteTime) {
    WINSYS_FAIL_POINT("RegEnumKeyExA", static_cast<LSTATUS>(GetLastError()));
    // The reserved pointer must be checked here, since the W call below is given null in its
    // place.
    if (!lpName || !lpcchName || lpReserved) return ERROR_INVALID_PARAMETER;
    // Room for the longest key name, 255 characters, and its terminator.
    WCHAR name[256];
    DWORD cch = 256;
    LSTATUS rc = RegEnumKeyExW(hKey, dwIndex, name, &cch, nullptr, nullptr, nullptr,
                               lpftLastWriteTime);
    if (rc != ERROR_SUCCESS) return rc;
    std::string ansi = ToAnsi(name, cch);
    // The caller's count must include the terminator, while the count returned does not: "Run"
    // needs 4 and reports 3. When it is too small, the count is left as it was.
    if (ansi.size() + 1 > *lpcchName) return ERROR_MORE_DATA;
    std::memcpy(lpName, ansi.c_str(), ansi.size() + 1);
    *lpcchName = static_cast<DWORD>(ansi.size());
    // The class is reported as an empty string; the W form is not asked for it.
    if (lpcchClass) {
        if (lpClass) {
            if (*lpcchClass < 1) return ERROR_MORE_DATA;
            lpClass[0] = 0;
        }
        *lpcchClass = 0;
    }
    return ERROR_SUCCESS;
}

LSTATUS WINAPI RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName,
                             LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                             LPDWORD lpcbData) {
    WINSYS_FAIL_POINT("RegEnumValueA", static_cast<LSTATUS>(GetLastError()));
    if (!lpValueName || !lpcchValueName || lpReserved || (lpData && !lpcbData))
        return ERROR_INVALID_PARAMETER;
    // A value name can have 16383 characters plus the terminator, so the buffer is kept on the
    // heap.
    std::vector<WCHAR> name(16384);
    DWORD cch = static_cast<DWORD>(name.size());
    LSTATUS rc = RegEnumValueW(hKey, dwIndex, name.data(), &cch, nullptr, nullptr, nullptr,
                               nullptr);
    if (rc != ERROR_SUCCESS) return rc;
    std::string ansi = ToAnsi(name.data(), cch);
    if (ansi.size() + 1 > *lpcchValueName) return ERROR_MORE_DATA;
    std::memcpy(lpValueName, ansi.c_str(), ansi.size() + 1);
    *lpcchValueName = static_cast<DWORD>(ansi.size());
    // The data is looked up by the original wide name, so question marks in the converted name do
    // no harm. The name and its count are already written if this returns ERROR_MORE_DATA for the
    // data.
    return QueryA(hKey, name.data(), lpType, lpData, lpcbData);
}

LSTATUS WINAPI RegQueryInfoKeyA(HKEY hKey, LPSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved,
                                LPDWORD lpcSubKeys, LPDWORD lpcbMaxSubKeyLen,
                                LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                                LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen,
                                LPDWORD lpcbSecurityDescriptor, PFILETIME lpftLastWriteTime) {
    WINSYS_FAIL_POINT("RegQueryInfoKeyA", static_cast<LSTATUS>(GetLastError()));
    // A class buffer without room for the terminator fails before the key is queried.
    if (lpcchClass) {
        if (lpClass) {
            if (*lpcchClass < 1) return ERROR_MORE_DATA;
            lpClass[0] = 0;
        }
    }
    LSTATUS rc = RegQueryInfoKeyW(hKey, nullptr, nullptr, lpReserved, lpcSubKeys,
                                  lpcbMaxSubKeyLen, lpcbMaxClassLen, lpcValues,
                                  lpcbMaxValueNameLen, lpcbMaxValueLen, lpcbSecurityDescriptor,
                                  lpftLastWriteTime);
    // The class length is cleared only on success, so a failed query leaves the caller's count
    // alone.
    if (rc == ERROR_SUCCESS && lpcchClass) *lpcchClass = 0;
    return rc;
}
