// The shell's light-weight path functions over the text of a path.
#include <string>
#include <string_view>
#include <vector>

#include "internal/fault.h"
#include "internal/modules.h"
#include "winsys/file.h"
#include "winsys/shlwapi.h"

namespace {

bool IsLetter(WCHAR c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

bool HasDrive(std::u16string_view path) {
    return path.size() >= 2 && IsLetter(path[0]) && path[1] == u':';
}

bool IsUnc(std::u16string_view path) {
    return path.size() >= 2 && path[0] == u'\\' && path[1] == u'\\';
}

// The part of a path that ".." never climbs above.
std::u16string_view RootOf(std::u16string_view path) {
    if (HasDrive(path)) return path.substr(0, path.size() >= 3 && path[2] == u'\\' ? 3 : 2);
    if (IsUnc(path)) return path.substr(0, 2);
    if (!path.empty() && path[0] == u'\\') return path.substr(0, 1);
    return path.substr(0, 0);
}

std::u16string Canonical(std::u16string_view path) {
    const std::u16string_view root = RootOf(path);
    std::u16string_view rest = path.substr(root.size());
    std::vector<std::u16string_view> parts;
    bool trailing = false;
    while (!rest.empty()) {
        const size_t cut = rest.find(u'\\');
        const std::u16string_view part = rest.substr(0, cut);
        const bool last = cut == std::u16string_view::npos;
        rest = last ? std::u16string_view() : rest.substr(cut + 1);
        if (part == u".") {
            trailing = false;
        } else if (part == u"..") {
            if (!parts.empty()) parts.pop_back();
            trailing = false;
        } else if (!part.empty()) {
            parts.push_back(part);
            trailing = !last;
        } else {
            trailing = trailing || !parts.empty();
        }
    }
    std::u16string out(root);
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += u'\\';
        out += parts[i];
    }
    if (trailing && !parts.empty()) out += u'\\';
    if (out.empty()) out = u"\\";
    return out;
}

bool CopyOut(const std::u16string& text, LPWSTR buffer, size_t size) {
    if (text.size() >= size) return false;
    std::copy(text.begin(), text.end(), buffer);
    buffer[text.size()] = u'\0';
    return true;
}

}  // namespace

UINT WINAPI PathGetCharTypeW(WCHAR ch) {
    if (ch < 0x20) return GCT_INVALID;
    if (ch >= 0x80) return GCT_LFNCHAR;
    switch (ch) {
        case u'"':
        case u'<':
        case u'>':
        case u'|':
            return GCT_INVALID;
        case u'*':
        case u'?':
            return GCT_WILD;
        case u'\\':
        case u'/':
        case u':':
            return GCT_SEPARATOR;
        case u' ':
        case u';':
        case u',':
        case u'+':
        case u'=':
        case u'[':
        case u']':
            return GCT_LFNCHAR;
        default:
            return GCT_LFNCHAR | GCT_SHORTCHAR;
    }
}

BOOL WINAPI PathCanonicalizeW(LPWSTR pszBuf, LPCWSTR pszPath) {
    if (!pszBuf || !pszPath) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::u16string_view path(pszPath);
    const std::u16string out = path.size() >= MAX_PATH ? std::u16string() : Canonical(path);
    if (out.empty() || !CopyOut(out, pszBuf, MAX_PATH)) {
        pszBuf[0] = u'\0';
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return FALSE;
    }
    return TRUE;
}

BOOL WINAPI PathSearchAndQualifyW(LPCWSTR pszPath, LPWSTR pszBuf, UINT cchBuf) {
    if (!pszPath || !pszBuf || cchBuf == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::u16string_view path(pszPath);
    std::u16string out;
    if (IsUnc(path) || (HasDrive(path) && path.size() >= 3 && path[2] == u'\\')) {
        if (path.size() >= MAX_PATH) return FALSE;
        out = Canonical(path);
    } else {
        std::vector<WCHAR> full(MAX_PATH);
        DWORD n = GetFullPathNameW(pszPath, static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (n >= full.size()) {
            full.resize(n);
            n = GetFullPathNameW(pszPath, static_cast<DWORD>(full.size()), full.data(), nullptr);
        }
        if (n == 0 || n >= full.size()) return FALSE;
        out.assign(full.data(), n);
    }
    if (!CopyOut(out, pszBuf, cchBuf)) {
        pszBuf[0] = u'\0';
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    return TRUE;
}

int WINAPI PathGetDriveNumberW(LPCWSTR pszPath) {
    if (!pszPath) return -1;
    std::u16string_view path(pszPath);
    if (path.substr(0, 4) == u"\\\\?\\") path.remove_prefix(4);
    if (!HasDrive(path)) return -1;
    const WCHAR c = path[0];
    return c >= u'a' ? c - u'a' : c - u'A';
}

BOOL WINAPI PathIsDirectoryW(LPCWSTR pszPath) {
    if (!pszPath) return FALSE;
    const DWORD attributes = GetFileAttributesW(pszPath);
    if (attributes == INVALID_FILE_ATTRIBUTES) return FALSE;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? FILE_ATTRIBUTE_DIRECTORY : FALSE;
}

BOOL WINAPI PathAppendW(LPWSTR pszPath, LPCWSTR pszMore) {
    WINSYS_FAIL_POINT("PathAppendW", FALSE);
    if (!pszPath || !pszMore) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::u16string_view more(pszMore);
    std::u16string combined;
    if (HasDrive(more) || IsUnc(more)) {
        combined = more;
    } else {
        if (!more.empty() && more[0] == u'\\') more.remove_prefix(1);
        combined = pszPath;
        if (!combined.empty() && combined.back() != u'\\' && !more.empty()) combined += u'\\';
        combined += more;
    }
    if (combined.size() >= MAX_PATH) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return FALSE;
    }
    const std::u16string out = Canonical(combined);
    if (out.size() >= MAX_PATH) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return FALSE;
    }
    CopyOut(out, pszPath, MAX_PATH);
    return TRUE;
}

namespace {
const bool g_registered = [] {
    winsys::RegisterExport("shlwapi.dll", "PathGetCharTypeW",
                           reinterpret_cast<void*>(&PathGetCharTypeW));
    winsys::RegisterExport("shlwapi.dll", "PathCanonicalizeW",
                           reinterpret_cast<void*>(&PathCanonicalizeW));
    winsys::RegisterExport("shlwapi.dll", "PathSearchAndQualifyW",
                           reinterpret_cast<void*>(&PathSearchAndQualifyW));
    winsys::RegisterExport("shlwapi.dll", "PathGetDriveNumberW",
                           reinterpret_cast<void*>(&PathGetDriveNumberW));
    winsys::RegisterExport("shlwapi.dll", "PathIsDirectoryW",
                           reinterpret_cast<void*>(&PathIsDirectoryW));
    winsys::RegisterExport("shlwapi.dll", "PathAppendW", reinterpret_cast<void*>(&PathAppendW));
    return true;
}();
}  // namespace
