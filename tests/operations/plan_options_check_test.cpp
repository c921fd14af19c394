// The two installation-options checks over the sample product, and the
// inspectors of installed products and versions they add.
#include "operations/plan_options_check.h"

#include <gtest/gtest.h>

#include <cstring>

#include "domain/inspection_operation.h"
#include "fs/file_utils.h"
#include "plan_test_util.h"
#include "support/operations/operations_test_util.h"
#include "winsys/testing_wmi.h"

namespace {

using EnterpriseInstaller::Issue;
using TolvInstaller::CheckInstallationOptionsAgainOperation;
using TolvInstaller::CheckInstallationOptionsOperation;

class Recorder : public EnterpriseInstaller::Inspector {
public:
    explicit Recorder(std::string name) : name_(std::move(name)) {}
    void Inspect(InstSupp::Consumer<Issue>&) override {}
    std::string GetName() override { return name_; }

private:
    std::string name_;
};

// The edition adds one inspector to each check.
class EditionLogic : public plantest::Logic {
public:
    void AddInstallationOptionsInspectors(
        const std::shared_ptr<EnterpriseInstaller::InspectionOperation>& inspection) override {
        inspection->Add(std::make_shared<Recorder>("EditionFirstInspector"));
    }
    void AddInstallationOptionsAgainInspectors(
        const std::shared_ptr<EnterpriseInstaller::InspectionOperation>& inspection) override {
        inspection->Add(std::make_shared<Recorder>("EditionSecondInspector"));
    }
};

class OptionsCheckTest : public plantest::PlanTest {
protected:
    void SetUp() override {
        PlanTest::SetUp();
        specification_->Get(u"product")->SetProperty("upgradeCode", plantest::kUpgradeCode);
        AddComponent(u"trayMonitor", u"TrayMonitor", {{"selection.state", u"1"}});
    }
    // Lines logged from now on count.
    void Mark() { mark_ = log_.Lines().size(); }
    std::vector<std::string> Since() {
        const auto lines = log_.Lines();
        return std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(mark_),
                                        lines.end());
    }
    bool LoggedSince(const std::string& part) {
        for (const auto& line : Since())
            if (line.find(part) != std::string::npos) return true;
        return false;
    }
    // The inspectors the log names since the mark, in order.
    std::vector<std::string> Inspectors() {
        std::vector<std::string> names;
        for (const auto& line : Since())
            if (line.rfind("inspector: '", 0) == 0)
                names.push_back(line.substr(12, line.size() - 14));
        return names;
    }
    optest::LogProbe log_;
    std::size_t mark_ = 0;
};

TEST_F(OptionsCheckTest, EveryInspectorRunsAfterABlockingFinding) {
    // No "zarurOroZor" unit: the mandatory-component inspector blocks.
    auto logic = MakeLogic<EditionLogic>("");
    Mark();
    auto issues = std::make_shared<optest::Issues>();
    EnterpriseInstaller::OperationHandlerImpl handler(nullptr, nullptr, nullptr);
    CheckInstallationOptionsOperation(logic, issues).Execute(handler);
    EXPECT_EQ(Inspectors(),
              (std::vector<std::string>{"ProductInfoInspector", "MandatoryComponentInspector",
                                        "RestrictedProductsInspector", "DetectDowngradeInspector",
                                        "Sha2SupportInspector", "DiskUsageInspector",
                                        "EditionFirstInspector"}));
    ASSERT_FALSE(issues->list.empty());
    EXPECT_EQ(issues->list[0].severity, 4);

    // The second check, and each run builds its list anew.
    for (int run = 0; run < 2; ++run) {
        Mark();
        CheckInstallationOptionsAgainOperation(logic, issues).Execute(handler);
        EXPECT_EQ(Inspectors(), (std::vector<std::string>{
                                    "EmptyInstallationInspector", "QtzTempFolderInspector",
                                    "SuspendedInstallationInspector", "CheckKb940349Inspector",
                                    "ResumedRunSecretsInspector", "EditionSecondInspector"}))
            << run;
    }
}

TEST_F(OptionsCheckTest, TheSetupTitleHasNoOuterBlanks) {
    auto logic = MakeLogic("");
    EXPECT_EQ(TolvInstaller::GetSetupTitle(*logic), u"Agent for File Sync & Share Setup");
    specification_->Get(u"product")->SetProperty("settings.productName", u"Morvi Protect");
    EXPECT_EQ(TolvInstaller::GetSetupTitle(*logic),
              u"Morvi Protect Agent for File Sync & Share Setup");
    specification_->Get(u"product")->SetProperty("settings.productName", u"  ");
    EXPECT_EQ(TolvInstaller::GetSetupTitle(*logic), u"Agent for File Sync & Share Setup");
}

constexpr char kRestricted[] = R"(windows_installer:
  products:
    - code: "{1E2D3C4B-5A69-4788-9A0B-1C2D3E4F5061}"
      upgrade_code: "{6F1E5D2C-3B4A-4958-8776-A5B4C3D2E1F0}"
      name: "Old Sync"
      version: "12.5.0.0"
)";

TEST_F(OptionsCheckTest, RestrictedProductsNameTheTitle) {
    auto logic = MakeLogic(kRestricted);
    EnterpriseInstaller::RestrictedProductsInspector inspector(TolvInstaller::GetSetupTitle(*logic),
                                                               repository_, logic->GetMachine());
    const auto issues = optest::IssuesOf(inspector);
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_EQ(issues[0].code, 0x0310001Bu);
    EXPECT_EQ(issues[0].text.rfind(
                  u"The following software is not compatible with the product that you are going "
                  u"to install.\n\n<b>Old Sync 12.5.0.0</b>\n\nTo install Agent for File Sync & "
                  u"Share Setup, upgrade",
                  0),
              0u);

    ASSERT_TRUE(
        optest::ImportReg("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vudozud\\Installer\\Debug]\n"
                          "\"IgnoreRestrictedProducts\"=\"1\"\n"));
    EXPECT_TRUE(optest::IssuesOf(inspector).empty());
}

TEST_F(OptionsCheckTest, OnlyANewerRelatedProductIsADowngrade) {
    struct Case {
        const char* version;
        bool issue;
    };
    for (const Case& c :
         {Case{WI_PRODUCT_VERSION, false}, Case{"20.0.0.0", false}, Case{"99.0.0.1", true}}) {
        auto logic = MakeLogic(plantest::InstalledProfile({{c.version, {"Agent"}}}));
        EnterpriseInstaller::DetectDowngradeInspector inspector(repository_, logic->GetMachine());
        const auto issues = optest::IssuesOf(inspector);
        ASSERT_EQ(issues.size(), c.issue ? 1u : 0u) << c.version;
        if (!c.issue) continue;
        EXPECT_EQ(issues[0].code, 0x0310001Fu);
        EXPECT_EQ(issues[0].text,
                  u"Newer versions of some products or components are detected. Remove them "
                  u"manually if you want to install older versions.\n\nHarvil 99.0.0.1 99.0.0.1\n");
    }
}

TEST_F(OptionsCheckTest, ProductInfoComparesTheRegistryWithTheVersionFile) {
    struct Case {
        const char* file;  // null: no file
        std::vector<std::uint32_t> codes;
        const char* logged;
    };
    const Case cases[] = {
        {"major=20\nminor=0\nname=x\nbuild=0\n", {}, "product version from the disk: '20.0.0'."},
        {"major=20\r\nminor=1\r\nname=x\r\nbuild=7\r\n", {0x0310000B}, nullptr},
        {"major=20\nminor=0\nbuild=0\n", {}, "The version file is absent or has invalid format."},
        {"major=20\nminor 0\nname=x\nbuild=0\n",
         {},
         "The version file is absent or has invalid format."},
        {nullptr, {}, "The version file is absent or has invalid format."},
    };
    auto logic = MakeLogic(plantest::InstalledProfile({{"20.0.0.0", {"Agent"}}}));
    const std::u16string folder = FileUtils::QueryDirectoryFullPathByID(4);
    const std::u16string path = folder + u"\\Quessel_version.txt";
    for (const Case& c : cases) {
        CreateDirectoryW(folder.c_str(), nullptr);
        DeleteFileW(path.c_str());
        if (c.file) {
            HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
            ASSERT_NE(h, INVALID_HANDLE_VALUE);
            DWORD written = 0;
            WriteFile(h, c.file, static_cast<DWORD>(std::strlen(c.file)), &written, nullptr);
            CloseHandle(h);
        }
        Mark();
        TolvInstaller::ProductInfoInspector inspector(logic);
        EXPECT_EQ(optest::CodesOf(inspector), c.codes) << (c.file ? c.file : "none");
        EXPECT_TRUE(LoggedSince("product version from the registry: '20.0.0.0'."));
        if (c.logged) {
            EXPECT_TRUE(LoggedSince(c.logged)) << c.logged;
        }
    }
    DeleteFileW(path.c_str());
    // Nothing of the product installed: the file is not looked at.
    auto fresh = MakeLogic("");
    Mark();
    TolvInstaller::ProductInfoInspector inspector(fresh);
    EXPECT_TRUE(optest::CodesOf(inspector).empty());
    EXPECT_TRUE(Since().empty());
}

TEST_F(OptionsCheckTest, TheKb940349UpdateMattersOnlyOnServer2003) {
    auto core = AddComponent(u"agentCore", u"AgentCore", {{"selection.state", u"1"}});
    const std::string server2003 =
        "windows:\n  major: 5\n  minor: 2\n  build: 3790\n  product_type: server\n"
        "  service_pack_major: 2\n";
    const std::string hotfixes =
        "wmi:\n  root\\cimv2:\n    Win32_QuickFixEngineering:\n      - {HotFixID: ";
    struct Case {
        std::string profile;
        const char16_t* selected;
        std::vector<std::uint32_t> codes;
    };
    const Case cases[] = {
        {server2003 + hotfixes + "KB940349}\n", u"1", {}},
        {server2003 + hotfixes + "KB100}\n", u"1", {0x0310001E}},
        {server2003, u"0", {}},
        {"", u"1", {}},
    };
    for (const Case& c : cases) {
        core->SetProperty("selection.state", c.selected);
        winsys::testing::LoadProfile(c.profile);
        EnterpriseInstaller::CheckKb940349Inspector inspector(specification_);
        std::vector<Issue> issues;
        try {
            issues = optest::IssuesOf(inspector);
        } catch (const Common::Error& e) {
            ADD_FAILURE() << e.ToUtf8String() << c.profile;
        }
        std::vector<std::uint32_t> codes;
        for (const auto& i : issues) codes.push_back(i.code);
        EXPECT_EQ(codes, c.codes) << c.profile;
        if (!issues.empty()) {
            EXPECT_EQ(issues[0].severity, 2);
        }
    }
    // A hotfix list that cannot be read is the inspection's failure.
    core->SetProperty("selection.state", u"1");
    winsys::testing::LoadProfile(server2003);
    winsys::testing::FailWmiStep("ExecQuery", 1, static_cast<HRESULT>(0x80041001));
    EnterpriseInstaller::CheckKb940349Inspector inspector(specification_);
    EXPECT_EQ(optest::ThrownCode([&] { optest::IssuesOf(inspector); }), 0x00624E8Eu);
    winsys::testing::ResetHooks();
}

}  // namespace
