// A small installer logic for the settings services and check operations:
// the real settings services over an in-memory specification, a scripted
// disk-usage estimate and the local machine type of the loaded profile.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/http_proxy_management.h"
#include "domain/memory_specification.h"
#include "domain/selection_impl.h"
#include "domain/specification_unit_impl.h"
#include "logic/installer_logic_base.h"
#include "msi/sqlite_package.h"
#include "operations/check_operations.h"
#include "operations/settings_services.h"
#include "winsys/testing.h"
#include "winsys/testing_registry.h"
#include "winsys/testing_security.h"

namespace checktest {

constexpr std::uint64_t kGB = std::uint64_t{1} << 30;

class ProductSettingsDouble : public TolvInstaller::ProductSettings {
public:
    explicit ProductSettingsDouble(TolvInstaller::SpecificationPtr spec) : spec_(std::move(spec)) {}
    std::u16string GetTargetDir() override {
        auto unit = spec_->Get(u"product");
        return unit->HasProperty("settings.targetDir") ? unit->GetProperty("settings.targetDir")
                                                       : u"";
    }
    void SetTargetDir(const std::u16string& dir) override {
        spec_->Get(u"product")->SetProperty("settings.targetDir", dir);
    }
    void SetDefaultTargetDir(const std::u16string&) override {}

private:
    TolvInstaller::SpecificationPtr spec_;
};

// The estimate a test sets.
class DiskUsageDouble : public TolvInstaller::DiskUsageManagement {
public:
    void Update() override { ++updates; }
    bool IsEnoughSpace() override { return enough; }
    std::vector<TolvInstaller::DiskUsageRecord> GetDiskUsage() override { return records; }

    bool enough = true;
    std::vector<TolvInstaller::DiskUsageRecord> records;
    int updates = 0;
};

class Services : public TolvInstaller::LogicServicesFactory {
public:
    using SpecificationPtr = TolvInstaller::SpecificationPtr;
    std::shared_ptr<TolvInstaller::ProductSettings> CreateProductSettings(
        const SpecificationPtr& s) override {
        return std::make_shared<ProductSettingsDouble>(s);
    }
    std::u16string GetDefaultTargetDir() override { return u"C:\\Program Files\\Harvil"; }
    std::shared_ptr<TolvInstaller::ESXServerSettings> CreateESXServerSettings(
        const std::shared_ptr<TolvInstaller::InstallerLogicBase>& logic,
        const std::shared_ptr<EnterpriseInstaller::InstallationModeService>&,
        const SpecificationPtr& s) override {
        return std::make_shared<TolvInstaller::ESXServerSettingsImpl>(
            s, logic->GetComponentExpert(), logic);
    }
    std::shared_ptr<TolvInstaller::DiskUsageManagement> CreateDiskUsageManagement(
        const std::shared_ptr<EnterpriseInstaller::InstallationFiles>&,
        const std::shared_ptr<EnterpriseInstaller::Msi::PackageRepository>&,
        const SpecificationPtr&,
        const std::shared_ptr<EnterpriseInstaller::InstallationModeService>&,
        const std::shared_ptr<TolvInstaller::ProductSettings>&) override {
        return disk;
    }
    std::shared_ptr<TolvInstaller::DiskUsageManagement> CreateDiskUsageManagementMst() override {
        return std::make_shared<DiskUsageDouble>();
    }
    std::shared_ptr<TolvInstaller::AccountManagement> CreateAccountManagement(
        const SpecificationPtr& s) override {
        return std::make_shared<TolvInstaller::AccountManagementImpl>(s);
    }
    std::shared_ptr<TolvInstaller::PersistentCacheManagement> CreatePersistentCacheManagement(
        const SpecificationPtr& s) override {
        return std::make_shared<TolvInstaller::PersistentCacheManagementImpl>(s);
    }
    std::shared_ptr<TolvInstaller::FipsManagement> CreateFipsManagement(
        const SpecificationPtr& s) override {
        return std::make_shared<TolvInstaller::FipsManagementImpl>(s);
    }

    std::shared_ptr<DiskUsageDouble> disk = std::make_shared<DiskUsageDouble>();
};

class Logic : public TolvInstaller::InstallerLogicBase {
protected:
    void OnMstServicesSetUp() override {}
    void OnInstallationServicesSetUp() override {}
};

using Properties = std::initializer_list<std::pair<const char*, const char16_t*>>;

class NullHandler : public EnterpriseInstaller::OperationHandler {
public:
    void SetStatusText(const WCHAR*) override {}
    void* GetValue() override { return nullptr; }
    void* GetOwner() override { return nullptr; }
    bool IsInteractive() override { return false; }
};

// Whether some logged line contains `text`.
template <class Probe>
bool Contains(Probe& log, const std::string& text) {
    for (const std::string& line : log.Lines())
        if (line.find(text) != std::string::npos) return true;
    return false;
}

// Load the profile (and registry) first, add units, then Build.
class LogicFixture : public ::testing::Test {
protected:
    void SetUp() override {
        EnterpriseInstaller::SetSelectionCreator(&EnterpriseInstaller::CreateSelectionImpl);
        services_ = std::make_shared<Services>();
        TolvInstaller::SetLogicServicesFactory(services_);
        winsys::testing::LoadProfile("");
        winsys::testing::ResetRegistry();
        specification_ = std::make_shared<EnterpriseInstaller::MemorySpecification>();
        repository_ = std::make_shared<EnterpriseInstaller::Msi::PackageRepositoryImpl>();
        Unit({{"id", u"product"}});
    }
    void TearDown() override {
        logic_.reset();
        TolvInstaller::SetLogicServicesFactory(nullptr);
        winsys::testing::LoadAccounts("");
        winsys::testing::LoadProfile("");
        winsys::testing::ResetRegistry();
    }

    std::shared_ptr<EnterpriseInstaller::SpecificationUnit> Unit(Properties properties) {
        auto unit = std::make_shared<EnterpriseInstaller::SpecificationUnitImpl>();
        for (const auto& p : properties) unit->SetProperty(p.first, p.second);
        specification_->Add(unit);
        return unit;
    }

    void Build() {
        logic_ = std::make_shared<Logic>();
        logic_->SetHttpProxyManagement(std::make_shared<TolvInstaller::HttpProxyManagement>());
        logic_->SetPackageRepository(repository_);
        logic_->SetSpecification(specification_);
        logic_->SetUpInstallationServices();
    }

    void Run(EnterpriseInstaller::Operation& operation) { operation.Execute(handler_); }

    std::shared_ptr<Services> services_;
    std::shared_ptr<EnterpriseInstaller::MemorySpecification> specification_;
    std::shared_ptr<EnterpriseInstaller::Msi::PackageRepositoryImpl> repository_;
    std::shared_ptr<Logic> logic_;
    NullHandler handler_;
};

}  // namespace checktest
