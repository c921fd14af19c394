// What the tests of the selection, disabling and options operations share:
// an installer logic over the sample product's x86 package and the machine
// of the profile, a preset whose parts a test chooses, and unit builders.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/http_proxy_management.h"
#include "app/preset.h"
#include "domain/memory_specification.h"
#include "domain/selection_impl.h"
#include "domain/specification_unit_impl.h"
#include "internal/paths.h"
#include "logic/installer_logic_base.h"
#include "msi/simple_db_sqlite.h"
#include "msi/sqlite_package.h"
#include "operations/plan_disk_usage.h"
#include "operations/settings_services.h"
#include "winsys/file.h"
#include "winsys/testing.h"
#include "winsys/testing_registry.h"

namespace plantest {

// The sample product's x86 package, as its database sees it.
inline constexpr char16_t kUpgradeCode[] = u"{F20DC2AA-AA75-52C7-8983-CE5725FC8D71}";
inline constexpr char16_t kProductCode[] = u"{BB3AFCEF-BEB0-51B0-8C4E-F95BAC68E8FE}";

class TestPreset : public TolvInstaller::ZarurOroZorInstallerPreset {
public:
    int GetKind() const override { return embedded.empty() ? 1 : 2; }
    std::vector<std::u16string> GetEmbeddedComponents() const override { return embedded; }
    std::vector<std::pair<std::u16string, std::string>> GetComponentChecks() const override {
        return defaults.empty() ? ZarurOroZorInstallerPreset::GetComponentChecks() : defaults;
    }
    std::u16string GetMainComponent() const override { return mandatory; }

    std::vector<std::u16string> embedded;
    std::vector<std::pair<std::u16string, std::string>> defaults;
    std::u16string mandatory = u"zarurOroZor";
};

class Settings : public TolvInstaller::ProductSettings {
public:
    std::u16string GetTargetDir() override { return dir; }
    void SetTargetDir(const std::u16string& d) override { dir = d; }
    void SetDefaultTargetDir(const std::u16string&) override {}
    std::u16string dir;
};

class Services : public TolvInstaller::LogicServicesFactory {
public:
    std::shared_ptr<TolvInstaller::ProductSettings> CreateProductSettings(
        const TolvInstaller::SpecificationPtr&) override {
        return settings;
    }
    std::u16string GetDefaultTargetDir() override { return u"C:\\Program Files\\Harvil"; }
    std::shared_ptr<TolvInstaller::ESXServerSettings> CreateESXServerSettings(
        const std::shared_ptr<TolvInstaller::InstallerLogicBase>& logic,
        const std::shared_ptr<EnterpriseInstaller::InstallationModeService>&,
        const TolvInstaller::SpecificationPtr& specification) override {
        return std::make_shared<TolvInstaller::ESXServerSettingsImpl>(
            specification, logic->GetComponentExpert(), logic);
    }
    std::shared_ptr<TolvInstaller::DiskUsageManagement> CreateDiskUsageManagement(
        const std::shared_ptr<EnterpriseInstaller::InstallationFiles>& files,
        const std::shared_ptr<EnterpriseInstaller::Msi::PackageRepository>& repository,
        const TolvInstaller::SpecificationPtr& specification,
        const std::shared_ptr<EnterpriseInstaller::InstallationModeService>& modes,
        const std::shared_ptr<TolvInstaller::ProductSettings>& productSettings) override {
        return std::make_shared<TolvInstaller::DiskUsageManagementImpl>(
            files, repository, specification, modes, productSettings);
    }
    std::shared_ptr<TolvInstaller::DiskUsageManagement> CreateDiskUsageManagementMst() override {
        return std::make_shared<TolvInstaller::DiskUsageManagementMst>();
    }
    std::shared_ptr<TolvInstaller::AccountManagement> CreateAccountManagement(
        const TolvInstaller::SpecificationPtr& specification) override {
        return std::make_shared<TolvInstaller::AccountManagementImpl>(specification);
    }
    std::shared_ptr<TolvInstaller::PersistentCacheManagement> CreatePersistentCacheManagement(
        const TolvInstaller::SpecificationPtr& specification) override {
        return std::make_shared<TolvInstaller::PersistentCacheManagementImpl>(specification);
    }
    std::shared_ptr<TolvInstaller::FipsManagement> CreateFipsManagement(
        const TolvInstaller::SpecificationPtr& specification) override {
        return std::make_shared<TolvInstaller::FipsManagementImpl>(specification);
    }
    std::shared_ptr<Settings> settings = std::make_shared<Settings>();
};

class Logic : public TolvInstaller::InstallerLogicBase {
protected:
    void OnMstServicesSetUp() override {}
    void OnInstallationServicesSetUp() override {}
};

// A profile with installed products of the sample product's upgrade code:
// each (version, features installed locally).
inline std::string InstalledProfile(
    const std::vector<std::pair<std::string, std::vector<std::string>>>& products,
    const std::string& windows = "") {
    std::string yaml = windows;
    if (products.empty()) return yaml;
    yaml += "windows_installer:\n  products:\n";
    int n = 0;
    for (const auto& [version, features] : products) {
        char code[64];
        std::snprintf(code, sizeof code, "{0A1B2C3D-0000-4000-8000-%012d}", ++n);
        yaml += std::string("    - code: \"") + code + "\"\n      upgrade_code: \"" +
                "{F20DC2AA-AA75-52C7-8983-CE5725FC8D71}\"\n      name: \"Harvil " + version +
                "\"\n      version: \"" + version + "\"\n      features:\n";
        for (const auto& f : features) yaml += "        - {name: " + f + ", state: local}\n";
    }
    return yaml;
}

class PlanTest : public ::testing::Test {
protected:
    void SetUp() override {
        EnterpriseInstaller::SetSelectionCreator(&EnterpriseInstaller::CreateSelectionImpl);
        services_ = std::make_shared<Services>();
        TolvInstaller::SetLogicServicesFactory(services_);
        CreateDirectoryW(u"C:\\plan", nullptr);
        winsys::MappedPath m;
        ASSERT_TRUE(winsys::MapPath(u"C:\\plan\\Harvil.msi.db", &m));
        std::filesystem::copy_file(std::string(WI_SAMPLE_PACKAGES_DIR) + "/Harvil.msi.db",
                                   m.hostPath, std::filesystem::copy_options::overwrite_existing);
        repository_ = std::make_shared<EnterpriseInstaller::Msi::PackageRepositoryImpl>();
        repository_->AddPackage(
            u"Harvil.msi", std::make_shared<EnterpriseInstaller::Msi::SqlitePackage>(
                               u"Harvil.msi", std::make_shared<SimpleDB::Sqlite::QueriesFactory>(
                                                  u"C:\\plan\\Harvil.msi.db", true)));
        specification_ = std::make_shared<EnterpriseInstaller::MemorySpecification>();
        preset_ = std::make_shared<TestPreset>();
        AddUnit({{"id", u"httpProxy"}});
        AddUnit({{"id", u"product"}});
    }
    void TearDown() override {
        TolvInstaller::SetLogicServicesFactory(nullptr);
        winsys::testing::ResetHooks();
        winsys::testing::LoadProfile("");
        winsys::testing::ResetRegistry();
    }

    std::shared_ptr<EnterpriseInstaller::SpecificationUnit> AddUnit(
        const std::vector<std::pair<std::string, std::u16string>>& properties) {
        auto unit = std::make_shared<EnterpriseInstaller::SpecificationUnitImpl>();
        for (const auto& [name, value] : properties) unit->SetProperty(name, value);
        specification_->Add(unit);
        return unit;
    }
    // A component of the sample package: unselected, enabled.
    std::shared_ptr<EnterpriseInstaller::SpecificationUnit> AddComponent(
        const std::u16string& id, const std::u16string& feature,
        std::vector<std::pair<std::string, std::u16string>> more = {}) {
        more.insert(more.begin(), {{"id", id},
                                   {"msi.package", u"Harvil.msi"},
                                   {"msi.feature", feature},
                                   {"selection.state", u"0"}});
        return AddUnit(more);
    }
    // Loads the machine and builds the logic's installation services.
    template <class L = Logic>
    std::shared_ptr<L> MakeLogic(const std::string& profile) {
        winsys::testing::LoadProfile(profile);
        winsys::testing::ResetRegistry();
        auto logic = std::make_shared<L>();
        logic->SetPreset(preset_);
        logic->SetHttpProxyManagement(std::make_shared<TolvInstaller::HttpProxyManagement>());
        logic->SetPackageRepository(repository_);
        logic->SetSpecification(specification_);
        logic->SetUpInstallationServices();
        return logic;
    }
    bool Selected(const std::u16string& id) const {
        return specification_->Get(id)->GetProperty("selection.state") == u"1";
    }

    std::shared_ptr<Services> services_;
    std::shared_ptr<EnterpriseInstaller::Msi::PackageRepositoryImpl> repository_;
    std::shared_ptr<EnterpriseInstaller::MemorySpecification> specification_;
    std::shared_ptr<TestPreset> preset_;
};

}  // namespace plantest
