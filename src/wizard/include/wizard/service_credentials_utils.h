// The logon check of a service account: the account exists, its password
// is right, Windows lets it log on and, when the components need it, it is
// a member of the local Administrators group.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/error.h"
#include "operations/check_services.h"
#include "winsys/windows.h"

namespace TolvInstaller {

constexpr std::uint32_t kErrAccountNotFound = 0x00627531;
constexpr std::uint32_t kErrAccountIncorrect = 0x00627532;
constexpr std::uint32_t kErrLogonFailed = 0x00627535;
constexpr std::uint32_t kErrCredentialsCanceled = 0x00627539;
constexpr std::uint32_t kErrAdministratorUnknown = 0x0062753E;

// Empty on success. An account that may not log on over the network still
// passes the logon step, without a token; when an administrator is
// required, such an account cannot be tested and the query decides.
Common::Error CheckCredentialsForService(
    const Credentials& credentials, const std::shared_ptr<AdministratorRequiredCallback>& query,
    bool requireAdministrator);

// Network logon. Empty on success with `token` set (closed by the caller),
// or empty with a null token when the logon type is not granted.
Common::Error CheckLogon(const std::u16string& user, const std::u16string& domain,
                         const std::u16string& password, HANDLE& token);

// Whether the token is a member of BUILTIN\Administrators; throws
// 0x0062753E with the Windows error when the test fails.
bool IsAdministrator(HANDLE token);

}  // namespace TolvInstaller
