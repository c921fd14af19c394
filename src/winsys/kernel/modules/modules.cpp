// The module table: emulated system modules with the exports that areas
// register, real shared objects loaded with dlopen, and the program itself.
#include "internal/modules.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include "internal/ansi.h"
#include "internal/fault.h"
#include "internal/hooks.h"
#include "internal/paths.h"
#include "winsys/module.h"
#include "winsys/testing.h"

namespace winsys {
namespace {

enum class ModuleKind { Program, Emulated, Shared, Data };

struct Module {
    ModuleKind kind = ModuleKind::Emulated;
    std::string name;  // lower-case file name
    bool alwaysLoaded = false;
    bool pinned = false;
    unsigned refs = 0;
    std::map<std::string, void*> exports;
    std::map<WORD, void*> ordinals;
    void* dl = nullptr;
    std::string hostPath;
    std::u16string windowsPath;
};

struct Table {
    std::recursive_mutex lock;
    std::map<std::string, Module*> emulated;
    std::vector<Module*> files;  // shared objects and data files; kept for good
    std::set<const Module*> all;
    std::set<std::string> absentModules;
    std::set<std::pair<std::string, std::string>> absentExports;
    Module* program = nullptr;
};

std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// "C:\x\KERNEL32" -> "kernel32.dll"; "name." -> "name" (no extension).
std::string NormalName(std::string_view name) {
    size_t cut = name.find_last_of("\\/");
    std::string base(cut == std::string_view::npos ? name : name.substr(cut + 1));
    base = Lower(base);
    if (!base.empty() && base.back() == '.') {
        base.pop_back();
    } else if (base.find('.') == std::string::npos) {
        base += ".dll";
    }
    return base;
}

Table& TheTable() {
    static Table* table = [] {
        auto* t = new Table;
        for (const char* name :
             {"kernel32.dll", "ntdll.dll", "kernelbase.dll", "user32.dll", "advapi32.dll"}) {
            auto* m = new Module;
            m->name = name;
            m->alwaysLoaded = true;
            t->emulated[name] = m;
            t->all.insert(m);
        }
        return t;
    }();
    return *table;
}

Module* ProgramRecord(Table& t) {
    if (!t.program) {
        auto* m = new Module;
        m->kind = ModuleKind::Program;
        m->alwaysLoaded = true;
        m->hostPath = ProgramHostPath();
        m->windowsPath = ProgramWindowsPath();
        m->name = Lower(m->hostPath.substr(m->hostPath.rfind('/') + 1));
        t.program = m;
        t.all.insert(m);
    }
    return t.program;
}

Module* FromHandle(Table& t, HMODULE h) {
    if (!h) return ProgramRecord(t);
    auto* m = reinterpret_cast<Module*>(h);
    return t.all.count(m) ? m : nullptr;
}

HMODULE ToHandle(Module* m) {
    return reinterpret_cast<HMODULE>(m);
}

bool Loaded(const Table& t, const Module* m) {
    if (m->kind == ModuleKind::Emulated && t.absentModules.count(m->name)) return false;
    return m->alwaysLoaded || m->pinned || m->refs > 0;
}

std::u16string Widen(const char* s) {
    return AnsiToWide(s);
}

std::string Narrow(std::u16string_view s) {
    return WideToAnsi(s);
}

bool IsElf(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char magic[4] = {};
    bool ok = ::read(fd, magic, 4) == 4 && std::memcmp(magic,
                                                       "\x7f"
                                                       "ELF",
                                                       4) == 0;
    ::close(fd);
    return ok;
}

Module* FindFileModule(Table& t, const std::string& host, bool data) {
    for (Module* m : t.files)
        if (m->hostPath == host && (m->kind == ModuleKind::Data) == data) return m;
    return nullptr;
}

HMODULE LoadFile(Table& t, const std::string& hostPath, const std::u16string& windowsPath,
                 DWORD flags) {
    char* real = ::realpath(hostPath.c_str(), nullptr);
    std::string host = real ? real : hostPath;
    std::free(real);
    struct stat st {};
    if (::stat(host.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    bool data = (flags & (LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE |
                          LOAD_LIBRARY_AS_IMAGE_RESOURCE)) != 0;
    Module* m = FindFileModule(t, host, data);
    if (m && (data || m->dl)) {
        ++m->refs;
        return ToHandle(m);
    }
    void* dl = nullptr;
    if (!data) {
        if (!IsElf(host)) {
            SetLastError(ERROR_BAD_EXE_FORMAT);
            return nullptr;
        }
        dl = ::dlopen(host.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!dl) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return nullptr;
        }
    }
    if (!m) {
        m = new Module;
        m->kind = data ? ModuleKind::Data : ModuleKind::Shared;
        m->hostPath = host;
        m->name = Lower(host.substr(host.rfind('/') + 1));
        t.files.push_back(m);
        t.all.insert(m);
    }
    m->dl = dl;
    m->windowsPath = windowsPath;
    if (m->windowsPath.empty() && !HostToWindowsPath(host, &m->windowsPath))
        m->windowsPath = PathFromUtf8(host);
    m->refs = 1;
    return ToHandle(m);
}

// A system module by name; also a path into C:\Windows\System32.
Module* EmulatedByName(Table& t, const std::string& name) {
    auto it = t.emulated.find(NormalName(name));
    if (it == t.emulated.end() || t.absentModules.count(it->second->name)) return nullptr;
    return it->second;
}

bool IsSystemFolder(const std::u16string& windowsPath) {
    size_t cut = windowsPath.rfind(u'\\');
    if (cut == std::u16string::npos) return false;
    std::u16string_view dir(windowsPath.data(), cut);
    return PathNamesEqual(dir, u"C:\\Windows\\System32") ||
           PathNamesEqual(dir, u"C:\\Windows\\SysWOW64");
}

HMODULE Load(std::u16string_view name, HANDLE hFile, DWORD flags) {
    if (name.empty() || hFile) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    bool hasPath = name.find_first_of(u"\\/") != std::u16string_view::npos ||
                   (name.size() >= 2 && name[1] == u':');
    Table& t = TheTable();
    if (hasPath) {
        if (name[0] == u'/') {
            std::lock_guard<std::recursive_mutex> g(t.lock);
            return LoadFile(t, PathToUtf8(name), std::u16string(), flags);
        }
        MappedPath mapped;
        if (!MapPath(name, &mapped) || mapped.nullDevice) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return nullptr;
        }
        // A system module that a library mapped at first use stands in for
        // is mapped before its exports are looked for.
        if (!mapped.exists && IsSystemFolder(mapped.windowsPath))
            MapStandInsOf(NormalName(PathToUtf8(mapped.windowsPath)), false);
        std::lock_guard<std::recursive_mutex> g(t.lock);
        if (!mapped.exists) {
            Module* m = IsSystemFolder(mapped.windowsPath)
                            ? EmulatedByName(t, PathToUtf8(mapped.windowsPath))
                            : nullptr;
            if (!m) {
                SetLastError(ERROR_MOD_NOT_FOUND);
                return nullptr;
            }
            if (!m->alwaysLoaded) ++m->refs;
            return ToHandle(m);
        }
        return LoadFile(t, mapped.hostPath, mapped.windowsPath, flags);
    }
    std::string normal = NormalName(PathToUtf8(name));
    MapStandInsOf(normal, false);
    std::lock_guard<std::recursive_mutex> g(t.lock);
    if (Module* m = EmulatedByName(t, normal)) {
        if (!m->alwaysLoaded) ++m->refs;
        return ToHandle(m);
    }
    for (Module* m : t.files)
        if (m->kind == ModuleKind::Shared && m->refs > 0 && m->name == normal) {
            ++m->refs;
            return ToHandle(m);
        }
    if (ProgramRecord(t)->name == normal) return ToHandle(t.program);
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

HMODULE Lookup(std::u16string_view name) {
    Table& t = TheTable();
    std::lock_guard<std::recursive_mutex> g(t.lock);
    std::string normal = NormalName(PathToUtf8(name));
    auto it = t.emulated.find(normal);
    if (it != t.emulated.end() && Loaded(t, it->second)) return ToHandle(it->second);
    for (Module* m : t.files)
        if (m->kind == ModuleKind::Shared && m->refs > 0 && m->name == normal) return ToHandle(m);
    if (ProgramRecord(t)->name == normal) return ToHandle(t.program);
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

DWORD CopyName(const std::u16string& path, WCHAR* buf, DWORD size) {
    if (size == 0 || !buf) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    if (path.size() < size) {
        std::memcpy(buf, path.data(), path.size() * sizeof(WCHAR));
        buf[path.size()] = 0;
        return static_cast<DWORD>(path.size());
    }
    std::memcpy(buf, path.data(), (size - 1) * sizeof(WCHAR));
    buf[size - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
}

bool FileNameOf(HMODULE h, std::u16string* out) {
    Table& t = TheTable();
    std::lock_guard<std::recursive_mutex> g(t.lock);
    Module* m = FromHandle(t, h);
    if (!m || !Loaded(t, m)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return false;
    }
    if (m->kind == ModuleKind::Emulated)
        *out = u"C:\\Windows\\System32\\" + PathFromUtf8(m->name);
    else
        *out = m->windowsPath;
    return true;
}

void ResetModules() {
    Table& t = TheTable();
    std::lock_guard<std::recursive_mutex> g(t.lock);
    t.absentModules.clear();
    t.absentExports.clear();
    // A pinned module stays loaded until the process ends, so a handle the
    // program keeps for its whole life stays valid from test to test.
    for (auto& [name, m] : t.emulated)
        if (!m->alwaysLoaded && !m->pinned) m->refs = 0;
}
const bool g_registered = (AddResetHook(&ResetModules), true);

std::mutex& CommandLineLock() {
    static auto* m = new std::mutex;
    return *m;
}
std::u16string& CommandLineW() {
    static auto* s = new std::u16string;
    return *s;
}
std::string& CommandLineA() {
    static auto* s = new std::string;
    return *s;
}

std::vector<std::u16string> ArgumentsOfThisProcess() {
    std::vector<std::u16string> args;
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    std::string text = all.str();
    size_t i = 0;
    while (i < text.size()) {
        size_t j = text.find('\0', i);
        if (j == std::string::npos) j = text.size();
        args.push_back(PathFromUtf8(text.substr(i, j - i)));
        i = j + 1;
    }
    if (args.empty()) args.emplace_back();
    args[0] = ProgramWindowsPath();
    return args;
}

}  // namespace

bool RegisterExport(const char* module, const char* name, void* function) {
    (void)g_registered;
    Table& t = TheTable();
    std::lock_guard<std::recursive_mutex> g(t.lock);
    std::string normal = NormalName(module);
    Module*& m = t.emulated[normal];
    if (!m) {
        m = new Module;
        m->name = normal;
        t.all.insert(m);
    }
    if (name[0] == '#') {
        m->ordinals[static_cast<WORD>(std::strtoul(name + 1, nullptr, 10))] = function;
    } else {
        m->exports[name] = function;
    }
    return true;
}

std::string ModuleBaseName(HMODULE module) {
    if (!module) return std::string();
    Table& t = TheTable();
    std::lock_guard<std::recursive_mutex> g(t.lock);
    Module* m = FromHandle(t, module);
    return m ? m->name : std::string();
}

bool ModuleLoaded(HMODULE module) {
    Table& t = TheTable();
    std::lock_guard<std::recursive_mutex> g(t.lock);
    Module* m = FromHandle(t, module);
    return m && Loaded(t, m);
}

HMODULE ProgramModule() {
    Table& t = TheTable();
    std::lock_guard<std::recursive_mutex> g(t.lock);
    return ToHandle(ProgramRecord(t));
}

void SetProgramCommandLine(std::u16string commandLine) {
    std::lock_guard<std::mutex> g(CommandLineLock());
    CommandLineW() = std::move(commandLine);
    CommandLineA() = Narrow(CommandLineW());
}

namespace {
std::atomic<bool> g_programEntry{false};
}  // namespace

void MarkProgramEntry() {
    g_programEntry.store(true);
}

bool EnteredThroughProgramEntry() {
    return g_programEntry.load();
}

std::u16string QuoteArgument(std::u16string_view arg) {
    if (!arg.empty() && arg.find_first_of(u" \t\n\v\"") == std::u16string_view::npos)
        return std::u16string(arg);
    std::u16string out = u"\"";
    size_t slashes = 0;
    for (char16_t c : arg) {
        if (c == u'\\') {
            ++slashes;
            continue;
        }
        if (c == u'"') {
            out.append(slashes * 2 + 1, u'\\');
        } else {
            out.append(slashes, u'\\');
        }
        slashes = 0;
        out += c;
    }
    out.append(slashes * 2, u'\\');
    out += u'"';
    return out;
}

std::u16string BuildCommandLine(const std::vector<std::u16string>& arguments) {
    std::u16string out;
    for (size_t i = 0; i < arguments.size(); ++i) {
        if (i == 0) {
            const std::u16string& program = arguments[0];
            bool quote = program.empty() || program.find_first_of(u" \t") != std::u16string::npos;
            out += quote ? u"\"" + program + u"\"" : program;
        } else {
            out += u' ';
            out += QuoteArgument(arguments[i]);
        }
    }
    return out;
}

int ExitStatusOf(DWORD exitCode) {
    return exitCode < 256 ? static_cast<int>(exitCode) : 255;
}

void RecordExitCode(DWORD exitCode) {
    const char* file = std::getenv("WINSYS_EXIT_CODE_FILE");
    if (!file || !*file) return;
    std::string tmp = std::string(file) + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) return;
    bool ok = std::fprintf(f, "%u", static_cast<unsigned>(exitCode)) > 0;
    ok = std::fclose(f) == 0 && ok;
    if (!ok || std::rename(tmp.c_str(), file) != 0) std::remove(tmp.c_str());
}

namespace testing {

void SetModuleAbsent(const std::string& module, bool absent) {
    Table& t = TheTable();
    std::lock_guard<std::recursive_mutex> g(t.lock);
    if (absent)
        t.absentModules.insert(NormalName(module));
    else
        t.absentModules.erase(NormalName(module));
}

void SetExportAbsent(const std::string& module, const std::string& exportName, bool absent) {
    Table& t = TheTable();
    std::lock_guard<std::recursive_mutex> g(t.lock);
    auto key = std::make_pair(NormalName(module), exportName);
    if (absent)
        t.absentExports.insert(key);
    else
        t.absentExports.erase(key);
}

}  // namespace testing
}  // namespace winsys

using namespace winsys;

HMODULE WINAPI LoadLibraryExW(LPCWSTR lpLibFileName, HANDLE hFile, DWORD dwFlags) {
    WINSYS_FAIL_POINT("LoadLibraryExW", nullptr);
    return Load(lpLibFileName ? std::u16string_view(lpLibFileName) : std::u16string_view(), hFile,
                dwFlags);
}

HMODULE WINAPI LoadLibraryW(LPCWSTR lpLibFileName) {
    WINSYS_FAIL_POINT("LoadLibraryW", nullptr);
    return Load(lpLibFileName ? std::u16string_view(lpLibFileName) : std::u16string_view(), nullptr,
                0);
}

HMODULE WINAPI LoadLibraryA(LPCSTR lpLibFileName) {
    WINSYS_FAIL_POINT("LoadLibraryA", nullptr);
    std::u16string name = lpLibFileName ? Widen(lpLibFileName) : std::u16string();
    return Load(name, nullptr, 0);
}

HMODULE WINAPI LoadLibraryExA(LPCSTR lpLibFileName, HANDLE hFile, DWORD dwFlags) {
    WINSYS_FAIL_POINT("LoadLibraryExA", nullptr);
    std::u16string name = lpLibFileName ? Widen(lpLibFileName) : std::u16string();
    return Load(name, hFile, dwFlags);
}

BOOL WINAPI FreeLibrary(HMODULE hLibModule) {
    WINSYS_FAIL_POINT("FreeLibrary", FALSE);
    Table& t = TheTable();
    std::lock_guard<std::recursive_mutex> g(t.lock);
    Module* m = hLibModule ? FromHandle(t, hLibModule) : nullptr;
    if (!m || !Loaded(t, m)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return FALSE;
    }
    if (m->alwaysLoaded || m->pinned || m->refs == 0) return TRUE;
    if (--m->refs == 0 && m->dl) {
        ::dlclose(m->dl);
        m->dl = nullptr;
    }
    return TRUE;
}

HMODULE WINAPI GetModuleHandleW(LPCWSTR lpModuleName) {
    WINSYS_FAIL_POINT("GetModuleHandleW", nullptr);
    if (!lpModuleName) return ProgramModule();
    return Lookup(lpModuleName);
}

HMODULE WINAPI GetModuleHandleA(LPCSTR lpModuleName) {
    WINSYS_FAIL_POINT("GetModuleHandleA", nullptr);
    if (!lpModuleName) return ProgramModule();
    return Lookup(Widen(lpModuleName));
}

BOOL WINAPI GetModuleHandleExW(DWORD dwFlags, LPCWSTR lpModuleName, HMODULE* phModule) {
    WINSYS_FAIL_POINT("GetModuleHandleExW", FALSE);
    if (!phModule || (dwFlags & ~7u) ||
        ((dwFlags & GET_MODULE_HANDLE_EX_FLAG_PIN) &&
         (dwFlags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT))) {
        if (phModule) *phModule = nullptr;
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *phModule = nullptr;
    Table& t = TheTable();
    std::lock_guard<std::recursive_mutex> g(t.lock);
    Module* m = nullptr;
    if (dwFlags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) {
        const void* address = lpModuleName;
        for (auto& [name, e] : t.emulated)
            for (auto& [exportName, fn] : e->exports)
                if (fn == address && Loaded(t, e)) m = e;
        Dl_info info{};
        if (!m && ::dladdr(address, &info) && info.dli_fname) {
            char* real = ::realpath(info.dli_fname, nullptr);
            std::string file = real ? real : info.dli_fname;
            std::free(real);
            if (file == ProgramRecord(t)->hostPath) m = t.program;
            for (Module* f : t.files)
                if (!m && f->kind == ModuleKind::Shared && f->refs > 0 && f->hostPath == file)
                    m = f;
        }
        if (!m) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return FALSE;
        }
    } else {
        HMODULE h = lpModuleName ? Lookup(lpModuleName) : ProgramModule();
        if (!h) return FALSE;  // Lookup set ERROR_MOD_NOT_FOUND
        m = FromHandle(t, h);
    }
    if (dwFlags & GET_MODULE_HANDLE_EX_FLAG_PIN)
        m->pinned = true;
    else if (!(dwFlags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT) && !m->alwaysLoaded)
        ++m->refs;
    *phModule = ToHandle(m);
    return TRUE;
}

namespace {

// The export of a module, or null; `emulated` receives the name of an
// emulated module whose export was not found.
void* FindExport(HMODULE hModule, LPCSTR lpProcName, std::string* emulated) {
    Table& t = TheTable();
    std::lock_guard<std::recursive_mutex> g(t.lock);
    Module* m = FromHandle(t, hModule);
    if (!m) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    if (!lpProcName) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    bool byOrdinal = IS_INTRESOURCE(lpProcName);
    void* fn = nullptr;
    if (Loaded(t, m)) {
        switch (m->kind) {
            case ModuleKind::Emulated:
                if (byOrdinal) {
                    auto it = m->ordinals.find(
                        static_cast<WORD>(reinterpret_cast<ULONG_PTR>(lpProcName)));
                    if (it != m->ordinals.end()) fn = it->second;
                } else {
                    auto it = m->exports.find(lpProcName);
                    if (it != m->exports.end() && !t.absentExports.count({m->name, lpProcName}))
                        fn = it->second;
                }
                break;
            case ModuleKind::Shared:
                if (!byOrdinal && m->dl) fn = ::dlsym(m->dl, lpProcName);
                break;
            case ModuleKind::Program:
                if (!byOrdinal) {
                    static void* self = ::dlopen(nullptr, RTLD_NOW);
                    fn = self ? ::dlsym(self, lpProcName) : nullptr;
                }
                break;
            case ModuleKind::Data:
                break;
        }
    }
    if (!fn) {
        if (m->kind == ModuleKind::Emulated && Loaded(t, m)) *emulated = m->name;
        SetLastError(ERROR_PROC_NOT_FOUND);
    }
    return fn;
}

}  // namespace

FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
    WINSYS_FAIL_POINT("GetProcAddress", nullptr);
    std::string emulated;
    void* fn = FindExport(hModule, lpProcName, &emulated);
    // An export that only a library mapped at first use has (a kernel32
    // function of the window library, say) maps that library.
    if (!fn && !emulated.empty() && MapStandInsOf(emulated, true)) {
        emulated.clear();
        fn = FindExport(hModule, lpProcName, &emulated);
    }
    return reinterpret_cast<FARPROC>(fn);
}

DWORD WINAPI GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize) {
    WINSYS_FAIL_POINT("GetModuleFileNameW", 0);
    std::u16string path;
    if (!FileNameOf(hModule, &path)) return 0;
    return CopyName(path, lpFilename, nSize);
}

DWORD WINAPI GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
    WINSYS_FAIL_POINT("GetModuleFileNameA", 0);
    std::u16string path;
    if (!FileNameOf(hModule, &path)) return 0;
    std::string narrow = Narrow(path);
    if (nSize == 0 || !lpFilename) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    if (narrow.size() < nSize) {
        std::memcpy(lpFilename, narrow.c_str(), narrow.size() + 1);
        return static_cast<DWORD>(narrow.size());
    }
    std::memcpy(lpFilename, narrow.data(), nSize - 1);
    lpFilename[nSize - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return nSize;
}

LPWSTR WINAPI GetCommandLineW() {
    std::lock_guard<std::mutex> g(CommandLineLock());
    if (CommandLineW().empty()) {
        CommandLineW() = BuildCommandLine(ArgumentsOfThisProcess());
        CommandLineA() = Narrow(CommandLineW());
    }
    return CommandLineW().data();
}

LPSTR WINAPI GetCommandLineA() {
    GetCommandLineW();
    std::lock_guard<std::mutex> g(CommandLineLock());
    return CommandLineA().data();
}

void WINAPI ExitProcess(UINT uExitCode) {
    std::fflush(nullptr);
    RecordExitCode(uExitCode);
    ::_exit(ExitStatusOf(uExitCode));
}

namespace {

#define WINSYS_EXPORT(module, fn) RegisterExport(module, #fn, reinterpret_cast<void*>(&fn))
const bool g_exports =
    WINSYS_EXPORT("kernel32.dll", LoadLibraryW) && WINSYS_EXPORT("kernel32.dll", LoadLibraryA) &&
    WINSYS_EXPORT("kernel32.dll", LoadLibraryExW) &&
    WINSYS_EXPORT("kernel32.dll", LoadLibraryExA) && WINSYS_EXPORT("kernel32.dll", FreeLibrary) &&
    WINSYS_EXPORT("kernel32.dll", GetModuleHandleW) &&
    WINSYS_EXPORT("kernel32.dll", GetModuleHandleA) &&
    WINSYS_EXPORT("kernel32.dll", GetModuleHandleExW) &&
    WINSYS_EXPORT("kernel32.dll", GetProcAddress) &&
    WINSYS_EXPORT("kernel32.dll", GetModuleFileNameW) &&
    WINSYS_EXPORT("kernel32.dll", GetModuleFileNameA) &&
    WINSYS_EXPORT("kernel32.dll", GetCommandLineW) &&
    WINSYS_EXPORT("kernel32.dll", GetCommandLineA) && WINSYS_EXPORT("kernel32.dll", ExitProcess);
#undef WINSYS_EXPORT

}  // namespace
