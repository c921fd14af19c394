// The installation engine over small packages, one behaviour each: their
// conditions, feature changes, registry values, sources and registration,
// installed through MsiInstallProductW without a user interface.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "winsys/msi.h"
#include "winsys/registry.h"

namespace fs = std::filesystem;

namespace {

fs::path Drive() {
    return fs::path(std::getenv("WINSYS_ROOT")) / "drive_c";
}

std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class MsiFixture : public ::testing::Test {
protected:
    void SetUp() override {
        std::error_code ec;
        for (const char* dir : {"GateFixture", "BadConditionFixture", "ExtrasFixture",
                                "RegistryFixture", "SourceFixture"})
            fs::remove_all(Drive() / "Program Files" / dir, ec);
        fs::remove_all(Drive() / "Windows" / "Installer", ec);
        fs::remove_all(Drive() / "Packages", ec);
        fs::create_directories(Drive() / "Windows" / "Installer");
        fs::create_directories(Drive() / "Packages");
        HKEY key = nullptr;
        RegCreateKeyExW(HKEY_LOCAL_MACHINE,
                        u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer", 0, nullptr, 0,
                        KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &key, nullptr);
        RegCloseKey(key);
        MsiSetInternalUI(INSTALLUILEVEL_NONE, nullptr);
    }
    void TearDown() override { MsiEnableLogW(0, nullptr, 0); }

    // Copies the fixture NAME.msi to C:\Packages.
    void Stage(const std::string& name) {
        fs::copy_file(fs::path(WI_ENGINE_PACKAGES) / (name + ".msi"),
                      Drive() / "Packages" / (name + ".msi"), fs::copy_options::overwrite_existing);
    }

    // Installs C:\Packages\NAME.msi with a verbose log in C:\Packages\NAME.log.
    UINT Install(const std::string& name, const char16_t* commandLine = u"") {
        std::u16string base = u"C:\\Packages\\" + std::u16string(name.begin(), name.end());
        std::u16string log = base + u".log";
        EXPECT_EQ(MsiEnableLogW(0x1FDF, log.c_str(), 0), ERROR_SUCCESS);
        std::u16string package = base + u".msi";
        UINT r = MsiInstallProductW(package.c_str(), commandLine);
        MsiEnableLogW(0, nullptr, 0);
        return r;
    }
    std::string Log(const std::string& name) const {
        return ReadAll(Drive() / "Packages" / (name + ".log"));
    }
    static fs::path Folder(const char* name) { return Drive() / "Program Files" / name; }
};

constexpr char16_t kGate[] = u"{6A1B2C3D-0001-4E5F-8A9B-000000000001}";
constexpr char16_t kBadCondition[] = u"{6A1B2C3D-0002-4E5F-8A9B-000000000001}";

TEST_F(MsiFixture, AQuotedLiteralGateComparesTheCommandLinesValueAsText) {
    Stage("gate");
    EXPECT_EQ(Install("gate"), static_cast<UINT>(ERROR_INSTALL_FAILURE));
    EXPECT_FALSE(fs::exists(Folder("GateFixture")));
    EXPECT_EQ(Install("gate", u"ALLOWINSTALL=2"), static_cast<UINT>(ERROR_INSTALL_FAILURE));
    ASSERT_EQ(Install("gate", u"ALLOWINSTALL=1"), ERROR_SUCCESS);
    EXPECT_EQ(ReadAll(Folder("GateFixture") / "core.txt"), "core file\n");
    EXPECT_EQ(MsiQueryProductStateW(kGate), INSTALLSTATE_DEFAULT);
    // Maintenance passes the gate through Installed.
    ASSERT_EQ(Install("gate", u"REMOVE=ALL"), ERROR_SUCCESS);
    EXPECT_EQ(MsiQueryProductStateW(kGate), INSTALLSTATE_UNKNOWN);
}

TEST_F(MsiFixture, AConditionThatDoesNotParseFailsWithTheErrorInTheLog) {
    Stage("bad_condition");
    EXPECT_EQ(Install("bad_condition"), static_cast<UINT>(ERROR_INSTALL_FAILURE));
    EXPECT_NE(Log("bad_condition")
                  .find("The launch condition is not valid: Installed OR NAME = "
                        "\"open"),
              std::string::npos)
        << Log("bad_condition");
    EXPECT_FALSE(fs::exists(Folder("BadConditionFixture")));
    EXPECT_EQ(MsiQueryProductStateW(kBadCondition), INSTALLSTATE_UNKNOWN);
}

constexpr char16_t kExtras[] = u"{6A1B2C3D-0003-4E5F-8A9B-000000000001}";
constexpr char16_t kExtrasOther[] = u"{6A1B2C3D-0004-4E5F-8A9B-000000000001}";
constexpr char16_t kExtra1[] = u"{6A1B2C3D-0003-4E5F-8A9B-0000000000E1}";
constexpr char16_t kExtra2[] = u"{6A1B2C3D-0003-4E5F-8A9B-0000000000E2}";
constexpr char16_t kShared[] = u"{6A1B2C3D-0003-4E5F-8A9B-0000000000E3}";
constexpr char16_t kCore[] = u"{6A1B2C3D-0003-4E5F-8A9B-0000000000C1}";

INSTALLSTATE ComponentPath(const char16_t* product, const char16_t* component) {
    char16_t buffer[300];
    DWORD size = 300;
    return MsiGetComponentPathW(product, component, buffer, &size);
}

// A feature removed in maintenance takes its components' registration for
// the product with it; a component another product holds keeps that
// product's registration and its file.
TEST_F(MsiFixture, AFeatureRemovedInMaintenanceIsNoLongerRegistered) {
    Stage("extras");
    Stage("extras_other");
    ASSERT_EQ(Install("extras"), ERROR_SUCCESS);
    ASSERT_EQ(Install("extras_other"), ERROR_SUCCESS);
    for (const char16_t* c : {kCore, kExtra1, kExtra2, kShared})
        EXPECT_EQ(ComponentPath(kExtras, c), INSTALLSTATE_LOCAL);
    ASSERT_EQ(Install("extras", u"REMOVE=Extras"), ERROR_SUCCESS);
    EXPECT_EQ(MsiQueryFeatureStateW(kExtras, u"Extras"), INSTALLSTATE_ABSENT);
    fs::path dir = Folder("ExtrasFixture");
    EXPECT_FALSE(fs::exists(dir / "extra1.txt"));
    EXPECT_FALSE(fs::exists(dir / "extra2.txt"));
    EXPECT_TRUE(fs::exists(dir / "extra3.txt"));
    for (const char16_t* c : {kExtra1, kExtra2, kShared})
        EXPECT_EQ(ComponentPath(kExtras, c), INSTALLSTATE_UNKNOWN);
    EXPECT_EQ(ComponentPath(kExtras, kCore), INSTALLSTATE_LOCAL);
    EXPECT_EQ(ComponentPath(kExtrasOther, kShared), INSTALLSTATE_LOCAL);
    // A key path file that went missing makes the component absent.
    fs::remove(dir / "core.txt");
    EXPECT_EQ(ComponentPath(kExtras, kCore), INSTALLSTATE_ABSENT);
    ASSERT_EQ(Install("extras", u"REMOVE=ALL"), ERROR_SUCCESS);
    ASSERT_EQ(Install("extras_other", u"REMOVE=ALL"), ERROR_SUCCESS);
    EXPECT_EQ(ComponentPath(kExtrasOther, kShared), INSTALLSTATE_UNKNOWN);
    EXPECT_FALSE(fs::exists(dir));
}

}  // namespace
