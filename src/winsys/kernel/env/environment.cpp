// The process environment block. Windows compares variable names without
// case, POSIX with case. The POSIX environment (UTF-8) is the block itself:
// a lookup finds the first entry whose name matches without case, and a
// change removes every spelling of the name and sets the new one with
// setenv/unsetenv. So the C library's getenv, child processes and winsys
// always agree, also about changes other code makes with setenv. Names that
// POSIX cannot hold ("=C:" and the like) live in a small table beside it.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "internal/fault.h"
#include "internal/machine.h"
#include "text/text_internal.h"
#include "winsys/env.h"
#include "winsys/text.h"

extern char** environ;

namespace winsys {
namespace {

std::mutex& EnvLock() {
    static auto* m = new std::mutex;
    return *m;
}

// "=X" variables, by upper-cased name: spelling and value.
std::map<std::u16string, std::pair<std::u16string, std::u16string>>& Hidden() {
    static auto* m = new std::map<std::u16string, std::pair<std::u16string, std::u16string>>;
    return *m;
}

// The machine's variables beneath the process's own, by upper-cased name:
// spelling and value. They stay out of the POSIX environment, whose TMP,
// TEMP and PATH the host's own code reads; a change of the name by the
// process removes the machine's value.
std::map<std::u16string, std::pair<std::u16string, std::u16string>>& Machine() {
    static auto* m = new std::map<std::u16string, std::pair<std::u16string, std::u16string>>;
    return *m;
}

bool ValidName(std::u16string_view name) {
    // "=C:" style names are allowed; '=' further on is not.
    return !name.empty() && name.find(u'=', 1) == std::u16string_view::npos;
}

struct Entry {
    std::u16string name;
    std::u16string value;
    std::string posixName;
};

// Under the lock: every variable, POSIX ones first in their order.
std::vector<Entry> Snapshot() {
    std::vector<Entry> out;
    for (char** e = environ; e && *e; ++e) {
        const char* eq = std::strchr(*e, '=');
        if (!eq || eq == *e) continue;
        Entry entry;
        entry.posixName.assign(*e, static_cast<size_t>(eq - *e));
        entry.name = Utf8ToUtf16(entry.posixName);
        entry.value = Utf8ToUtf16(eq + 1);
        out.push_back(std::move(entry));
    }
    for (const auto& [key, v] : Hidden()) out.push_back(Entry{v.first, v.second, std::string()});
    std::vector<std::u16string> own;
    for (const Entry& e : out) own.push_back(UpperCopy(e.name));
    for (const auto& [key, v] : Machine())
        if (std::find(own.begin(), own.end(), key) == own.end())
            out.push_back(Entry{v.first, v.second, std::string()});
    return out;
}

bool Lookup(std::u16string_view name, std::u16string& value) {
    std::lock_guard<std::mutex> g(EnvLock());
    std::u16string key = UpperCopy(name);
    if (name.size() > 0 && name[0] == u'=') {
        auto it = Hidden().find(key);
        if (it == Hidden().end()) return false;
        value = it->second.second;
        return true;
    }
    for (const Entry& e : Snapshot()) {
        if (e.name.size() == key.size() && UpperCopy(e.name) == key) {
            value = e.value;
            return true;
        }
    }
    return false;
}

// Sets (or with a null value removes) a variable.
void Change(std::u16string_view name, const std::u16string* value) {
    std::lock_guard<std::mutex> g(EnvLock());
    std::u16string key = UpperCopy(name);
    Machine().erase(key);
    if (name[0] == u'=') {
        if (value) {
            Hidden()[key] = {std::u16string(name), *value};
        } else {
            Hidden().erase(key);
        }
        return;
    }
    for (const Entry& e : Snapshot())
        if (!e.posixName.empty() && UpperCopy(e.name) == key) unsetenv(e.posixName.c_str());
    if (value) setenv(Utf16ToUtf8(name).c_str(), Utf16ToUtf8(*value).c_str(), 1);
}

}  // namespace

void SetEnvironmentBeneath(const std::vector<std::pair<std::u16string, std::u16string>>& vars) {
    std::lock_guard<std::mutex> g(EnvLock());
    for (const auto& [name, value] : vars)
        if (ValidName(name) && name[0] != u'=') Machine()[UpperCopy(name)] = {name, value};
}

bool IsMachineEnvironmentEntry(const std::u16string& entry) {
    size_t eq = entry.find(u'=', 1);
    if (eq == std::u16string::npos) return false;
    std::lock_guard<std::mutex> g(EnvLock());
    auto it = Machine().find(UpperCopy(std::u16string_view(entry).substr(0, eq)));
    return it != Machine().end() && it->second.second == entry.substr(eq + 1);
}

namespace {

// "NAME=value\0...\0\0", sorted by name without case (the first spelling
// of a name only).
std::u16string BlockText() {
    std::lock_guard<std::mutex> g(EnvLock());
    std::map<std::u16string, Entry> sorted;
    for (Entry& e : Snapshot()) sorted.emplace(UpperCopy(e.name), std::move(e));
    std::u16string text;
    for (const auto& [key, v] : sorted) {
        text += v.name;
        text += u'=';
        text += v.value;
        text += u'\0';
    }
    if (text.empty()) text += u'\0';
    text += u'\0';
    return text;
}

// Expands %NAME% references. Unknown names, empty names ("%%") and a '%'
// without a partner stay as written.
std::u16string Expand(std::u16string_view src) {
    std::u16string out;
    size_t i = 0;
    while (i < src.size()) {
        if (src[i] != u'%') {
            out += src[i++];
            continue;
        }
        size_t end = src.find(u'%', i + 1);
        if (end == std::u16string_view::npos) {
            out.append(src.substr(i));
            break;
        }
        std::u16string value;
        std::u16string_view name = src.substr(i + 1, end - i - 1);
        if (!name.empty() && Lookup(name, value)) {
            out += value;
        } else {
            out.append(src.substr(i, end - i + 1));
        }
        i = end + 1;
    }
    return out;
}

std::u16string FromAnsi(const char* s) {
    int n = MultiByteToWideChar(CP_ACP, 0, s, -1, nullptr, 0);
    if (n <= 0) return std::u16string();
    std::u16string out(static_cast<size_t>(n), u'\0');
    MultiByteToWideChar(CP_ACP, 0, s, -1, out.data(), n);
    out.pop_back();
    return out;
}

std::string ToAnsi(std::u16string_view s) {
    if (s.empty()) return std::string();
    int n = WideCharToMultiByte(CP_ACP, 0, s.data(), static_cast<int>(s.size()), nullptr, 0,
                                nullptr, nullptr);
    if (n <= 0) return std::string();
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr,
                        nullptr);
    return out;
}

// The size protocol of GetEnvironmentVariable and ExpandEnvironmentStrings.
template <typename Char>
DWORD CopyOut(const std::basic_string<Char>& text, Char* buffer, DWORD size, bool countNul) {
    DWORD needed = static_cast<DWORD>(text.size()) + 1;
    if (!buffer || size < needed) return needed;
    std::memcpy(buffer, text.data(), text.size() * sizeof(Char));
    buffer[text.size()] = 0;
    return countNul ? needed : needed - 1;
}

// _wgetenv results: one stable copy per variable, replaced when it changes.
std::mutex g_crtLock;
std::map<std::u16string, std::u16string>* g_crtValues =
    new std::map<std::u16string, std::u16string>;

}  // namespace
}  // namespace winsys

DWORD WINAPI GetEnvironmentVariableW(LPCWSTR lpName, LPWSTR lpBuffer, DWORD nSize) {
    WINSYS_FAIL_POINT("GetEnvironmentVariableW", 0);
    if (!lpName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::u16string value;
    if (!winsys::Lookup(lpName, value)) {
        SetLastError(ERROR_ENVVAR_NOT_FOUND);
        return 0;
    }
    if (value.empty() && lpBuffer && nSize > 0) SetLastError(ERROR_SUCCESS);
    return winsys::CopyOut(value, lpBuffer, nSize, false);
}

DWORD WINAPI GetEnvironmentVariableA(LPCSTR lpName, LPSTR lpBuffer, DWORD nSize) {
    WINSYS_FAIL_POINT("GetEnvironmentVariableA", 0);
    if (!lpName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::u16string value;
    if (!winsys::Lookup(winsys::FromAnsi(lpName), value)) {
        SetLastError(ERROR_ENVVAR_NOT_FOUND);
        return 0;
    }
    if (value.empty() && lpBuffer && nSize > 0) SetLastError(ERROR_SUCCESS);
    return winsys::CopyOut(winsys::ToAnsi(value), lpBuffer, nSize, false);
}

BOOL WINAPI SetEnvironmentVariableW(LPCWSTR lpName, LPCWSTR lpValue) {
    WINSYS_FAIL_POINT("SetEnvironmentVariableW", FALSE);
    if (!lpName || !winsys::ValidName(lpName)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (lpValue) {
        std::u16string value(lpValue);
        winsys::Change(lpName, &value);
    } else {
        winsys::Change(lpName, nullptr);
    }
    return TRUE;
}

BOOL WINAPI SetEnvironmentVariableA(LPCSTR lpName, LPCSTR lpValue) {
    if (!lpName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::u16string name = winsys::FromAnsi(lpName);
    if (!lpValue) return SetEnvironmentVariableW(name.c_str(), nullptr);
    std::u16string value = winsys::FromAnsi(lpValue);
    return SetEnvironmentVariableW(name.c_str(), value.c_str());
}

LPWCH WINAPI GetEnvironmentStringsW() {
    std::u16string text = winsys::BlockText();
    auto* p = static_cast<WCHAR*>(std::malloc(text.size() * sizeof(WCHAR)));
    if (!p) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    std::memcpy(p, text.data(), text.size() * sizeof(WCHAR));
    return p;
}

LPCH WINAPI GetEnvironmentStringsA() {
    std::string text = winsys::ToAnsi(winsys::BlockText());
    auto* p = static_cast<CHAR*>(std::malloc(text.size()));
    if (!p) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    std::memcpy(p, text.data(), text.size());
    return p;
}

BOOL WINAPI FreeEnvironmentStringsW(LPWCH penv) {
    std::free(penv);
    return TRUE;
}

BOOL WINAPI FreeEnvironmentStringsA(LPCH penv) {
    std::free(penv);
    return TRUE;
}

DWORD WINAPI ExpandEnvironmentStringsW(LPCWSTR lpSrc, LPWSTR lpDst, DWORD nSize) {
    WINSYS_FAIL_POINT("ExpandEnvironmentStringsW", 0);
    if (!lpSrc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return winsys::CopyOut(winsys::Expand(lpSrc), lpDst, nSize, true);
}

DWORD WINAPI ExpandEnvironmentStringsA(LPCSTR lpSrc, LPSTR lpDst, DWORD nSize) {
    WINSYS_FAIL_POINT("ExpandEnvironmentStringsA", 0);
    if (!lpSrc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return winsys::CopyOut(winsys::ToAnsi(winsys::Expand(winsys::FromAnsi(lpSrc))), lpDst, nSize,
                           true);
}

WCHAR* _wgetenv(const WCHAR* varname) {
    if (!varname) return nullptr;
    std::u16string value;
    if (!winsys::Lookup(varname, value)) return nullptr;
    std::lock_guard<std::mutex> g(winsys::g_crtLock);
    std::u16string& slot = (*winsys::g_crtValues)[winsys::UpperCopy(varname)];
    if (slot != value) slot = value;
    return slot.data();
}

errno_t _wputenv_s(const WCHAR* varname, const WCHAR* value_string) {
    if (!varname || !value_string || !winsys::ValidName(varname)) return EINVAL;
    if (!*value_string) {
        winsys::Change(varname, nullptr);
    } else {
        std::u16string value(value_string);
        winsys::Change(varname, &value);
    }
    return 0;
}
