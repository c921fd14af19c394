// The settings services of a service bundle: the components' logon
// accounts, the archive persistent cache, the FIPS mode and the ESX(i)
// host. Each works directly on its specification unit and keeps no copy
// of the values.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/services/specification.h"
#include "core/error.h"
#include "domain/component_expert.h"
#include "logic/logic_services.h"

namespace TolvInstaller {

class InstallerLogicBase;

constexpr std::uint32_t kErrNoAccountForComponent = 0x00627560;

class AccountImpl : public Account {
public:
    explicit AccountImpl(std::shared_ptr<EnterpriseInstaller::SpecificationUnit> unit)
        : unit_(std::move(unit)) {}

    bool IsSystemAccount() override;
    bool IsNewAccount() override;
    Credentials GetCredentials() override;
    bool IsPasswordRequired() override;
    bool IsAdministratorPreferred() override;
    void SetSystemAccount() override;
    void SetNewAccount() override;
    void SetCustomAccount(const Credentials& credentials) override;
    void SetPasswordRequired(bool required) override;
    Common::Error GetError() override { return error_; }
    void SetError(const Common::Error& error) override { error_ = error; }

private:
    std::shared_ptr<EnterpriseInstaller::SpecificationUnit> unit_;
    Common::Error error_;
};

// One account per unit with "settings.serviceUser.account", under the
// unit's "id" (a repeated id replaces the earlier account).
class AccountManagementImpl : public AccountManagement {
public:
    explicit AccountManagementImpl(
        const std::shared_ptr<EnterpriseInstaller::Specification>& specification);
    std::shared_ptr<Account> GetAccountFor(const std::u16string& id) override;

private:
    std::map<std::u16string, std::shared_ptr<Account>> accounts_;
};

// The first unit with "settings.persistentCache.path"; without one the
// getters answer empty or 0 and the setters do nothing.
class PersistentCacheManagementImpl : public PersistentCacheManagement {
public:
    explicit PersistentCacheManagementImpl(
        const std::shared_ptr<EnterpriseInstaller::Specification>& specification);

    void SetEnabled(bool enabled) override;
    bool IsEnabled() override;
    void SetPath(const std::u16string& path) override;
    std::u16string GetPath() override;
    void SetMaxSize(std::uint64_t gigabytes) override;
    std::uint64_t GetMaxSize() override;
    void SetFreeSpace(std::uint64_t gigabytes) override;
    std::uint64_t GetFreeSpace() override;
    Common::Error GetError() override { return error_; }
    void SetError(const Common::Error& error) override { error_ = error; }

private:
    std::shared_ptr<EnterpriseInstaller::SpecificationUnit> unit_;
    Common::Error error_;
};

// The leading decimal digits of a size text as a number; 0 without
// digits, and the largest number when the digits do not fit.
std::uint64_t ParseGigabytes(const std::u16string& text);

// The unit "intermediateSettings"; without it the service is inert.
class FipsManagementImpl : public FipsManagement {
public:
    explicit FipsManagementImpl(
        const std::shared_ptr<EnterpriseInstaller::Specification>& specification);
    void Subscribe(std::shared_ptr<FipsSubscriber> subscriber) override;
    void SetEnabled(bool enabled) override;
    bool IsEnabled() override;

private:
    std::shared_ptr<EnterpriseInstaller::SpecificationUnit> unit_;
    std::vector<std::shared_ptr<FipsSubscriber>> subscribers_;
};

// Whether the machine-wide FIPS compliance switch of the maker's products
// is on: HKLM "SOFTWARE\Vudozud\Global" value "EnableFipsComplianceMode"
// equal to "1". A value of another type than a string counts as off;
// a failed registry read throws Common::Error.
bool IsFipsComplianceModeEnabled();

// The unit "agentForEsx"; without it the getters answer empty, Set does
// nothing and the check has nothing to do.
class ESXServerSettingsImpl : public ESXServerSettings {
public:
    ESXServerSettingsImpl(const std::shared_ptr<EnterpriseInstaller::Specification>& specification,
                          std::shared_ptr<EnterpriseInstaller::ComponentExpert> expert,
                          std::weak_ptr<InstallerLogicBase> logic);

    void OnFipsModeChanged(bool enabled) override;
    void Validate() override;
    bool IsAgentSelected() override;
    bool IsComplete() override;
    std::u16string GetHost() override;
    std::u16string GetUser() override;
    std::u16string GetPassword() override;
    std::u16string GetThumbprint() override;
    void Set(const std::u16string& host, const std::u16string& user,
             const std::u16string& password) override;
    Common::Error GetError() override { return error_; }
    void SetError(const Common::Error& error) override { error_ = error; }

private:
    std::u16string Read(const char* name);

    std::shared_ptr<EnterpriseInstaller::SpecificationUnit> unit_;
    std::shared_ptr<EnterpriseInstaller::ComponentExpert> expert_;
    std::weak_ptr<InstallerLogicBase> logic_;
    Common::Error error_;
};

}  // namespace TolvInstaller
