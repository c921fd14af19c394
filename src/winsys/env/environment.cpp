// The process environment block. Windows compares variable names without
// case, POSIX with case, so the block is kept here: it is filled from the
// POSIX environment (UTF-8) on first use, and every change is made with
// setenv/unsetenv too, under the spelling of the latest change, so that the
// C library's getenv and child processes see the same values.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "internal/fault.h"
#include "text/text_internal.h"
#include "winsys/env.h"
#include "winsys/text.h"

extern char** environ;

namespace winsys {
namespace {

struct Variable {
    std::u16string name;  // the spelling of the latest change
    std::u16string value;
};

struct Block {
    std::mutex lock;
    bool loaded = false;
    std::map<std::u16string, Variable> vars;  // by upper-cased name
};

Block& TheBlock() {
    static auto* b = new Block;
    return *b;
}

// Under the lock: loads the POSIX environment once (the first spelling of a
// name wins, as in a Windows block).
void Load(Block& b) {
    if (b.loaded) return;
    b.loaded = true;
    for (char** e = environ; e && *e; ++e) {
        const char* eq = std::strchr(*e, '=');
        if (!eq || eq == *e) continue;
        std::u16string name = Utf8ToUtf16(std::string_view(*e, static_cast<size_t>(eq - *e)));
        std::u16string value = Utf8ToUtf16(eq + 1);
        b.vars.emplace(UpperCopy(name), Variable{name, value});
    }
}

bool ValidName(std::u16string_view name) {
    // "=C:" style names are allowed; '=' further on is not.
    return !name.empty() && name.find(u'=', 1) == std::u16string_view::npos;
}

void SyncPosix(const std::u16string& oldName, const Variable* now) {
    if (!oldName.empty() && (!now || oldName != now->name)) {
        if (oldName[0] != u'=') unsetenv(Utf16ToUtf8(oldName).c_str());
    }
    if (now && now->name[0] != u'=') {
        setenv(Utf16ToUtf8(now->name).c_str(), Utf16ToUtf8(now->value).c_str(), 1);
    }
}

bool Lookup(std::u16string_view name, std::u16string& value) {
    Block& b = TheBlock();
    std::lock_guard<std::mutex> g(b.lock);
    Load(b);
    auto it = b.vars.find(UpperCopy(name));
    if (it == b.vars.end()) return false;
    value = it->second.value;
    return true;
}

// Sets (or with a null value removes) a variable.
void Change(std::u16string_view name, const std::u16string* value) {
    Block& b = TheBlock();
    std::lock_guard<std::mutex> g(b.lock);
    Load(b);
    std::u16string key = UpperCopy(name);
    auto it = b.vars.find(key);
    std::u16string oldName = it != b.vars.end() ? it->second.name : std::u16string();
    if (!value) {
        if (it != b.vars.end()) b.vars.erase(it);
        SyncPosix(oldName, nullptr);
        return;
    }
    Variable& v = b.vars[key];
    v.name = std::u16string(name);
    v.value = *value;
    SyncPosix(oldName, &v);
}

std::u16string BlockText() {
    Block& b = TheBlock();
    std::lock_guard<std::mutex> g(b.lock);
    Load(b);
    std::u16string text;
    for (const auto& [key, v] : b.vars) {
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
