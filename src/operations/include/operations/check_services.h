// What the check operations ask of higher modules: the logon check of a
// service account (the wizard), the connection check through an HTTP proxy
// (the cloud clients) and the connection to an ESX(i) host (the vSphere
// client). The program installs each at start-up; a check whose service is
// not installed fails with "An internal error.".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/error.h"
#include "logic/logic_services.h"
#include "platform/http_proxy.h"

namespace TolvInstaller {

// Decides whether to go on with an account that is not an administrator.
class AdministratorRequiredCallback {
public:
    AdministratorRequiredCallback() = default;
    AdministratorRequiredCallback(const AdministratorRequiredCallback&) = delete;
    AdministratorRequiredCallback& operator=(const AdministratorRequiredCallback&) = delete;
    virtual ~AdministratorRequiredCallback() = default;
    // True: go on with the account.
    virtual bool Confirm() = 0;
};

// Resolves the account, logs it on and, when an administrator is required,
// tests its membership (asking the callback when it is none). Returns the
// failure (empty on success) and throws nothing for the expected ones.
using CredentialsCheck = std::function<Common::Error(
    const Credentials& credentials, const std::shared_ptr<AdministratorRequiredCallback>& query,
    bool requireAdministrator)>;

// Installs the check; an empty one removes it.
void SetCredentialsCheck(CredentialsCheck check);
CredentialsCheck GetCredentialsCheck();

}  // namespace TolvInstaller

namespace EnterpriseInstaller {

// Opens a TCP connection to host:port, through the proxy when its host is
// set, within `timeoutMs`, and closes it; throws Common::Error.
using ConnectionCheck =
    std::function<void(const std::string& host, std::int32_t port,
                       const Network::HttpProxySettings& proxy, std::uint32_t timeoutMs)>;

void SetConnectionCheck(ConnectionCheck check);
ConnectionCheck GetConnectionCheck();

// The API version of an ESX(i) or vCenter host's about information.
struct EsxApiVersion {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t patch = 0;
};

// A logged-on session with a host; dropping it logs off.
class EsxConnection {
public:
    EsxConnection() = default;
    EsxConnection(const EsxConnection&) = delete;
    EsxConnection& operator=(const EsxConnection&) = delete;
    virtual ~EsxConnection() = default;
    // Throws Common::Error.
    virtual EsxApiVersion GetApiVersion() = 0;
};

// Logs on to the host's SOAP endpoint (host as UTF-8 text) and throws
// Common::Error when it cannot be reached, its certificate is refused or it
// refuses the log-on. The thumbprint (SHA-256, hexadecimal; may be empty)
// pins the host's certificate in place of the machine's trusted
// authorities. A time-out of 0 is the client's default, which is finite: a
// host that does not answer ends the attempt, it never hangs the caller.
using EsxConnectionFactory = std::function<std::shared_ptr<EsxConnection>(
    const std::string& host, const std::u16string& user, const std::u16string& password,
    const std::string& thumbprint, std::uint32_t timeoutMs)>;

void SetEsxConnectionFactory(EsxConnectionFactory factory);
EsxConnectionFactory GetEsxConnectionFactory();

}  // namespace EnterpriseInstaller
