// The registration settings of a run: a typed view of the specification
// unit "registration", the verdict of the last registration check and the
// cloud hosts it found unreachable.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"

namespace EnterpriseInstaller {
class Specification;
class SpecificationUnit;
class ComponentExpert;
}  // namespace EnterpriseInstaller

namespace EnhancedSecurity {

enum PasswordComplexity : std::int32_t { Weak = 0, Satisfactory = 1, Strong = 2 };

// The service's judgement of a local encryption password.
struct PasswordValidation {
    bool valid = false;
    PasswordComplexity complexity = Weak;
    bool shortPassword = false;
    bool upperCaseLetterIsAbsent = false;
    bool lowerCaseLetterIsAbsent = false;
    bool base10DigitIsAbsent = false;
    bool nonAlphaNumericIsAbsent = false;
};

// The tenant's enhanced-security settings and the local encryption
// password, asked of the local agent-core service (made by the agent-core
// client).
class EnhancedSecurityApi {
public:
    EnhancedSecurityApi() = default;
    EnhancedSecurityApi(const EnhancedSecurityApi&) = delete;
    EnhancedSecurityApi& operator=(const EnhancedSecurityApi&) = delete;
    virtual ~EnhancedSecurityApi() = default;
    // Each throws Common::Error.
    virtual bool IsEnhancedSecurityEnabled() = 0;
    virtual PasswordValidation ValidatePassword(const std::u16string& password) = 0;
    virtual void SetPassword(const std::u16string& password) = 0;
};

using EnhancedSecurityApiFactory = std::unique_ptr<EnhancedSecurityApi> (*)();
// Installs the factory (null removes it).
void SetEnhancedSecurityApiFactory(EnhancedSecurityApiFactory factory);
// Throws Common::Error 0x00624E20 when no factory is installed.
std::unique_ptr<EnhancedSecurityApi> CreateEnhancedSecurityApi();

}  // namespace EnhancedSecurity

namespace TolvInstaller {

enum RegistrationMode : std::int32_t {
    Skip = 0,
    ByCredentials = 1,
    ByToken = 2,
    ByRefreshToken = 3,
    DeviceFlow = 4,
    Script = 5,
};

// (login, password).
using Credentials = std::pair<std::u16string, std::u16string>;

class VumoManagement {
public:
    VumoManagement() = default;
    VumoManagement(const VumoManagement&) = delete;
    VumoManagement& operator=(const VumoManagement&) = delete;
    virtual ~VumoManagement() = default;

    // The https address of the backup console of the account given by the
    // credentials; `caFile` empty trusts the machine's certificate stores.
    virtual std::u16string GetBackupConsoleAddress(const std::string& caFile) = 0;
    virtual void SetAddress(const std::string& address) = 0;
    virtual std::string GetAddress() = 0;
    virtual void SetDcAddress(const std::string& address) = 0;
    virtual std::string GetDcAddress() = 0;
    virtual void SetCredentials(const Credentials& credentials) = 0;
    virtual Credentials GetCredentials() = 0;
    virtual void SetRegistrationToken(const std::string& token) = 0;
    virtual std::string GetRegistrationToken() = 0;
    virtual void SetRefreshToken(const std::string& token) = 0;
    virtual std::string GetRefreshToken() = 0;
    virtual void SetClientId(const std::string& id) = 0;
    virtual std::string GetClientId() = 0;
    virtual void GetScript(std::u16string& script, std::u16string& parameters) = 0;
    virtual void SetMode(RegistrationMode mode) = 0;
    virtual RegistrationMode GetMode() = 0;
    virtual void SetValidationError(const Common::Error& error) = 0;
    virtual Common::Error GetValidationError() = 0;
    virtual void SetCriticalUnavailableHosts(const std::vector<std::string>& hosts) = 0;
    virtual std::vector<std::string> GetCriticalUnavailableHosts() = 0;
    virtual void SetUnavailableHosts(const std::vector<std::string>& hosts) = 0;
    virtual std::vector<std::string> GetUnavailableHosts() = 0;
    // Never throws: a failure is logged and answers false.
    virtual bool IsComplianceModeEnabled() = 0;
    virtual bool IsAnyRegisterableComponentInstalling() = 0;
    virtual bool IsAnyRegisterableComponentReinstalling() = 0;
    virtual void UpdateDeviceFlowRequired() = 0;
    virtual bool IsDeviceFlowRequired() = 0;
    virtual void UpdateAgentCoreUpgrading() = 0;
    virtual bool IsAgentCoreUpgrading() = 0;
};

class VumoManagementImpl : public VumoManagement {
public:
    VumoManagementImpl(std::shared_ptr<EnterpriseInstaller::Specification> specification,
                       std::shared_ptr<EnterpriseInstaller::ComponentExpert> expert);
    ~VumoManagementImpl() override;

    std::u16string GetBackupConsoleAddress(const std::string& caFile) override;
    void SetAddress(const std::string& address) override;
    std::string GetAddress() override;
    void SetDcAddress(const std::string& address) override;
    std::string GetDcAddress() override;
    void SetCredentials(const Credentials& credentials) override;
    Credentials GetCredentials() override;
    void SetRegistrationToken(const std::string& token) override;
    std::string GetRegistrationToken() override;
    void SetRefreshToken(const std::string& token) override;
    std::string GetRefreshToken() override;
    void SetClientId(const std::string& id) override;
    std::string GetClientId() override;
    void GetScript(std::u16string& script, std::u16string& parameters) override;
    void SetMode(RegistrationMode mode) override;
    RegistrationMode GetMode() override;
    void SetValidationError(const Common::Error& error) override;
    Common::Error GetValidationError() override;
    void SetCriticalUnavailableHosts(const std::vector<std::string>& hosts) override;
    std::vector<std::string> GetCriticalUnavailableHosts() override;
    void SetUnavailableHosts(const std::vector<std::string>& hosts) override;
    std::vector<std::string> GetUnavailableHosts() override;
    bool IsComplianceModeEnabled() override;
    bool IsAnyRegisterableComponentInstalling() override;
    bool IsAnyRegisterableComponentReinstalling() override;
    void UpdateDeviceFlowRequired() override;
    bool IsDeviceFlowRequired() override { return deviceFlowRequired_; }
    void UpdateAgentCoreUpgrading() override;
    bool IsAgentCoreUpgrading() override { return agentCoreUpgrading_; }

private:
    std::string GetNarrow(const char* name);
    void SetNarrow(const char* name, const std::string& value);
    void SetSecret(const char* name, const std::u16string& value);

    std::shared_ptr<EnterpriseInstaller::Specification> specification_;
    std::shared_ptr<EnterpriseInstaller::SpecificationUnit> unit_;
    std::shared_ptr<EnterpriseInstaller::ComponentExpert> expert_;
    Common::Error validationError_;
    bool deviceFlowRequired_ = false;
    bool agentCoreUpgrading_ = false;
    std::vector<std::string> criticalUnavailableHosts_;
    std::vector<std::string> unavailableHosts_;
};

}  // namespace TolvInstaller
