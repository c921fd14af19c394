// Special folders and the task allocator.
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "internal/ansi.h"
#include "internal/fault.h"
#include "internal/hooks.h"
#include "internal/machine.h"
#include "internal/modules.h"
#include "internal/paths.h"
#include "winsys/file.h"
#include "winsys/security.h"
#include "winsys/shell.h"
#include "winsys/testing_shell.h"

namespace {

std::u16string UserProfile() {
    WCHAR name[257];
    DWORD size = 257;
    std::u16string user = u"Administrator";
    const DWORD saved = GetLastError();
    if (GetUserNameW(name, &size) && name[0]) user = name;
    SetLastError(saved);
    return u"C:\\Users\\" + user;
}

// The folder of a CSIDL without its flags; empty for an id not offered.
std::u16string FolderOf(int csidl) {
    const auto& p = winsys::Profile();
    const bool os64 = p.Os64Bit();
    const bool wow64 = p.Wow64();
    switch (csidl) {
        case CSIDL_DESKTOP:
        case CSIDL_DESKTOPDIRECTORY:
            return UserProfile() + u"\\Desktop";
        case CSIDL_PERSONAL:
            return UserProfile() + u"\\Documents";
        case CSIDL_APPDATA:
            return UserProfile() + u"\\AppData\\Roaming";
        case CSIDL_LOCAL_APPDATA:
            return UserProfile() + u"\\AppData\\Local";
        case CSIDL_PROFILE:
            return UserProfile();
        case CSIDL_COMMON_APPDATA:
            return u"C:\\ProgramData";
        case CSIDL_COMMON_PROGRAMS:
            return u"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs";
        case CSIDL_COMMON_DESKTOPDIRECTORY:
            return u"C:\\Users\\Public\\Desktop";
        case CSIDL_COMMON_DOCUMENTS:
            return u"C:\\Users\\Public\\Documents";
        case CSIDL_WINDOWS:
            return u"C:\\Windows";
        case CSIDL_SYSTEM:
            return u"C:\\Windows\\System32";
        case CSIDL_SYSTEMX86:
            return os64 ? u"C:\\Windows\\SysWOW64" : u"C:\\Windows\\System32";
        case CSIDL_PROGRAM_FILES:
            return wow64 ? u"C:\\Program Files (x86)" : u"C:\\Program Files";
        case CSIDL_PROGRAM_FILESX86:
            return os64 ? u"C:\\Program Files (x86)" : u"C:\\Program Files";
        case CSIDL_PROGRAM_FILES_COMMON:
            return (wow64 ? u"C:\\Program Files (x86)" : u"C:\\Program Files") +
                   std::u16string(u"\\Common Files");
        case CSIDL_PROGRAM_FILES_COMMONX86:
            return (os64 ? u"C:\\Program Files (x86)" : u"C:\\Program Files") +
                   std::u16string(u"\\Common Files");
        default:
            return {};
    }
}

// Makes the folder and its missing parents.
bool MakeFolders(const std::u16string& path) {
    for (size_t i = 3; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == u'\\') {
            std::u16string part = path.substr(0, i);
            DWORD a = GetFileAttributesW(part.c_str());
            if (a == INVALID_FILE_ATTRIBUTES) {
                if (!CreateDirectoryW(part.c_str(), nullptr) &&
                    GetLastError() != ERROR_ALREADY_EXISTS)
                    return false;
            } else if (!(a & FILE_ATTRIBUTE_DIRECTORY)) {
                SetLastError(ERROR_ALREADY_EXISTS);
                return false;
            }
        }
    }
    return true;
}

// Folders a test has replaced: id -> path, an empty path for an absent one.
std::mutex g_overrideLock;
std::map<int, std::u16string>* g_overrides = new std::map<int, std::u16string>;

HRESULT Resolve(int csidl, std::u16string* out) {
    {
        std::lock_guard<std::mutex> guard(g_overrideLock);
        const auto found = g_overrides->find(csidl & ~CSIDL_FLAG_MASK);
        if (found != g_overrides->end()) {
            if (found->second.empty()) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
            *out = found->second;
            return S_OK;
        }
    }
    std::u16string path = FolderOf(csidl & ~CSIDL_FLAG_MASK);
    if (path.empty()) return E_INVALIDARG;
    const DWORD saved = GetLastError();
    DWORD a = GetFileAttributesW(path.c_str());
    if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_DIRECTORY)) {
        if (csidl & CSIDL_FLAG_CREATE) {
            if (!MakeFolders(path)) return HRESULT_FROM_WIN32(GetLastError());
        } else if (!(csidl & CSIDL_FLAG_DONT_VERIFY)) {
            return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
        }
    }
    SetLastError(saved);
    *out = path;
    return S_OK;
}

}  // namespace

HRESULT WINAPI SHGetFolderPathW(HWND /*hwnd*/, int csidl, HANDLE /*hToken*/, DWORD /*dwFlags*/,
                                LPWSTR pszPath) {
    if (winsys::InjectedFailure("SHGetFolderPathW")) return HRESULT_FROM_WIN32(GetLastError());
    if (!pszPath) return E_INVALIDARG;
    pszPath[0] = u'\0';
    std::u16string path;
    HRESULT hr = Resolve(csidl, &path);
    if (hr != S_OK) return hr;
    if (path.size() >= MAX_PATH) return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
    std::copy(path.begin(), path.end(), pszPath);
    pszPath[path.size()] = u'\0';
    return S_OK;
}

HRESULT WINAPI SHGetFolderPathA(HWND hwnd, int csidl, HANDLE hToken, DWORD dwFlags, LPSTR pszPath) {
    if (!pszPath) return E_INVALIDARG;
    pszPath[0] = '\0';
    WCHAR wide[MAX_PATH];
    HRESULT hr = SHGetFolderPathW(hwnd, csidl, hToken, dwFlags, wide);
    if (hr != S_OK) return hr;
    const std::string narrow = winsys::WideToAnsi(wide);
    if (narrow.size() >= MAX_PATH) return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
    narrow.copy(pszPath, narrow.size());
    pszPath[narrow.size()] = '\0';
    return S_OK;
}

BOOL WINAPI SHGetSpecialFolderPathW(HWND hwnd, LPWSTR pszPath, int csidl, BOOL fCreate) {
    HRESULT hr = SHGetFolderPathW(hwnd, csidl | (fCreate ? CSIDL_FLAG_CREATE : 0), nullptr,
                                  SHGFP_TYPE_CURRENT, pszPath);
    return hr == S_OK;
}

HRESULT WINAPI SHGetKnownFolderPath(REFKNOWNFOLDERID rfid, DWORD dwFlags, HANDLE /*hToken*/,
                                    PWSTR* ppszPath) {
    if (!ppszPath) return E_INVALIDARG;
    *ppszPath = nullptr;
    struct Row {
        const KNOWNFOLDERID* id;
        int csidl;
    };
    static const Row kRows[] = {
        {&FOLDERID_ProgramData, CSIDL_COMMON_APPDATA},
        {&FOLDERID_RoamingAppData, CSIDL_APPDATA},
        {&FOLDERID_LocalAppData, CSIDL_LOCAL_APPDATA},
        {&FOLDERID_Windows, CSIDL_WINDOWS},
        {&FOLDERID_System, CSIDL_SYSTEM},
        {&FOLDERID_ProgramFiles, CSIDL_PROGRAM_FILES},
        {&FOLDERID_ProgramFilesX86, CSIDL_PROGRAM_FILESX86},
    };
    int csidl = -1;
    for (const Row& r : kRows)
        if (std::memcmp(r.id, &rfid, sizeof(GUID)) == 0) csidl = r.csidl;
    if (csidl < 0) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    if (dwFlags & KF_FLAG_CREATE) csidl |= CSIDL_FLAG_CREATE;
    if (dwFlags & KF_FLAG_DONT_VERIFY) csidl |= CSIDL_FLAG_DONT_VERIFY;
    std::u16string path;
    HRESULT hr = Resolve(csidl, &path);
    if (hr != S_OK) return hr;
    auto* out = static_cast<PWSTR>(CoTaskMemAlloc((path.size() + 1) * sizeof(WCHAR)));
    if (!out) return E_OUTOFMEMORY;
    std::copy(path.begin(), path.end(), out);
    out[path.size()] = u'\0';
    *ppszPath = out;
    return S_OK;
}

LPVOID WINAPI CoTaskMemAlloc(SIZE_T cb) {
    return std::malloc(cb ? cb : 1);
}

LPVOID WINAPI CoTaskMemRealloc(LPVOID pv, SIZE_T cb) {
    return std::realloc(pv, cb ? cb : 1);
}

void WINAPI CoTaskMemFree(LPVOID pv) {
    std::free(pv);
}

namespace {
const bool g_registered = [] {
    winsys::RegisterExport("shell32.dll", "SHGetFolderPathW",
                           reinterpret_cast<void*>(&SHGetFolderPathW));
    winsys::RegisterExport("shell32.dll", "SHGetFolderPathA",
                           reinterpret_cast<void*>(&SHGetFolderPathA));
    winsys::RegisterExport("shfolder.dll", "SHGetFolderPathW",
                           reinterpret_cast<void*>(&SHGetFolderPathW));
    winsys::RegisterExport("shell32.dll", "SHGetSpecialFolderPathW",
                           reinterpret_cast<void*>(&SHGetSpecialFolderPathW));
    winsys::RegisterExport("shell32.dll", "SHGetKnownFolderPath",
                           reinterpret_cast<void*>(&SHGetKnownFolderPath));
    winsys::RegisterExport("ole32.dll", "CoTaskMemAlloc", reinterpret_cast<void*>(&CoTaskMemAlloc));
    winsys::RegisterExport("ole32.dll", "CoTaskMemFree", reinterpret_cast<void*>(&CoTaskMemFree));
    return true;
}();
}  // namespace

namespace winsys::testing {

void SetSpecialFolder(int csidl, const std::u16string& path) {
    std::lock_guard<std::mutex> guard(g_overrideLock);
    (*g_overrides)[csidl & ~CSIDL_FLAG_MASK] = path;
}

void ClearSpecialFolders() {
    std::lock_guard<std::mutex> guard(g_overrideLock);
    g_overrides->clear();
}

}  // namespace winsys::testing

namespace {
const bool g_resetRegistered = [] {
    winsys::AddResetHook(&winsys::testing::ClearSpecialFolders);
    return true;
}();
}  // namespace
