// MsiGetFileVersionW over the version resource of the file.
#include <string>
#include <vector>

#include "internal/fault.h"
#include "internal/modules.h"
#include "winsys/msi.h"
#include "winsys/verinfo.h"

namespace {

const bool g_exported = winsys::RegisterExport("msi.dll", "MsiGetFileVersionW",
                                               reinterpret_cast<void*>(&MsiGetFileVersionW));

// The text into an optional caller buffer of *size characters; the size
// needed (without the terminator) goes back in *size.
UINT Hand(const std::u16string& text, LPWSTR buffer, LPDWORD size) {
    if (!size) return ERROR_SUCCESS;
    const DWORD room = *size;
    *size = static_cast<DWORD>(text.size());
    if (!buffer) return ERROR_SUCCESS;
    if (room <= text.size()) {
        if (room > 0) buffer[0] = 0;
        return ERROR_MORE_DATA;
    }
    text.copy(buffer, text.size());
    buffer[text.size()] = 0;
    return ERROR_SUCCESS;
}

std::u16string Decimal(unsigned value) {
    const std::string s = std::to_string(value);
    return std::u16string(s.begin(), s.end());
}

}  // namespace

UINT WINAPI MsiGetFileVersionW(LPCWSTR szFilePath, LPWSTR lpVersionBuf, LPDWORD pcchVersionBuf,
                               LPWSTR lpLangBuf, LPDWORD pcchLangBuf) {
    WINSYS_FAIL_POINT("MsiGetFileVersionW", GetLastError());
    (void)g_exported;
    if (!szFilePath || (lpVersionBuf && !pcchVersionBuf) || (lpLangBuf && !pcchLangBuf))
        return ERROR_INVALID_PARAMETER;
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(szFilePath, &handle);
    if (size == 0) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return ERROR_FILE_NOT_FOUND;
        if (error == ERROR_ACCESS_DENIED) return ERROR_ACCESS_DENIED;
        return ERROR_FILE_INVALID;
    }
    std::vector<BYTE> block(size);
    if (!GetFileVersionInfoW(szFilePath, 0, size, block.data())) return ERROR_FILE_INVALID;
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixedSize = 0;
    if (!VerQueryValueW(block.data(), u"\\", reinterpret_cast<LPVOID*>(&fixed), &fixedSize) ||
        fixedSize < sizeof(VS_FIXEDFILEINFO))
        return ERROR_FILE_INVALID;
    const std::u16string version = Decimal(fixed->dwFileVersionMS >> 16) + u"." +
                                   Decimal(fixed->dwFileVersionMS & 0xFFFF) + u"." +
                                   Decimal(fixed->dwFileVersionLS >> 16) + u"." +
                                   Decimal(fixed->dwFileVersionLS & 0xFFFF);
    std::u16string languages;
    WORD* translations = nullptr;
    UINT translationsSize = 0;
    if (VerQueryValueW(block.data(), u"\\VarFileInfo\\Translation",
                       reinterpret_cast<LPVOID*>(&translations), &translationsSize)) {
        for (UINT i = 0; i + 1 < translationsSize / sizeof(WORD); i += 2) {
            if (!languages.empty()) languages += u",";
            languages += Decimal(translations[i]);
        }
    }
    const UINT versionResult = Hand(version, lpVersionBuf, pcchVersionBuf);
    const UINT languageResult = Hand(languages, lpLangBuf, pcchLangBuf);
    return versionResult != ERROR_SUCCESS ? versionResult : languageResult;
}
