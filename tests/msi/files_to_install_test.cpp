// The files to obtain for a run over the sample product's packages: the
// packages by their modes, their cabinets, their database copies and the
// prerequisite files.
#include "domain/files_to_install.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "domain/memory_specification.h"
#include "domain/selection_impl.h"
#include "domain/specification_unit_impl.h"
#include "msi/simple_db_sqlite.h"
#include "msi/sqlite_package.h"
#include "msi_test_util.h"

namespace {

using namespace EnterpriseInstaller;

class FixedModes : public InstallationModeService {
public:
    explicit FixedModes(std::map<std::u16string, std::int32_t> modes) : modes_(std::move(modes)) {}
    std::int32_t GetInstallationMode(const std::u16string& name) override {
        ++asked[name];
        return modes_.at(name);
    }
    std::map<std::u16string, int> asked;

private:
    std::map<std::u16string, std::int32_t> modes_;
};

class FilesToInstallTest : public msitest::MachineFolder {
protected:
    void SetUp() override {
        MachineFolder::SetUp();
        SetSelectionCreator(&CreateSelectionImpl);
        repository_ = std::make_shared<Msi::PackageRepositoryImpl>();
        for (const char* name : {"Harvil64.msi", "HarvilArm64.msi"}) {
            Sample(std::string(name) + ".db");
            std::u16string wide = Core::WidenUtf8String(name);
            repository_->AddPackage(wide,
                                    std::make_shared<Msi::SqlitePackage>(
                                        wide, std::make_shared<SimpleDB::Sqlite::QueriesFactory>(
                                                  Path(std::string(name) + ".db"), true)));
        }
        specification_ = std::make_shared<MemorySpecification>();
        Add(u"agent", u"Harvil64.msi", u"Agent", u"1");
        Add(u"core", u"Harvil64.msi", u"AgentCore", u"0");
        Add(u"arm", u"HarvilArm64.msi", u"AgentCore", u"0");
        auto exe = Add(u"vc", nullptr, nullptr, u"1");
        exe->SetProperty("exe.files", u"vc_redist.exe;Harvil64_rest.cab");
        auto other = Add(u"other", nullptr, nullptr, u"0");
        other->SetProperty("exe.files", u"other.exe");
        auto hidden = Add(u"hidden", u"Hidden.msi", u"Agent", nullptr);
        hidden->SetProperty("exe.files", u"hidden.exe");
    }

    std::shared_ptr<SpecificationUnitImpl> Add(const char16_t* id, const char16_t* package,
                                               const char16_t* feature, const char16_t* state) {
        auto unit = std::make_shared<SpecificationUnitImpl>();
        unit->SetProperty("id", id);
        if (package) unit->SetProperty("msi.package", package);
        if (feature) unit->SetProperty("msi.feature", feature);
        if (state) unit->SetProperty("selection.state", state);
        specification_->Add(unit);
        return unit;
    }

    std::vector<std::pair<std::u16string, bool>> Resolve(
        std::shared_ptr<InstallationModeService> modes) {
        AllFilesToInstallResolver resolver(specification_, repository_, std::move(modes));
        std::vector<std::pair<std::u16string, bool>> out;
        for (const auto& f : resolver.Resolve()) out.emplace_back(f.name, f.checkSigner);
        return out;
    }

    std::shared_ptr<Msi::PackageRepositoryImpl> repository_;
    std::shared_ptr<MemorySpecification> specification_;
};

using Files = std::vector<std::pair<std::u16string, bool>>;

TEST_F(FilesToInstallTest, OnlyWhatTheRunNeeds) {
    auto modes = std::make_shared<FixedModes>(
        std::map<std::u16string, std::int32_t>{{u"Harvil64.msi", 3}, {u"HarvilArm64.msi", 0}});
    // The prerequisite's name equals a cabinet's: listed once, unchecked.
    EXPECT_EQ(
        Resolve(modes),
        (Files{{u"Harvil64.msi", true}, {u"Harvil64_rest.cab", false}, {u"vc_redist.exe", false}}));
    EXPECT_EQ(modes->asked[u"Harvil64.msi"], 1);
}

TEST_F(FilesToInstallTest, EverythingWhenASelectedUnitRequiresTheInstallationFiles) {
    specification_->Get(u"vc")->SetProperty("requiresInstallationFiles", u"1");
    auto modes = std::make_shared<FixedModes>(
        std::map<std::u16string, std::int32_t>{{u"Harvil64.msi", 0}, {u"HarvilArm64.msi", 0}});
    EXPECT_EQ(Resolve(modes), (Files{{u"Harvil64.msi", true},
                                     {u"Harvil64.msi.db", false},
                                     {u"Harvil64_rest.cab", false},
                                     {u"Harvil64_shared.cab", true},
                                     {u"HarvilArm64.msi", true},
                                     {u"HarvilArm64.msi.db", false},
                                     {u"HarvilArm64_shared.cab", true},
                                     {u"other.exe", false},
                                     {u"vc_redist.exe", false}}));
}

TEST_F(FilesToInstallTest, WithoutAModeServiceEveryPackageIsInstalled) {
    EXPECT_EQ(Resolve(nullptr), (Files{{u"Harvil64.msi", true},
                                       {u"Harvil64_rest.cab", false},
                                       {u"HarvilArm64.msi", true},
                                       {u"vc_redist.exe", false}}));
}

}  // namespace
