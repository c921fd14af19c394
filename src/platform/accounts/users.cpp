// Users, groups and domain controllers over Netapi32, loaded at run time so
// that the program starts where the module is missing.
#include <new>

#include "core/messages.h"
#include "platform/accounts.h"
#include "platform/security.h"

WI_SOURCE_FILE("core/winex/user_iterator");

namespace Windows {

namespace {

// The process-wide module handle; a failed load is remembered.
struct Module {
    HMODULE handle = nullptr;
    DWORD loadError = 0;
};

const Module& NetApi() {
    static const Module module = [] {
        Module m;
        m.handle = LoadLibraryA("Netapi32.dll");
        if (!m.handle) {
            m.loadError = GetLastError();
            return m;
        }
        // Kept for the life of the process: pin it, so that no unbalanced
        // FreeLibrary elsewhere can unload it under the cached handle.
        HMODULE pinned = nullptr;
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN, u"Netapi32.dll", &pinned);
        return m;
    }();
    return module;
}

Common::Error WithWindowsCause(const Common::ErrorLocation& location, std::uint32_t code,
                               DWORD error) {
    Common::Error e(location, code);
    e.AddWindowsError(static_cast<std::int32_t>(error));
    return e;
}

// Looks `name` up: on every call, or once when `cache` is given.
template <typename F>
Common::Error Resolve(const char* name, F* out, const Common::ErrorLocation& location) {
    const Module& m = NetApi();
    if (!m.handle) return WithWindowsCause(location, kNetApiLoadFailed, m.loadError);
    FARPROC p = GetProcAddress(m.handle, name);
    if (!p) return WithWindowsCause(location, kNetApiFunctionMissing, GetLastError());
    *out = reinterpret_cast<F>(reinterpret_cast<void*>(p));
    return Common::Error();
}

template <typename F>
struct Cached {
    F fn = nullptr;
    DWORD error = 0;
    bool loadFailed = false;
};

template <typename F>
Common::Error ResolveOnce(const char* name, const Cached<F>& cached,
                          const Common::ErrorLocation& location) {
    if (cached.loadFailed) return WithWindowsCause(location, kNetApiLoadFailed, cached.error);
    if (!cached.fn) return WithWindowsCause(location, kNetApiFunctionMissing, cached.error);
    (void)name;
    return Common::Error();
}

template <typename F>
Cached<F> LookUpOnce(const char* name) {
    Cached<F> c;
    const Module& m = NetApi();
    if (!m.handle) {
        c.loadFailed = true;
        c.error = m.loadError;
        return c;
    }
    FARPROC p = GetProcAddress(m.handle, name);
    if (!p) {
        c.error = GetLastError();
        return c;
    }
    c.fn = reinterpret_cast<F>(reinterpret_cast<void*>(p));
    return c;
}

using NetApiBufferFreeFn = NET_API_STATUS(WINAPI*)(LPVOID);
using DsGetDcNameWFn = DWORD(WINAPI*)(LPCWSTR, LPCWSTR, GUID*, LPCWSTR, ULONG,
                                      PDOMAIN_CONTROLLER_INFOW*);
using NetGetDCNameFn = NET_API_STATUS(WINAPI*)(LPCWSTR, LPCWSTR, LPBYTE*);
using NetGroupGetUsersFn = NET_API_STATUS(WINAPI*)(LPCWSTR, LPCWSTR, DWORD, LPBYTE*, DWORD, LPDWORD,
                                                   LPDWORD, PDWORD_PTR);
using NetLocalGroupEnumFn = NET_API_STATUS(WINAPI*)(LPCWSTR, DWORD, LPBYTE*, DWORD, LPDWORD,
                                                    LPDWORD, PDWORD_PTR);
using NetLocalGroupGetMembersFn = NET_API_STATUS(WINAPI*)(LPCWSTR, LPCWSTR, DWORD, LPBYTE*, DWORD,
                                                          LPDWORD, LPDWORD, PDWORD_PTR);
using NetUserGetLocalGroupsFn = NET_API_STATUS(WINAPI*)(LPCWSTR, LPCWSTR, DWORD, DWORD, LPBYTE*,
                                                        DWORD, LPDWORD, LPDWORD);

void FreeIgnoringError(void* buffer) {
    (void)FreeNetApibuffer(buffer);
}

// The enumeration of names through a resume handle (domain group users and
// local groups).
template <typename Call>
Common::Error EnumerateNames(Call call, std::list<std::u16string>& names,
                             const Common::ErrorLocation& location) {
    DWORD_PTR resume = 0;
    for (;;) {
        LPBYTE buffer = nullptr;
        DWORD read = 0, total = 0;
        DWORD status = call(&buffer, &read, &total, &resume);
        if (status != NERR_Success && status != ERROR_MORE_DATA) {
            if (buffer) FreeIgnoringError(buffer);
            return NetApiStatusToError(location, status);
        }
        if (!buffer) return NetApiStatusToError(location, status);
        auto* entries = reinterpret_cast<LPWSTR*>(buffer);
        for (DWORD i = 0; i < read; ++i) names.emplace_back(entries[i] ? entries[i] : u"");
        FreeIgnoringError(buffer);
        if (status == NERR_Success) return Common::Error();
    }
}

}  // namespace

LocalGroupMember::~LocalGroupMember() {
    if (sid_) HeapFree(GetProcessHeap(), 0, sid_);
}

LocalGroupMemberKind MemberKindOf(SID_NAME_USE use) {
    switch (use) {
        case SidTypeUser:
            return LocalGroupMemberUser;
        case SidTypeGroup:
            return LocalGroupMemberGroup;
        case SidTypeWellKnownGroup:
            return LocalGroupMemberWellKnownGroup;
        case SidTypeDeletedAccount:
            return LocalGroupMemberDeletedAccount;
        default:
            return LocalGroupMemberUnknown;
    }
}

Common::Error NetApiStatusToError(const Common::ErrorLocation& location, DWORD status) {
    struct Entry {
        DWORD status;
        std::uint32_t code;
        std::uint32_t message;
    };
    static const Entry kTable[] = {
        {ERROR_ACCESS_DENIED, 0x140BBB, 2269},
        {ERROR_NO_SUCH_ALIAS, 0x140BC3, 2278},
        {ERROR_MEMBER_NOT_IN_ALIAS, 0x140BC1, 2276},
        {1378, 0x140BC5, 2275},
        {1379, 0x140BC4, 2271},
        {1387, 0x140BC0, 2279},
        {1388, 0x140BC6, 2274},
        {RPC_S_SERVER_UNAVAILABLE, 0x140BC8, 2280},
        {NERR_GroupNotFound, 0x140BBF, 2272},
        {NERR_UserNotFound, 0x140BBE, 2282},
        {NERR_GroupExists, 0x140BC4, 2271},
        {NERR_UserExists, 0x140BC9, 2281},
        {NERR_NotPrimary, 0x140BC2, 2277},
        {NERR_InvalidComputer, 0x140BBD, 2273},
        {NERR_DCNotFound, 0x140BC7, 2270},
    };
    if (status == NERR_Success) return Common::Error();
    for (const Entry& e : kTable)
        if (e.status == status)
            return Common::Error::ErrorWithText(location, e.code,
                                                Common::GetMessageText(e.message));
    // Netapi32 statuses are Win32 and NERR codes, not NTSTATUS values: the
    // cause is the Windows error, so its text is the system's text for it.
    return WithWindowsCause(location, kNetApiStatus, status);
}

Common::Error FreeNetApibuffer(void* buffer) {
    static const auto cached = LookUpOnce<NetApiBufferFreeFn>("NetApiBufferFree");
    const auto location = WI_LOCATION_AT("Windows::FreeNetApibuffer", 60);
    if (Common::Error e = ResolveOnce("NetApiBufferFree", cached, location)) return e;
    NET_API_STATUS status = cached.fn(buffer);
    if (status != NERR_Success) return WithWindowsCause(location, kNetApiBufferFree, status);
    return Common::Error();
}

Common::Error DsGetDCName(const std::u16string& domain, const char16_t* computer,
                          std::u16string& dcName) {
    static const auto cached = LookUpOnce<DsGetDcNameWFn>("DsGetDcNameW");
    const auto location = WI_LOCATION_AT("Windows::DsGetDCName", 80);
    if (Common::Error e = ResolveOnce("DsGetDcNameW", cached, location)) return e;
    PDOMAIN_CONTROLLER_INFOW info = nullptr;
    DWORD status = cached.fn(computer, domain.c_str(), nullptr, nullptr, 0, &info);
    if (status != ERROR_SUCCESS) return WithWindowsCause(location, kNetApiDcName, status);
    dcName = info && info->DomainControllerName ? info->DomainControllerName : u"";
    if (info) FreeIgnoringError(info);
    return Common::Error();
}

Common::Error GetDCName(std::u16string& dcName) {
    static const auto cached = LookUpOnce<NetGetDCNameFn>("NetGetDCName");
    const auto location = WI_LOCATION_AT("Windows::GetDCName", 100);
    if (Common::Error e = ResolveOnce("NetGetDCName", cached, location)) return e;
    LPBYTE buffer = nullptr;
    NET_API_STATUS status = cached.fn(nullptr, nullptr, &buffer);
    if (status != NERR_Success) return WithWindowsCause(location, kNetApiDcName, status);
    dcName = buffer ? reinterpret_cast<LPCWSTR>(buffer) : u"";
    if (buffer) FreeIgnoringError(buffer);
    return Common::Error();
}

Common::Error GlobalGroupGetUsers(const char16_t* server, const std::u16string& group,
                                  std::list<std::u16string>& names) {
    const auto location = WI_LOCATION_AT("Windows::GlobalGroupGetUsers", 130);
    NetGroupGetUsersFn fn = nullptr;
    if (Common::Error e = Resolve("NetGroupGetUsers", &fn, location)) return e;
    return EnumerateNames(
        [&](LPBYTE* buffer, LPDWORD read, LPDWORD total, PDWORD_PTR resume) {
            return fn(server, group.c_str(), 0, buffer, MAX_PREFERRED_LENGTH, read, total, resume);
        },
        names, location);
}

Common::Error LocalGetGroups(const char16_t* server, std::list<std::u16string>& names) {
    const auto location = WI_LOCATION_AT("Windows::LocalGetGroups", 160);
    NetLocalGroupEnumFn fn = nullptr;
    if (Common::Error e = Resolve("NetLocalGroupEnum", &fn, location)) return e;
    return EnumerateNames(
        [&](LPBYTE* buffer, LPDWORD read, LPDWORD total, PDWORD_PTR resume) {
            return fn(server, 0, buffer, MAX_PREFERRED_LENGTH, read, total, resume);
        },
        names, location);
}

Common::Error LocalUserGroupList(const char16_t* server, const std::u16string& user,
                                 std::list<std::u16string>& names) {
    const auto location = WI_LOCATION_AT("Windows::LocalUserGroupList", 190);
    NetUserGetLocalGroupsFn fn = nullptr;
    if (Common::Error e = Resolve("NetUserGetLocalGroups", &fn, location)) return e;
    LPBYTE buffer = nullptr;
    DWORD read = 0, total = 0;
    NET_API_STATUS status =
        fn(server, user.c_str(), 0, 0, &buffer, MAX_PREFERRED_LENGTH, &read, &total);
    if (status == NERR_Success && buffer) {
        auto* entries = reinterpret_cast<LOCALGROUP_USERS_INFO_0*>(buffer);
        for (DWORD i = 0; i < read; ++i)
            names.emplace_back(entries[i].lgrui0_name ? entries[i].lgrui0_name : u"");
        FreeIgnoringError(buffer);
        return Common::Error();
    }
    if (buffer) FreeIgnoringError(buffer);
    return NetApiStatusToError(location, status);
}

Common::Error LocalGroupGetMembers(const char16_t* server, const std::u16string& group,
                                   std::list<LocalGroupMember>& members) {
    const auto location = WI_LOCATION_AT("Windows::LocalGroupGetMembers", 220);
    NetLocalGroupGetMembersFn fn = nullptr;
    if (Common::Error e = Resolve("NetLocalGroupGetMembers", &fn, location)) return e;
    DWORD_PTR resume = 0;
    DWORD status = ERROR_MORE_DATA;
    while (status == ERROR_MORE_DATA) {
        LPBYTE buffer = nullptr;
        DWORD read = 0, total = 0;
        status =
            fn(server, group.c_str(), 2, &buffer, MAX_PREFERRED_LENGTH, &read, &total, &resume);
        if ((status == NERR_Success || status == ERROR_MORE_DATA) && buffer) {
            auto* entries = reinterpret_cast<LOCALGROUP_MEMBERS_INFO_2*>(buffer);
            bool outOfMemory = false;
            for (DWORD i = 0; i < read && !outOfMemory; ++i) {
                PSID copy = DuplicateSid(entries[i].lgrmi2_sid);
                try {
                    if (!copy) throw std::bad_alloc();
                    members.emplace_back(
                        copy, MemberKindOf(entries[i].lgrmi2_sidusage),
                        entries[i].lgrmi2_domainandname ? entries[i].lgrmi2_domainandname : u"");
                } catch (const std::bad_alloc&) {
                    if (copy) HeapFree(GetProcessHeap(), 0, copy);
                    outOfMemory = true;
                }
            }
            FreeIgnoringError(buffer);
            if (outOfMemory) {
                members.clear();
                return Common::Error(location, kNetApiOutOfMemory);
            }
            continue;
        }
        if (status == NERR_Success) return Common::Error();
        if (buffer) FreeIgnoringError(buffer);
        members.clear();
        return NetApiStatusToError(location, status);
    }
    return Common::Error();
}

bool IsRODC() {
    PBYTE buffer = nullptr;
    DWORD status =
        DsRoleGetPrimaryDomainInformation(nullptr, DsRolePrimaryDomainInfoBasic, &buffer);
    struct Holder {
        PBYTE p;
        ~Holder() {
            if (p) DsRoleFreeMemory(p);
        }
    } holder{buffer};
    if (status == ERROR_SUCCESS && !buffer)
        throw Common::Error(WI_LOCATION_AT("Windows::IsRODC", 260), kRodcNoInformation);
    if (!(status == ERROR_SUCCESS || (status == ERROR_FILE_NOT_FOUND && buffer)))
        throw WithWindowsCause(WI_LOCATION_AT("Windows::IsRODC", 264), kRodcQueryFailed, status);
    auto* info = reinterpret_cast<DSROLE_PRIMARY_DOMAIN_INFO_BASIC*>(buffer);
    return (info->Flags & DSROLE_PRIMARY_DS_READONLY) != 0;
}

bool IsDomainController() {
    OSVERSIONINFOEXA info{};
    info.dwOSVersionInfoSize = sizeof(info);
    if (GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&info)) != 1) return false;
    return info.wProductType == VER_NT_DOMAIN_CONTROLLER;
}

}  // namespace Windows
