// Logon tokens, impersonation scopes and privileges.
#include "fs/token_substitution.h"

#include <atomic>

#include "fs/file_errors.h"

// Makes logon tokens, lets a scope run under one of them, and enables named privileges. A token
// from Logon lives in a token_holder that closes it; TokenSubstitutionExecutor borrows it,
// switches the thread to it on construction and puts the earlier identity back on destruction, so
// a scope must end on the thread that began it. Failures travel as Common::Error values, the
// constructor's through its slot argument.
WI_SOURCE_FILE("core/file/windows/token_substitution");

#define AT(function) WI_LOCATION_AT(function, __LINE__)

// Null and INVALID_HANDLE_VALUE both count as no handle, so the deleter closes neither.
token_holder MakeTokenHolder(HANDLE token) {
    return token_holder(token, [](void* h) {
        if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    });
}

namespace {

constexpr DWORD kProviderWinNT50 = 3;  // LOGON32_PROVIDER_WINNT50

Common::Error Logon(const std::u16string& userName, const std::u16string& password, DWORD type,
                    DWORD provider, token_holder& holder, const char* function) {
    // The name is split at its first backslash: "DOM\ann" logs on "ann" in "DOM", while a name
    // without one goes whole, with a null domain.
    std::u16string domain, user = userName;
    const size_t slash = userName.find(u'\\');
    if (slash != std::u16string::npos) {
        domain = userName.substr(0, slash);
        user = userName.substr(slash + 1);
    }
    HANDLE token = nullptr;
    if (!LogonUserW(user.c_str(), domain.empty() ? nullptr : domain.c_str(), password.c_str(), type,
                    provider, &token)) {
        const DWORD error = GetLastError();
        Common::Error e = MakeFileError(AT(function), FileErrors::kInvalidHandle);
        e.AddWindowsError(static_cast<std::int32_t>(error));
        return e;
    }
    // Assigned only after a successful logon, so on failure the caller's holder keeps what it had.
    holder = MakeTokenHolder(token);
    return Common::Error();
}

}  // namespace

// The new credentials serve network access only, so a wrong password is not noticed here but when
// a remote server refuses it.
Common::Error SubstToken::CreateLogonToken(const std::u16string& user,
                                           const std::u16string& password, token_holder& holder) {
    return Logon(user, password, LOGON32_LOGON_NEW_CREDENTIALS, kProviderWinNT50, holder,
                 "SubstToken::CreateLogonToken");
}

// Here the password is checked during the logon itself, so a wrong one fails at once.
Common::Error SubstToken::CreateInteractiveLogonToken(const std::u16string& user,
                                                      const std::u16string& password,
                                                      token_holder& holder) {
    return Logon(user, password, LOGON32_LOGON_INTERACTIVE, LOGON32_PROVIDER_DEFAULT, holder,
                 "SubstToken::CreateInteractiveLogonToken");
}

TokenSubstitutionExecutor::TokenSubstitutionExecutor(const token_holder& token,
                                                     Common::Error& slot) {
    if (!token) {
        slot = Common::Error();
        return;
    }
    slot = Impersonate(token.get());
}

// m_saved tells the destructor what to undo: null means nothing, INVALID_HANDLE_VALUE means only
// revert, and a real handle is impersonated again and closed. It is set before the switch, so the
// old identity returns even when the new one could not be taken.
Common::Error TokenSubstitutionExecutor::Impersonate(HANDLE token) {
    HANDLE current = nullptr;
    // TRUE opens the token with the process's own rights, since the impersonated user may not be
    // allowed to open it.
    if (OpenThreadToken(GetCurrentThread(), TOKEN_QUERY | TOKEN_IMPERSONATE | TOKEN_DUPLICATE, TRUE,
                        &current)) {
        m_saved = current;
    } else if (GetLastError() == ERROR_NO_TOKEN) {
        m_saved = INVALID_HANDLE_VALUE;
    } else {
        const DWORD error = GetLastError();
        Common::Error e =
            MakeFileError(AT("TokenSubstitutionExecutor::Impersonate"), FileErrors::kAccessDenied);
        e.AddWindowsError(static_cast<std::int32_t>(error));
        return e;
    }
    RevertToSelf();
    if (!ImpersonateLoggedOnUser(token)) {
        const DWORD error = GetLastError();
        Common::Error e =
            MakeFileError(AT("TokenSubstitutionExecutor::Impersonate"), FileErrors::kAccessDenied);
        e.AddWindowsError(static_cast<std::int32_t>(error));
        return e;
    }
    return Common::Error();
}

TokenSubstitutionExecutor::~TokenSubstitutionExecutor() {
    if (m_saved == nullptr) return;
    // Reverting and closing may change the last error, which code after the scope may still want
    // to read.
    const DWORD saved = GetLastError();
    RevertToSelf();
    if (m_saved != INVALID_HANDLE_VALUE) {
        ImpersonateLoggedOnUser(m_saved);
        CloseHandle(m_saved);
    }
    SetLastError(saved);
}

// Adjusts the token in force: the thread's own when it impersonates, otherwise the process's.
Common::Error EnablePrivilege(const char* name) {
    const auto fail = [](const char* function) {
        return MakeFileErrorFromLastError(AT("EnablePrivilege"), function,
                                          FileErrors::kAccessDenied);
    };
    HANDLE token = nullptr;
    if (!OpenThreadToken(GetCurrentThread(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, FALSE,
                         &token)) {
        const DWORD e = GetLastError();
        if (e != 1347 && e != ERROR_NO_TOKEN) return fail("OpenThreadToken");
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token))
            return fail("OpenProcessToken");
    }
    Common::Error result;
    TOKEN_PRIVILEGES privileges{};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    // AdjustTokenPrivileges reports success even when the account lacks the privilege; only
    // ERROR_NOT_ALL_ASSIGNED shows it. The error is built before CloseHandle so that the last
    // error is still the right one.
    if (!LookupPrivilegeValueA(nullptr, name, &privileges.Privileges[0].Luid)) {
        result = fail("LookupPrivilegeValue");
    } else if (!AdjustTokenPrivileges(token, FALSE, &privileges, sizeof privileges, nullptr,
                                      nullptr) ||
               GetLastError() == ERROR_NOT_ALL_ASSIGNED) {
        result = fail("AdjustTokenPrivileges");
    }
    CloseHandle(token);
    return result;
}

Common::Error EnableBackupPrivilege() {
    static std::atomic<bool> enabled{false};
    if (enabled.load()) return Common::Error();
    Common::Error e = EnablePrivilege("SeBackupPrivilege");
    // Only success is remembered; after a failure the next call tries again.
    if (!e.IsSet()) enabled.store(true);
    return e;
}

Common::Error EnableRestorePrivilege() {
    return EnablePrivilege("SeRestorePrivilege");
}

Common::Error EnableSecurityPrivilege() {
    return EnablePrivilege("SeSecurityPrivilege");
}
