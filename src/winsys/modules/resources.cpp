// Resources of the emulated system modules: a small fixed table of the
// resources programs look up in them, laid out as Windows stores them (a
// string-table block is 16 counted UTF-16 strings; a version resource is a
// VS_VERSIONINFO block), and the FindResource family and LoadStringW over
// it. A resource handle (HRSRC) points at its table entry; the loaded
// resource (HGLOBAL) is the data itself, valid as long as the process.
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "internal/fault.h"
#include "internal/machine.h"
#include "internal/modules.h"
#include "winsys/module.h"

namespace winsys {
namespace {

constexpr WORD kString = 6;
constexpr WORD kVersion = 16;
constexpr WORD kEnglishUs = 0x0409;

struct Resource {
    std::string module;  // lower-case file name
    WORD type;
    WORD name;
    WORD language;
    std::vector<BYTE> data;
};

// String-table block `block` (ids (block-1)*16 .. block*16-1) with the
// strings given by their index in the block; the others are empty.
std::vector<BYTE> StringBlock(std::initializer_list<std::pair<int, const char16_t*>> strings) {
    std::u16string texts[16];
    for (const auto& [index, text] : strings) texts[index] = text;
    std::vector<BYTE> out;
    for (const std::u16string& t : texts) {
        auto count = static_cast<WORD>(t.size());
        out.push_back(static_cast<BYTE>(count & 0xFF));
        out.push_back(static_cast<BYTE>(count >> 8));
        for (char16_t c : t) {
            out.push_back(static_cast<BYTE>(c & 0xFF));
            out.push_back(static_cast<BYTE>(c >> 8));
        }
    }
    return out;
}

void PutWord(std::vector<BYTE>& out, std::size_t at, WORD v) {
    out[at] = static_cast<BYTE>(v & 0xFF);
    out[at + 1] = static_cast<BYTE>(v >> 8);
}

void Align4(std::vector<BYTE>& out) {
    while (out.size() % 4) out.push_back(0);
}

// One node of a version block: length, value length, type, the key, the
// value and the children, each part starting on a 32-bit boundary.
std::vector<BYTE> VersionNode(const char16_t* key, const std::vector<BYTE>& value, WORD type,
                              const std::vector<std::vector<BYTE>>& children) {
    std::vector<BYTE> out(6, 0);
    for (const char16_t* k = key;; ++k) {
        out.push_back(static_cast<BYTE>(*k & 0xFF));
        out.push_back(static_cast<BYTE>(*k >> 8));
        if (!*k) break;
    }
    Align4(out);
    out.insert(out.end(), value.begin(), value.end());
    for (const auto& child : children) {
        Align4(out);
        out.insert(out.end(), child.begin(), child.end());
    }
    PutWord(out, 0, static_cast<WORD>(out.size()));
    PutWord(out, 2, static_cast<WORD>(type == 1 ? value.size() / 2 : value.size()));
    PutWord(out, 4, type);
    return out;
}

std::vector<BYTE> Dwords(std::initializer_list<DWORD> values) {
    std::vector<BYTE> out;
    for (DWORD v : values)
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<BYTE>(v >> (8 * i)));
    return out;
}

// The version block of a system module: the Windows version of the machine
// as file and product version, US English in the Unicode code page.
std::vector<BYTE> SystemVersionBlock() {
    const MachineProfile& p = Profile();
    DWORD ms = (p.majorVersion << 16) | (p.minorVersion & 0xFFFF);
    DWORD ls = (p.buildNumber << 16) | (p.ubr & 0xFFFF);
    std::vector<BYTE> fixed = Dwords({0xFEEF04BD,  // signature
                                      0x00010000,  // structure version
                                      ms, ls, ms, ls,
                                      0x3F,        // flags mask
                                      0,           // flags
                                      0x00040004,  // VOS_NT_WINDOWS32
                                      2,           // VFT_DLL
                                      0, 0, 0});
    std::vector<BYTE> translation = Dwords({kEnglishUs | (1200u << 16)});
    std::vector<BYTE> var = VersionNode(u"Translation", translation, 0, {});
    std::vector<BYTE> varFileInfo = VersionNode(u"VarFileInfo", {}, 1, {var});
    return VersionNode(u"VS_VERSION_INFO", fixed, 0, {varFileInfo});
}

struct Table {
    std::mutex lock;
    std::deque<Resource> entries;  // append-only: handles stay valid
};

Table& TheTable() {
    static auto* t = new Table;
    return *t;
}

// The entry equal to `r`, added when there is none yet.
const Resource* Intern(Table& t, Resource r) {
    for (const Resource& e : t.entries)
        if (e.module == r.module && e.type == r.type && e.name == r.name &&
            e.language == r.language && e.data == r.data)
            return &e;
    t.entries.push_back(std::move(r));
    return &t.entries.back();
}

// The resources modules carry now (the version block follows the machine's
// Windows version, so a changed profile gives a new entry).
std::vector<const Resource*> Current(Table& t) {
    std::vector<const Resource*> out;
    out.push_back(Intern(
        t, {"shfolder.dll", kString, 1, kEnglishUs, StringBlock({{3, u"Application Data"}})}));
    out.push_back(Intern(t, {"shell32.dll", kVersion, 1, kEnglishUs, SystemVersionBlock()}));
    return out;
}

bool IsKnownEntry(Table& t, const void* p) {
    for (const Resource& e : t.entries)
        if (&e == p) return true;
    return false;
}

// A type or name: an integer resource, or "#123"; false for a text name
// (the table holds none).
bool IdOf(LPCWSTR p, WORD* id) {
    if (IS_INTRESOURCE(p)) {
        *id = static_cast<WORD>(reinterpret_cast<ULONG_PTR>(p));
        return true;
    }
    if (p[0] != u'#' || !p[1]) return false;
    ULONG v = 0;
    for (const WCHAR* c = p + 1; *c; ++c) {
        if (*c < u'0' || *c > u'9') return false;
        v = v * 10 + static_cast<ULONG>(*c - u'0');
        if (v > 0xFFFF) return false;
    }
    *id = static_cast<WORD>(v);
    return true;
}

DWORD FindCandidates(Table& t, HMODULE module, LPCWSTR type, LPCWSTR name,
                     std::vector<const Resource*>* out) {
    if (!ModuleLoaded(module)) return ERROR_MOD_NOT_FOUND;
    std::string base = module ? ModuleBaseName(module) : std::string();
    WORD typeId = 0, nameId = 0;
    bool typeOk = IdOf(type, &typeId), nameOk = IdOf(name, &nameId);
    bool typeFound = false;
    for (const Resource* r : Current(t)) {
        if (r->module != base || !typeOk || r->type != typeId) continue;
        typeFound = true;
        if (nameOk && r->name == nameId) out->push_back(r);
    }
    if (!typeFound) return ERROR_RESOURCE_TYPE_NOT_FOUND;
    if (out->empty()) return ERROR_RESOURCE_NAME_NOT_FOUND;
    return ERROR_SUCCESS;
}

// The entries of one module, type and name in table order; false with the
// last error set when there is none. Entries never change or move, so the
// list stays good without the lock.
bool Candidates(HMODULE module, LPCWSTR type, LPCWSTR name, std::vector<const Resource*>* out) {
    Table& t = TheTable();
    std::lock_guard<std::mutex> g(t.lock);
    DWORD error = FindCandidates(t, module, type, name, out);
    if (error == ERROR_SUCCESS) return true;
    SetLastError(error);
    return false;
}

// A neutral language picks the user's UI language, then the system's,
// then US English, then the first there is.
const Resource* PickLanguage(const std::vector<const Resource*>& list, WORD language) {
    for (const Resource* r : list)
        if (r->language == language) return r;
    if ((language & 0x3FF) != LANG_NEUTRAL) return nullptr;
    const MachineProfile& p = Profile();
    for (WORD want :
         {static_cast<WORD>(p.uiLanguage), static_cast<WORD>(p.systemLocale & 0xFFFF), kEnglishUs})
        for (const Resource* r : list)
            if (r->language == want) return r;
    return list.front();
}

}  // namespace
}  // namespace winsys

using namespace winsys;

HRSRC WINAPI FindResourceExW(HMODULE hModule, LPCWSTR lpType, LPCWSTR lpName, WORD wLanguage) {
    WINSYS_FAIL_POINT("FindResourceExW", nullptr);
    std::vector<const Resource*> list;
    if (!Candidates(hModule, lpType, lpName, &list)) return nullptr;
    const Resource* r = PickLanguage(list, wLanguage);
    if (!r) {
        SetLastError(ERROR_RESOURCE_LANG_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<HRSRC>(const_cast<Resource*>(r));
}

HGLOBAL WINAPI LoadResource(HMODULE /*hModule*/, HRSRC hResInfo) {
    WINSYS_FAIL_POINT("LoadResource", nullptr);
    Table& t = TheTable();
    std::lock_guard<std::mutex> g(t.lock);
    if (!hResInfo || !IsKnownEntry(t, hResInfo)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    auto* r = reinterpret_cast<Resource*>(hResInfo);
    return static_cast<HGLOBAL>(r->data.data());
}

LPVOID WINAPI LockResource(HGLOBAL hResData) {
    return hResData;
}

DWORD WINAPI SizeofResource(HMODULE /*hModule*/, HRSRC hResInfo) {
    Table& t = TheTable();
    std::lock_guard<std::mutex> g(t.lock);
    if (!hResInfo || !IsKnownEntry(t, hResInfo)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return static_cast<DWORD>(reinterpret_cast<Resource*>(hResInfo)->data.size());
}

BOOL WINAPI EnumResourceLanguagesW(HMODULE hModule, LPCWSTR lpType, LPCWSTR lpName,
                                   ENUMRESLANGPROCW lpEnumFunc, LONG_PTR lParam) {
    WINSYS_FAIL_POINT("EnumResourceLanguagesW", FALSE);
    if (!lpEnumFunc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<const Resource*> list;
    if (!Candidates(hModule, lpType, lpName, &list)) return FALSE;
    // The callback runs without the lock: it may look the resource up.
    for (const Resource* r : list)
        if (!lpEnumFunc(hModule, lpType, lpName, r->language, lParam)) break;
    return TRUE;
}

int WINAPI LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax) {
    WINSYS_FAIL_POINT("LoadStringW", 0);
    if (!lpBuffer || cchBufferMax < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (cchBufferMax > 0) lpBuffer[0] = 0;
    if (uID > 0xFFFF) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return 0;
    }
    HRSRC info = FindResourceExW(hInstance, RT_STRING, MAKEINTRESOURCEW(uID / 16 + 1),
                                 MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL));
    if (!info) return 0;
    const auto* p = static_cast<const BYTE*>(LockResource(LoadResource(hInstance, info)));
    DWORD size = SizeofResource(hInstance, info);
    // Walk the counted strings up to the one wanted.
    DWORD at = 0;
    WORD count = 0;
    for (UINT i = 0;; ++i) {
        if (size - at < 2) return 0;
        std::memcpy(&count, p + at, 2);
        at += 2;
        if (size - at < 2u * count) return 0;
        if (i == uID % 16) break;
        at += 2u * count;
    }
    const auto* text = reinterpret_cast<const WCHAR*>(p + at);
    if (count == 0) return 0;
    if (cchBufferMax == 0) {
        // The read-only text itself; it is not NUL-ended.
        const WCHAR* pointer = text;
        std::memcpy(lpBuffer, &pointer, sizeof pointer);
        return count;
    }
    int n = count < cchBufferMax ? count : cchBufferMax - 1;
    std::memcpy(lpBuffer, text, static_cast<std::size_t>(n) * sizeof(WCHAR));
    lpBuffer[n] = 0;
    return n;
}

namespace {
#define WINSYS_EXPORT(module, fn) RegisterExport(module, #fn, reinterpret_cast<void*>(&fn))
const bool g_exports =
    WINSYS_EXPORT("kernel32.dll", FindResourceExW) && WINSYS_EXPORT("kernel32.dll", LoadResource) &&
    WINSYS_EXPORT("kernel32.dll", LockResource) && WINSYS_EXPORT("kernel32.dll", SizeofResource) &&
    WINSYS_EXPORT("kernel32.dll", EnumResourceLanguagesW) &&
    WINSYS_EXPORT("user32.dll", LoadStringW);
#undef WINSYS_EXPORT
}  // namespace
