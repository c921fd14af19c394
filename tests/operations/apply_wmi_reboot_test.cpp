// The WMI service check with its retry policy, the clean-up of the cache
// directories and the restart that resumes the run from "config.xml".
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/log_channels.h"
#include "app/options_processor.h"
#include "app/preset.h"
#include "core/command_line.h"
#include "core/messages.h"
#include "core/resource.h"
#include "core/text.h"
#include "domain/cache_directory.h"
#include "domain/installer_xml.h"
#include "fs/file_utils.h"
#include "operations/inspectors.h"
#include "operations/install_phase.h"
#include "platform/windows_service.h"
#include "support/app/app_test_util.h"
#include "support/operations/apply_test_util.h"
#include "support/operations/operations_test_util.h"
#include "winsys/registry.h"
#include "winsys/testing_security.h"

namespace {

using namespace TolvInstaller;
using applytest::AddUnit;

// --- WMI --------------------------------------------------------------------------

// Answers from a list and can enable the service before it answers yes.
class ScriptedRetry : public EnterpriseInstaller::QueryRetry {
public:
    explicit ScriptedRetry(std::vector<bool> answers) : answers_(std::move(answers)) {}
    bool ShouldRetry(const std::string&, const Common::Error& failure) override {
        codes.push_back(failure.GetCode());
        const bool answer = asked_ < answers_.size() && answers_[asked_];
        ++asked_;
        if (answer && enableOnRetry) {
            ServiceSupp::WindowsService service(u"Winmgmt");
            ServiceSupp::ServiceConfig config = service.GetConfig();
            config.startType = 2;
            service.SetConfig(config);
        }
        return answer;
    }
    std::vector<std::uint32_t> codes;
    bool enableOnRetry = false;

private:
    std::vector<bool> answers_;
    std::size_t asked_ = 0;
};

// The services live in the registry, seeded from the profile once after
// the hooks are reset.
void LoadServices(const std::string& profile) {
    winsys::testing::ResetHooks();
    winsys::testing::LoadProfile(profile);
}

std::string WmiProfile(const char* startType) {
    return std::string("services:\n  - name: Winmgmt\n    state: stopped\n    start_type: ") +
           startType + "\n";
}

TEST(CheckWmiServiceTest, StartTypes) {
    struct Case {
        std::string profile;
        std::uint32_t code;
    } cases[] = {
        {WmiProfile("demand"), 0},
        {WmiProfile("auto"), 0},
        {WmiProfile("boot"), 0},
        {WmiProfile("disabled"), InstallPhaseCodes::kWmiServiceDisabled},
        {"services:\n  - name: Other\n", InstallPhaseCodes::kWmiServiceNotFound},
    };
    for (const Case& c : cases) {
        LoadServices(c.profile);
        EXPECT_EQ(CheckWmiService().GetCode(), c.code) << c.profile;
    }
}

class CheckWmiServiceOperationTest : public ::testing::Test {
protected:
    void SetUp() override {
        specification_ = std::make_shared<EnterpriseInstaller::MemorySpecification>();
        settings_ = AddUnit(*specification_, u"intermediateSettings", {});
        logic_ = applytest::MakeLogic(specification_);
    }
    std::u16string Run(std::shared_ptr<ScriptedRetry> retry) {
        CheckWmiServiceOperation operation(logic_, retry);
        applytest::NullHandler handler;
        operation.Execute(handler);
        return settings_->HasProperty("wmiServiceState") ? settings_->GetProperty("wmiServiceState")
                                                         : u"<none>";
    }
    std::shared_ptr<EnterpriseInstaller::MemorySpecification> specification_;
    std::shared_ptr<EnterpriseInstaller::SpecificationUnit> settings_;
    std::shared_ptr<applytest::TestLogic> logic_;
};

TEST_F(CheckWmiServiceOperationTest, StoppedManualServicePassesWithoutAQuestion) {
    LoadServices(WmiProfile("demand"));
    auto retry = std::make_shared<ScriptedRetry>(std::vector<bool>{});
    EXPECT_EQ(Run(retry), u"<none>");
    EXPECT_TRUE(retry->codes.empty());
}

TEST_F(CheckWmiServiceOperationTest, DeclinedDisabledServiceIsReportedByTheInspector) {
    LoadServices(WmiProfile("disabled"));
    auto retry = std::make_shared<ScriptedRetry>(std::vector<bool>{true, false});
    EXPECT_EQ(Run(retry), Common::GetMessageText(InstallPhaseMessages::kWmiServiceDisabled));
    EXPECT_EQ(retry->codes, (std::vector<std::uint32_t>{InstallPhaseCodes::kWmiServiceDisabled,
                                                        InstallPhaseCodes::kWmiServiceDisabled}));
    EnterpriseInstaller::WmiServiceInspector inspector(specification_);
    EXPECT_EQ(optest::CodesOf(inspector),
              std::vector<std::uint32_t>{EnterpriseInstaller::kIssueWmiService});
}

TEST_F(CheckWmiServiceOperationTest, RetryAfterEnablingPassesAndRecordsNothing) {
    LoadServices(WmiProfile("disabled"));
    auto retry = std::make_shared<ScriptedRetry>(std::vector<bool>{true});
    retry->enableOnRetry = true;
    EXPECT_EQ(Run(retry), u"<none>");
    EXPECT_EQ(retry->codes.size(), 1u);
}

TEST_F(CheckWmiServiceOperationTest, MissingServiceDeclinedKeepsTheNotFoundText) {
    LoadServices("services:\n  - name: Other\n");
    auto retry = std::make_shared<ScriptedRetry>(std::vector<bool>{false});
    EXPECT_EQ(Run(retry), Common::GetMessageText(InstallPhaseMessages::kWmiServiceNotFound));
}

TEST(CheckWmiServiceOperationNoUnitTest, WithoutIntermediateSettingsNothingIsRecorded) {
    LoadServices(WmiProfile("disabled"));
    auto specification = std::make_shared<EnterpriseInstaller::MemorySpecification>();
    CheckWmiServiceOperation operation(applytest::MakeLogic(specification),
                                       std::make_shared<ScriptedRetry>(std::vector<bool>{}));
    applytest::NullHandler handler;
    EXPECT_NO_THROW(operation.Execute(handler));
    EXPECT_EQ(specification->Find(u"intermediateSettings"), nullptr);
}

// --- cache clean-up ---------------------------------------------------------------

TEST(CleanupCacheDirectoriesOperationTest, RemovesRecordedDirectoriesAndTheirValue) {
    winsys::testing::LoadProfile("");
    winsys::testing::ResetRegistry();
    std::u16string path;
    {
        EnterpriseInstaller::CacheDirectory cache(u"C:\\Cache Root", u"run one");
        path = cache.GetPath();
        FileUtils::WriteBinaryFile(path + u"Harvil64.msi", "MSI", 3);
    }
    FileUtils::CreateDirectory(u"C:\\Cache Root\\user folder");
    ASSERT_TRUE(FileUtils::FileExist(path + u"Harvil64.msi"));

    CleanupCacheDirectoriesOperation operation;
    applytest::NullHandler handler;
    operation.Execute(handler);
    EXPECT_FALSE(FileUtils::DirectoryExist(path));
    EXPECT_TRUE(FileUtils::DirectoryExist(u"C:\\Cache Root\\user folder"));
    DWORD size = 0;
    EXPECT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vudozud\\Installer", u"CacheDirectories",
                           RRF_RT_ANY, nullptr, nullptr, &size),
              ERROR_FILE_NOT_FOUND);
}

// --- reboot to continue -----------------------------------------------------------

class TitlePreset : public ZarurOroZorInstallerPreset {
public:
    std::u16string GetTitle() const override { return u"Setup"; }
};

constexpr char16_t kRunOnce[] = u"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
constexpr char16_t kLogDir[] = u"C:\\Install Logs\\run 1";
const std::u16string kPassword = u"S3cret-Pa55";
const std::u16string kToken = u"tok-8f2a91";

std::u16string RunOnceData(const std::u16string& name) {
    WCHAR data[1024] = {};
    DWORD size = sizeof data;
    if (RegGetValueW(HKEY_CURRENT_USER, kRunOnce, name.c_str(), RRF_RT_REG_SZ, nullptr, data,
                     &size) != ERROR_SUCCESS)
        return u"<none>";
    return data;
}

class RebootToContinueTest : public ::testing::Test {
protected:
    void SetUp() override {
        winsys::testing::LoadProfile("");
        winsys::testing::ResetRegistry();
        SetLogDirectory(kLogDir);
        specification_ = std::make_shared<EnterpriseInstaller::MemorySpecification>();
        AddUnit(*specification_, u"product",
                {{"settings.productName", u"  Harvil Agent"}, {"settings.language", u"de"}});
        AddUnit(*specification_, u"registration",
                {{"settings.mode", u"token"},
                 {"settings.login", u"admin"},
                 {"settings.password", kPassword, true},
                 {"settings.token", kToken, true}});
        AddUnit(*specification_, u"agent",
                {{"settings.serviceUser.password", kPassword, true},
                 {"exe.commandLine", u"setup.exe /log \"{LogDirectory}\\x.log\""}});
        logic_ = applytest::MakeLogic(specification_);
        logic_->SetPreset(std::make_shared<TitlePreset>());
    }
    std::shared_ptr<EnterpriseInstaller::MemorySpecification> specification_;
    std::shared_ptr<applytest::TestLogic> logic_;
};

TEST_F(RebootToContinueTest, SavesSchedulesAndRestarts) {
    RebootToContinueOperation operation(logic_);
    applytest::NullHandler handler;
    operation.Execute(handler);

    const std::u16string config = std::u16string(kLogDir) + u"\\config.xml";
    std::string bytes;
    {
        std::unique_ptr<si_file> file(FileUtils::OpenFileI(config, false));
        ASSERT_TRUE(file);
        bytes.resize(file->GetSize());
        std::uint32_t read = 0;
        file->Read(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &read);
    }
    for (const std::u16string& secret : {kPassword, kToken})
        EXPECT_EQ(bytes.find(Core::ConvertToUtf8(secret)), std::string::npos);

    // Read back: every value equal, the hidden ones empty and still hidden.
    std::unique_ptr<si_file> file(FileUtils::OpenFileI(config, false));
    auto back = EnterpriseInstaller::CreateSpecificationFromFile(*file, "modern", "x64");
    for (const auto& unit : specification_->Select(nullptr)) {
        auto copy = back->Find(unit->GetProperty("id"));
        ASSERT_TRUE(copy);
        EXPECT_EQ(copy->GetPropertyNames(), unit->GetPropertyNames());
        for (const std::string& name : unit->GetPropertyNames()) {
            const bool hidden = EnterpriseInstaller::IsHiddenProperty(*unit, name);
            EXPECT_EQ(copy->GetProperty(name), hidden ? u"" : unit->GetProperty(name)) << name;
            EXPECT_EQ(EnterpriseInstaller::IsHiddenProperty(*copy, name), hidden) << name;
        }
    }

    const std::u16string data = RunOnceData(u"Harvil Agent Setup");
    const std::vector<std::u16string> tokens = Common::SplitCommandLineTokens(data);
    EXPECT_EQ(tokens,
              (std::vector<std::u16string>{Common::GetModuleFileName(), u"--continue",
                                           u"--configuration-file=" + config, u"--language=de"}));
    const auto requests = winsys::testing::ShutdownRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].reboot);
}

TEST_F(RebootToContinueTest, RefusedRestartKeepsTheEntry) {
    winsys::testing::SetMachineLocked(true);
    RebootToContinueOperation operation(logic_);
    applytest::NullHandler handler;
    try {
        operation.Execute(handler);
        FAIL() << "no error";
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.GetCode(), InstallPhaseCodes::kRebootFailed);
        EXPECT_EQ(e.GetText(), u"Automatic restart failed. Please restart the machine manually.");
        EXPECT_TRUE(e.GetCause().IsSet());
    }
    EXPECT_NE(RunOnceData(u"Harvil Agent Setup"), u"<none>");
}

TEST_F(RebootToContinueTest, OptionsWithoutLanguage) {
    specification_->Get(u"product")->SetProperty("settings.language", u"");
    RebootToContinueOperation operation(logic_);
    EXPECT_EQ(operation.BuildContinueOptions(u"C:\\a b\\config.xml"),
              u"--continue \"--configuration-file=C:\\a b\\config.xml\"");
}

// Every value is one argument of the continued run, whatever it holds.
TEST_F(RebootToContinueTest, OptionsAreQuotedByTheWindowsRules) {
    specification_->Get(u"product")->SetProperty("settings.language", u"de \"x");
    const std::u16string report = u"C:\\my reports\\a\"b\\";
    auto processor = std::make_shared<OptionsProcessor>(
        u"setup.exe " + Common::QuoteCommandLineArgument(u"--report-file=" + report));
    processor->Add(apptest::Provider({apptest::Option("report-file", true)}));
    ASSERT_EQ(processor->GetOption("report-file"), report);
    logic_->SetOptionsProcessor(processor);
    RebootToContinueOperation operation(logic_);
    const std::u16string config = u"C:\\a b\\";
    EXPECT_EQ(
        Common::SplitCommandLineTokens(u"x.exe " + operation.BuildContinueOptions(config)),
        (std::vector<std::u16string>{u"x.exe", u"--continue", u"--configuration-file=" + config,
                                     u"--language=de \"x", u"--report-file=" + report}));
}

TEST_F(RebootToContinueTest, MissingProductSettingFailsBeforeAnyRegistryWrite) {
    auto specification = std::make_shared<EnterpriseInstaller::MemorySpecification>();
    AddUnit(*specification, u"product", {{"settings.language", u""}});
    RebootToContinueOperation operation(applytest::MakeLogic(specification));
    applytest::NullHandler handler;
    EXPECT_EQ(optest::ThrownCode([&] { operation.Execute(handler); }),
              EnterpriseInstaller::kPropertyNotFound);
    HKEY key = nullptr;
    EXPECT_NE(RegOpenKeyExW(HKEY_CURRENT_USER, kRunOnce, 0, KEY_READ, &key), ERROR_SUCCESS);
    EXPECT_TRUE(winsys::testing::ShutdownRequests().empty());
}

}  // namespace
