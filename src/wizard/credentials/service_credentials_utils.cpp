/*
 * Decides whether an account name and password can be used for a service.
 * CheckCredentialsForService drives the steps: it splits the name, looks up its SID, logs on with
 * CheckLogon and, if asked, tests the resulting token with IsAdministrator. Refusals come back as
 * a Common::Error, and an unset one means the credentials passed. IsAdministrator throws instead,
 * and its caller turns that into a returned error.
 */
#include "wizard/service_credentials_utils.h"

#include "core/format.h"
#include "core/messages.h"
#include "platform/security.h"
#include "platform/win_utils.h"
#include "winsys/security.h"

WI_SOURCE_FILE("enterprise/installer/applications/common/ui/service_credentials_utils");

namespace TolvInstaller {
namespace {

constexpr std::uint32_t kAccountNotFoundText = 4781;
constexpr std::uint32_t kAdministratorUnknownText = 4782;
constexpr std::uint32_t kAccountIncorrectText = 5209;
constexpr std::uint32_t kCanceledText = 5109;

// The logon text by the Windows error of LogonUserW; 0 accepts the account.
std::uint32_t LogonText(DWORD error) {
    switch (error) {
        case ERROR_LOGON_FAILURE:
            return 5204;
        case ERROR_ACCOUNT_RESTRICTION:
            return 5205;
        case ERROR_ACCOUNT_DISABLED:
            return 5206;
        // The account lacks the right to a network logon, which does not rule it out for a
        // service. The 0 makes CheckLogon succeed, but with a null token.
        case ERROR_LOGON_TYPE_NOT_GRANTED:
            return 0;
        case ERROR_PASSWORD_MUST_CHANGE:
            return 5207;
        case ERROR_ACCOUNT_LOCKED_OUT:
            return 5208;
        default:
            return kAccountIncorrectText;
    }
}

// The line is handed in so that the error points at the calling statement and not at this helper.
// An unset cause, the default, is not attached.
Common::Error Canceled(std::uint32_t line, const Common::Error& cause = Common::Error()) {
    Common::Error e = Common::Error::ErrorWithText(
        WI_LOCATION_AT("TolvInstaller::CheckCredentialsForService", line), kErrCredentialsCanceled,
        Common::GetMessageText(kCanceledText));
    if (cause) e.AddCause(cause);
    return e;
}

// Takes the Windows error as an argument, because cleanup in the caller may overwrite the thread's
// last error before this runs.
[[noreturn]] void ThrowAdministratorUnknown(DWORD error, std::uint32_t line) {
    Common::Error e = Common::Error::ErrorWithText(
        WI_LOCATION_AT("TolvInstaller::IsAdministrator", line), kErrAdministratorUnknown,
        Common::GetMessageText(kAdministratorUnknownText));
    e.AddWindowsError(static_cast<std::int32_t>(error));
    throw e;
}

}  // namespace

// On success the caller owns the token and must close it. The token can still be null then, so
// success alone does not mean there is one.
Common::Error CheckLogon(const std::u16string& user, const std::u16string& domain,
                         const std::u16string& password, HANDLE& token) {
    token = nullptr;
    if (LogonUserW(user.c_str(), domain.c_str(), password.c_str(), LOGON32_LOGON_NETWORK,
                   LOGON32_PROVIDER_DEFAULT, &token))
        return Common::Error();
    const DWORD error = GetLastError();
    token = nullptr;
    // This general error carries the Windows code and becomes the cause of the specific one below.
    // For an unlisted code both show text 5209.
    Common::Error base = Common::Error::ErrorWithText(
        WI_LOCATION_AT("TolvInstaller::CheckLogon", __LINE__), kErrAccountIncorrect,
        Common::GetMessageText(kAccountIncorrectText));
    base.AddWindowsError(static_cast<std::int32_t>(error));
    const std::uint32_t text = LogonText(error);
    if (!text) return Common::Error();
    Common::Error e =
        Common::Error::ErrorWithText(WI_LOCATION_AT("TolvInstaller::CheckLogon", __LINE__),
                                     kErrLogonFailed, Common::GetMessageText(text));
    e.AddCause(base);
    return e;
}

// The token must not be null: CheckTokenMembership would then test the calling thread's own
// identity. It also needs an impersonation token, which the network logon in CheckLogon yields.
bool IsAdministrator(HANDLE token) {
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID administrators = nullptr;
    // Builds S-1-5-32-544, the built-in Administrators group, whose SID is the same whatever the
    // group is called in the system's language.
    if (!AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0,
                                  0, 0, 0, 0, 0, &administrators))
        ThrowAdministratorUnknown(GetLastError(), __LINE__);
    BOOL member = FALSE;
    const BOOL ok = CheckTokenMembership(token, administrators, &member);
    // Read before FreeSid, which could replace the last error.
    const DWORD error = GetLastError();
    FreeSid(administrators);
    if (!ok) ThrowAdministratorUnknown(error, __LINE__);
    return member == TRUE;
}

Common::Error CheckCredentialsForService(
    const Credentials& credentials, const std::shared_ptr<AdministratorRequiredCallback>& query,
    bool requireAdministrator) {
    std::u16string joined, user, domain;
    InstSupp::JoinDomainAndUser(credentials.first, joined, user, domain);
    PSID sid = Windows::GetAccountSid(domain.c_str(), user.c_str());
    if (!sid)
        return Common::Error::ErrorWithTextFromLocation(
            WI_LOCATION_AT("TolvInstaller::CheckCredentialsForService", __LINE__),
            kErrAccountNotFound,
            Common::FormatMessage(Common::GetMessageText(kAccountNotFoundText), credentials.first));
    // The SID served just to prove that the account exists, so it is released before the logon.
    HeapFree(GetProcessHeap(), 0, sid);

    HANDLE token = nullptr;
    if (Common::Error e = CheckLogon(user, domain, credentials.second, token)) return e;
    Common::Error result;
    if (requireAdministrator) {
        try {
            // Without a token (a logon type that is not granted) the
            // account's membership cannot be tested: the query decides.
            const bool administrator = token && IsAdministrator(token);
            if (!administrator && !(query && query->Confirm())) result = Canceled(__LINE__);
        } catch (const Common::Error& e) {
            // A failed membership test counts as a cancellation, with the failure as its cause.
            // Catching it here also lets control reach CloseHandle.
            result = Canceled(__LINE__, e);
        }
    }
    if (token) CloseHandle(token);
    return result;
}

}  // namespace TolvInstaller
