// The option checks: each looks at a small group of related command-line
// options and reports every inconsistency as an issue; the factory maps
// check names to checks.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "app/issue.h"

namespace EnterpriseInstaller {
class Specification;

class Check {
public:
    Check() = default;
    Check(const Check&) = delete;
    Check& operator=(const Check&) = delete;
    virtual ~Check() = default;
    virtual void Run(InstSupp::Consumer<Issue>& consumer) = 0;
};

class ChecksFactory {
public:
    using Creator = std::function<std::shared_ptr<Check>()>;
    ChecksFactory() = default;
    ChecksFactory(const ChecksFactory&) = delete;
    ChecksFactory& operator=(const ChecksFactory&) = delete;
    virtual ~ChecksFactory() = default;
    // A new check for the name (exact, case-sensitive), or empty.
    virtual std::shared_ptr<Check> Create(const std::string& name);

protected:
    std::map<std::string, Creator> creators_;
};

}  // namespace EnterpriseInstaller

namespace TolvInstaller {

class OptionsProcessor;
using Processor = std::shared_ptr<OptionsProcessor>;

// Registers the nineteen option checks.
class OptionsChecksFactory : public EnterpriseInstaller::ChecksFactory {
public:
    OptionsChecksFactory(Processor processor,
                         std::shared_ptr<EnterpriseInstaller::Specification> specification);

private:
    Processor processor_;
    std::shared_ptr<EnterpriseInstaller::Specification> specification_;
};

// The common base: presence and values through the processor, issues of
// severity 4 and code 0x0310001A from catalogue messages.
class OptionsCheck : public EnterpriseInstaller::Check {
public:
    explicit OptionsCheck(Processor processor) : processor_(std::move(processor)) {}

protected:
    bool Has(const std::string& name) const;
    std::u16string Value(const std::string& name) const;
    void Report(InstSupp::Consumer<EnterpriseInstaller::Issue>& consumer, std::uint32_t message,
                const std::u16string& a0, const std::u16string& a1 = {},
                const std::u16string& a2 = {}) const;
    // The first present of two options (the first when neither is).
    std::string FirstPresent(const std::string& a, const std::string& b) const;

    Processor processor_;
};

#define WI_DECLARE_OPTIONS_CHECK(Name)                                               \
    class Name : public OptionsCheck {                                               \
    public:                                                                          \
        using OptionsCheck::OptionsCheck;                                            \
        void Run(InstSupp::Consumer<EnterpriseInstaller::Issue>& consumer) override; \
    }

WI_DECLARE_OPTIONS_CHECK(UnrecognizedOptionsCheck);
WI_DECLARE_OPTIONS_CHECK(BootstrapperOptionsCheck);
WI_DECLARE_OPTIONS_CHECK(LanguageOptionsCheck);
WI_DECLARE_OPTIONS_CHECK(HttpProxyOptionsCheck);
WI_DECLARE_OPTIONS_CHECK(RegistrationOptionsCheck);
WI_DECLARE_OPTIONS_CHECK(EsxiOptionsCheck);
WI_DECLARE_OPTIONS_CHECK(KivDbOptionsCheck);
WI_DECLARE_OPTIONS_CHECK(PostgresqlOptionsCheck);
WI_DECLARE_OPTIONS_CHECK(ScanAgentOptionsCheck);
WI_DECLARE_OPTIONS_CHECK(ScanServiceDbOptionsCheck);
WI_DECLARE_OPTIONS_CHECK(PersistentCacheOptionsCheck);
WI_DECLARE_OPTIONS_CHECK(CatalogDataMigrationOptionsCheck);
WI_DECLARE_OPTIONS_CHECK(UninstallationProtectionOptionsCheck);

#undef WI_DECLARE_OPTIONS_CHECK

class ComponentsOptionsCheck : public OptionsCheck {
public:
    ComponentsOptionsCheck(Processor processor,
                           std::shared_ptr<EnterpriseInstaller::Specification> specification)
        : OptionsCheck(std::move(processor)), specification_(std::move(specification)) {}
    void Run(InstSupp::Consumer<EnterpriseInstaller::Issue>& consumer) override;

private:
    std::shared_ptr<EnterpriseInstaller::Specification> specification_;
};

// An account option, its login and its password option.
class AccountOptionsCheck : public OptionsCheck {
public:
    AccountOptionsCheck(Processor processor, std::string account, std::string login,
                        std::string password)
        : OptionsCheck(std::move(processor)),
          account_(std::move(account)),
          login_(std::move(login)),
          password_(std::move(password)) {}
    void Run(InstSupp::Consumer<EnterpriseInstaller::Issue>& consumer) override;

private:
    std::string account_;
    std::string login_;
    std::string password_;
};

// A network port: a decimal number from 1 to 65535, digits only. The
// option check and every port box of the wizard hold ports to this rule.
bool IsPortValue(const std::u16string& value);

// A network port: a decimal number from 1 to 65535.
class PortOptionsCheck : public OptionsCheck {
public:
    PortOptionsCheck(Processor processor, std::string option)
        : OptionsCheck(std::move(processor)), option_(std::move(option)) {}
    void Run(InstSupp::Consumer<EnterpriseInstaller::Issue>& consumer) override;

private:
    std::string option_;
};

}  // namespace TolvInstaller
