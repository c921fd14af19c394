// The installed products of a preset machine through the Windows Installer
// wrapper: states, iterators, the cache of a service bundle, the filters,
// and products whose store data is broken.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "msi/create_machine.h"
#include "msi/win_api.h"
#include "msi_test_util.h"
#include "winsys/registry.h"
#include "winsys/testing.h"
#include "winsys/testing_registry.h"

namespace {

using namespace EnterpriseInstaller::System;
using msitest::Thrown;

constexpr char16_t kNew[] = u"{11111111-2222-3333-4455-66778899AABB}";
constexpr char16_t kOld[] = u"{21111111-2222-3333-4455-66778899AABB}";
constexpr char16_t kAdvertised[] = u"{31111111-2222-3333-4455-66778899AABB}";
constexpr char16_t kZero[] = u"{41111111-2222-3333-4455-66778899AABB}";
constexpr char16_t kUpgrade[] = u"{A1111111-2222-3333-4455-66778899AABB}";
constexpr char16_t kUpgradeLower[] = u"{a1111111-2222-3333-4455-66778899aabb}";

const char kProfile[] = R"(windows_installer:
  products:
    - code: "{11111111-2222-3333-4455-66778899AABB}"
      upgrade_code: "{A1111111-2222-3333-4455-66778899AABB}"
      name: "New"
      version: "2.0.0.0"
      local_package: 'C:\Windows\Installer\new.msi'
      features:
        - {name: Core, state: local}
        - {name: Extra, state: absent}
    - code: "{21111111-2222-3333-4455-66778899AABB}"
      upgrade_code: "{A1111111-2222-3333-4455-66778899AABB}"
      name: "Old"
      version: "1.0.0.0"
      features:
        - {name: Core, state: local}
    - code: "{31111111-2222-3333-4455-66778899AABB}"
      upgrade_code: "{A1111111-2222-3333-4455-66778899AABB}"
      name: "Advertised"
      version: "1.5"
      state: advertised
    - code: "{41111111-2222-3333-4455-66778899AABB}"
      name: "Zero"
      version: "0.0.0.0"
)";

// Counts the enumerations and product queries that reach the installer.
class CountingRaw : public MsiApi::RawWinApiImpl {
public:
    UINT EnumProducts(DWORD index, std::u16string& code) override {
        ++enumerations;
        return RawWinApiImpl::EnumProducts(index, code);
    }
    UINT EnumRelatedProducts(const std::u16string& upgrade, DWORD index,
                             std::u16string& code) override {
        ++enumerations;
        return RawWinApiImpl::EnumRelatedProducts(upgrade, index, code);
    }
    UINT GetProductInfo(const std::u16string& product, const std::u16string& attribute,
                        LPWSTR buffer, DWORD* length) override {
        if (buffer) ++infoQueries;
        return RawWinApiImpl::GetProductInfo(product, attribute, buffer, length);
    }
    int enumerations = 0;
    int infoQueries = 0;
};

std::vector<std::u16string> Codes(ProductIterator& it) {
    std::vector<std::u16string> codes;
    for (; it.IsValid(); it.Next()) codes.push_back(it.Value()->GetProductCode());
    return codes;
}

class InstalledProductsTest : public ::testing::Test {
protected:
    void SetUp() override {
        winsys::testing::LoadProfile(kProfile);
        winsys::testing::ResetRegistry();
        raw_ = std::make_shared<CountingRaw>();
        machine_ = std::make_shared<MachineImpl>(std::make_shared<MsiApi::WinApiImpl>(raw_));
    }
    void TearDown() override {
        winsys::testing::LoadProfile("");
        winsys::testing::ResetRegistry();
    }
    std::shared_ptr<CountingRaw> raw_;
    std::shared_ptr<Machine> machine_;
};

TEST_F(InstalledProductsTest, OnlyInstalledProductsAreSeen) {
    EXPECT_TRUE(machine_->IsProductInstalled(kNew));
    EXPECT_FALSE(machine_->IsProductInstalled(kAdvertised));
    auto installed = machine_->GetInstalledProducts(nullptr);
    auto codes = Codes(*installed);
    EXPECT_EQ(codes.size(), 3u);
    EXPECT_EQ(std::count(codes.begin(), codes.end(), kAdvertised), 0);
    auto related = machine_->GetRelatedProducts(kUpgrade, nullptr);
    EXPECT_EQ(Codes(*related), (std::vector<std::u16string>{kNew, kOld}));
    EXPECT_FALSE(CreateMachine()->GetRelatedProducts(kNew, nullptr)->IsValid());
}

TEST_F(InstalledProductsTest, ProductPropertiesAreReadOnce) {
    auto product = machine_->GetProduct(kNew);
    EXPECT_EQ(product->GetName(), u"New");
    EXPECT_EQ(product->GetName(), u"New");
    EXPECT_EQ(product->GetLocalPackage(), u"C:\\Windows\\Installer\\new.msi");
    EXPECT_EQ(product->GetLanguage(), u"1033");
    EXPECT_EQ(product->GetVersion().ToWString(), u"2.0.0.0");
    EXPECT_EQ(product->GetVersion().ToWString(), u"2.0.0.0");
    EXPECT_EQ(raw_->infoQueries, 4);
    EXPECT_TRUE(product->HasFeature(u"Extra"));
    EXPECT_FALSE(product->HasFeature(u"core"));
    EXPECT_TRUE(product->IsFeatureInstalled(u"Core"));
    EXPECT_FALSE(product->IsFeatureInstalled(u"Extra"));
    EXPECT_FALSE(product->IsFeatureInstalled(u"Missing"));

    auto zero = machine_->GetProduct(kZero);
    zero->GetVersion();
    zero->GetVersion();
    EXPECT_EQ(raw_->infoQueries, 6);
}

TEST_F(InstalledProductsTest, CachedMachineEnumeratesEachUpgradeCodeOnce) {
    CachedMachine cached(machine_);
    auto first = cached.GetRelatedProducts(kUpgrade, nullptr);
    ProductPtr kept = first->Value();
    int after = raw_->enumerations;
    auto second = cached.GetRelatedProducts(
        kUpgrade, std::make_shared<ProductVersionFilter>(Common::Version::FromString("1.0"),
                                                         Common::Version::FromString("1.5")));
    EXPECT_EQ(raw_->enumerations, after);
    EXPECT_EQ(Codes(*second), (std::vector<std::u16string>{kOld}));
    EXPECT_EQ(cached.GetRelatedProducts(kUpgrade, nullptr)->Value(), kept);

    // Another spelling is another key.
    cached.GetRelatedProducts(kUpgradeLower, nullptr);
    EXPECT_GT(raw_->enumerations, after);

    cached.GetInstalledProducts(nullptr);
    after = raw_->enumerations;
    EXPECT_EQ(Codes(*cached.GetInstalledProducts(nullptr)).size(), 3u);
    EXPECT_EQ(raw_->enumerations, after);

    EXPECT_EQ(Thrown([] { CachedMachine none(nullptr); }).GetText(), u"An internal error.");
}

TEST_F(InstalledProductsTest, AnEnumerationFailureEndsTheIterationQuietly) {
    winsys::testing::FailNextCalls("MsiEnumProductsW", 1, ERROR_BAD_CONFIGURATION);
    EXPECT_FALSE(machine_->GetInstalledProducts(nullptr)->IsValid());
}

TEST_F(InstalledProductsTest, BrokenStoreDataFailsTheGetterWithTheInstallerResult) {
    HKEY key = nullptr;
    ASSERT_EQ(
        RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                      u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData\\S-"
                      u"1-5-18\\Products\\1111111122223333445566778899AABB\\InstallProperties",
                      0, KEY_SET_VALUE | KEY_WOW64_64KEY, &key),
        ERROR_SUCCESS);
    BYTE bytes[2] = {1, 2};
    RegSetValueExW(key, u"DisplayVersion", 0, REG_BINARY, bytes, sizeof bytes);
    RegCloseKey(key);
    auto product = machine_->GetProduct(kNew);
    Common::Error e = Thrown([&] { product->GetVersion(); });
    EXPECT_EQ(e.GetCode(), MsiApi::kGetProductInfoFailed);
    EXPECT_NE(e.GetCause().GetCode(), 0u);
    // The iterators still list it; what is broken is its version.
    EXPECT_EQ(Codes(*machine_->GetInstalledProducts(nullptr)).size(), 3u);
}

TEST(ProductIteratorsTest, NullMultiAndEmptyMachine) {
    InstSupp::MultiIterator<ProductPtr> multi;
    EXPECT_FALSE(multi.IsValid());
    EXPECT_EQ(Thrown([&] { multi.Value(); }).GetCode(), InstSupp::kIteratorPastEnd);
    InstSupp::NullIterator<ProductPtr> null;
    EXPECT_FALSE(null.IsValid());
    EXPECT_EQ(Thrown([&] { null.Next(); }).GetCode(), InstSupp::kIteratorPastEnd);

    EmptyMachine empty;
    EXPECT_EQ(empty.GetProduct(kNew), nullptr);
    EXPECT_FALSE(empty.IsProductInstalled(kNew));
    EXPECT_FALSE(empty.GetRelatedProducts(kUpgrade, nullptr)->IsValid());
    EXPECT_FALSE(empty.GetInstalledProducts(nullptr)->IsValid());
}

}  // namespace
