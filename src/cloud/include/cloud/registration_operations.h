// The registration operations of the Tune phase: where the `reg-address`
// option goes, and the check that the registration settings can work.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cloud/registration_logic.h"
#include "cloud/vumo_management.h"
#include "flow/operation.h"
#include "platform/http_proxy.h"

namespace TolvInstaller {

// "https://" (or "http://") in front of an address without a scheme, after
// trimming it and removing every trailing '/' and '\'; "" stays "".
std::string MakeServerUrl(const std::string& address, bool https);
// "{host}:{port}".
std::u16string FormatHostAndPort(const std::string& host, std::uint32_t port);

class ResolveRegistrationAddressOperation : public EnterpriseInstaller::Operation {
public:
    explicit ResolveRegistrationAddressOperation(std::shared_ptr<RegistrationLogic> logic)
        : logic_(std::move(logic)) {}
    std::string GetName() const override { return "ResolveRegistrationAddressOperation"; }
    void Execute(EnterpriseInstaller::OperationHandler& handler) override;

private:
    std::shared_ptr<RegistrationLogic> logic_;
};

class CheckCloudRegistrationOperation : public EnterpriseInstaller::Operation {
public:
    CheckCloudRegistrationOperation(std::shared_ptr<RegistrationLogic> logic, bool critical)
        : logic_(std::move(logic)), critical_(critical) {}
    std::string GetName() const override { return "CheckCloudRegistrationOperation"; }
    // A failure is thrown when the check is critical; otherwise it is kept
    // as the model's validation error. Success clears that error.
    void Execute(EnterpriseInstaller::OperationHandler& handler) override;
    virtual void ExecuteUnsafe();

    static void CheckCredentials(const std::string& address, const Credentials& credentials,
                                 const Network::HttpProxySettings& proxy, const std::string& caFile,
                                 std::vector<std::string>& critical,
                                 std::vector<std::string>& other);
    static void CheckDeviceFlow(const std::string& address, const Network::HttpProxySettings& proxy,
                                const std::string& caFile);
    // Throws 0x00640009 unless a role may register machines.
    static void CheckAccessRights(const std::vector<std::string>& roles);
    static bool HasAdministratorRole(const std::vector<std::string>& roles);

private:
    std::shared_ptr<RegistrationLogic> logic_;
    bool critical_;
};

}  // namespace TolvInstaller
