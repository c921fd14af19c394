// The debugging helper library over glibc's backtrace() and dladdr(), and
// the line tables (DWARF) of the process's modules read with elfutils'
// libdw.
#include "winsys/dbghelp.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <elfutils/libdwfl.h>
#include <execinfo.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "internal/fault.h"
#include "internal/modules.h"

namespace winsys {
namespace {

// The processes SymInitialize was called for, each with the modules of the
// process as libdw reports them (made on the first line asked for; the
// texts it gives stay valid until SymCleanup).
std::mutex g_lock;
std::map<HANDLE, Dwfl*>& Initialized() {
    static auto* s = new std::map<HANDLE, Dwfl*>;
    return *s;
}

bool IsInitialized(HANDLE process) {
    std::lock_guard<std::mutex> g(g_lock);
    return Initialized().count(process) != 0;
}

// No separate debugging file is looked for (nor asked of a debug-info
// server, which libdw's standard search does when DEBUGINFOD_URLS is set):
// a module's own line tables serve.
int NoSeparateDebugFile(Dwfl_Module*, void**, const char*, Dwarf_Addr, const char*, const char*,
                        GElf_Word, char**) {
    return -1;
}

// The modules mapped into this process, with their line tables.
Dwfl* ReportModules() {
    static const Dwfl_Callbacks callbacks = {dwfl_linux_proc_find_elf, NoSeparateDebugFile, nullptr,
                                             nullptr};
    Dwfl* dwfl = dwfl_begin(&callbacks);
    if (!dwfl) return nullptr;
    if (dwfl_linux_proc_report(dwfl, getpid()) != 0 || dwfl_report_end(dwfl, nullptr, nullptr)) {
        dwfl_end(dwfl);
        return nullptr;
    }
    return dwfl;
}

// The modules of an initialized process (this one), reported on first use;
// null when they cannot be read. The caller holds g_lock.
Dwfl* ModulesOf(HANDLE process) {
    auto it = Initialized().find(process);
    if (it == Initialized().end()) return nullptr;
    if (!it->second) it->second = ReportModules();
    return it->second;
}

// The backtrace of one walk on this thread. A STACKFRAME64 belongs to it
// while its Reserved[0] holds the walk's number.
struct Walk {
    DWORD64 number = 0;
    std::vector<void*> frames;
};
thread_local Walk t_walk;
thread_local DWORD64 t_walks = 0;

// The start of the function that holds `address`, or 0 when unknown.
DWORD64 FunctionStart(DWORD64 address) {
    Dl_info info{};
    if (!address || !::dladdr(reinterpret_cast<void*>(address), &info) || !info.dli_saddr) return 0;
    return reinterpret_cast<DWORD64>(info.dli_saddr);
}

// The frames of the calling thread from the one that holds `pc` outwards.
std::vector<void*> Capture(DWORD64 pc) {
    std::vector<void*> frames(256);
    int n = ::backtrace(frames.data(), static_cast<int>(frames.size()));
    frames.resize(n > 0 ? static_cast<size_t>(n) : 0);
    // The context's function is found by its symbol; without one, it is
    // taken to be the caller of StackWalk64, as when a function captures
    // its context and walks at once.
    DWORD64 start = FunctionStart(pc);
    DWORD64 walker = FunctionStart(reinterpret_cast<DWORD64>(&StackWalk64));
    size_t first = frames.size();
    size_t afterWalker = frames.size();
    for (size_t i = 0; i < frames.size(); ++i) {
        auto address = reinterpret_cast<DWORD64>(frames[i]);
        DWORD64 function = FunctionStart(address);
        if (address == pc || (start && function == start)) {
            first = i;
            break;
        }
        if (walker && function == walker && afterWalker == frames.size()) afterWalker = i + 1;
    }
    if (first == frames.size()) first = afterWalker;
    std::vector<void*> out;
    // The context's own frame comes first, with the exact address.
    out.push_back(reinterpret_cast<void*>(pc));
    if (first < frames.size()) out.insert(out.end(), frames.begin() + first + 1, frames.end());
    return out;
}

std::string Demangle(const char* name) {
    int status = 0;
    char* plain = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    if (status != 0 || !plain) return name;
    std::string out(plain);
    std::free(plain);
    return out;
}

const bool g_exports =
    RegisterExport("dbghelp.dll", "SymInitialize", reinterpret_cast<void*>(&SymInitialize)) &&
    RegisterExport("dbghelp.dll", "SymCleanup", reinterpret_cast<void*>(&SymCleanup)) &&
    RegisterExport("dbghelp.dll", "SymGetModuleBase64",
                   reinterpret_cast<void*>(&SymGetModuleBase64)) &&
    RegisterExport("dbghelp.dll", "SymFromAddr", reinterpret_cast<void*>(&SymFromAddr)) &&
    RegisterExport("dbghelp.dll", "StackWalk64", reinterpret_cast<void*>(&StackWalk64)) &&
    RegisterExport("dbghelp.dll", "SymGetLineFromAddr64",
                   reinterpret_cast<void*>(&SymGetLineFromAddr64)) &&
    RegisterExport("dbghelp.dll", "SymFunctionTableAccess64",
                   reinterpret_cast<void*>(&SymFunctionTableAccess64)) &&
    RegisterExport("kernel32.dll", "RtlCaptureContext",
                   reinterpret_cast<void*>(&RtlCaptureContext)) &&
    RegisterExport("ntdll.dll", "RtlCaptureContext", reinterpret_cast<void*>(&RtlCaptureContext));

}  // namespace
}  // namespace winsys

__attribute__((noinline)) void WINAPI RtlCaptureContext(PCONTEXT ContextRecord) {
    (void)winsys::g_exports;
    if (!ContextRecord) return;
    ContextRecord->ContextFlags = CONTEXT_CONTROL;
    ContextRecord->Rip = reinterpret_cast<DWORD64>(__builtin_return_address(0));
    ContextRecord->Rbp = reinterpret_cast<DWORD64>(__builtin_frame_address(0));
    ContextRecord->Rsp = reinterpret_cast<DWORD64>(&ContextRecord);
}

BOOL WINAPI SymInitialize(HANDLE hProcess, PCSTR, BOOL) {
    WINSYS_FAIL_POINT("SymInitialize", FALSE);
    std::lock_guard<std::mutex> g(winsys::g_lock);
    winsys::Initialized().emplace(hProcess, nullptr);
    return TRUE;
}

BOOL WINAPI SymCleanup(HANDLE hProcess) {
    std::lock_guard<std::mutex> g(winsys::g_lock);
    auto it = winsys::Initialized().find(hProcess);
    if (it == winsys::Initialized().end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (it->second) dwfl_end(it->second);
    winsys::Initialized().erase(it);
    return TRUE;
}

DWORD64 WINAPI SymGetModuleBase64(HANDLE hProcess, DWORD64 qwAddr) {
    if (!winsys::IsInitialized(hProcess)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    Dl_info info{};
    if (!qwAddr || !::dladdr(reinterpret_cast<void*>(qwAddr), &info) || !info.dli_fbase) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    return reinterpret_cast<DWORD64>(info.dli_fbase);
}

BOOL WINAPI SymFromAddr(HANDLE hProcess, DWORD64 Address, DWORD64* Displacement,
                        PSYMBOL_INFO Symbol) {
    if (!winsys::IsInitialized(hProcess)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!Symbol || Symbol->SizeOfStruct < sizeof(SYMBOL_INFO) - 1) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Dl_info info{};
    if (!Address || !::dladdr(reinterpret_cast<void*>(Address), &info) || !info.dli_fbase) {
        SetLastError(ERROR_INVALID_ADDRESS);
        return FALSE;
    }
    // The dynamic linker knows the exported symbols; the module's own
    // symbol table (where it has one) the others.
    if (!info.dli_sname || !info.dli_saddr) {
        std::lock_guard<std::mutex> g(winsys::g_lock);
        Dwfl* dwfl = winsys::ModulesOf(hProcess);
        Dwfl_Module* module = dwfl ? dwfl_addrmodule(dwfl, Address) : nullptr;
        GElf_Off offset = 0;
        GElf_Sym sym{};
        const char* found =
            module ? dwfl_module_addrinfo(module, Address, &offset, &sym, nullptr, nullptr, nullptr)
                   : nullptr;
        info.dli_sname = found;
        info.dli_saddr = found ? reinterpret_cast<void*>(Address - offset) : nullptr;
    }
    if (!info.dli_sname || !info.dli_saddr) {
        SetLastError(ERROR_INVALID_ADDRESS);
        return FALSE;
    }
    std::string name = winsys::Demangle(info.dli_sname);
    ULONG room = Symbol->MaxNameLen;
    ULONG copied = 0;
    if (room > 0) {
        copied = static_cast<ULONG>(std::min<size_t>(name.size(), room - 1));
        std::memcpy(Symbol->Name, name.data(), copied);
        Symbol->Name[copied] = '\0';
    }
    Symbol->NameLen = copied;
    Symbol->ModBase = reinterpret_cast<DWORD64>(info.dli_fbase);
    Symbol->Address = reinterpret_cast<DWORD64>(info.dli_saddr);
    Symbol->Value = Symbol->Address;
    Symbol->Flags = 0;
    Symbol->Size = 0;
    if (Displacement) *Displacement = Address - Symbol->Address;
    return TRUE;
}

BOOL WINAPI StackWalk64(DWORD MachineType, HANDLE hProcess, HANDLE hThread,
                        LPSTACKFRAME64 StackFrame, PVOID ContextRecord,
                        PREAD_PROCESS_MEMORY_ROUTINE64, PFUNCTION_TABLE_ACCESS_ROUTINE64,
                        PGET_MODULE_BASE_ROUTINE64, PTRANSLATE_ADDRESS_ROUTINE64) {
    WINSYS_FAIL_POINT("StackWalk64", FALSE);
    if (!StackFrame || !winsys::IsInitialized(hProcess) ||
        (MachineType != IMAGE_FILE_MACHINE_I386 && MachineType != IMAGE_FILE_MACHINE_AMD64 &&
         MachineType != IMAGE_FILE_MACHINE_ARM64)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Only the calling thread's own stack is at hand.
    if (hThread != GetCurrentThread()) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    auto& walk = winsys::t_walk;
    if (StackFrame->Reserved[0] == 0 || StackFrame->Reserved[0] != walk.number) {
        if (StackFrame->Reserved[0] != 0) {
            // A walk whose backtrace this thread no longer holds.
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        DWORD64 pc = StackFrame->AddrPC.Offset;
        if (ContextRecord) pc = static_cast<const CONTEXT*>(ContextRecord)->Rip;
        if (!pc) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        walk.frames = winsys::Capture(pc);
        walk.number = ++winsys::t_walks;
        StackFrame->Reserved[0] = walk.number;
        StackFrame->Reserved[1] = 0;
    }
    size_t index = static_cast<size_t>(StackFrame->Reserved[1]);
    if (index >= walk.frames.size()) {
        SetLastError(ERROR_NO_MORE_ITEMS);
        return FALSE;
    }
    StackFrame->AddrPC.Offset = reinterpret_cast<DWORD64>(walk.frames[index]);
    StackFrame->AddrPC.Mode = AddrModeFlat;
    StackFrame->AddrReturn.Offset =
        index + 1 < walk.frames.size() ? reinterpret_cast<DWORD64>(walk.frames[index + 1]) : 0;
    StackFrame->AddrReturn.Mode = AddrModeFlat;
    StackFrame->AddrFrame.Mode = AddrModeFlat;
    StackFrame->AddrStack.Mode = AddrModeFlat;
    StackFrame->FuncTableEntry = nullptr;
    StackFrame->Reserved[1] = index + 1;
    return TRUE;
}

BOOL WINAPI SymGetLineFromAddr64(HANDLE hProcess, DWORD64 qwAddr, PDWORD pdwDisplacement,
                                 PIMAGEHLP_LINE64 Line64) {
    WINSYS_FAIL_POINT("SymGetLineFromAddr64", FALSE);
    std::lock_guard<std::mutex> g(winsys::g_lock);
    auto it = winsys::Initialized().find(hProcess);
    if (it == winsys::Initialized().end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!Line64 || Line64->SizeOfStruct < sizeof(IMAGEHLP_LINE64)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Dwfl* dwfl = winsys::ModulesOf(hProcess);
    Dwfl_Module* module = dwfl ? dwfl_addrmodule(dwfl, qwAddr) : nullptr;
    Dwfl_Line* line = module ? dwfl_module_getsrc(module, qwAddr) : nullptr;
    Dwarf_Addr start = 0;
    int number = 0;
    const char* file =
        line ? dwfl_lineinfo(line, &start, &number, nullptr, nullptr, nullptr) : nullptr;
    // An address in no module, or in one without line tables.
    if (!file || number <= 0 || start > qwAddr) {
        SetLastError(ERROR_INVALID_ADDRESS);
        return FALSE;
    }
    Line64->Key = nullptr;
    Line64->LineNumber = static_cast<DWORD>(number);
    Line64->FileName = const_cast<CHAR*>(file);
    Line64->Address = start;
    if (pdwDisplacement) *pdwDisplacement = static_cast<DWORD>(qwAddr - start);
    return TRUE;
}

PVOID WINAPI SymFunctionTableAccess64(HANDLE, DWORD64) {
    return nullptr;
}
