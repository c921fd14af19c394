// Tokens: the process token, logon tokens and impersonation per thread;
// privileges and group membership.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "internal/fault.h"
#include "internal/hooks.h"
#include "internal/threads.h"
#include "security/model.h"
#include "winsys/testing_security.h"

namespace winsys::security {
namespace {

struct PrivilegeEntry {
    const char16_t* name;
    DWORD luid;
};

// The privileges and their LUIDs as Windows numbers them.
constexpr PrivilegeEntry kPrivileges[] = {
    {u"SeCreateTokenPrivilege", 2},
    {u"SeAssignPrimaryTokenPrivilege", 3},
    {u"SeLockMemoryPrivilege", 4},
    {u"SeIncreaseQuotaPrivilege", 5},
    {u"SeMachineAccountPrivilege", 6},
    {u"SeTcbPrivilege", 7},
    {u"SeSecurityPrivilege", 8},
    {u"SeTakeOwnershipPrivilege", 9},
    {u"SeLoadDriverPrivilege", 10},
    {u"SeSystemProfilePrivilege", 11},
    {u"SeSystemtimePrivilege", 12},
    {u"SeProfileSingleProcessPrivilege", 13},
    {u"SeIncreaseBasePriorityPrivilege", 14},
    {u"SeCreatePagefilePrivilege", 15},
    {u"SeCreatePermanentPrivilege", 16},
    {u"SeBackupPrivilege", 17},
    {u"SeRestorePrivilege", 18},
    {u"SeShutdownPrivilege", 19},
    {u"SeDebugPrivilege", 20},
    {u"SeAuditPrivilege", 21},
    {u"SeSystemEnvironmentPrivilege", 22},
    {u"SeChangeNotifyPrivilege", 23},
    {u"SeRemoteShutdownPrivilege", 24},
    {u"SeUndockPrivilege", 25},
    {u"SeSyncAgentPrivilege", 26},
    {u"SeEnableDelegationPrivilege", 27},
    {u"SeManageVolumePrivilege", 28},
    {u"SeImpersonatePrivilege", 29},
    {u"SeCreateGlobalPrivilege", 30},
    {u"SeTrustedCredManAccessPrivilege", 31},
    {u"SeRelabelPrivilege", 32},
    {u"SeIncreaseWorkingSetPrivilege", 33},
    {u"SeTimeZonePrivilege", 34},
    {u"SeCreateSymbolicLinkPrivilege", 35},
    {u"SeDelegateSessionUserImpersonatePrivilege", 36},
};

constexpr DWORD kOn = SE_PRIVILEGE_ENABLED | SE_PRIVILEGE_ENABLED_BY_DEFAULT;

// An elevated administrator's privileges (enabled ones marked).
const std::pair<const char16_t*, DWORD> kAdminPrivileges[] = {
    {u"SeIncreaseQuotaPrivilege", 0},
    {u"SeSecurityPrivilege", 0},
    {u"SeTakeOwnershipPrivilege", 0},
    {u"SeLoadDriverPrivilege", 0},
    {u"SeSystemProfilePrivilege", 0},
    {u"SeSystemtimePrivilege", 0},
    {u"SeProfileSingleProcessPrivilege", 0},
    {u"SeIncreaseBasePriorityPrivilege", 0},
    {u"SeCreatePagefilePrivilege", 0},
    {u"SeBackupPrivilege", 0},
    {u"SeRestorePrivilege", 0},
    {u"SeShutdownPrivilege", 0},
    {u"SeDebugPrivilege", 0},
    {u"SeSystemEnvironmentPrivilege", 0},
    {u"SeChangeNotifyPrivilege", kOn},
    {u"SeRemoteShutdownPrivilege", 0},
    {u"SeUndockPrivilege", 0},
    {u"SeManageVolumePrivilege", 0},
    {u"SeImpersonatePrivilege", kOn},
    {u"SeCreateGlobalPrivilege", kOn},
    {u"SeIncreaseWorkingSetPrivilege", 0},
    {u"SeTimeZonePrivilege", 0},
    {u"SeCreateSymbolicLinkPrivilege", 0},
    {u"SeDelegateSessionUserImpersonatePrivilege", 0},
};

// A standard user's (or a filtered administrator's) privileges.
const std::pair<const char16_t*, DWORD> kUserPrivileges[] = {
    {u"SeShutdownPrivilege", 0}, {u"SeChangeNotifyPrivilege", kOn},
    {u"SeUndockPrivilege", 0},   {u"SeIncreaseWorkingSetPrivilege", 0},
    {u"SeTimeZonePrivilege", 0},
};

// SYSTEM holds these beyond an administrator's, enabled.
const char16_t* const kSystemExtra[] = {
    u"SeTcbPrivilege",   u"SeCreateTokenPrivilege", u"SeAssignPrimaryTokenPrivilege",
    u"SeAuditPrivilege", u"SeLockMemoryPrivilege",  u"SeCreatePermanentPrivilege"};

struct ProcessState {
    TokenPtr token;
    unsigned generation = 0;
};

ProcessState& Proc() {
    static auto* p = new ProcessState;
    return *p;
}

// The calling thread's impersonation slot, kept with the thread's own
// state (a token handle object with full access, or null).
std::shared_ptr<KernelObject>& Slot() {
    return CurrentThreadState().impersonationToken;
}

struct ShutdownState {
    std::vector<testing::ShutdownRequest> requests;
    bool locked = false;
};

ShutdownState& Shut() {
    static auto* s = new ShutdownState;
    return *s;
}

void ResetAll() {
    std::lock_guard<std::recursive_mutex> g(Lock());
    Proc() = ProcessState{};
    Shut() = ShutdownState{};
    Slot().reset();  // the thread running the tests starts as itself
}

const bool g_registered = (AddResetHook(&ResetAll), true);

void AddPrivileges(TokenData& t, const std::pair<const char16_t*, DWORD>* list, size_t n) {
    for (size_t i = 0; i < n; ++i)
        t.privileges.push_back({PrivilegeLuid(list[i].first), list[i].second});
}

const Account* FindGroup(const Database& db, const std::u16string& name,
                         const std::u16string& dom) {
    const Account* best = nullptr;
    for (const auto& a : db.accounts) {
        if (a.use == SidTypeUser || !SameName(a.name, name)) continue;
        if (SameName(a.domain, dom)) return &a;
        if (!best) best = &a;
    }
    return best;
}

DWORD LastRid(const SidBytes& s) {
    DWORD rid = 0;
    if (s.size() >= 12) std::memcpy(&rid, &s[s.size() - 4], 4);
    return rid;
}

}  // namespace

DWORD PrivilegeLuid(const std::u16string& name) {
    for (const auto& p : kPrivileges)
        if (SameName(name, p.name)) return p.luid;
    return 0;
}

std::u16string PrivilegeName(DWORD luid) {
    for (const auto& p : kPrivileges)
        if (p.luid == luid) return p.name;
    return {};
}

TokenPtr MakeToken(const Database& db, const Account& account, bool elevated) {
    auto t = std::make_shared<TokenData>();
    t->user = account.sid;
    t->owner = account.sid;
    const SidBytes system = MakeSid(5, {18});
    const SidBytes admins = MakeSid(5, {32, 544});
    bool isSystem = account.sid == system;
    bool isAdmin = isSystem;
    constexpr DWORD kGroup = SE_GROUP_MANDATORY | SE_GROUP_ENABLED_BY_DEFAULT | SE_GROUP_ENABLED;
    t->groups.push_back({MakeSid(1, {0}), kGroup});
    for (const auto& name : account.groups) {
        const Account* g = FindGroup(db, name, account.domain);
        if (!g) continue;
        if (g->sid == admins) {
            isAdmin = true;
            continue;  // added below with its elevation-dependent attributes
        }
        if (g->use == SidTypeGroup && !t->primaryGroup.size()) t->primaryGroup = g->sid;
        t->groups.push_back({g->sid, kGroup});
    }
    if (isAdmin) {
        t->groups.push_back(
            {admins, elevated ? (kGroup | SE_GROUP_OWNER) : SE_GROUP_USE_FOR_DENY_ONLY});
    }
    if (!isSystem) t->groups.push_back({MakeSid(5, {4}), kGroup});
    t->groups.push_back({MakeSid(5, {11}), kGroup});
    if (isSystem) t->primaryGroup = system;
    if (t->primaryGroup.empty()) t->primaryGroup = SidWithRid(db.machineSid, 513);

    if (isAdmin && elevated) {
        AddPrivileges(*t, kAdminPrivileges, std::size(kAdminPrivileges));
        if (isSystem)
            for (auto* name : kSystemExtra) t->privileges.push_back({PrivilegeLuid(name), kOn});
    } else {
        AddPrivileges(*t, kUserPrivileges, std::size(kUserPrivileges));
    }
    t->elevated = isAdmin && elevated;
    if (!isAdmin) {
        t->elevationType = TokenElevationTypeDefault;
    } else if (!elevated) {
        t->elevationType = TokenElevationTypeLimited;
    } else if (isSystem || LastRid(account.sid) == DOMAIN_USER_RID_ADMIN) {
        t->elevationType = TokenElevationTypeDefault;  // no split token
    } else {
        t->elevationType = TokenElevationTypeFull;
    }
    t->sessionId = isSystem ? 0 : 1;
    return t;
}

DWORD MapTokenAccess(DWORD desired) {
    DWORD a = desired;
    if (a & MAXIMUM_ALLOWED) a |= TOKEN_ALL_ACCESS;
    if (a & GENERIC_READ) a |= TOKEN_READ;
    if (a & GENERIC_WRITE) a |= TOKEN_WRITE;
    if (a & GENERIC_EXECUTE) a |= TOKEN_EXECUTE;
    if (a & GENERIC_ALL) a |= TOKEN_ALL_ACCESS;
    return a & ~(MAXIMUM_ALLOWED | GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL);
}

HANDLE NewTokenHandle(TokenPtr token, DWORD access) {
    return InsertHandle(std::make_shared<TokenHandle>(std::move(token), access));
}

TokenPtr ThreadToken() {
    auto& slot = Slot();
    if (!slot || slot->Kind() != HandleKind::Token) return nullptr;
    return std::static_pointer_cast<TokenHandle>(slot)->token;
}

void SetCurrentThreadToken(TokenPtr token) {
    if (token) {
        Slot() = std::make_shared<TokenHandle>(std::move(token), TOKEN_ALL_ACCESS);
    } else {
        Slot().reset();
    }
}

TokenPtr ProcessToken() {
    (void)g_registered;
    std::lock_guard<std::recursive_mutex> g(Lock());
    auto db = Db();
    ProcessState& p = Proc();
    if (p.token && p.generation == db->generation) return p.token;
    DWORD error = 0;
    const Account* a = FindByName(*db, db->processUser, &error);
    if (!a || (a->use != SidTypeUser && a->use != SidTypeWellKnownGroup))
        a = FindByName(*db, u"Administrator", &error);
    p.token = MakeToken(*db, *a, db->processElevated);
    if (db->processPrivilegesGiven) {
        p.token->privileges.clear();
        for (const auto& [name, enabled] : db->processPrivileges) {
            DWORD luid = PrivilegeLuid(name);
            if (luid)
                p.token->privileges.push_back({luid, enabled ? DWORD{SE_PRIVILEGE_ENABLED} : 0});
        }
    }
    p.generation = db->generation;
    return p.token;
}

TokenPtr EffectiveToken() {
    TokenPtr t = ThreadToken();
    return t ? t : ProcessToken();
}

TokenPtr TokenFromHandle(HANDLE token, DWORD access) {
    auto h = LookupHandleAs<TokenHandle>(token, HandleKind::Token);
    if (!h) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if ((h->access & access) != access) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return h->token;
}

std::vector<BYTE> TokenUserSid(const TokenPtr& token) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    return token ? token->user : SidBytes{};
}

std::u16string TokenUserName(const TokenPtr& token) {
    SidBytes user = TokenUserSid(token);
    if (user.empty()) return {};
    auto db = Db();
    const Account* a = FindBySid(*db, user.data());
    if (!a) return {};
    return a->domain + u"\\" + a->name;
}

bool TokenHasEnabledPrivilege(const TokenPtr& token, const char16_t* name) {
    DWORD luid = PrivilegeLuid(name);
    std::lock_guard<std::recursive_mutex> g(Lock());
    if (!token || !luid) return false;
    for (const auto& p : token->privileges)
        if (p.luid == luid) return (p.attributes & SE_PRIVILEGE_ENABLED) != 0;
    return false;
}

bool TokenIsMember(const TokenPtr& token, const void* sid) {
    if (!token || !SidIsValid(sid)) return false;
    SidBytes s = SidOf(sid);
    std::lock_guard<std::recursive_mutex> g(Lock());
    if (token->user == s) return true;
    for (const auto& grp : token->groups)
        if (grp.sid == s && (grp.attributes & SE_GROUP_ENABLED) &&
            !(grp.attributes & SE_GROUP_USE_FOR_DENY_ONLY))
            return true;
    return false;
}

}  // namespace winsys::security

using namespace winsys;
using namespace winsys::security;

namespace {

bool IsCurrentThread(HANDLE thread) {
    if (thread == GetCurrentThread()) return true;
    auto object = LookupHandle(thread);
    if (!object || object->Kind() != HandleKind::Thread) return false;
    return object == LookupHandle(GetCurrentThread());
}

// Fails with ERROR_INVALID_HANDLE for what is not a thread, and with
// ERROR_NOT_SUPPORTED for another thread (its impersonation is its own).
bool CheckThreadHandle(HANDLE thread) {
    if (IsCurrentThread(thread)) return true;
    auto object = LookupHandle(thread);
    SetLastError(object && object->Kind() == HandleKind::Thread ? ERROR_NOT_SUPPORTED
                                                                : ERROR_INVALID_HANDLE);
    return false;
}

}  // namespace

BOOL WINAPI OpenProcessToken(HANDLE ProcessHandle, DWORD DesiredAccess, PHANDLE TokenHandle) {
    WINSYS_FAIL_POINT("OpenProcessToken", FALSE);
    if (!TokenHandle) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (ProcessHandle != GetCurrentProcess()) {
        // Programs started by the stand-in run as the same identity.
        auto object = LookupHandle(ProcessHandle);
        if (!object || object->Kind() != HandleKind::Process) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
    }
    *TokenHandle = NewTokenHandle(ProcessToken(), MapTokenAccess(DesiredAccess));
    return TRUE;
}

BOOL WINAPI OpenThreadToken(HANDLE ThreadHandle, DWORD DesiredAccess, BOOL /*OpenAsSelf*/,
                            PHANDLE TokenHandle) {
    WINSYS_FAIL_POINT("OpenThreadToken", FALSE);
    if (!TokenHandle) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!CheckThreadHandle(ThreadHandle)) return FALSE;
    TokenPtr t = ThreadToken();
    if (!t) {
        SetLastError(ERROR_NO_TOKEN);
        return FALSE;
    }
    *TokenHandle = NewTokenHandle(t, MapTokenAccess(DesiredAccess));
    return TRUE;
}

BOOL WINAPI DuplicateTokenEx(HANDLE hExistingToken, DWORD dwDesiredAccess,
                             LPSECURITY_ATTRIBUTES /*lpTokenAttributes*/,
                             SECURITY_IMPERSONATION_LEVEL ImpersonationLevel, TOKEN_TYPE TokenType,
                             PHANDLE phNewToken) {
    WINSYS_FAIL_POINT("DuplicateTokenEx", FALSE);
    if (!phNewToken || (TokenType != TokenPrimary && TokenType != TokenImpersonation) ||
        ImpersonationLevel < SecurityAnonymous || ImpersonationLevel > SecurityDelegation) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto h = LookupHandleAs<TokenHandle>(hExistingToken, HandleKind::Token);
    if (!h) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!(h->access & TOKEN_DUPLICATE)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    std::lock_guard<std::recursive_mutex> g(Lock());
    const TokenData& src = *h->token;
    if (src.type == TokenImpersonation) {
        if ((TokenType == TokenImpersonation && ImpersonationLevel > src.level) ||
            (TokenType == TokenPrimary && src.level < SecurityImpersonation)) {
            SetLastError(ERROR_BAD_IMPERSONATION_LEVEL);
            return FALSE;
        }
    }
    auto copy = std::make_shared<TokenData>(src);
    copy->type = TokenType;
    copy->level = TokenType == TokenImpersonation ? ImpersonationLevel : SecurityAnonymous;
    DWORD access = dwDesiredAccess ? MapTokenAccess(dwDesiredAccess) : h->access;
    *phNewToken = NewTokenHandle(copy, access);
    return TRUE;
}

BOOL WINAPI DuplicateToken(HANDLE ExistingTokenHandle,
                           SECURITY_IMPERSONATION_LEVEL ImpersonationLevel,
                           PHANDLE DuplicateTokenHandle) {
    return DuplicateTokenEx(ExistingTokenHandle, TOKEN_IMPERSONATE | TOKEN_QUERY, nullptr,
                            ImpersonationLevel, TokenImpersonation, DuplicateTokenHandle);
}

BOOL WINAPI SetThreadToken(PHANDLE Thread, HANDLE Token) {
    WINSYS_FAIL_POINT("SetThreadToken", FALSE);
    if (Thread && !CheckThreadHandle(*Thread)) return FALSE;
    if (!Token) {
        SetCurrentThreadToken(nullptr);
        return TRUE;
    }
    TokenPtr t = TokenFromHandle(Token, TOKEN_IMPERSONATE);
    if (!t) return FALSE;
    {
        std::lock_guard<std::recursive_mutex> g(Lock());
        if (t->type != TokenImpersonation) {
            SetLastError(ERROR_BAD_TOKEN_TYPE);
            return FALSE;
        }
    }
    SetCurrentThreadToken(t);
    return TRUE;
}

BOOL WINAPI ImpersonateLoggedOnUser(HANDLE hToken) {
    auto h = LookupHandleAs<TokenHandle>(hToken, HandleKind::Token);
    if (!h) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::lock_guard<std::recursive_mutex> g(Lock());
    if (h->token->type == TokenPrimary) {
        if ((h->access & (TOKEN_QUERY | TOKEN_DUPLICATE)) != (TOKEN_QUERY | TOKEN_DUPLICATE)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        auto copy = std::make_shared<TokenData>(*h->token);
        copy->type = TokenImpersonation;
        copy->level = SecurityImpersonation;
        SetCurrentThreadToken(copy);
    } else {
        if ((h->access & (TOKEN_QUERY | TOKEN_IMPERSONATE)) != (TOKEN_QUERY | TOKEN_IMPERSONATE)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        SetCurrentThreadToken(h->token);
    }
    return TRUE;
}

BOOL WINAPI ImpersonateSelf(SECURITY_IMPERSONATION_LEVEL ImpersonationLevel) {
    if (ImpersonationLevel < SecurityAnonymous || ImpersonationLevel > SecurityDelegation) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::recursive_mutex> g(Lock());
    auto copy = std::make_shared<TokenData>(*ProcessToken());
    copy->type = TokenImpersonation;
    copy->level = ImpersonationLevel;
    SetCurrentThreadToken(copy);
    return TRUE;
}

BOOL WINAPI RevertToSelf() {
    SetCurrentThreadToken(nullptr);
    return TRUE;
}

namespace {

// Lays out one information class at `base`; returns the bytes needed.
// With `out` null only the size is computed.
DWORD Layout(const TokenData& t, TOKEN_INFORMATION_CLASS c, BYTE* out, DWORD* error) {
    auto sidAt = [&](DWORD& at, const SidBytes& s) -> PSID {
        BYTE* p = out ? out + at : nullptr;
        if (out) std::memcpy(p, s.data(), s.size());
        at += static_cast<DWORD>(s.size());
        return p;
    };
    auto put32 = [&](DWORD v) -> DWORD {
        if (out) std::memcpy(out, &v, 4);
        return 4;
    };
    switch (c) {
        case TokenUser: {
            DWORD at = sizeof(TOKEN_USER);
            TOKEN_USER u{};
            u.User.Sid = sidAt(at, t.user);
            if (out) std::memcpy(out, &u, sizeof u);
            return at;
        }
        case TokenOwner:
        case TokenPrimaryGroup: {
            DWORD at = sizeof(TOKEN_OWNER);
            TOKEN_OWNER o{};
            o.Owner = sidAt(at, c == TokenOwner ? t.owner : t.primaryGroup);
            if (out) std::memcpy(out, &o, sizeof o);
            return at;
        }
        case TokenGroups: {
            auto n = static_cast<DWORD>(t.groups.size());
            DWORD at =
                static_cast<DWORD>(offsetof(TOKEN_GROUPS, Groups) + n * sizeof(SID_AND_ATTRIBUTES));
            at = std::max<DWORD>(at, sizeof(TOKEN_GROUPS));
            for (DWORD i = 0; i < n; ++i) {
                SID_AND_ATTRIBUTES e{};
                e.Attributes = t.groups[i].attributes;
                e.Sid = sidAt(at, t.groups[i].sid);
                if (out)
                    std::memcpy(out + offsetof(TOKEN_GROUPS, Groups) + i * sizeof e, &e, sizeof e);
            }
            if (out) std::memcpy(out, &n, 4);
            return at;
        }
        case TokenPrivileges: {
            auto n = static_cast<DWORD>(t.privileges.size());
            DWORD at = static_cast<DWORD>(offsetof(TOKEN_PRIVILEGES, Privileges) +
                                          n * sizeof(LUID_AND_ATTRIBUTES));
            at = std::max<DWORD>(at, sizeof(TOKEN_PRIVILEGES));
            if (out) {
                std::memcpy(out, &n, 4);
                for (DWORD i = 0; i < n; ++i) {
                    LUID_AND_ATTRIBUTES e{};
                    e.Luid.LowPart = t.privileges[i].luid;
                    e.Attributes = t.privileges[i].attributes;
                    std::memcpy(out + offsetof(TOKEN_PRIVILEGES, Privileges) + i * sizeof e, &e,
                                sizeof e);
                }
            }
            return at;
        }
        case TokenType:
            return put32(static_cast<DWORD>(t.type));
        case TokenImpersonationLevel:
            if (t.type != TokenImpersonation) {
                *error = ERROR_INVALID_PARAMETER;
                return 0;
            }
            return put32(static_cast<DWORD>(t.level));
        case TokenElevation:
            return put32(t.elevated ? 1 : 0);
        case TokenElevationType:
            return put32(static_cast<DWORD>(t.elevationType));
        case TokenSessionId:
            return put32(t.sessionId);
        default:
            *error = ERROR_INVALID_PARAMETER;
            return 0;
    }
}

}  // namespace

BOOL WINAPI GetTokenInformation(HANDLE TokenHandle, TOKEN_INFORMATION_CLASS TokenInformationClass,
                                LPVOID TokenInformation, DWORD TokenInformationLength,
                                PDWORD ReturnLength) {
    WINSYS_FAIL_POINT("GetTokenInformation", FALSE);
    TokenPtr t = TokenFromHandle(TokenHandle, TOKEN_QUERY);
    if (!t) return FALSE;
    if (!ReturnLength) {
        SetLastError(ERROR_NOACCESS);
        return FALSE;
    }
    std::lock_guard<std::recursive_mutex> g(Lock());
    DWORD error = 0;
    DWORD needed = Layout(*t, TokenInformationClass, nullptr, &error);
    if (error) {
        SetLastError(error);
        return FALSE;
    }
    *ReturnLength = needed;
    if (!TokenInformation || TokenInformationLength < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    Layout(*t, TokenInformationClass, static_cast<BYTE*>(TokenInformation), &error);
    return TRUE;
}

BOOL WINAPI LookupPrivilegeValueW(LPCWSTR lpSystemName, LPCWSTR lpName, PLUID lpLuid) {
    if (!lpName || !lpLuid) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!IsKnownSystem(*Db(), lpSystemName)) {
        SetLastError(RPC_S_SERVER_UNAVAILABLE);
        return FALSE;
    }
    DWORD luid = PrivilegeLuid(lpName);
    if (!luid) {
        SetLastError(ERROR_NO_SUCH_PRIVILEGE);
        return FALSE;
    }
    lpLuid->LowPart = luid;
    lpLuid->HighPart = 0;
    return TRUE;
}

BOOL WINAPI LookupPrivilegeValueA(LPCSTR lpSystemName, LPCSTR lpName, PLUID lpLuid) {
    if (!lpName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::u16string system = FromNarrow(lpSystemName), name = FromNarrow(lpName);
    return LookupPrivilegeValueW(lpSystemName ? system.c_str() : nullptr, name.c_str(), lpLuid);
}

BOOL WINAPI LookupPrivilegeNameW(LPCWSTR lpSystemName, PLUID lpLuid, LPWSTR lpName,
                                 LPDWORD cchName) {
    if (!lpLuid || !cchName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!IsKnownSystem(*Db(), lpSystemName)) {
        SetLastError(RPC_S_SERVER_UNAVAILABLE);
        return FALSE;
    }
    std::u16string name = lpLuid->HighPart ? std::u16string() : PrivilegeName(lpLuid->LowPart);
    if (name.empty()) {
        SetLastError(ERROR_NO_SUCH_PRIVILEGE);
        return FALSE;
    }
    if (!lpName || *cchName < name.size() + 1) {
        *cchName = static_cast<DWORD>(name.size() + 1);
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(lpName, name.c_str(), (name.size() + 1) * sizeof(WCHAR));
    *cchName = static_cast<DWORD>(name.size());
    return TRUE;
}

BOOL WINAPI AdjustTokenPrivileges(HANDLE TokenHandle, BOOL DisableAllPrivileges,
                                  PTOKEN_PRIVILEGES NewState, DWORD BufferLength,
                                  PTOKEN_PRIVILEGES PreviousState, PDWORD ReturnLength) {
    WINSYS_FAIL_POINT("AdjustTokenPrivileges", FALSE);
    DWORD access = TOKEN_ADJUST_PRIVILEGES | (PreviousState ? TOKEN_QUERY : 0);
    TokenPtr t = TokenFromHandle(TokenHandle, access);
    if (!t) return FALSE;
    if (!DisableAllPrivileges && !NewState) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::recursive_mutex> g(Lock());
    // Work out the new attributes first: nothing changes when the
    // previous state does not fit.
    std::vector<Privilege> next = t->privileges;
    std::vector<Privilege> previous;
    bool allAssigned = true;
    auto change = [&](size_t i, DWORD attributes) {
        if (next[i].attributes == attributes) return;
        previous.push_back(t->privileges[i]);
        next[i].attributes = attributes;
    };
    if (DisableAllPrivileges) {
        for (size_t i = 0; i < next.size(); ++i)
            change(i, next[i].attributes & ~DWORD{SE_PRIVILEGE_ENABLED});
    } else {
        for (DWORD k = 0; k < NewState->PrivilegeCount; ++k) {
            const LUID_AND_ATTRIBUTES& want = NewState->Privileges[k];
            auto it = std::find_if(next.begin(), next.end(), [&](const Privilege& p) {
                return want.Luid.HighPart == 0 && p.luid == want.Luid.LowPart;
            });
            if (it == next.end()) {
                allAssigned = false;
                continue;
            }
            size_t i = static_cast<size_t>(it - next.begin());
            if (want.Attributes & SE_PRIVILEGE_REMOVED) {
                change(i, DWORD{SE_PRIVILEGE_REMOVED});
            } else {
                change(i, (next[i].attributes & ~DWORD{SE_PRIVILEGE_ENABLED}) |
                              (want.Attributes & SE_PRIVILEGE_ENABLED));
            }
        }
    }
    if (PreviousState) {
        DWORD needed = static_cast<DWORD>(offsetof(TOKEN_PRIVILEGES, Privileges) +
                                          previous.size() * sizeof(LUID_AND_ATTRIBUTES));
        needed = std::max<DWORD>(needed, sizeof(TOKEN_PRIVILEGES));
        if (ReturnLength) *ReturnLength = needed;
        if (BufferLength < needed) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return FALSE;
        }
        PreviousState->PrivilegeCount = static_cast<DWORD>(previous.size());
        for (size_t i = 0; i < previous.size(); ++i) {
            LUID_AND_ATTRIBUTES e{};
            e.Luid.LowPart = previous[i].luid;
            e.Attributes = previous[i].attributes;
            std::memcpy(reinterpret_cast<BYTE*>(PreviousState) +
                            offsetof(TOKEN_PRIVILEGES, Privileges) + i * sizeof e,
                        &e, sizeof e);
        }
    }
    next.erase(
        std::remove_if(next.begin(), next.end(),
                       [](const Privilege& p) { return p.attributes == SE_PRIVILEGE_REMOVED; }),
        next.end());
    t->privileges = std::move(next);
    SetLastError(allAssigned ? ERROR_SUCCESS : ERROR_NOT_ALL_ASSIGNED);
    return TRUE;
}

BOOL WINAPI CheckTokenMembership(HANDLE TokenHandle, PSID SidToCheck, PBOOL IsMember) {
    WINSYS_FAIL_POINT("CheckTokenMembership", FALSE);
    if (!IsMember || !SidIsValid(SidToCheck)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    TokenPtr t;
    if (TokenHandle) {
        t = TokenFromHandle(TokenHandle, TOKEN_QUERY);
        if (!t) return FALSE;
        std::lock_guard<std::recursive_mutex> g(Lock());
        if (t->type != TokenImpersonation) {
            SetLastError(ERROR_NO_IMPERSONATION_TOKEN);
            return FALSE;
        }
    } else {
        t = EffectiveToken();
    }
    *IsMember = TokenIsMember(t, SidToCheck) ? TRUE : FALSE;
    return TRUE;
}

BOOL WINAPI PrivilegeCheck(HANDLE ClientToken, PPRIVILEGE_SET RequiredPrivileges, LPBOOL pfResult) {
    if (!RequiredPrivileges || !pfResult) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    TokenPtr t = TokenFromHandle(ClientToken, TOKEN_QUERY);
    if (!t) return FALSE;
    std::lock_guard<std::recursive_mutex> g(Lock());
    if (t->type != TokenImpersonation) {
        SetLastError(ERROR_NO_IMPERSONATION_TOKEN);
        return FALSE;
    }
    DWORD held = 0;
    for (DWORD k = 0; k < RequiredPrivileges->PrivilegeCount; ++k) {
        LUID_AND_ATTRIBUTES& want = RequiredPrivileges->Privilege[k];
        bool on = want.Luid.HighPart == 0 &&
                  std::any_of(t->privileges.begin(), t->privileges.end(), [&](const Privilege& p) {
                      return p.luid == want.Luid.LowPart && (p.attributes & SE_PRIVILEGE_ENABLED);
                  });
        if (on) {
            want.Attributes |= SE_PRIVILEGE_USED_FOR_ACCESS;
            ++held;
        }
    }
    bool all = RequiredPrivileges->Control & PRIVILEGE_SET_ALL_NECESSARY;
    *pfResult = (all ? held == RequiredPrivileges->PrivilegeCount : held > 0) ? TRUE : FALSE;
    return TRUE;
}

// --- Shutdown ------------------------------------------------------------------

namespace {

bool MayShutDown() {
    if (TokenHasEnabledPrivilege(EffectiveToken(), u"SeShutdownPrivilege")) return true;
    SetLastError(ERROR_PRIVILEGE_NOT_HELD);
    return false;
}

void Record(testing::ShutdownRequest r) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    Shut().requests.push_back(std::move(r));
}

BOOL Initiate(const char* function, LPWSTR machine, LPWSTR message, DWORD timeout, BOOL force,
              BOOL reboot, DWORD reason) {
    if (!IsKnownSystem(*Db(), machine)) {
        SetLastError(ERROR_BAD_NETPATH);
        return FALSE;
    }
    if (!MayShutDown()) return FALSE;
    {
        std::lock_guard<std::recursive_mutex> g(Lock());
        if (Shut().locked && !force) {
            SetLastError(ERROR_MACHINE_LOCKED);
            return FALSE;
        }
    }
    testing::ShutdownRequest r;
    r.function = function;
    r.machine = Str(machine);
    r.message = Str(message);
    r.timeout = timeout;
    r.force = force != FALSE;
    r.reboot = reboot != FALSE;
    r.reason = reason;
    Record(std::move(r));
    return TRUE;
}

}  // namespace

BOOL WINAPI InitiateSystemShutdownW(LPWSTR lpMachineName, LPWSTR lpMessage, DWORD dwTimeout,
                                    BOOL bForceAppsClosed, BOOL bRebootAfterShutdown) {
    return Initiate("InitiateSystemShutdownW", lpMachineName, lpMessage, dwTimeout,
                    bForceAppsClosed, bRebootAfterShutdown, 0);
}

BOOL WINAPI InitiateSystemShutdownExW(LPWSTR lpMachineName, LPWSTR lpMessage, DWORD dwTimeout,
                                      BOOL bForceAppsClosed, BOOL bRebootAfterShutdown,
                                      DWORD dwReason) {
    return Initiate("InitiateSystemShutdownExW", lpMachineName, lpMessage, dwTimeout,
                    bForceAppsClosed, bRebootAfterShutdown, dwReason);
}

BOOL WINAPI ExitWindowsEx(UINT uFlags, DWORD dwReason) {
    bool needsPrivilege = (uFlags & (EWX_SHUTDOWN | EWX_REBOOT | EWX_POWEROFF)) != 0;
    if (needsPrivilege && !MayShutDown()) return FALSE;
    testing::ShutdownRequest r;
    r.function = "ExitWindowsEx";
    r.flags = uFlags;
    r.reason = dwReason;
    r.force = (uFlags & (EWX_FORCE | EWX_FORCEIFHUNG)) != 0;
    r.reboot = (uFlags & EWX_REBOOT) != 0;
    Record(std::move(r));
    return TRUE;
}

NTSTATUS WINAPI NtShutdownSystem(DWORD Action) {
    if (Action > 2) return STATUS_INVALID_PARAMETER;
    if (!TokenHasEnabledPrivilege(EffectiveToken(), u"SeShutdownPrivilege"))
        return STATUS_PRIVILEGE_NOT_HELD;
    testing::ShutdownRequest r;
    r.function = "NtShutdownSystem";
    r.action = Action;
    r.reboot = Action == 1;
    r.force = true;
    Record(std::move(r));
    return STATUS_SUCCESS;
}

namespace winsys::testing {

void SetProcessTokenPrivileges(const std::vector<PrivilegeSetting>& privileges) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    TokenPtr t = ProcessToken();
    t->privileges.clear();
    for (const auto& p : privileges) {
        DWORD luid = PrivilegeLuid(FromUtf8(p.name));
        if (luid) t->privileges.push_back({luid, p.enabled ? DWORD{SE_PRIVILEGE_ENABLED} : 0});
    }
}

std::vector<ShutdownRequest> ShutdownRequests() {
    std::lock_guard<std::recursive_mutex> g(Lock());
    return Shut().requests;
}

void ClearShutdownRequests() {
    std::lock_guard<std::recursive_mutex> g(Lock());
    Shut().requests.clear();
}

void SetMachineLocked(bool locked) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    Shut().locked = locked;
}

void ResetSecurity() {
    LoadAccounts(std::string());
    ResetAll();
}

}  // namespace winsys::testing
