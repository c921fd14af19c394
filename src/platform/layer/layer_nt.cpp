// The NT variant of the API layer (every call forwarded to the W function),
// the choice of the variant and the late-bound function table.
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "layer/layer_state.h"
#include "platform/layer.h"

namespace Windows {

namespace {

// Serialises the making and replacing of the two objects below. Readers load the atomic pointers
// without it and take the lock only when they find null, so an object must be complete before its
// pointer is stored.
std::mutex g_lock;
std::atomic<LayerNT*> g_layer{nullptr};
std::atomic<LateBoundFunctions*> g_lateBound{nullptr};

// Both variants are returned as LayerNT*, so Layer9x has to derive from LayerNT, and callers
// needn't know which one they hold.
LayerNT* MakeLayer() {
    // The Windows 9x family sets the high bit of the version word.
    if (::GetVersion() >= 0x80000000u) return new Layer9x;
    return new LayerNT;
}

// GetModuleHandleA finds only modules already in the process and loads nothing. If "version" isn't
// loaded yet, its entries are null and stay so in this table; ReinitializeApiLayer builds a new
// one that can pick them up.
FARPROC Resolve(const char* module, const char* name) {
    HMODULE handle = ::GetModuleHandleA(module);
    return handle ? ::GetProcAddress(handle, name) : nullptr;
}

// GetProcAddress returns an untyped pointer. Callers pass decltype of the target field as T, so
// the cast follows the field's declaration; null stays null.
template <typename T>
T As(FARPROC p) {
    return reinterpret_cast<T>(p);
}

// A missing module or export leaves its entry null, so users must test an entry before calling it.
// Entries stored without As keep the generic FARPROC type and need a cast to the real signature
// first.
LateBoundFunctions* MakeLateBound() {
    auto* t = new LateBoundFunctions{};
    t->CredDeleteW = Resolve("advapi32", "CredDeleteW");
    t->CredEnumerateW = Resolve("advapi32", "CredEnumerateW");
    t->CredFree = Resolve("advapi32", "CredFree");
    t->CredMarshalCredentialW = Resolve("advapi32", "CredMarshalCredentialW");
    t->CredReadW = Resolve("advapi32", "CredReadW");
    t->CredUnmarshalCredentialW = Resolve("advapi32", "CredUnmarshalCredentialW");
    t->CredWriteW = Resolve("advapi32", "CredWriteW");
    t->RegDeleteKeyExW = As<decltype(t->RegDeleteKeyExW)>(Resolve("advapi32", "RegDeleteKeyExW"));
    t->GetFileVersionInfoW = Resolve("version", "GetFileVersionInfoW");
    t->GetFileVersionInfoSizeW = Resolve("version", "GetFileVersionInfoSizeW");
    t->VerQueryValueW = Resolve("version", "VerQueryValueW");
    t->GetNativeSystemInfo =
        As<decltype(t->GetNativeSystemInfo)>(Resolve("kernel32", "GetNativeSystemInfo"));
    // The toolhelp exports without a W use the ANSI structures and those with a W the wide ones,
    // so one can't stand in for the other without changing the structure passed.
    t->Module32First = Resolve("kernel32", "Module32First");
    t->Module32FirstW = Resolve("kernel32", "Module32FirstW");
    t->Process32First = Resolve("kernel32", "Process32First");
    t->Process32FirstW = Resolve("kernel32", "Process32FirstW");
    t->Process32Next = Resolve("kernel32", "Process32Next");
    t->Process32NextW = Resolve("kernel32", "Process32NextW");
    t->Wow64DisableWow64FsRedirection = As<decltype(t->Wow64DisableWow64FsRedirection)>(
        Resolve("kernel32", "Wow64DisableWow64FsRedirection"));
    t->Wow64RevertWow64FsRedirection = As<decltype(t->Wow64RevertWow64FsRedirection)>(
        Resolve("kernel32", "Wow64RevertWow64FsRedirection"));
    t->SHGetFileInfoW = Resolve("shell32", "SHGetFileInfoW");
    t->SHGetPathFromIDListW = Resolve("shell32", "SHGetPathFromIDListW");
    t->Shell_NotifyIconW = Resolve("shell32", "Shell_NotifyIconW");
    return t;
}

// Every object made here stays alive for the whole process (a caller on
// another thread may still hold one that a reinitialisation replaced); the
// lists keep them reachable.
std::vector<LayerNT*>& MadeLayers() {
    // The vector is allocated and not deleted, so no destructor runs at process exit and the
    // objects remain usable by code that runs late. The list has no lock of its own; both lists
    // are changed only while g_lock is held.
    static auto* list = new std::vector<LayerNT*>;
    return *list;
}

std::vector<LateBoundFunctions*>& MadeTables() {
    static auto* list = new std::vector<LateBoundFunctions*>;
    return *list;
}

void Initialize(bool again) {
    std::lock_guard<std::mutex> guard(g_lock);
    // Tested again under the lock: two threads may both have seen null, and the second must keep
    // what the first made. With `again` set, new objects are made regardless.
    if (again || !g_lateBound.load()) {
        // The table comes before the layer, so a thread that picks up the first layer finds the
        // function table ready too.
        MadeTables().push_back(MakeLateBound());
        g_lateBound.store(MadeTables().back());
    }
    // Checked apart from the table because one can exist without the other, for example after
    // ReplaceApiLayer was given null.
    if (again || !g_layer.load()) {
        MadeLayers().push_back(MakeLayer());
        g_layer.store(MadeLayers().back());
    }
}

}  // namespace

LayerNT* CurrentLayer() {
    // The acquire load pairs with the store in Initialize or ReplaceApiLayer, so a thread that
    // sees the pointer also sees the finished object. After the first call this path takes no
    // lock.
    LayerNT* layer = g_layer.load(std::memory_order_acquire);
    if (layer) return layer;
    Initialize(false);
    return g_layer.load();
}

// The reference stays valid after a reinitialisation, but it then shows the older table; call
// again to get the current entries.
const LateBoundFunctions& LateBound() {
    LateBoundFunctions* t = g_lateBound.load(std::memory_order_acquire);
    if (t) return *t;
    Initialize(false);
    return *g_lateBound.load();
}

// Makes both objects anew, which also drops a layer installed through ReplaceApiLayer.
void ReinitializeApiLayer() {
    Initialize(true);
}

// The given layer isn't entered in the list of made layers and isn't deleted here, so it remains
// the caller's and must outlive every thread that may have fetched it. Null makes the next
// CurrentLayer call create the default variant again.
void ReplaceApiLayer(LayerNT* layer) {
    std::lock_guard<std::mutex> guard(g_lock);
    // Keeps the order used in Initialize: the table exists before the layer becomes visible.
    if (!g_lateBound.load()) {
        MadeTables().push_back(MakeLateBound());
        g_lateBound.store(MadeTables().back());
    }
    g_layer.store(layer);
}

void LayerNT::OutputDebugString(LPCWSTR text) {
    ::OutputDebugStringW(text);
}

LSTATUS LayerNT::RegOpenKeyEx(HKEY key, LPCWSTR subKey, DWORD options, REGSAM sam, PHKEY result) {
    return ::RegOpenKeyExW(key, subKey, options, sam, result);
}

LSTATUS LayerNT::RegCreateKeyEx(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass,
                                DWORD options, REGSAM sam, LPSECURITY_ATTRIBUTES attributes,
                                PHKEY result, LPDWORD disposition) {
    return ::RegCreateKeyExW(key, subKey, reserved, keyClass, options, sam, attributes, result,
                             disposition);
}

LSTATUS LayerNT::RegEnumKeyEx(HKEY key, DWORD index, LPWSTR name, LPDWORD nameLength,
                              LPDWORD reserved, LPWSTR keyClass, LPDWORD classLength,
                              PFILETIME lastWrite) {
    return ::RegEnumKeyExW(key, index, name, nameLength, reserved, keyClass, classLength,
                           lastWrite);
}

// Units differ within one call: `nameLength` counts characters, with the NUL on entry and without
// it on return, while `dataSize` counts bytes.
LSTATUS LayerNT::RegEnumValue(HKEY key, DWORD index, LPWSTR name, LPDWORD nameLength,
                              LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD dataSize) {
    return ::RegEnumValueW(key, index, name, nameLength, reserved, type, data, dataSize);
}

LSTATUS LayerNT::RegDeleteKey(HKEY key, LPCWSTR subKey) {
    return ::RegDeleteKeyW(key, subKey);
}

LSTATUS LayerNT::RegSetValueEx(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data,
                               DWORD size) {
    return ::RegSetValueExW(key, name, reserved, type, data, size);
}

// `size` is in bytes. The registry returns text as it was stored, so a REG_SZ value may lack its
// NUL and the caller has to allow for that.
LSTATUS LayerNT::RegQueryValueEx(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type,
                                 LPBYTE data, LPDWORD size) {
    return ::RegQueryValueExW(key, name, reserved, type, data, size);
}

LSTATUS LayerNT::RegDeleteValue(HKEY key, LPCWSTR name) {
    return ::RegDeleteValueW(key, name);
}

DWORD LayerNT::ExpandEnvironmentStrings(LPCWSTR source, LPWSTR destination, DWORD size) {
    return ::ExpandEnvironmentStringsW(source, destination, size);
}

HMODULE LayerNT::LoadLibrary(LPCWSTR name) {
    return ::LoadLibraryW(name);
}

HMODULE LayerNT::LoadLibraryEx(LPCWSTR name, HANDLE file, DWORD flags) {
    return ::LoadLibraryExW(name, file, flags);
}

BOOL LayerNT::GetUserName(LPWSTR buffer, LPDWORD size) {
    return ::GetUserNameW(buffer, size);
}

// A return value equal to `size` means the path was cut off; retry with a larger buffer.
DWORD LayerNT::GetModuleFileName(HMODULE module, LPWSTR buffer, DWORD size) {
    return ::GetModuleFileNameW(module, buffer, size);
}

int LayerNT::GetLocaleInfo(LCID locale, LCTYPE type, LPWSTR data, int size) {
    return ::GetLocaleInfoW(locale, type, data, size);
}

int LayerNT::GetTimeFormat(LCID locale, DWORD flags, const SYSTEMTIME* time, LPCWSTR format,
                           LPWSTR text, int size) {
    return ::GetTimeFormatW(locale, flags, time, format, text, size);
}

int LayerNT::GetDateFormat(LCID locale, DWORD flags, const SYSTEMTIME* date, LPCWSTR format,
                           LPWSTR text, int size) {
    return ::GetDateFormatW(locale, flags, date, format, text, size);
}

// The count excludes the NUL on success but includes it when the buffer is too small, so a result
// of `size` or more means nothing usable was copied.
DWORD LayerNT::GetEnvironmentVariable(LPCWSTR name, LPWSTR buffer, DWORD size) {
    return ::GetEnvironmentVariableW(name, buffer, size);
}

BOOL LayerNT::SetEnvironmentVariable(LPCWSTR name, LPCWSTR value) {
    return ::SetEnvironmentVariableW(name, value);
}

// Where the export is missing, the plain delete has no place for `sam`, so a request for a
// particular registry view has no effect there.
LSTATUS LayerNT::RegDeleteKeyEx(HKEY key, LPCWSTR subKey, REGSAM sam, DWORD reserved) {
    if (auto fn = LateBound().RegDeleteKeyExW) return fn(key, subKey, sam, reserved);
    return RegDeleteKey(key, subKey);
}

// FALSE from the fallback leaves `*oldValue` unwritten, so the caller must revert only after a
// successful call.
BOOL LayerNT::Wow64DisableWow64FsRedirection(PVOID* oldValue) {
    if (auto fn = LateBound().Wow64DisableWow64FsRedirection) return fn(oldValue);
    return FALSE;
}

// `oldValue` has to come from a successful disable on the same thread, since redirection is a
// per-thread setting.
BOOL LayerNT::Wow64RevertWow64FsRedirection(PVOID oldValue) {
    if (auto fn = LateBound().Wow64RevertWow64FsRedirection) return fn(oldValue);
    return FALSE;
}

// The fallback fills the same structure, but gives the caller no sign of which function answered.
// In a WOW64 process GetSystemInfo describes the emulated processor, not the machine's.
void LayerNT::GetNativeSystemInfo(LPSYSTEM_INFO info) {
    if (auto fn = LateBound().GetNativeSystemInfo) {
        fn(info);
        return;
    }
    ::GetSystemInfo(info);
}

}  // namespace Windows
