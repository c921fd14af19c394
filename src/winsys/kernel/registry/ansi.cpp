// The A forms of the registry functions: names and string data converted
// through the machine's ANSI code page (CP_ACP), then the W forms.
#include <cstring>
#include <string>
#include <vector>

#include "internal/fault.h"
#include "internal/hooks.h"
#include "internal/machine.h"
#include "winsys/registry.h"
#include "winsys/text.h"

namespace {

std::u16string ToWide(const char* s, size_t n) {
    if (n == 0) return std::u16string();
    int count = MultiByteToWideChar(CP_ACP, 0, s, static_cast<int>(n), nullptr, 0);
    if (count <= 0) return std::u16string();
    std::u16string out(static_cast<size_t>(count), u'\0');
    MultiByteToWideChar(CP_ACP, 0, s, static_cast<int>(n), out.data(), count);
    return out;
}

std::string ToAnsi(const char16_t* s, size_t n) {
    if (n == 0) return std::string();
    int count =
        WideCharToMultiByte(CP_ACP, 0, s, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    if (count <= 0) return std::string();
    std::string out(static_cast<size_t>(count), '\0');
    WideCharToMultiByte(CP_ACP, 0, s, static_cast<int>(n), out.data(), count, nullptr, nullptr);
    return out;
}

struct Wide {
    explicit Wide(const char* s) : null(!s) {
        if (s) text = ToWide(s, std::strlen(s));
    }
    LPCWSTR get() const { return null ? nullptr : text.c_str(); }
    bool null;
    std::u16string text;
};

bool IsString(DWORD type) {
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// The ANSI bytes of stored UTF-16 string data (an odd last byte dropped).
std::string AnsiData(const std::vector<BYTE>& data) {
    std::u16string units(data.size() / 2, u'\0');
    if (!units.empty()) std::memcpy(units.data(), data.data(), units.size() * 2);
    return ToAnsi(units.data(), units.size());
}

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
    LSTATUS rc = RegQueryValueExW(hKey, name, nullptr, &type, nullptr, &size);
    if (rc != ERROR_SUCCESS) return rc;
    std::vector<BYTE> data(size);
    rc = RegQueryValueExW(hKey, name, nullptr, &type, data.data(), &size);
    if (rc != ERROR_SUCCESS) return rc;
    data.resize(size);
    if (lpType) *lpType = type;
    if (IsString(type)) {
        std::string ansi = AnsiData(data);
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
    Wide keyClass(lpClass);
    return RegCreateKeyExW(hKey, Wide(lpSubKey).get(), Reserved, const_cast<LPWSTR>(keyClass.get()),
                           dwOptions, samDesired, lpSecurityAttributes, phkResult, lpdwDisposition);
}

LSTATUS WINAPI RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                                LPBYTE lpData, LPDWORD lpcbData) {
    WINSYS_FAIL_POINT("RegQueryValueExA", static_cast<LSTATUS>(GetLastError()));
    if (lpReserved || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
    return QueryA(hKey, Wide(lpValueName).get(), lpType, lpData, lpcbData);
}

LSTATUS WINAPI RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType,
                              const BYTE* lpData, DWORD cbData) {
    WINSYS_FAIL_POINT("RegSetValueExA", static_cast<LSTATUS>(GetLastError()));
    if (!lpData && cbData) return ERROR_NOACCESS;
    if (!IsString(dwType) || !lpData)
        return RegSetValueExW(hKey, Wide(lpValueName).get(), Reserved, dwType, lpData, cbData);
    std::u16string wide = ToWide(reinterpret_cast<const char*>(lpData), cbData);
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
    if (!lpName || !lpcchName || lpReserved || (lpClass && !lpcchClass))
        return ERROR_INVALID_PARAMETER;
    WCHAR name[256];
    DWORD cch = 256;
    // The class buffer grows until the class fits (the name always does).
    std::vector<WCHAR> keyClass(lpClass ? 256 : 0);
    DWORD classCch = 0;
    LSTATUS rc;
    for (;;) {
        cch = 256;
        classCch = static_cast<DWORD>(keyClass.size());
        rc = RegEnumKeyExW(hKey, dwIndex, name, &cch, nullptr, lpClass ? keyClass.data() : nullptr,
                           lpClass ? &classCch : nullptr, lpftLastWriteTime);
        if (rc != ERROR_MORE_DATA || !lpClass || keyClass.size() >= 65536) break;
        keyClass.resize(keyClass.size() * 2);
    }
    if (rc != ERROR_SUCCESS) return rc;
    std::string ansi = ToAnsi(name, cch);
    if (ansi.size() + 1 > *lpcchName) return ERROR_MORE_DATA;
    std::string ansiClass = lpClass ? ToAnsi(keyClass.data(), classCch) : std::string();
    if (lpClass && ansiClass.size() + 1 > *lpcchClass) return ERROR_MORE_DATA;
    std::memcpy(lpName, ansi.c_str(), ansi.size() + 1);
    *lpcchName = static_cast<DWORD>(ansi.size());
    if (lpClass) {
        std::memcpy(lpClass, ansiClass.c_str(), ansiClass.size() + 1);
        *lpcchClass = static_cast<DWORD>(ansiClass.size());
    }
    return ERROR_SUCCESS;
}

LSTATUS WINAPI RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName,
                             LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
    WINSYS_FAIL_POINT("RegEnumValueA", static_cast<LSTATUS>(GetLastError()));
    if (!lpValueName || !lpcchValueName || lpReserved || (lpData && !lpcbData))
        return ERROR_INVALID_PARAMETER;
    std::vector<WCHAR> name(16384);
    DWORD cch = static_cast<DWORD>(name.size());
    LSTATUS rc =
        RegEnumValueW(hKey, dwIndex, name.data(), &cch, nullptr, nullptr, nullptr, nullptr);
    if (rc != ERROR_SUCCESS) return rc;
    std::string ansi = ToAnsi(name.data(), cch);
    if (ansi.size() + 1 > *lpcchValueName) return ERROR_MORE_DATA;
    std::memcpy(lpValueName, ansi.c_str(), ansi.size() + 1);
    *lpcchValueName = static_cast<DWORD>(ansi.size());
    return QueryA(hKey, name.data(), lpType, lpData, lpcbData);
}

LSTATUS WINAPI RegQueryInfoKeyA(HKEY hKey, LPSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved,
                                LPDWORD lpcSubKeys, LPDWORD lpcbMaxSubKeyLen,
                                LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                                LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen,
                                LPDWORD lpcbSecurityDescriptor, PFILETIME lpftLastWriteTime) {
    WINSYS_FAIL_POINT("RegQueryInfoKeyA", static_cast<LSTATUS>(GetLastError()));
    if (lpClass && !lpcchClass) return ERROR_INVALID_PARAMETER;
    DWORD classCch = 0;
    LSTATUS rc = RegQueryInfoKeyW(hKey, nullptr, &classCch, lpReserved, lpcSubKeys,
                                  lpcbMaxSubKeyLen, lpcbMaxClassLen, lpcValues, lpcbMaxValueNameLen,
                                  lpcbMaxValueLen, lpcbSecurityDescriptor, lpftLastWriteTime);
    if (rc != ERROR_SUCCESS || !lpcchClass) return rc;
    std::vector<WCHAR> keyClass(classCch + 1);
    classCch = static_cast<DWORD>(keyClass.size());
    rc = RegQueryInfoKeyW(hKey, keyClass.data(), &classCch, nullptr, nullptr, nullptr, nullptr,
                          nullptr, nullptr, nullptr, nullptr, nullptr);
    if (rc != ERROR_SUCCESS) return rc;
    std::string ansi = ToAnsi(keyClass.data(), classCch);
    const bool fits = ansi.size() + 1 <= *lpcchClass;
    if (lpClass && fits) std::memcpy(lpClass, ansi.c_str(), ansi.size() + 1);
    *lpcchClass = static_cast<DWORD>(ansi.size());
    return lpClass && !fits ? ERROR_MORE_DATA : ERROR_SUCCESS;
}
