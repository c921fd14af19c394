// The inspectors of the installation as a whole, against machine profiles.
#include "operations/system_inspectors.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "app/logic_base.h"
#include "app/options_processor.h"
#include "app/preset.h"
#include "domain/memory_specification.h"
#include "domain/specification_unit_impl.h"
#include "platform/win_utils.h"
#include "support/app/app_test_util.h"
#include "support/check_result.h"
#include "support/operations/operations_test_util.h"

namespace {

using namespace TolvInstaller;
using EnterpriseInstaller::PackageFacts;
using optest::CodesOf;
using Codes = std::vector<std::uint32_t>;

constexpr char16_t kUpgradeCode[] = u"{12345678-9ABC-DEF0-1234-56789ABCDEF0}";
constexpr char kPacked[] = "87654321CBA90FED21436587A9CBED0F";

class Packages : public EnterpriseInstaller::PackageListing,
                 public EnterpriseInstaller::InstallationModes {
public:
    std::vector<PackageFacts> GetPackages() const override { return packages; }
    int GetMode(const std::u16string& name) const override {
        for (std::size_t i = 0; i < packages.size(); ++i)
            if (packages[i].name == name) return modes[i];
        return 0;
    }
    std::vector<PackageFacts> packages;
    std::vector<int> modes;
};

class SystemInspectors : public ::testing::Test {
protected:
    void SetUp() override { winsys::testing::ResetRegistry(); }
    void TearDown() override {
        winsys::testing::LoadProfile("");
        winsys::testing::ResetRegistry();
        EnterpriseInstaller::SetCertificateCheck(nullptr);
        EnterpriseInstaller::SetWebFilesUrlSource(nullptr);
    }
    std::shared_ptr<Packages> packages_ = std::make_shared<Packages>();
};

TEST_F(SystemInspectors, PackedGuidIsTheInstallerKeyForm) {
    EXPECT_EQ(Core::ConvertToUtf8(InstSupp::GetPackedGuid(kUpgradeCode)), kPacked);
}

TEST_F(SystemInspectors, ModeZeroPackageDumpsItsRegistrationThenNothingToInstall) {
    ASSERT_TRUE(optest::ImportReg(
        std::string("[HKEY_CLASSES_ROOT\\Installer\\UpgradeCodes\\") + kPacked +
        "]\n\"AAAA1111BBBB2222CCCC3333DDDD4444\"=\"\"\n"
        "[HKEY_CLASSES_ROOT\\Installer\\Products\\AAAA1111BBBB2222CCCC3333DDDD4444]\n"
        "\"ProductName\"=\"Agent\"\n\"Version\"=dword:01020003\n"
        "\"Blob\"=hex:01,02\n\"List\"=hex(7):41,00,00,00,00,00\n"
        "\"Big\"=hex(b):01,00,00,00,01,00,00,00\n"));
    packages_->packages = {{u"agent.msi", kUpgradeCode, u"{P}"}};
    packages_->modes = {0};
    optest::LogProbe log;
    EmptyInstallationInspector inspector(packages_, packages_);
    auto issues = optest::IssuesOf(inspector);
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_EQ(issues[0].code, kIssueNothingToInstall);
    EXPECT_EQ(issues[0].text,
              u"Nothing to install. You might have specified components that cannot be "
              u"installed on this system.");
    const std::vector<std::string> expected = {
        "package: 'agent.msi', upgrade code: '{12345678-9ABC-DEF0-1234-56789ABCDEF0}', product "
        "code: '{P}'.",
        "mode: '0'.",
        std::string("registry upgrade code: '") + kPacked + "'.",
        std::string("80000000\\Installer\\UpgradeCodes\\") + kPacked + ":",
        "  'AAAA1111BBBB2222CCCC3333DDDD4444' : ''",
        "80000000\\Installer\\Products\\AAAA1111BBBB2222CCCC3333DDDD4444:",
    };
    auto lines = log.Lines();
    ASSERT_GE(lines.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(lines[i], expected[i]);
    // Odd kinds print empty; numbers in decimal.
    EXPECT_TRUE(log.Has("  'ProductName' : 'Agent'"));
    EXPECT_TRUE(log.Has("  'Version' : '16908291'"));
    EXPECT_TRUE(log.Has("  'Blob' : ''"));
    EXPECT_TRUE(log.Has("  'List' : ''"));
    EXPECT_TRUE(log.Has("  'Big' : '4294967297'"));
}

TEST_F(SystemInspectors, AnyPackageWithAModeIsSomethingToInstall) {
    packages_->packages = {{u"a.msi", u"not a guid", u""}, {u"b.msi", kUpgradeCode, u""}};
    packages_->modes = {1, 0};
    optest::LogProbe log;
    EmptyInstallationInspector inspector(packages_, packages_);
    EXPECT_EQ(CodesOf(inspector), Codes{});
    EXPECT_TRUE(log.Has("registry upgrade code: ''."));
    packages_->packages.clear();
    EXPECT_EQ(CodesOf(inspector), Codes{kIssueNothingToInstall});
}

TEST_F(SystemInspectors, DumpedRootOfTheMachineKeyIsItsHandleValue) {
    ASSERT_TRUE(optest::ImportReg("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Dump]\n\"S\"=\"x\"\n"));
    optest::LogProbe log;
    std::vector<std::u16string> names;
    DumpRegistryKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Dump", &names);
    DumpRegistryKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Missing", &names);
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"80000002\\SOFTWARE\\Dump:", "  'S' : 'x'"}));
    EXPECT_EQ(names, std::vector<std::u16string>{u"S"});
}

std::shared_ptr<EnterpriseInstaller::MemorySpecification> SpecWith(const char16_t* skip) {
    auto spec = std::make_shared<EnterpriseInstaller::MemorySpecification>();
    auto unit = std::make_shared<EnterpriseInstaller::SpecificationUnitImpl>();
    unit->SetProperty("id", u"intermediateSettings");
    if (skip) unit->SetProperty("skipSha2KbCheck", skip);
    spec->Add(unit);
    return spec;
}

TEST_F(SystemInspectors, Sha2UpdatesMissingOnWindows7Sp1) {
    winsys::testing::LoadProfile(
        "windows: {major: 6, minor: 1, build: 7601, service_pack_major: 1, product_type: "
        "workstation}\n"
        "wmi:\n  root\\cimv2:\n    Win32_QuickFixEngineering:\n      - {HotFixID: KB100}\n");
    EnterpriseInstaller::Sha2SupportInspector inspector(SpecWith(nullptr));
    auto issues = optest::IssuesOf(inspector);
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_EQ(issues[0].code, kIssueSha2Support);
    EXPECT_NE(issues[0].text.find(u">KB4474419</url>"), std::u16string::npos);
    EXPECT_NE(issues[0].text.find(u">KB3033929</url>"), std::u16string::npos);
    EnterpriseInstaller::Sha2SupportInspector notOne(SpecWith(u"true"));
    EXPECT_EQ(CodesOf(notOne), Codes{kIssueSha2Support});
    EnterpriseInstaller::Sha2SupportInspector skipped(SpecWith(u"1"));
    EXPECT_EQ(CodesOf(skipped), Codes{});
    EnterpriseInstaller::Sha2SupportInspector noSettings(
        std::make_shared<EnterpriseInstaller::MemorySpecification>());
    EXPECT_EQ(CodesOf(noSettings), Codes{});
    winsys::testing::LoadProfile("");
    EXPECT_EQ(CodesOf(inspector), Codes{});
}

class TestPreset : public ZarurOroZorInstallerPreset {
public:
    TestPreset(int kind, std::string generation)
        : kind_(kind), generation_(std::move(generation)) {}
    int GetKind() const override { return kind_; }
    std::string GetSystemGeneration() const override { return generation_; }

private:
    int kind_;
    std::string generation_;
};

std::shared_ptr<LogicBase> Logic(int kind, const std::string& generation,
                                 const std::u16string& commandLine) {
    auto logic = std::make_shared<LogicBase>();
    logic->SetPreset(std::make_shared<TestPreset>(kind, generation));
    auto options = std::make_shared<OptionsProcessor>(commandLine);
    options->Add(apptest::Provider({apptest::Option("fips", true),
                                    apptest::Option("allow-installation-on-modern-os", false)}));
    logic->SetOptionsProcessor(options);
    return logic;
}

constexpr char k1809x86[] =
    "windows: {major: 10, minor: 0, build: 17763, product_type: workstation}\n"
    "processor: {architecture: x86}\n";
constexpr char k1803x64[] = "windows: {major: 10, minor: 0, build: 17134}\n";

TEST_F(SystemInspectors, FipsEnabledNeedsAModern64BitSystem) {
    struct Case {
        const char* profile;
        int kind;
        const char16_t* line;
        Codes expected;
    } cases[] = {
        {k1809x86, 1, u"setup.exe --fips=enabled", {kIssueFipsNotApplicable}},
        {k1809x86, 1, u"setup.exe --fips=disabled", {}},
        {k1809x86, 2, u"setup.exe --fips=enabled", {}},
        {k1809x86, 1, u"setup.exe", {}},
        {k1803x64, 1, u"setup.exe --fips=enabled", {kIssueFipsNotApplicable}},
        {"", 1, u"setup.exe --fips=enabled", {}},
    };
    for (const Case& c : cases) {
        // The generation comes from the version in the registry.
        winsys::testing::LoadProfile(c.profile);
        winsys::testing::ResetRegistry();
        FipsOptionInspector inspector(Logic(c.kind, "modern", c.line));
        EXPECT_EQ(CodesOf(inspector), c.expected) << c.profile << Core::ConvertToUtf8(c.line);
    }
    winsys::testing::LoadProfile(k1809x86);
    optest::LogProbe log;
    FipsOptionInspector inspector(Logic(1, "modern", u"setup.exe --fips=enabled"));
    CodesOf(inspector);
    EXPECT_TRUE(log.Has("fips option value = 'enabled'; fips compliant os = '0'."));
}

TEST_F(SystemInspectors, GenerationsOfInstallerAndSystem) {
    struct Case {
        const char* profile;
        const char* installer;
        const char16_t* line;
        Codes expected;
    } cases[] = {
        {k1803x64, "modern", u"s.exe", {kIssueModernOnly}},
        {k1803x64, "legacy", u"s.exe", {}},
        {k1809x86, "legacy", u"s.exe", {kIssueLegacyOnly}},
        {k1809x86, "legacy", u"s.exe --allow-installation-on-modern-os", {}},
        {k1809x86, "modern", u"s.exe", {}},
    };
    for (const Case& c : cases) {
        winsys::testing::LoadProfile(c.profile);
        winsys::testing::ResetRegistry();
        SystemGenerationInspector inspector(Logic(1, c.installer, c.line));
        EXPECT_EQ(CodesOf(inspector), c.expected) << c.profile << c.installer;
    }
}

TEST_F(SystemInspectors, RedistributableSupportByVersionAndServicePack) {
    struct Case {
        const char* profile;
        bool supported;
    } cases[] = {
        {"windows: {major: 5, minor: 1, service_pack_major: 2, product_type: workstation}\n"
         "processor: {architecture: x86}\n",
         false},
        {"windows: {major: 5, minor: 1, service_pack_major: 3, product_type: workstation}\n"
         "processor: {architecture: x86}\n",
         true},
        {"windows: {major: 5, minor: 2, service_pack_major: 1}\n", false},
        {"windows: {major: 5, minor: 2, service_pack_major: 2}\n", true},
        {"windows: {major: 6, minor: 0, service_pack_major: 1}\n", false},
        {"windows: {major: 6, minor: 0, service_pack_major: 2}\n", true},
        {"windows: {major: 6, minor: 1}\n", false},
        {"windows: {major: 6, minor: 1, service_pack_major: 1}\n", true},
        {"windows: {major: 6, minor: 2}\n", true},
    };
    for (const Case& c : cases) {
        winsys::testing::LoadProfile(c.profile);
        EXPECT_EQ(IsVcRedistSupportedOs(), c.supported) << c.profile;
        VcRedist2022Inspector inspector;
        EXPECT_EQ(CodesOf(inspector), c.supported ? Codes{} : Codes{kIssueVcRedistNotSupported})
            << c.profile;
    }
}

TEST_F(SystemInspectors, ProbesRunOnlyOnXpAndOnlyAfterAPass) {
    static std::vector<std::string> probed;
    static bool answer;
    probed.clear();
    EnterpriseInstaller::SetCertificateCheck(
        [](const std::string& url, const Network::HttpProxySettings&) {
            probed.push_back(url);
            return answer;
        });
    EnterpriseInstaller::SetWebFilesUrlSource(
        [] { return std::u16string(u"https://dl.example/1.0/x86/legacy/"); });
    auto spec = std::make_shared<EnterpriseInstaller::MemorySpecification>();
    auto registration = std::make_shared<EnterpriseInstaller::SpecificationUnitImpl>();
    registration->SetProperty("id", u"registration");
    registration->SetProperty("settings.address", u"https://cloud.example");
    spec->Add(registration);
    WinXPCertificatesInspector inspector(spec, nullptr);
    answer = false;
    EXPECT_EQ(CodesOf(inspector), Codes{});  // not XP: no probe
    EXPECT_TRUE(probed.empty());
    winsys::testing::LoadProfile(
        "windows: {major: 5, minor: 1, service_pack_major: 3, product_type: workstation}\n"
        "processor: {architecture: x86}\n");
    auto issues = optest::IssuesOf(inspector);
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_EQ(issues[0].code, kIssueCertificateMissing);
    EXPECT_NE(issues[0].text.find(u">KB article</url>."), std::u16string::npos);
    EXPECT_EQ(probed, std::vector<std::string>{"https://cloud.example"});
    answer = true;
    probed.clear();
    EXPECT_EQ(CodesOf(inspector), Codes{});
    EXPECT_EQ(probed, (std::vector<std::string>{"https://cloud.example",
                                                "https://dl.example/1.0/x86/legacy/"}));
}

TEST_F(SystemInspectors, AProbeThatCannotRunPasses) {
    winsys::testing::LoadProfile(
        "windows: {major: 5, minor: 1, service_pack_major: 3, product_type: workstation}\n"
        "processor: {architecture: x86}\n");
    auto spec = std::make_shared<EnterpriseInstaller::MemorySpecification>();
    auto registration = std::make_shared<EnterpriseInstaller::SpecificationUnitImpl>();
    registration->SetProperty("id", u"registration");
    registration->SetProperty("settings.address", u"https://unreachable.example");
    spec->Add(registration);
    optest::LogProbe log;
    WinXPCertificatesInspector inspector(spec, nullptr);
    EXPECT_EQ(CodesOf(inspector), Codes{});  // no probe installed: both throw
    EXPECT_TRUE(log.Has("registration url: 'https://unreachable.example'."));
    registration->SetProperty("settings.address", u"");
    EXPECT_TRUE(inspector.CheckRegistrationAddress());
}

}  // namespace

namespace {

// Puts a fixture of tests/data/pe into the system folder as ucrtbase.dll,
// through the program's own view of that folder.
[[nodiscard]] ::testing::AssertionResult PutUniversalCrt(const char* fixture) {
    std::ifstream in(std::string(WI_TEST_DATA) + "/pe/" + fixture, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    CHECK_FALSE(bytes.empty());
    WCHAR folder[MAX_PATH + 1] = {};
    UINT length = GetSystemDirectoryW(folder, MAX_PATH + 1);
    CHECK_GT(length, 0u);
    HANDLE h = CreateFileW((std::u16string(folder, length) + u"\\ucrtbase.dll").c_str(),
                           GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    CHECK_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(h);
    return ::testing::AssertionSuccess();
}

void RemoveUniversalCrt() {
    WCHAR folder[MAX_PATH + 1] = {};
    UINT length = GetSystemDirectoryW(folder, MAX_PATH + 1);
    DeleteFileW((std::u16string(folder, length) + u"\\ucrtbase.dll").c_str());
}

TEST_F(SystemInspectors, RedistributableAlreadyInstalledNeedsTheBuildAndTheRuntime) {
    struct Case {
        const char* registry;  // .reg body
        const char* fixture;   // or null: no ucrtbase.dll
        Codes expected;
    } cases[] = {
        {"[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Microsoft\\VisualStudio\\14.0\\VC\\Runtimes\\"
         "x64]\n\"Bld\"=dword:0000898b\n",
         "ucrtbase.dll",
         {kIssueVcRedistInstalled}},
        {"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\VisualStudio\\14.0\\VC\\Runtimes\\x64]\n"
         "\"Bld\"=dword:0000898b\n",
         "ucrtbase.dll",
         {kIssueVcRedistInstalled}},
        {"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\VisualStudio\\14.0\\VC\\Runtimes\\x64]\n"
         "\"Bld\"=dword:0000898a\n",
         "ucrtbase.dll",
         {}},
        {"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\VisualStudio\\14.0\\VC\\Runtimes\\x64]\n"
         "\"Bld\"=dword:0000898b\n",
         "ucrtbase-old.dll",
         {}},
        {"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\VisualStudio\\14.0\\VC\\Runtimes\\x64]\n"
         "\"Bld\"=dword:0000898b\n",
         nullptr,
         {}},
        {"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\VisualStudio\\14.0\\VC\\Runtimes\\x64]\n"
         "\"Bld\"=\"35211\"\n",
         "ucrtbase.dll",
         {}},
    };
    for (const Case& c : cases) {
        winsys::testing::ResetRegistry();
        ASSERT_TRUE(optest::ImportReg(c.registry));
        if (c.fixture)
            ASSERT_TRUE(PutUniversalCrt(c.fixture));
        else
            RemoveUniversalCrt();
        VcRedist2022Inspector inspector;
        EXPECT_EQ(CodesOf(inspector), c.expected) << c.registry << (c.fixture ? c.fixture : "");
    }
    RemoveUniversalCrt();
}

}  // namespace
