// Resources of the emulated system modules: a small fixed table of the
// resources programs look up in them, laid out as Windows stores them (a
// string-table block is 16 counted UTF-16 strings; a version resource is a
// VS_VERSIONINFO block); the program's own resources, registered from a
// compiled resource file (.res); and the FindResource family and
// LoadStringW over both. A resource handle (HRSRC) points at its table
// entry; the loaded resource (HGLOBAL) is the data itself, valid as long as
// the process.
#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "internal/fault.h"
#include "internal/machine.h"
#include "internal/modules.h"
#include "internal/res_file.h"
#include "winsys/module.h"

namespace winsys {
namespace {

constexpr WORD kString = 6;
constexpr WORD kVersion = 16;
constexpr WORD kEnglishUs = 0x0409;

// The module name the program's own resources are kept under.
const char kProgram[] = "<program>";

// A type or a name: an integer, or a text compared without case.
struct Key {
    bool isId = true;
    WORD id = 0;
    std::u16string text;  // upper case
    bool operator==(const Key& o) const {
        return isId == o.isId && (isId ? id == o.id : text == o.text);
    }
};

Key IdKey(WORD id) {
    return Key{true, id, {}};
}

std::u16string UpperAscii(std::u16string s) {
    for (auto& c : s)
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    return s;
}

struct Resource {
    std::string module;  // lower-case file name, or kProgram
    Key type;
    Key name;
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
    std::vector<const Resource*> program;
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
    out.push_back(Intern(t, {"shfolder.dll", IdKey(kString), IdKey(1), kEnglishUs,
                             StringBlock({{3, u"Application Data"}})}));
    out.push_back(
        Intern(t, {"shell32.dll", IdKey(kVersion), IdKey(1), kEnglishUs, SystemVersionBlock()}));
    out.insert(out.end(), t.program.begin(), t.program.end());
    return out;
}

bool IsKnownEntry(Table& t, const void* p) {
    for (const Resource& e : t.entries)
        if (&e == p) return true;
    return false;
}

// A type or name: an integer resource, "#123", or a text; false for a
// null text or a "#" number past 0xFFFF.
bool KeyOf(LPCWSTR p, Key* key) {
    if (IS_INTRESOURCE(p)) {
        *key = IdKey(static_cast<WORD>(reinterpret_cast<ULONG_PTR>(p)));
        return true;
    }
    if (p[0] != u'#' || !p[1]) {
        *key = Key{false, 0, UpperAscii(p)};
        return true;
    }
    ULONG v = 0;
    for (const WCHAR* c = p + 1; *c; ++c) {
        if (*c < u'0' || *c > u'9') return false;
        v = v * 10 + static_cast<ULONG>(*c - u'0');
        if (v > 0xFFFF) return false;
    }
    *key = IdKey(static_cast<WORD>(v));
    return true;
}

DWORD FindCandidates(Table& t, HMODULE module, LPCWSTR type, LPCWSTR name,
                     std::vector<const Resource*>* out) {
    if (!ModuleLoaded(module)) return ERROR_MOD_NOT_FOUND;
    std::string base =
        !module || module == ProgramModule() ? std::string(kProgram) : ModuleBaseName(module);
    Key typeKey, nameKey;
    bool typeOk = type && KeyOf(type, &typeKey), nameOk = name && KeyOf(name, &nameKey);
    bool typeFound = false;
    for (const Resource* r : Current(t)) {
        if (r->module != base || !typeOk || !(r->type == typeKey)) continue;
        typeFound = true;
        if (nameOk && r->name == nameKey) out->push_back(r);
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

HRSRC WINAPI FindResourceW(HMODULE hModule, LPCWSTR lpName, LPCWSTR lpType) {
    return FindResourceExW(hModule, lpType, lpName, MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL));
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
    WINSYS_EXPORT("kernel32.dll", FindResourceExW) &&
    WINSYS_EXPORT("kernel32.dll", FindResourceW) && WINSYS_EXPORT("kernel32.dll", LoadResource) &&
    WINSYS_EXPORT("kernel32.dll", LockResource) && WINSYS_EXPORT("kernel32.dll", SizeofResource) &&
    WINSYS_EXPORT("kernel32.dll", EnumResourceLanguagesW) &&
    WINSYS_EXPORT("user32.dll", LoadStringW);
#undef WINSYS_EXPORT
}  // namespace

namespace winsys {
namespace {

class ResReader {
public:
    ResReader(const BYTE* data, size_t size) : data_(data), size_(size) {}
    size_t At() const { return at_; }
    size_t Left() const { return size_ - at_; }
    bool Dword(DWORD* v) { return Bytes(v, 4); }
    bool Word(WORD* v) { return Bytes(v, 2); }
    bool Skip(size_t n) {
        if (n > Left()) return false;
        at_ += n;
        return true;
    }
    bool Align4() {
        return Skip(((at_ + 3) & ~static_cast<size_t>(3)) - at_) || (at_ = size_, true);
    }
    bool Name(size_t end, TemplateName* out) {
        WORD first;
        if (at_ + 2 > end || !Word(&first)) return false;
        *out = TemplateName{};
        if (first == 0xFFFF) {
            out->isId = true;
            return at_ + 2 <= end && Word(&out->id);
        }
        for (WORD c = first; c;) {
            out->text.push_back(static_cast<char16_t>(c));
            if (at_ + 2 > end || !Word(&c)) return false;
        }
        return true;
    }

private:
    bool Bytes(void* v, size_t n) {
        if (n > Left()) return false;
        std::memcpy(v, data_ + at_, n);
        at_ += n;
        return true;
    }
    const BYTE* data_;
    size_t size_;
    size_t at_ = 0;
};

}  // namespace

bool ParseResFile(const void* data, size_t size, std::vector<ResRecord>* out) {
    if (!data) return false;
    const auto* bytes = static_cast<const BYTE*>(data);
    ResReader r(bytes, size);
    std::vector<ResRecord> records;
    while (r.Left() > 0) {
        const size_t start = r.At();
        DWORD dataSize = 0, headerSize = 0;
        if (!r.Dword(&dataSize) || !r.Dword(&headerSize)) return false;
        // The header holds its two sizes, the names and 16 bytes of fields.
        if (headerSize < 8 + 4 + 16 || headerSize > size - start) return false;
        const size_t headerEnd = start + headerSize;
        ResRecord rec;
        if (!r.Name(headerEnd, &rec.type) || !r.Name(headerEnd, &rec.name)) return false;
        const size_t aligned = (r.At() + 3) & ~static_cast<size_t>(3);
        if (aligned + 16 > headerEnd) return false;
        r.Skip(aligned - r.At());
        DWORD dataVersion, version, characteristics;
        WORD memoryFlags;
        if (!r.Dword(&dataVersion) || !r.Word(&memoryFlags) || !r.Word(&rec.language) ||
            !r.Dword(&version) || !r.Dword(&characteristics))
            return false;
        if (!r.Skip(headerEnd - r.At())) return false;
        if (dataSize > r.Left()) return false;
        rec.data.assign(bytes + r.At(), bytes + r.At() + dataSize);
        r.Skip(dataSize);
        // The next header starts on a 32-bit boundary (the file may end
        // unpadded).
        const size_t next = (r.At() + 3) & ~static_cast<size_t>(3);
        if (!r.Skip(std::min(next, size) - r.At())) return false;
        const bool empty = rec.type.isId && rec.type.id == 0 && rec.name.isId && rec.name.id == 0;
        if (!empty) {
            if (!rec.type.isId) rec.type.text = UpperAscii(rec.type.text);
            if (!rec.name.isId) rec.name.text = UpperAscii(rec.name.text);
            records.push_back(std::move(rec));
        }
    }
    *out = std::move(records);
    return true;
}

size_t ResourceBytesFrom(const void* p) {
    Table& t = TheTable();
    std::lock_guard<std::mutex> g(t.lock);
    const auto* at = static_cast<const BYTE*>(p);
    for (const Resource* r : t.program) {
        const BYTE* begin = r->data.data();
        if (at >= begin && at < begin + r->data.size())
            return static_cast<size_t>(begin + r->data.size() - at);
    }
    return 0;
}

bool RegisterProgramResources(const void* res, size_t size) {
    std::vector<ResRecord> records;
    if (!ParseResFile(res, size, &records)) {
        SetLastError(ERROR_INVALID_DATA);
        return false;
    }
    Table& t = TheTable();
    std::lock_guard<std::mutex> g(t.lock);
    for (ResRecord& rec : records) {
        auto key = [](const TemplateName& n) {
            return n.isId ? IdKey(n.id) : Key{false, 0, n.text};
        };
        const Resource* entry =
            Intern(t, {kProgram, key(rec.type), key(rec.name), rec.language, std::move(rec.data)});
        // A record registered again replaces the one of the same type,
        // name and language.
        auto same = [entry](const Resource* r) {
            return r->type == entry->type && r->name == entry->name &&
                   r->language == entry->language;
        };
        t.program.erase(std::remove_if(t.program.begin(), t.program.end(), same), t.program.end());
        t.program.push_back(entry);
    }
    return true;
}

}  // namespace winsys
