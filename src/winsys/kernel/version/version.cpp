// Version and system information from the machine profile.
#include "winsys/version.h"

#include <cstring>

#include "internal/fault.h"
#include "internal/handles.h"
#include "internal/machine.h"
#include "internal/modules.h"

namespace winsys {
namespace {

template <class Info, class Char>
void FillVersion(Info* info, bool ex, Char* csd) {
    const MachineProfile& p = Profile();
    info->dwMajorVersion = p.majorVersion;
    info->dwMinorVersion = p.minorVersion;
    info->dwBuildNumber = p.buildNumber;
    info->dwPlatformId = p.windows9x ? VER_PLATFORM_WIN32_WINDOWS : VER_PLATFORM_WIN32_NT;
    std::memset(csd, 0, sizeof(Char) * 128);
    for (size_t i = 0; i < p.csdVersion.size() && i < 127; ++i) {
        char16_t c = p.csdVersion[i];
        csd[i] = sizeof(Char) == 1 && c >= 0x100 ? static_cast<Char>('?') : static_cast<Char>(c);
    }
    if (ex) {
        auto* e = reinterpret_cast<
            std::conditional_t<sizeof(Char) == 1, OSVERSIONINFOEXA, OSVERSIONINFOEXW>*>(info);
        e->wServicePackMajor = p.servicePackMajor;
        e->wServicePackMinor = p.servicePackMinor;
        e->wSuiteMask = p.suiteMask;
        e->wProductType = p.productType;
        e->wReserved = 0;
    }
}

BYTE ConditionOf(DWORDLONG mask, DWORD typeBit) {
    int index = 0;
    while (index < 8 && !(typeBit & (1u << index))) ++index;
    return static_cast<BYTE>((mask >> (3 * index)) & 7);
}

bool Holds(int order, BYTE condition) {
    switch (condition) {
        case VER_EQUAL:
            return order == 0;
        case VER_GREATER:
            return order > 0;
        case VER_GREATER_EQUAL:
            return order >= 0;
        case VER_LESS:
            return order < 0;
        case VER_LESS_EQUAL:
            return order <= 0;
        default:
            return false;
    }
}

int Order(ULONGLONG a, ULONGLONG b) {
    return a < b ? -1 : a > b ? 1 : 0;
}

struct Wanted {
    DWORD major, minor, build, platform;
    WORD spMajor, spMinor, suite;
    BYTE productType;
};

BOOL Verify(const Wanted& w, DWORD typeMask, DWORDLONG conditions) {
    if (typeMask == 0 || conditions == 0 || (typeMask & ~0xFFu)) {
        SetLastError(ERROR_BAD_ARGUMENTS);
        return FALSE;
    }
    const MachineProfile& p = Profile();
    bool ok = true;
    // Major, minor, service pack major and minor: one hierarchical value.
    struct Field {
        DWORD bit;
        ULONGLONG have, want;
    } fields[] = {
        {VER_MAJORVERSION, p.majorVersion, w.major},
        {VER_MINORVERSION, p.minorVersion, w.minor},
        {VER_SERVICEPACKMAJOR, p.servicePackMajor, w.spMajor},
        {VER_SERVICEPACKMINOR, p.servicePackMinor, w.spMinor},
    };
    BYTE condition = 0;
    int order = 0;
    for (const Field& f : fields) {
        if (!(typeMask & f.bit)) continue;
        if (condition == 0) condition = ConditionOf(conditions, f.bit);
        if (order == 0) order = Order(f.have, f.want);
    }
    if (typeMask &
        (VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR | VER_SERVICEPACKMINOR)) {
        if (condition == 0) {
            SetLastError(ERROR_BAD_ARGUMENTS);
            return FALSE;
        }
        ok = ok && Holds(order, condition);
    }
    struct Single {
        DWORD bit;
        ULONGLONG have, want;
    } singles[] = {
        {VER_BUILDNUMBER, p.buildNumber, w.build},
        {VER_PLATFORMID, static_cast<ULONGLONG>(p.windows9x ? 1 : 2), w.platform},
        {VER_PRODUCT_TYPE, p.productType, w.productType},
    };
    for (const Single& s : singles) {
        if (!(typeMask & s.bit)) continue;
        BYTE c = ConditionOf(conditions, s.bit);
        if (c == 0) {
            SetLastError(ERROR_BAD_ARGUMENTS);
            return FALSE;
        }
        ok = ok && Holds(Order(s.have, s.want), c);
    }
    if (typeMask & VER_SUITENAME) {
        BYTE c = ConditionOf(conditions, VER_SUITENAME);
        if (c == VER_AND)
            ok = ok && (p.suiteMask & w.suite) == w.suite;
        else if (c == VER_OR)
            ok = ok && (p.suiteMask & w.suite) != 0;
        else if (c == 0) {
            SetLastError(ERROR_BAD_ARGUMENTS);
            return FALSE;
        } else
            ok = ok && Holds(Order(p.suiteMask, w.suite), c);
    }
    if (!ok) {
        SetLastError(ERROR_OLD_WIN_VERSION);
        return FALSE;
    }
    return TRUE;
}

void FillSystemInfo(LPSYSTEM_INFO si, bool native) {
    const MachineProfile& p = Profile();
    std::memset(si, 0, sizeof *si);
    bool as32 = !p.process64Bit && (!native || !p.Os64Bit());
    // A program on 32-bit ARM Windows is an ARM program itself.
    WORD arch = as32 && p.processorArchitecture != PROCESSOR_ARCHITECTURE_ARM
                    ? PROCESSOR_ARCHITECTURE_INTEL
                    : p.processorArchitecture;
    si->wProcessorArchitecture = arch;
    si->dwPageSize = 4096;
    si->lpMinimumApplicationAddress = reinterpret_cast<LPVOID>(0x10000);
    si->lpMaximumApplicationAddress =
        reinterpret_cast<LPVOID>(p.process64Bit ? static_cast<UINT_PTR>(0x7FFFFFFEFFFFull)
                                                : static_cast<UINT_PTR>(0x7FFEFFFF));
    DWORD n = p.numberOfProcessors;
    DWORD maskBits = p.process64Bit ? 64 : 32;
    si->dwActiveProcessorMask = n >= maskBits ? ~static_cast<DWORD_PTR>(0) >> (64 - maskBits)
                                              : (static_cast<DWORD_PTR>(1) << n) - 1;
    si->dwNumberOfProcessors = n;
    switch (arch) {
        case PROCESSOR_ARCHITECTURE_AMD64:
            si->dwProcessorType = PROCESSOR_AMD_X8664;
            break;
        case PROCESSOR_ARCHITECTURE_IA64:
            si->dwProcessorType = PROCESSOR_INTEL_IA64;
            break;
        case PROCESSOR_ARCHITECTURE_ARM64:
            si->dwProcessorType = PROCESSOR_ARM_64;
            break;
        default:
            si->dwProcessorType = PROCESSOR_INTEL_PENTIUM;
            break;
    }
    si->dwAllocationGranularity = 65536;
    si->wProcessorLevel = 6;
    si->wProcessorRevision = 0x5507;
}

bool IsOurProcess(HANDLE h) {
    if (h == GetCurrentProcess()) return true;
    return LookupHandleAs<KernelObject>(h, HandleKind::Process) != nullptr;
}

thread_local bool t_redirectionDisabled = false;

}  // namespace
}  // namespace winsys

using namespace winsys;

DWORD WINAPI GetVersion() {
    const MachineProfile& p = Profile();
    DWORD v = (p.majorVersion & 0xFF) | ((p.minorVersion & 0xFF) << 8);
    if (p.windows9x)
        v |= 0x80000000u | ((p.buildNumber & 0x7FFF) << 16);
    else
        v |= (p.buildNumber & 0x7FFF) << 16;
    return v;
}

BOOL WINAPI GetVersionExW(LPOSVERSIONINFOW info) {
    WINSYS_FAIL_POINT("GetVersionExW", FALSE);
    if (!info || (info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOW) &&
                  info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOEXW))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    FillVersion(info, info->dwOSVersionInfoSize == sizeof(OSVERSIONINFOEXW), info->szCSDVersion);
    return TRUE;
}

BOOL WINAPI GetVersionExA(LPOSVERSIONINFOA info) {
    WINSYS_FAIL_POINT("GetVersionExA", FALSE);
    if (!info || (info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA) &&
                  info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOEXA))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    FillVersion(info, info->dwOSVersionInfoSize == sizeof(OSVERSIONINFOEXA), info->szCSDVersion);
    return TRUE;
}

NTSTATUS WINAPI RtlGetVersion(PRTL_OSVERSIONINFOW info) {
    WINSYS_FAIL_POINT("RtlGetVersion", STATUS_UNSUCCESSFUL);
    if (!info || (info->dwOSVersionInfoSize != sizeof(RTL_OSVERSIONINFOW) &&
                  info->dwOSVersionInfoSize != sizeof(RTL_OSVERSIONINFOEXW)))
        return STATUS_INVALID_PARAMETER;
    FillVersion(info, info->dwOSVersionInfoSize == sizeof(RTL_OSVERSIONINFOEXW),
                info->szCSDVersion);
    return STATUS_SUCCESS;
}

ULONGLONG WINAPI VerSetConditionMask(ULONGLONG ConditionMask, DWORD TypeMask, BYTE Condition) {
    if (Condition == 0 || TypeMask == 0) return ConditionMask;
    for (int i = 0; i < 8; ++i)
        if (TypeMask & (1u << i)) ConditionMask |= static_cast<ULONGLONG>(Condition & 7) << (3 * i);
    return ConditionMask;
}

BOOL WINAPI VerifyVersionInfoW(LPOSVERSIONINFOEXW v, DWORD dwTypeMask, DWORDLONG dwlConditionMask) {
    WINSYS_FAIL_POINT("VerifyVersionInfoW", FALSE);
    if (!v) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return Verify({v->dwMajorVersion, v->dwMinorVersion, v->dwBuildNumber, v->dwPlatformId,
                   v->wServicePackMajor, v->wServicePackMinor, v->wSuiteMask, v->wProductType},
                  dwTypeMask, dwlConditionMask);
}

BOOL WINAPI VerifyVersionInfoA(LPOSVERSIONINFOEXA v, DWORD dwTypeMask, DWORDLONG dwlConditionMask) {
    WINSYS_FAIL_POINT("VerifyVersionInfoA", FALSE);
    if (!v) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return Verify({v->dwMajorVersion, v->dwMinorVersion, v->dwBuildNumber, v->dwPlatformId,
                   v->wServicePackMajor, v->wServicePackMinor, v->wSuiteMask, v->wProductType},
                  dwTypeMask, dwlConditionMask);
}

void WINAPI GetSystemInfo(LPSYSTEM_INFO lpSystemInfo) {
    if (lpSystemInfo) FillSystemInfo(lpSystemInfo, false);
}

void WINAPI GetNativeSystemInfo(LPSYSTEM_INFO lpSystemInfo) {
    if (lpSystemInfo) FillSystemInfo(lpSystemInfo, true);
}

BOOL WINAPI IsWow64Process(HANDLE hProcess, PBOOL Wow64Process) {
    WINSYS_FAIL_POINT("IsWow64Process", FALSE);
    if (!Wow64Process) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!IsOurProcess(hProcess)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *Wow64Process = Profile().Wow64() ? TRUE : FALSE;
    return TRUE;
}

BOOL WINAPI IsWow64Process2(HANDLE hProcess, USHORT* pProcessMachine, USHORT* pNativeMachine) {
    WINSYS_FAIL_POINT("IsWow64Process2", FALSE);
    if (!pProcessMachine) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!IsOurProcess(hProcess)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    const MachineProfile& p = Profile();
    *pProcessMachine = p.Wow64() ? IMAGE_FILE_MACHINE_I386 : IMAGE_FILE_MACHINE_UNKNOWN;
    if (pNativeMachine) {
        switch (p.processorArchitecture) {
            case PROCESSOR_ARCHITECTURE_AMD64:
                *pNativeMachine = IMAGE_FILE_MACHINE_AMD64;
                break;
            case PROCESSOR_ARCHITECTURE_ARM64:
                *pNativeMachine = IMAGE_FILE_MACHINE_ARM64;
                break;
            case PROCESSOR_ARCHITECTURE_IA64:
                *pNativeMachine = IMAGE_FILE_MACHINE_IA64;
                break;
            case PROCESSOR_ARCHITECTURE_ARM:
                *pNativeMachine = IMAGE_FILE_MACHINE_ARMNT;
                break;
            default:
                *pNativeMachine = IMAGE_FILE_MACHINE_I386;
                break;
        }
    }
    return TRUE;
}

BOOL WINAPI Wow64DisableWow64FsRedirection(PVOID* OldValue) {
    WINSYS_FAIL_POINT("Wow64DisableWow64FsRedirection", FALSE);
    if (!Profile().Wow64()) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return FALSE;
    }
    if (OldValue) *OldValue = reinterpret_cast<PVOID>(static_cast<UINT_PTR>(t_redirectionDisabled));
    t_redirectionDisabled = true;
    return TRUE;
}

BOOL WINAPI Wow64RevertWow64FsRedirection(PVOID OldValue) {
    WINSYS_FAIL_POINT("Wow64RevertWow64FsRedirection", FALSE);
    if (!Profile().Wow64()) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return FALSE;
    }
    t_redirectionDisabled = OldValue != nullptr;
    return TRUE;
}

namespace {

#define WINSYS_EXPORT(module, fn) RegisterExport(module, #fn, reinterpret_cast<void*>(&fn))
const bool g_exports =
    WINSYS_EXPORT("kernel32.dll", GetVersion) && WINSYS_EXPORT("kernel32.dll", GetVersionExW) &&
    WINSYS_EXPORT("kernel32.dll", GetVersionExA) &&
    WINSYS_EXPORT("kernel32.dll", VerSetConditionMask) &&
    WINSYS_EXPORT("kernel32.dll", VerifyVersionInfoW) &&
    WINSYS_EXPORT("kernel32.dll", VerifyVersionInfoA) &&
    WINSYS_EXPORT("kernel32.dll", GetSystemInfo) &&
    WINSYS_EXPORT("kernel32.dll", GetNativeSystemInfo) &&
    WINSYS_EXPORT("kernel32.dll", IsWow64Process) &&
    WINSYS_EXPORT("kernel32.dll", IsWow64Process2) &&
    WINSYS_EXPORT("kernel32.dll", Wow64DisableWow64FsRedirection) &&
    WINSYS_EXPORT("kernel32.dll", Wow64RevertWow64FsRedirection) &&
    WINSYS_EXPORT("ntdll.dll", RtlGetVersion) && WINSYS_EXPORT("ntdll.dll", VerSetConditionMask);
#undef WINSYS_EXPORT

}  // namespace
