// The experts and mappings over a machine where the sample product's
// 64-bit package is installed (one feature local, one absent), with an
// older product and a newer one under the package's upgrade code.
#include "domain/experts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "domain/memory_specification.h"
#include "domain/selection_impl.h"
#include "domain/specification_unit_impl.h"
#include "msi/create_machine.h"
#include "msi/simple_db_sqlite.h"
#include "msi/sqlite_package.h"
#include "msi_test_util.h"
#include "winsys/testing.h"
#include "winsys/testing_registry.h"

namespace {

using namespace EnterpriseInstaller;

constexpr char16_t kPackageProduct[] = u"{FE1F661E-08B4-51C4-8944-8B22E90467BC}";
constexpr char16_t kOlder[] = u"{00000000-1111-2222-3333-444455556666}";

// The package's version and one below it that its Upgrade range covers.
constexpr char kCurrent[] = WI_PRODUCT_VERSION;
constexpr char kOlderVersion[] = WI_SAMPLE_OLDER_VERSION;

// The package's product at `version` (none when empty), an older product
// 23.1 and a newer one 99.0 that only the detect-only Upgrade row covers.
std::string Profile(const std::string& version) {
    std::string p = "windows_installer:\n  products:\n";
    if (!version.empty())
        p += R"(    - code: "{FE1F661E-08B4-51C4-8944-8B22E90467BC}"
      upgrade_code: "{184E35C8-8706-58D4-A5A6-E96DCF6E1231}"
      name: "Harvil"
      version: ")" +
             version + R"("
      features:
        - {name: Agent, state: local}
        - {name: AgentCore, state: local}
        - {name: AgentSql, state: absent}
)";
    p += R"(    - code: "{00000000-1111-2222-3333-444455556666}"
      upgrade_code: "{184E35C8-8706-58D4-A5A6-E96DCF6E1231}"
      name: "Harvil old"
      version: "23.1.0.0"
      features:
        - {name: Agent, state: local}
    - code: "{00000000-1111-2222-3333-444455557777}"
      upgrade_code: "{184E35C8-8706-58D4-A5A6-E96DCF6E1231}"
      name: "Harvil new"
      version: "99.0.0.0"
      features:
        - {name: Agent, state: local}
        - {name: AgentSql, state: local}
)";
    return p;
}

struct UnitSpec {
    const char16_t* feature;  // null: no "msi.feature"
    bool selected;
};

class ExpertsTest : public msitest::MachineFolder {
protected:
    void SetUp() override {
        MachineFolder::SetUp();
        Sample("Harvil64.msi.db");
        auto package = std::make_shared<Msi::SqlitePackage>(
            u"Harvil64.msi",
            std::make_shared<SimpleDB::Sqlite::QueriesFactory>(Path("Harvil64.msi.db"), true));
        repository_ = std::make_shared<Msi::PackageRepositoryImpl>();
        repository_->AddPackage(u"Harvil64.msi", package);
    }
    void TearDown() override {
        winsys::testing::LoadProfile("");
        winsys::testing::ResetRegistry();
        MachineFolder::TearDown();
    }

    // The bundle's services over a machine of `version` and these units.
    void Build(const std::string& version, const std::vector<UnitSpec>& units) {
        winsys::testing::LoadProfile(Profile(version));
        winsys::testing::ResetRegistry();
        machine_ = std::make_shared<System::CachedMachine>(System::CreateMachine());
        auto multi = std::make_shared<MultiFeatureToProductMapping>();
        multi->Add(std::make_shared<FeatureToInstalledProductMapping>(repository_, machine_));
        multi->Add(std::make_shared<FeatureToUpgradableProductMapping>(repository_, machine_));
        mapping_ = multi;
        specification_ = std::make_shared<MemorySpecification>();
        units_.clear();
        int n = 0;
        for (const auto& u : units) {
            auto unit = std::make_shared<SpecificationUnitImpl>();
            unit->SetProperty("id", u"u" + std::u16string(1, static_cast<char16_t>(u'0' + n++)));
            unit->SetProperty("msi.package", u"Harvil64.msi");
            if (u.feature) unit->SetProperty("msi.feature", u.feature);
            unit->SetProperty("selection.state", u.selected ? u"1" : u"0");
            specification_->Add(unit);
            units_.push_back(unit);
        }
        selection_ = std::make_shared<SelectionImpl>(specification_);
        expert_ = std::make_shared<ComponentExpertImpl>(mapping_, selection_, repository_);
        modes_ = std::make_shared<ComponentInstallationModeService>(specification_, expert_);
    }

    std::shared_ptr<Msi::PackageRepositoryImpl> repository_;
    std::shared_ptr<System::Machine> machine_;
    std::shared_ptr<FeatureToProductMapping> mapping_;
    std::shared_ptr<MemorySpecification> specification_;
    std::vector<std::shared_ptr<SpecificationUnit>> units_;
    std::shared_ptr<Selection> selection_;
    std::shared_ptr<ComponentExpert> expert_;
    std::shared_ptr<InstallationModeService> modes_;
};

TEST_F(ExpertsTest, StatesOfUnits) {
    struct Case {
        const char* version;
        UnitSpec unit;
        std::uint32_t installation, upgrade, mode;
    } cases[] = {
        {kCurrent, {u"Agent", true}, 2, 1, 2},     // installed, equal version, kept
        {kCurrent, {u"Agent", false}, 2, 8, 1},    // installed, deselected: removed
        {kCurrent, {u"AgentSql", true}, 1, 2, 2},  // absent, selected: installed
        {kCurrent, {u"AgentSql", false}, 1, 1, 1},
        {kOlderVersion, {u"Agent", true}, 2, 4, 2},  // the package is newer: upgraded
        {kCurrent, {nullptr, true}, 0, 0, 0},
        // Not installed: the older product under the upgrade code holds it.
        {"", {u"Agent", true}, 2, 4, 2},
        // Only the newer product has it, through the detect-only row.
        {"", {u"AgentSql", true}, 1, 2, 2},
    };
    for (const auto& c : cases) {
        Build(c.version, {c.unit});
        SCOPED_TRACE(std::string(c.version) + " " +
                     (c.unit.feature ? Core::TryConvertToUtf8(c.unit.feature) : "-"));
        EXPECT_EQ(expert_->GetInstallationState(units_[0]), c.installation);
        EXPECT_EQ(expert_->GetUpgradeState(units_[0]), c.upgrade);
        EXPECT_EQ(expert_->GetInstallationMode(units_[0]), c.mode);
    }
}

TEST_F(ExpertsTest, ModesOfThePackage) {
    struct Case {
        const char* version;
        std::vector<UnitSpec> units;
        std::int32_t mode;
    } cases[] = {
        {kCurrent, {{u"Agent", false}, {u"AgentCore", false}}, 5},
        {kCurrent, {{u"Agent", true}, {u"AgentCore", false}}, 3},
        {kCurrent, {{u"AgentSql", true}}, 1},
        {kCurrent, {{u"AgentSql", false}}, 0},
        {kOlderVersion, {{u"Agent", true}, {u"AgentCore", false}, {u"AgentSql", true}}, 4},
        {kCurrent, {{u"Agent", true}, {u"AgentCore", true}}, 2},
        {kCurrent, {{u"Agent", true}, {u"AgentSql", true}}, 3},
    };
    for (const auto& c : cases) {
        Build(c.version, c.units);
        EXPECT_EQ(modes_->GetInstallationMode(u"Harvil64.msi"), c.mode) << c.version;
        EXPECT_EQ(modes_->GetInstallationMode(u"Other.msi"), 0);
    }
}

TEST_F(ExpertsTest, ProductExpert) {
    Build("", {{u"Agent", true}, {u"AgentCore", true}});
    ProductExpertImpl upgrade(mapping_, specification_, repository_);
    EXPECT_TRUE(upgrade.IsUpgrade());
    ASSERT_TRUE(upgrade.GetProduct());
    EXPECT_EQ(upgrade.GetProduct()->GetProductCode(), kOlder);

    Build(kCurrent, {{u"Agent", true}});
    ProductExpertImpl installed(mapping_, specification_, repository_);
    EXPECT_TRUE(installed.IsInstalled());
    EXPECT_EQ(installed.GetProduct()->GetProductCode(), kPackageProduct);

    ProductExpertImpl nothing(std::make_shared<EmptyFeatureToProductMapping>(), specification_,
                              repository_);
    EXPECT_TRUE(nothing.IsNothingInstalled());
    EXPECT_FALSE(nothing.GetProduct());
}

TEST_F(ExpertsTest, MappingsAndTheirErrors) {
    Build(kCurrent, {});
    EXPECT_EQ(mapping_->GetProduct(u"Agent")->GetProductCode(), kPackageProduct);
    // A feature no package holds maps to no product instead of failing.
    EXPECT_FALSE(mapping_->GetProduct(u"NoSuchFeature"));
    Common::Error e = msitest::Thrown(
        [&] { FeatureToInstalledProductMapping(repository_, machine_).GetProduct(u"NoSuch"); });
    EXPECT_EQ(e.GetText(), u"An internal error.");
    EXPECT_EQ(
        msitest::Thrown([&] { FeatureToUpgradableProductMapping(nullptr, machine_); }).GetText(),
        u"An internal error.");
    EXPECT_EQ(
        msitest::Thrown([&] { FeatureToInstalledProductMapping(repository_, nullptr); }).GetText(),
        u"An internal error.");

    Build("", {});
    FeatureToUpgradableProductMapping upgradable(repository_, machine_);
    EXPECT_EQ(upgradable.GetProduct(u"Agent")->GetProductCode(), kOlder);
    EXPECT_FALSE(upgradable.GetProduct(u"AgentSql"));   // only under the detect-only row
    EXPECT_FALSE(upgradable.GetProduct(u"AgentCore"));  // the older product lacks it
}

TEST(UpgradeFilterTest, ExcludedAttributes) {
    Msi::UpgradeFilter filter;
    Msi::MajorUpgrade row;
    row.Attributes = 0x102;
    EXPECT_TRUE(filter.Matches(row));
    filter.SetExcludedAttributes(2);
    EXPECT_FALSE(filter.Matches(row));
    row.Attributes = 0x100;
    EXPECT_TRUE(filter.Matches(row));
}

TEST_F(ExpertsTest, ComponentFilterMasks) {
    Build(kCurrent, {{u"Agent", true}, {u"AgentSql", false}, {nullptr, true}});
    ComponentFilter all(expert_);
    for (const auto& unit : units_) EXPECT_TRUE(all.Matches(unit));
    ComponentFilter present(expert_);
    present.SetInstallationModeMask(2);
    EXPECT_TRUE(present.Matches(units_[0]));
    EXPECT_FALSE(present.Matches(units_[1]));
    EXPECT_FALSE(present.Matches(units_[2]));
    ComponentFilter keptOrInstalled(expert_);
    keptOrInstalled.SetUpgradeStateMask(1 | 2);
    EXPECT_TRUE(keptOrInstalled.Matches(units_[0]));
    EXPECT_TRUE(keptOrInstalled.Matches(units_[1]));
    EXPECT_FALSE(keptOrInstalled.Matches(units_[2]));
}

}  // namespace
