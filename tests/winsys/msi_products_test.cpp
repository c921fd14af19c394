// The installed-product store of the stand-in: products preset by the
// profile, their states, information and features, the enumerations, the
// registry layout and what a 32-bit process sees of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "winsys/file.h"
#include "winsys/msi.h"
#include "winsys/registry.h"
#include "winsys/testing.h"
#include "winsys/testing_registry.h"

namespace {

constexpr char16_t kApp[] = u"{11111111-2222-3333-4455-66778899AABB}";
constexpr char16_t kOld[] = u"{21111111-2222-3333-4455-66778899AABB}";
constexpr char16_t kAdvertised[] = u"{31111111-2222-3333-4455-66778899AABB}";
constexpr char16_t kAbsent[] = u"{41111111-2222-3333-4455-66778899AABB}";
constexpr char16_t kUpgrade[] = u"{A1111111-2222-3333-4455-66778899AABB}";
constexpr char16_t kComponent[] = u"{C1111111-2222-3333-4455-66778899AABB}";

const char kProfile[] = R"(windows_installer:
  products:
    - code: "{11111111-2222-3333-4455-66778899AABB}"
      upgrade_code: "{A1111111-2222-3333-4455-66778899AABB}"
      name: "Sample Agent"
      version: "24.1.100"
      language: 1033
      local_package: 'C:\Windows\Installer\1a2b.msi'
      features:
        - {name: Core, state: local}
        - {name: Extra, parent: Core, state: absent}
        - {name: Remote, state: source}
      components:
        - {code: "{C1111111-2222-3333-4455-66778899AABB}", path: 'C:\Program Files\Sample\a.exe'}
    - code: "{21111111-2222-3333-4455-66778899AABB}"
      upgrade_code: "{A1111111-2222-3333-4455-66778899AABB}"
      name: "Old Agent"
      version: "23.0.1"
    - code: "{31111111-2222-3333-4455-66778899AABB}"
      name: "Advertised"
      version: "1.0"
      state: advertised
    - code: "{41111111-2222-3333-4455-66778899AABB}"
      name: "Elsewhere"
      version: "1.0"
      state: absent
)";

class MsiProductsTest : public ::testing::Test {
protected:
    void SetUp() override {
        winsys::testing::LoadProfile(kProfile);
        winsys::testing::ResetRegistry();
    }
    void TearDown() override {
        winsys::testing::LoadProfile("");
        winsys::testing::ResetRegistry();
    }

    static std::vector<std::u16string> Products() {
        std::vector<std::u16string> out;
        char16_t buf[39];
        for (DWORD i = 0; MsiEnumProductsW(i, buf) == ERROR_SUCCESS; ++i) out.emplace_back(buf);
        return out;
    }
    static UINT Info(const char16_t* product, const char16_t* attribute, std::u16string* value) {
        DWORD len = 0;
        UINT rc = MsiGetProductInfoW(product, attribute, nullptr, &len);
        if (rc != ERROR_SUCCESS) return rc;
        std::u16string buf(len + 1, u'\0');
        len += 1;
        rc = MsiGetProductInfoW(product, attribute, buf.data(), &len);
        buf.resize(len);
        *value = buf;
        return rc;
    }
};

TEST_F(MsiProductsTest, EnumeratesEveryProductOnceAndEndsWithNoMoreItems) {
    auto products = Products();
    ASSERT_EQ(products.size(), 4u);
    for (const char16_t* code : {kApp, kOld, kAdvertised, kAbsent})
        EXPECT_NE(std::find(products.begin(), products.end(), code), products.end());
    char16_t buf[39] = u"unchanged";
    EXPECT_EQ(MsiEnumProductsW(4, buf), static_cast<UINT>(ERROR_NO_MORE_ITEMS));
    EXPECT_EQ(std::u16string(buf), u"unchanged");
    EXPECT_EQ(MsiEnumProductsW(0, nullptr), static_cast<UINT>(ERROR_INVALID_PARAMETER));
}

TEST_F(MsiProductsTest, ProductStates) {
    EXPECT_EQ(MsiQueryProductStateW(kApp), INSTALLSTATE_DEFAULT);
    EXPECT_EQ(MsiQueryProductStateW(kAdvertised), INSTALLSTATE_ADVERTISED);
    EXPECT_EQ(MsiQueryProductStateW(kAbsent), INSTALLSTATE_ABSENT);
    EXPECT_EQ(MsiQueryProductStateW(u"{91111111-2222-3333-4455-66778899AABB}"),
              INSTALLSTATE_UNKNOWN);
    EXPECT_EQ(MsiQueryProductStateW(u"no guid"), INSTALLSTATE_INVALIDARG);
}

TEST_F(MsiProductsTest, RelatedProductsOfAnUpgradeCode) {
    char16_t buf[39];
    std::vector<std::u16string> related;
    for (DWORD i = 0; MsiEnumRelatedProductsW(kUpgrade, 0, i, buf) == ERROR_SUCCESS; ++i)
        related.emplace_back(buf);
    EXPECT_EQ(related, (std::vector<std::u16string>{kApp, kOld}));
    EXPECT_EQ(MsiEnumRelatedProductsW(kApp, 0, 0, buf), static_cast<UINT>(ERROR_NO_MORE_ITEMS));
    EXPECT_EQ(MsiEnumRelatedProductsW(u"{A1111111}", 0, 0, buf),
              static_cast<UINT>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(MsiEnumRelatedProductsW(kUpgrade, 1, 0, buf),
              static_cast<UINT>(ERROR_INVALID_PARAMETER));
}

TEST_F(MsiProductsTest, ProductInfoByTheTwoCallRule) {
    DWORD len = 0;
    EXPECT_EQ(MsiGetProductInfoW(kApp, u"InstalledProductName", nullptr, &len), 0u);
    EXPECT_EQ(len, 12u);
    char16_t small[4];
    len = 4;
    EXPECT_EQ(MsiGetProductInfoW(kApp, u"InstalledProductName", small, &len),
              static_cast<UINT>(ERROR_MORE_DATA));
    EXPECT_EQ(len, 12u);

    struct Case {
        const char16_t* attribute;
        const char16_t* value;
    } cases[] = {{u"InstalledProductName", u"Sample Agent"},
                 {u"VersionString", u"24.1.100"},
                 {u"Language", u"1033"},
                 {u"LocalPackage", u"C:\\Windows\\Installer\\1a2b.msi"},
                 {u"ProductName", u"Sample Agent"}};
    for (const auto& c : cases) {
        std::u16string value;
        EXPECT_EQ(Info(kApp, c.attribute, &value), 0u);
        EXPECT_EQ(value, c.value);
    }
    std::u16string value;
    // A documented attribute the product does not set is an empty text; an
    // unknown one is unknown.
    EXPECT_EQ(Info(kApp, u"Publisher", &value), 0u);
    EXPECT_EQ(value, u"");
    EXPECT_EQ(Info(kApp, u"NoSuchAttribute", &value), static_cast<UINT>(ERROR_UNKNOWN_PROPERTY));
    EXPECT_EQ(Info(kAdvertised, u"VersionString", &value),
              static_cast<UINT>(ERROR_UNKNOWN_PRODUCT));
    EXPECT_EQ(Info(u"{91111111-2222-3333-4455-66778899AABB}", u"VersionString", &value),
              static_cast<UINT>(ERROR_UNKNOWN_PRODUCT));
    EXPECT_EQ(Info(u"bad", u"VersionString", &value), static_cast<UINT>(ERROR_INVALID_PARAMETER));
}

TEST_F(MsiProductsTest, FeaturesAndTheirStates) {
    char16_t feature[39], parent[39];
    std::vector<std::pair<std::u16string, std::u16string>> features;
    for (DWORD i = 0; MsiEnumFeaturesW(kApp, i, feature, parent) == ERROR_SUCCESS; ++i)
        features.emplace_back(feature, parent);
    ASSERT_EQ(features.size(), 3u);
    EXPECT_EQ(features[1], (std::pair<std::u16string, std::u16string>{u"Extra", u"Core"}));
    EXPECT_EQ(MsiEnumFeaturesW(kApp, 3, feature, parent), static_cast<UINT>(ERROR_NO_MORE_ITEMS));
    EXPECT_EQ(MsiEnumFeaturesW(kOld, 0, feature, parent), static_cast<UINT>(ERROR_NO_MORE_ITEMS));
    EXPECT_EQ(MsiEnumFeaturesW(u"{91111111-2222-3333-4455-66778899AABB}", 0, feature, parent),
              static_cast<UINT>(ERROR_UNKNOWN_PRODUCT));
    EXPECT_EQ(MsiEnumFeaturesW(u"x", 0, feature, parent),
              static_cast<UINT>(ERROR_INVALID_PARAMETER));

    EXPECT_EQ(MsiQueryFeatureStateW(kApp, u"Core"), INSTALLSTATE_LOCAL);
    EXPECT_EQ(MsiQueryFeatureStateW(kApp, u"Extra"), INSTALLSTATE_ABSENT);
    EXPECT_EQ(MsiQueryFeatureStateW(kApp, u"Remote"), INSTALLSTATE_SOURCE);
    EXPECT_EQ(MsiQueryFeatureStateW(kApp, u"Missing"), INSTALLSTATE_UNKNOWN);
    EXPECT_EQ(MsiQueryFeatureStateW(u"x", u"Core"), INSTALLSTATE_INVALIDARG);
}

TEST_F(MsiProductsTest, ComponentPath) {
    CreateDirectoryW(u"C:\\Program Files\\Sample", nullptr);
    HANDLE file = CreateFileW(u"C:\\Program Files\\Sample\\a.exe", GENERIC_WRITE, 0, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
    char16_t buf[261];
    DWORD len = 261;
    EXPECT_EQ(MsiGetComponentPathW(kApp, kComponent, buf, &len), INSTALLSTATE_LOCAL);
    EXPECT_EQ(std::u16string(buf), u"C:\\Program Files\\Sample\\a.exe");
    len = 3;
    EXPECT_EQ(MsiGetComponentPathW(kApp, kComponent, buf, &len), INSTALLSTATE_MOREDATA);
    EXPECT_EQ(len, 29u);
    EXPECT_EQ(MsiGetComponentPathW(kOld, kComponent, buf, &len), INSTALLSTATE_UNKNOWN);
    // The key path's file gone: the path, and the component absent.
    DeleteFileW(u"C:\\Program Files\\Sample\\a.exe");
    RemoveDirectoryW(u"C:\\Program Files\\Sample");
    len = 261;
    EXPECT_EQ(MsiGetComponentPathW(kApp, kComponent, buf, &len), INSTALLSTATE_ABSENT);
    EXPECT_EQ(std::u16string(buf), u"C:\\Program Files\\Sample\\a.exe");
}

TEST_F(MsiProductsTest, ForcedFailuresOfTheEnumerations) {
    char16_t buf[39];
    winsys::testing::FailNextCalls("MsiEnumProductsW", 1, ERROR_BAD_CONFIGURATION);
    EXPECT_EQ(MsiEnumProductsW(0, buf), static_cast<UINT>(ERROR_BAD_CONFIGURATION));
    EXPECT_EQ(MsiEnumProductsW(0, buf), 0u);
    winsys::testing::FailNextCalls("MsiEnumRelatedProductsW", 1, ERROR_INSTALL_FAILURE);
    EXPECT_EQ(MsiEnumRelatedProductsW(kUpgrade, 0, 0, buf),
              static_cast<UINT>(ERROR_INSTALL_FAILURE));
    winsys::testing::FailNextCalls("MsiEnumFeaturesW", 1, ERROR_INSTALL_FAILURE);
    EXPECT_EQ(MsiEnumFeaturesW(kApp, 0, buf, nullptr), static_cast<UINT>(ERROR_INSTALL_FAILURE));
}

TEST_F(MsiProductsTest, MalformedStoreDataGivesBadConfiguration) {
    HKEY key = nullptr;
    // InstallProperties of kApp, by its packed code.
    const std::u16string props =
        u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData\\S-1-5-18\\"
        u"Products\\1111111122223333445566778899AABB\\InstallProperties";
    ASSERT_EQ(
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, props.c_str(), 0, KEY_SET_VALUE | KEY_WOW64_64KEY, &key),
        ERROR_SUCCESS);
    DWORD number = 7;
    ASSERT_EQ(RegSetValueExW(key, u"DisplayVersion", 0, REG_BINARY,
                             reinterpret_cast<const BYTE*>(&number), sizeof number),
              ERROR_SUCCESS);
    RegCloseKey(key);
    std::u16string value;
    EXPECT_EQ(Info(kApp, u"VersionString", &value), static_cast<UINT>(ERROR_BAD_CONFIGURATION));

    // A subkey whose name is no packed code is not a product.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, u"Installer\\Products\\NotACode", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(Products().size(), 4u);
}

TEST_F(MsiProductsTest, RegistryLayoutAndWhatA32BitProcessSees) {
    // Packed: first groups reversed, then each byte's digits swapped.
    const std::u16string packed = u"1111111122223333445566778899AABB";
    const std::u16string upgradePacked = u"1111111A22223333445566778899AABB";
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, (u"Installer\\Products\\" + packed).c_str(), 0,
                            KEY_READ, &key),
              ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(
        RegOpenKeyExW(HKEY_CLASSES_ROOT, (u"Installer\\UpgradeCodes\\" + upgradePacked).c_str(), 0,
                      KEY_READ, &key),
        ERROR_SUCCESS);
    RegCloseKey(key);
    const std::u16string userData =
        u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData\\S-1-5-18\\Products\\" +
        packed + u"\\InstallProperties";
    // The default profile runs a 32-bit process on 64-bit Windows: its own
    // view of SOFTWARE is WOW6432Node, where the installer keeps nothing.
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, userData.c_str(), 0, KEY_READ, &key),
              ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, userData.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &key),
        ERROR_SUCCESS);
    char16_t buf[64];
    DWORD size = sizeof buf;
    DWORD type = 0;
    EXPECT_EQ(RegQueryValueExW(key, u"DisplayVersion", nullptr, &type, reinterpret_cast<BYTE*>(buf),
                               &size),
              ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(buf), u"24.1.100");
    RegCloseKey(key);
    // The functions see the store all the same.
    EXPECT_EQ(MsiQueryProductStateW(kApp), INSTALLSTATE_DEFAULT);
}

TEST_F(MsiProductsTest, CallsOnAnInstallHandleFindNoSession) {
    INSTALLSTATE installed = 0, action = 0;
    EXPECT_EQ(MsiGetFeatureStateW(1, u"Core", &installed, &action),
              static_cast<UINT>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(MsiSetFeatureStateW(1, u"Core", INSTALLSTATE_LOCAL),
              static_cast<UINT>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(MsiGetComponentStateW(1, u"C", &installed, &action),
              static_cast<UINT>(ERROR_INVALID_HANDLE));
    DWORD len = 0;
    EXPECT_EQ(MsiGetPropertyW(1, u"P", nullptr, &len), static_cast<UINT>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(MsiSetPropertyW(1, u"P", u"v"), static_cast<UINT>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(MsiGetMode(1, 0));
    EXPECT_EQ(MsiGetActiveDatabase(1), 0u);
    EXPECT_EQ(MsiEvaluateConditionW(1, u"1"), MSICONDITION_ERROR);
}

}  // namespace
