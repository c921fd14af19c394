// Item identifier lists of file-system items: made from a drive path,
// turned back into one, copied, compared and freed.
#include <cstring>
#include <string>
#include <vector>

#include "internal/modules.h"
#include "internal/paths.h"
#include "winsys/file.h"
#include "winsys/shell.h"

namespace {

// The largest item: a component of 255 characters after its count.
constexpr std::size_t kMaxItemBytes = 2 + 2 * 255;

bool IsSep(char16_t c) {
    return c == u'\\' || c == u'/';
}

// Splits "C:\a\b" into "C:\", "a", "b"; false for anything but a full
// drive path of plain components.
bool SplitDrivePath(const char16_t* path, std::vector<std::u16string>& parts) {
    const char16_t c = path[0];
    const bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
    if (!letter || path[1] != u':' || !IsSep(path[2])) return false;
    parts.push_back({static_cast<char16_t>(c >= u'a' ? c - 32 : c), u':', u'\\'});
    std::u16string part;
    for (const char16_t* p = path + 3;; ++p) {
        if (*p == 0 || IsSep(*p)) {
            if (part == u"." || part == u"..") return false;
            if (!part.empty()) {
                if (2 + 2 * part.size() > kMaxItemBytes) return false;
                parts.push_back(part);
            }
            part.clear();
            if (*p == 0) return true;
        } else {
            part.push_back(*p);
        }
    }
}

// The items of a list; false for a malformed one (an item shorter than its
// count, or a count of 1).
bool ReadItems(PCIDLIST_ABSOLUTE pidl, std::vector<std::u16string>& parts) {
    const BYTE* p = reinterpret_cast<const BYTE*>(pidl);
    for (;;) {
        USHORT cb;
        std::memcpy(&cb, p, sizeof cb);
        if (cb == 0) return true;
        if (cb < 2 || (cb % 2) != 0) return false;
        std::u16string part((cb - 2) / 2, u'\0');
        std::memcpy(part.data(), p + 2, cb - 2);
        parts.push_back(std::move(part));
        p += cb;
    }
}

std::size_t ListBytes(PCUIDLIST_RELATIVE pidl) {
    const BYTE* start = reinterpret_cast<const BYTE*>(pidl);
    const BYTE* p = start;
    for (;;) {
        USHORT cb;
        std::memcpy(&cb, p, sizeof cb);
        if (cb == 0) return static_cast<std::size_t>(p - start) + 2;
        p += cb;
    }
}

}  // namespace

HRESULT WINAPI SHParseDisplayName(PCWSTR pszName, IBindCtx*, PIDLIST_ABSOLUTE* ppidl, SFGAOF,
                                  SFGAOF* psfgaoOut) {
    if (psfgaoOut) *psfgaoOut = 0;
    if (!ppidl) return E_INVALIDARG;
    *ppidl = nullptr;
    std::vector<std::u16string> parts;
    if (!pszName || !SplitDrivePath(pszName, parts)) return E_INVALIDARG;
    std::u16string path = parts[0];
    for (std::size_t i = 1; i < parts.size(); ++i) path += (i > 1 ? u"\\" : u"") + parts[i];
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
        DWORD error = GetLastError();
        return HRESULT_FROM_WIN32(error ? error : ERROR_FILE_NOT_FOUND);
    }
    std::size_t bytes = 2;
    for (const auto& part : parts) bytes += 2 + 2 * part.size();
    auto* out = static_cast<BYTE*>(CoTaskMemAlloc(bytes));
    if (!out) return E_OUTOFMEMORY;
    BYTE* p = out;
    for (const auto& part : parts) {
        const USHORT cb = static_cast<USHORT>(2 + 2 * part.size());
        std::memcpy(p, &cb, sizeof cb);
        std::memcpy(p + 2, part.data(), 2 * part.size());
        p += cb;
    }
    const USHORT end = 0;
    std::memcpy(p, &end, sizeof end);
    *ppidl = reinterpret_cast<PIDLIST_ABSOLUTE>(out);
    return S_OK;
}

PIDLIST_ABSOLUTE WINAPI ILCreateFromPathW(PCWSTR pszPath) {
    PIDLIST_ABSOLUTE pidl = nullptr;
    HRESULT hr = SHParseDisplayName(pszPath, nullptr, &pidl, 0, nullptr);
    if (FAILED(hr)) {
        SetLastError((hr & 0xFFFF0000u) == 0x80070000u ? static_cast<DWORD>(hr & 0xFFFF)
                                                       : ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return pidl;
}

BOOL WINAPI SHGetPathFromIDListW(PCIDLIST_ABSOLUTE pidl, LPWSTR pszPath) {
    if (!pszPath) return FALSE;
    pszPath[0] = 0;
    std::vector<std::u16string> parts;
    if (!pidl || !ReadItems(pidl, parts)) return FALSE;
    if (parts.empty()) {
        return SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_DESKTOPDIRECTORY, nullptr,
                                          SHGFP_TYPE_CURRENT, pszPath))
                   ? TRUE
                   : FALSE;
    }
    // The first item must be a drive root, the others plain names.
    std::vector<std::u16string> check;
    if (!SplitDrivePath(parts[0].c_str(), check) || check.size() != 1 || parts[0].size() != 3)
        return FALSE;
    std::u16string path = parts[0];
    for (std::size_t i = 1; i < parts.size(); ++i) {
        const auto& part = parts[i];
        if (part.empty() || part == u"." || part == u".." ||
            part.find_first_of(u"\\/:") != std::u16string::npos ||
            part.find(u'\0') != std::u16string::npos)
            return FALSE;
        path += (i > 1 ? u"\\" : u"") + part;
    }
    if (path.size() >= MAX_PATH) return FALSE;
    std::memcpy(pszPath, path.c_str(), (path.size() + 1) * sizeof(WCHAR));
    return TRUE;
}

void WINAPI ILFree(PIDLIST_ABSOLUTE pidl) {
    CoTaskMemFree(pidl);
}

PIDLIST_ABSOLUTE WINAPI ILClone(PCUIDLIST_RELATIVE pidl) {
    if (!pidl) return nullptr;
    const std::size_t bytes = ListBytes(pidl);
    void* out = CoTaskMemAlloc(bytes);
    if (!out) return nullptr;
    std::memcpy(out, pidl, bytes);
    return static_cast<PIDLIST_ABSOLUTE>(out);
}

BOOL WINAPI ILIsEqual(PCIDLIST_ABSOLUTE pidl1, PCIDLIST_ABSOLUTE pidl2) {
    if (!pidl1 || !pidl2) return FALSE;
    std::vector<std::u16string> a, b;
    if (!ReadItems(pidl1, a) || !ReadItems(pidl2, b) || a.size() != b.size()) return FALSE;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!winsys::PathNamesEqual(a[i], b[i])) return FALSE;
    return TRUE;
}

namespace {
const bool g_registered = [] {
    winsys::RegisterExport("shell32.dll", "SHParseDisplayName",
                           reinterpret_cast<void*>(&SHParseDisplayName));
    winsys::RegisterExport("shell32.dll", "ILCreateFromPathW",
                           reinterpret_cast<void*>(&ILCreateFromPathW));
    winsys::RegisterExport("shell32.dll", "SHGetPathFromIDListW",
                           reinterpret_cast<void*>(&SHGetPathFromIDListW));
    winsys::RegisterExport("shell32.dll", "ILFree", reinterpret_cast<void*>(&ILFree));
    winsys::RegisterExport("shell32.dll", "ILClone", reinterpret_cast<void*>(&ILClone));
    winsys::RegisterExport("shell32.dll", "#21", reinterpret_cast<void*>(&ILIsEqual));
    return true;
}();
}  // namespace
