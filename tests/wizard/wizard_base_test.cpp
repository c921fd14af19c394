// The installation flow over a test edition wizard whose batches run
// scripted operations on the launcher's worker, on the virtual clock: the
// chain from the OpenSSL set-up to the start page (with and without the
// splash screen), the help page, the resumed run that skips the start page,
// the restart that prerequisites ask for, the rollback of a suspended
// installation, MST mode, the issue pages and the command table. Each page
// shown is saved as a PNG at the run's DPI.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "app/issue.h"
#include "app/log_channels.h"
#include "core/messages.h"
#include "core/text.h"
#include "domain/memory_specification.h"
#include "frontend/cmd_operations.h"
#include "logging/logging.h"
#include "program_resources.h"
#include "support/wizard/wizard_base_test_host.h"
#include "winsys/clipboard.h"
#include "winsys/testing_process.h"
#include "winsys/testing_security.h"
#include "wizard/framework/clipboard.h"
#include "wizard/pages/error.h"
#include "wizard/pages/help.h"
#include "wizard/pages/preparing_issues.h"

WI_SOURCE_FILE("tests/wizard/wizard_base_test");

namespace wizard_base_test {
namespace {

using Entries = std::vector<std::string>;

const Entries kToStartPage = {"InitializeOpenssl",
                              "InitializeBranding",
                              "CheckLaunchConditions",
                              "Initialize",
                              "SetUpMst",
                              "CheckWmiService",
                              "Tune"};

Entries Concat(Entries head, const Entries& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

Common::Error ErrorOf(std::uint32_t code, const char16_t* text) {
    return Common::Error::ErrorWithText(WI_LOCATION_AT("wizard_base_test", __LINE__), code, text);
}

// The help page's text as the control holds it.
std::u16string HelpText(TestFlowWizard& wizard) {
    HWND control = static_cast<PageHelp*>(wizard.GetHelpPage())->GetHelpText()->GetControlWindow();
    std::u16string text(static_cast<size_t>(GetWindowTextLengthW(control)) + 1, u'\0');
    text.resize(GetWindowTextW(control, text.data(), static_cast<int>(text.size())));
    return text;
}

bool Contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// The rollback's marker of a suspended installation.
constexpr char16_t kSuspendedMarker[] = u"C:\\Windows\\Installer\\inprogressinstallinfo.ipi";

// A run resumed after a restart: with the earlier run's settings.
constexpr char16_t kResumed[] = u"--continue --configuration-file=C:\\Logs\\config.xml";

class WizardBaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        winsys::testing::CreateMachine(R"(
programs:
  "C:\\Windows\\explorer.exe": /bin/true
)");
        ASSERT_TRUE(
            winsys::RegisterProgramResources(ProgramResourceBytes(), ProgramResourceSize()));
        InstallFlowServices();
        winsys::testing::UseVirtualClock(true);
        auto specification = std::make_shared<EnterpriseInstaller::MemorySpecification>();
        applytest::AddUnit(*specification, u"product",
                           {{"settings.productName", u"Agent"}, {"settings.language", u""}});
        logic = std::make_shared<FlowLogic>();
        logic->SetSpecification(specification);
        logic->SetPreset(std::make_shared<window_test::TestPreset>());
        logic->SetBranding(std::make_shared<window_test::TestBranding>());
        SetCommandLine(u"");
    }
    void TearDown() override { winsys::testing::UseVirtualClock(false); }

    void SetCommandLine(const std::u16string& options) {
        auto processor = std::make_shared<OptionsProcessor>(u"setup.exe " + options);
        processor->Add(
            apptest::Provider({apptest::Option("help", false), apptest::Option("continue", false),
                               apptest::Option("configuration-file", true)}));
        logic->SetOptionsProcessor(processor);
    }
    // A new wizard over new batches (the wizard owns them).
    TestFlowWizard& MakeWizard() {
        journal = std::make_unique<Journal>();
        batches = new ScriptedBatches(*journal);
        wizard = std::make_unique<TestFlowWizard>(logic, batches, *journal);
        return *wizard;
    }
    // Closes the wizard on the named page.
    void CloseOn(const std::string& last, const std::string& snapshot = "") {
        wizard->onPage = [this, last, snapshot](const std::string& page) {
            if (page != last) return;
            if (!snapshot.empty()) Snapshot(*wizard, snapshot);
            wizard->Close();
        };
    }
    static void MarkSuspendedInstallation() {
        CreateDirectoryW(u"C:\\Windows\\Installer", nullptr);
        HANDLE file = CreateFileW(kSuspendedMarker, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        CloseHandle(file);
    }

    std::shared_ptr<FlowLogic> logic;
    std::unique_ptr<Journal> journal;
    ScriptedBatches* batches = nullptr;
    std::unique_ptr<TestFlowWizard> wizard;
};

// Branding within the second leaves the splash screen out; the product
// expert chooses the start page and the completion page's outcome.
TEST_F(WizardBaseTest, TheChainEndsOnTheStartPageThatTheProductExpertChooses) {
    const struct {
        int state;
        const char* page;
        std::uint32_t outcome;
    } cases[] = {
        {0, "Install", kNothingInstalledOutcome},
        {3, "Install", kNewInstallationOutcome},
        {1, "Repair", kInstalledProductOutcome},
        {2, "Update", kUpgradeOutcome},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        logic->expert->state = c.state;
        MakeWizard();
        CloseOn(c.page, c.state == 0 ? "install-start" : "");
        EXPECT_EQ(wizard->Run(), 0u);
        EXPECT_EQ(journal->Entries(), kToStartPage);
        EXPECT_FALSE(wizard->splashShownAtUi);
        EXPECT_FALSE(Contains(journal->Entries(), "splash"));
        EXPECT_EQ(wizard->shown.front(), "preparing");
        EXPECT_EQ(wizard->shown.back(), c.page);
        EXPECT_EQ(wizard->GetCompletionOutcome(), c.outcome);
        // Initialize asks the user when the files cannot be had; the WMI
        // check asks with the no-WMI dialog.
        const auto retry =
            std::dynamic_pointer_cast<UserInteractionRetry>(batches->initializeRetry);
        EXPECT_TRUE(retry);
        EXPECT_TRUE(std::dynamic_pointer_cast<NoWmiServiceDialog>(batches->wmiRetry));
        EXPECT_EQ(wizard->GetCancelQuestion(),
                  u"Are you sure that you want to cancel the installation?");
        EXPECT_FALSE(logic->IsMstMode());
    }
}

TEST_F(WizardBaseTest, BrandingSlowerThanASecondShowsTheSplashScreenUntilTheInterfaceIsUp) {
    MakeWizard();
    Common::Event started(true, false);
    Common::Event release(true, false);
    wizard->brandingStarted = &started;
    batches->scripts["InitializeBranding"].hold = &release;
    wizard->onSplash = [&] {
        SnapshotWindow(wizard->GetSplashScreen().Window(), "splash");
        release.Set();
    };
    // The second passes once the timer is set.
    std::thread clock([&] {
        started.Wait();
        winsys::testing::AdvanceClock(kSplashDelayMilliseconds);
    });
    CloseOn("Install");
    wizard->Run();
    clock.join();
    EXPECT_TRUE(wizard->splashShown);
    EXPECT_TRUE(wizard->splashShownAtUi);
    HWND splash = wizard->GetSplashScreen().Window();
    EXPECT_FALSE(splash && IsWindowVisible(splash));
    const Entries entries = journal->Entries();
    EXPECT_EQ(std::count(entries.begin(), entries.end(), "splash"), 1);
    EXPECT_EQ(entries.back(), "Tune");
}

// A branding that fails ends on the error page, and no splash screen comes
// over it afterwards; one already shown goes.
TEST_F(WizardBaseTest, BrandingThatFailsEndsOnTheErrorPageWithoutTheSplashScreen) {
    for (const bool slow : {false, true}) {
        SCOPED_TRACE(slow);
        MakeWizard();
        Common::Event started(true, false);
        Common::Event release(true, false);
        BatchScript& branding = batches->scripts["InitializeBranding"];
        branding.failure = ErrorOf(0x00627530, u"The branding cannot be read");
        if (slow) {
            wizard->brandingStarted = &started;
            branding.hold = &release;
        }
        wizard->onSplash = [&] {
            if (slow)
                release.Set();
            else
                wizard->GetSplashScreen().Hide();
        };
        std::thread clock([&] {
            if (!slow) return;
            started.Wait();
            winsys::testing::AdvanceClock(kSplashDelayMilliseconds);
        });
        wizard->onPage = [&](const std::string& page) {
            if (page != "error") return;
            HWND splash = wizard->GetSplashScreen().Window();
            EXPECT_FALSE(splash && IsWindowVisible(splash));
            // The second passes with the error on screen.
            winsys::testing::AdvanceClock(kSplashDelayMilliseconds);
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
            wizard->Close();
        };
        wizard->Run();
        clock.join();
        const Entries entries = journal->Entries();
        EXPECT_EQ(std::count(entries.begin(), entries.end(), "splash"), slow ? 1 : 0);
        EXPECT_EQ(entries.back(), slow ? "splash" : "InitializeBranding");
        EXPECT_EQ(wizard->shown.back(), "error");
    }
}

// The help option ends the flow on the help page after Initialize; issues
// of the command line show there after Tune.
TEST_F(WizardBaseTest, TheHelpPageEndsTheFlowForTheHelpOptionAndForCommandLineIssues) {
    const struct {
        const char16_t* options;
        bool issue;
        const char* last;
    } cases[] = {
        {u"--help", false, "Initialize"},
        {u"", true, "Tune"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.last);
        SetCommandLine(c.options);
        MakeWizard();
        if (c.issue)
            batches->scripts["Initialize"].issues = {{EnterpriseInstaller::kSeverityError,
                                                      EnterpriseInstaller::kOptionsIssueCode,
                                                      u"Unrecognized parameter frobnicate"}};
        std::u16string text;
        wizard->onPage = [&](const std::string& page) {
            if (page != "help") return;
            text = HelpText(*wizard);
            Snapshot(*wizard, c.issue ? "help-issues" : "help");
            wizard->Close();
        };
        wizard->Run();
        EXPECT_EQ(journal->Entries().back(), c.last);
        EXPECT_FALSE(Contains(wizard->shown, "Install"));
        EXPECT_EQ(text.find(u"Unrecognized parameter frobnicate") != std::u16string::npos, c.issue);
        EXPECT_NE(text.find(u"about continue"), std::u16string::npos);
    }
}

// A resumed run opens the settings in place of the start page: without a
// page to show, the options are checked at once and the installation runs
// to the completion page.
TEST_F(WizardBaseTest, ContinueSkipsTheStartPageAndOpensTheSettingsThatNeedAttention) {
    const struct {
        int highlighted;
        const char* page;
        bool single;
    } cases[] = {
        {0, "completed", false},
        {1, "Proxy", true},
        {2, "settings", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        SetCommandLine(kResumed);
        MakeWizard();
        for (int i = 0; i < 2; ++i) wizard->groupHighlighted[i] = i < c.highlighted;
        bool progress = false;
        wizard->onPage = [&](const std::string& page) {
            progress = progress || page == "progress";
            if (page != c.page) return;
            EXPECT_EQ(wizard->IsSinglePageOpen(), c.single);
            EXPECT_TRUE(wizard->WasSettingsPageShown());
            if (c.highlighted == 0) Snapshot(*wizard, "completed");
            if (c.highlighted == 2) Snapshot(*wizard, "settings");
            wizard->Close();
        };
        wizard->Run();
        EXPECT_FALSE(Contains(wizard->shown, "Install"));
        EXPECT_EQ(wizard->shown.back(), c.page);
        if (c.highlighted == 0) {
            EXPECT_EQ(
                journal->Entries(),
                Concat(kToStartPage, {"CheckInstallationOptionsAgain", "PrepareInstallationFiles",
                                      "InstallPrerequisites", "Install"}));
            EXPECT_TRUE(progress);
            EXPECT_FALSE(wizard->IsInstalling());
        } else {
            EXPECT_EQ(journal->Entries(), kToStartPage);
        }
    }
}

// A prerequisite that needs a restart asks; RESTART saves the run, writes
// the RunOnce entry, restarts and closes; CANCEL only closes.
TEST_F(WizardBaseTest, APrerequisiteThatNeedsARestartAsksAndRestartResumesAfterTheReboot) {
    const std::u16string logs = u"C:\\Logs";
    CreateDirectoryW(logs.c_str(), nullptr);
    SetLogDirectory(logs);
    constexpr char16_t kRunOnce[] = u"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
    for (const int answer : {kRestartCommand, kCancelCommand}) {
        SCOPED_TRACE(answer);
        RegDeleteKeyW(HKEY_CURRENT_USER, kRunOnce);
        winsys::testing::ClearShutdownRequests();
        SetCommandLine(kResumed);
        MakeWizard();
        batches->rebootLogic = logic;
        batches->scripts["InstallPrerequisites"].failure =
            ErrorOf(0x0062753D, u"A restart is required.");
        wizard->answers = {answer};
        wizard->onDialog = [&](InteractionDialog& dialog) {
            if (answer != kRestartCommand) return;
            SnapshotWindow(dialog.Window(), "restart-dialog");
        };
        wizard->onPage = [&](const std::string& page) {
            if (page == "error" || page == "completed") wizard->Close();
        };
        EXPECT_EQ(wizard->Run(), 0u);
        ASSERT_EQ(wizard->asked.size(), 1u);
        EXPECT_EQ(wizard->asked[0].title, u"Restart is required");
        EXPECT_EQ(wizard->asked[0].text,
                  u"The prerequisites are installed. To continue the installation, restart the "
                  u"machine.\nTo restart it now, click RESTART. The installation will continue "
                  u"automatically with the current installation settings.\nTo restart it later, "
                  u"click CANCEL. Then, you must run the installer manually. All current "
                  u"installation settings will be lost.");
        EXPECT_FALSE(Contains(wizard->shown, "error"));
        EXPECT_FALSE(IsWindowVisible(wizard->Window()));
        EXPECT_FALSE(wizard->IsInstalling());
        const bool restart = answer == kRestartCommand;
        EXPECT_EQ(journal->Entries().back(), restart ? "RebootToContinue" : "InstallPrerequisites");
        WCHAR data[1024] = {};
        DWORD size = sizeof data;
        const LSTATUS read = RegGetValueW(HKEY_CURRENT_USER, kRunOnce, u"Agent Setup",
                                          RRF_RT_REG_SZ, nullptr, data, &size);
        EXPECT_EQ(read == ERROR_SUCCESS, restart);
        if (restart) {
            EXPECT_NE(std::u16string(data).find(u"--continue"), std::u16string::npos);
        }
        EXPECT_EQ(winsys::testing::ShutdownRequests().size(), restart ? 1u : 0u);
    }
}

// "continue" without the earlier run's settings and with nothing suspended
// has nothing to go on with: the run ends on the error page, which says so,
// with the command line's issue code, never on settings with no way on.
TEST_F(WizardBaseTest, ContinueWithNothingToContinueEndsWithAClearMessage) {
    SetCommandLine(u"--continue");
    MakeWizard();
    std::u16string shownText;
    wizard->onPage = [&](const std::string& page) {
        if (page != "error") return;
        if (auto* error = dynamic_cast<PageError*>(wizard->GetErrorPage()))
            shownText = error->GetErrorText()->GetText();
        wizard->Close();
    };
    EXPECT_EQ(wizard->Run(), EnterpriseInstaller::kOptionsIssueCode);
    EXPECT_EQ(wizard->shown.back(), "error");
    EXPECT_EQ(journal->Entries(), kToStartPage);
    EXPECT_NE(shownText.find(u"There is no installation to continue"), std::u16string::npos)
        << Core::ConvertToUtf8(shownText);
    EXPECT_NE(shownText.find(u"--continue"), std::u16string::npos);
}

// A suspended installation is rolled back before the files are prepared;
// a rollback that fails is logged and the installation goes on.
TEST_F(WizardBaseTest, ASuspendedInstallationIsRolledBackAndAFailedRollbackIsLoggedAndPassed) {
    MarkSuspendedInstallation();
    std::vector<std::string> lines;
    logtest::Probe probe("probe", &lines);
    // The probe lives on this stack: no channel may reach it after the test.
    struct Channels {
        ~Channels() { Logging::RemoveChannel(Logging::AllChannels()); }
    } channels;
    ASSERT_EQ(logtest::TuneProbe("probe", probe), 0u);
    ASSERT_EQ(Logging::SetDefaultChannel("probe"), 0u);
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails);
        SetCommandLine(u"--continue");
        MakeWizard();
        if (fails)
            batches->scripts["RollbackSuspendedInstallation"].failure =
                ErrorOf(0x00627530, u"The rollback package failed");
        CloseOn("completed");
        wizard->Run();
        EXPECT_EQ(
            journal->Entries(),
            Concat(kToStartPage, {"CheckInstallationOptionsAgain", "RollbackSuspendedInstallation",
                                  "PrepareInstallationFiles", "InstallPrerequisites", "Install"}));
        EXPECT_FALSE(Contains(wizard->shown, "error"));
    }
    const bool logged = std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("The rollback package failed") != std::string::npos;
    });
    EXPECT_TRUE(logged);
}

// In MST mode the start command goes straight to the files and the
// transform, past the options check and a suspended installation.
TEST_F(WizardBaseTest, InMstModeStartInstallationGoesStraightToPreparingTheFiles) {
    MarkSuspendedInstallation();
    MakeWizard();
    wizard->onPage = [&](const std::string& page) {
        if (page == "Install") {
            logic->UseMstServices();
            EXPECT_EQ(wizard->GetCancelQuestion(),
                      u"Are you sure that you want to cancel the operation?");
            wizard->HandleCommand(kStartInstallationCommand, 0);
        } else if (page == "completed") {
            wizard->Close();
        }
    };
    wizard->Run();
    EXPECT_EQ(journal->Entries(),
              Concat(kToStartPage, {"PrepareInstallationFiles", "GenerateMst"}));
    EXPECT_EQ(wizard->GetCompletionOutcome(), kGeneratedMstOutcome);
    logic->UseInstallationServices();
}

// Issues of the options check stop on the preparing-issues page; an error
// keeps its ways on disabled, a warning lets START INSTALLATION (Upgrade,
// for an upgrade) go on.
TEST_F(WizardBaseTest, InstallationOptionIssuesWaitOnThePreparingIssuesPage) {
    const struct {
        std::int32_t severity;
        int state;
        const char16_t* caption;
        const char* snapshot;
    } cases[] = {
        {EnterpriseInstaller::kSeverityWarning, 0, u"START INSTALLATION", "options-warning"},
        {EnterpriseInstaller::kSeverityError, 0, u"START INSTALLATION", "options-error"},
        {EnterpriseInstaller::kSeverityWarning, 2, u"Upgrade", "options-upgrade"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.snapshot);
        const bool blocking = c.severity == EnterpriseInstaller::kSeverityError;
        logic->expert->state = c.state;
        MakeWizard();
        batches->scripts["CheckInstallationOptionsAgain"].issues = {
            {c.severity, 0x03100001, u"The disk space is low."}};
        int issuesShown = 0;
        wizard->onPage = [&](const std::string& page) {
            if (page == "Install" || page == "Update") {
                wizard->HandleCommand(kStartInstallationCommand, 0);
            } else if (page == "preparing-issues") {
                ++issuesShown;
                auto* notes = static_cast<PagePreparingIssues*>(wizard->GetPreparingIssuesPage());
                EXPECT_EQ(notes->AreButtonsEnabled(), !blocking);
                WTLWidgets::ColorButton* start = notes->GetButton(kStartInstallationCommand);
                EXPECT_TRUE(start->IsVisible());
                EXPECT_EQ(start->GetText(), c.caption);
                EXPECT_FALSE(notes->GetButton(kNextCommand)->IsVisible());
                EXPECT_TRUE(notes->GetButton(kBackCommand)->IsVisible());
                EXPECT_FALSE(wizard->GetInstallationOptionsConsumer()->HasIssues());
                Snapshot(*wizard, c.snapshot);
                if (blocking)
                    wizard->Close();
                else
                    wizard->HandleCommand(kStartInstallationCommand, 0);
            } else if (page == "completed") {
                wizard->Close();
            }
        };
        wizard->Run();
        EXPECT_EQ(issuesShown, 1);
        const Entries again = {"CheckInstallationOptionsAgain"};
        EXPECT_EQ(journal->Entries(),
                  blocking
                      ? Concat(kToStartPage, again)
                      : Concat(kToStartPage,
                               {"CheckInstallationOptionsAgain", "CheckInstallationOptionsAgain",
                                "PrepareInstallationFiles", "InstallPrerequisites", "Install"}));
    }
}

TEST_F(WizardBaseTest, LaunchConditionIssuesStopOnThePreparingIssuesPage) {
    MakeWizard();
    batches->scripts["CheckLaunchConditions"].issues = {
        {EnterpriseInstaller::kSeverityError, 0x03100002, u"A restart is pending."}};
    wizard->onPage = [&](const std::string& page) {
        if (page != "preparing-issues") return;
        auto* notes = static_cast<PagePreparingIssues*>(wizard->GetPreparingIssuesPage());
        EXPECT_FALSE(notes->GetButton(kNextCommand)->IsEnabled());
        EXPECT_FALSE(notes->GetButton(kStartInstallationCommand)->IsEnabled());
        EXPECT_FALSE(notes->GetButton(kBackCommand)->IsVisible());
        Snapshot(*wizard, "launch-conditions");
        wizard->Close();
    };
    wizard->Run();
    EXPECT_EQ(journal->Entries(),
              Concat({"InitializeOpenssl", "InitializeBranding"}, {"CheckLaunchConditions"}));
}

// The commands of the flow, one after the other on an installed product.
TEST_F(WizardBaseTest, TheCommandsOpenTheirPagesAndTheSettingsDoneCommandChecksTheOptions) {
    logic->expert->state = 1;
    MakeWizard();
    wizard->groupApplicable[0] = true;
    const struct {
        int command;
        bool mst;
        const char* page;
    } steps[] = {
        {kCheckDiskSpaceCommand, false, "Disk space"},
        {kSelectComponentsCommand, false, "Components"},
        {kShowSettingsCommand, false, "settings"},
        {kInstallCommand, true, "Transform folder"},
        // MST mode goes back one page.
        {kEnoughSpaceCommand, true, "settings"},
        // An installed product opens its only applicable page alone.
        {kNotEnoughSpaceCommand, false, "Proxy"},
    };
    bool walked = false;
    wizard->onPage = [&](const std::string& page) {
        if (page == "Repair" && !walked) {
            walked = true;
            for (const auto& step : steps) {
                SCOPED_TRACE(step.command);
                if (step.mst)
                    logic->UseMstServices();
                else
                    logic->UseInstallationServices();
                EXPECT_TRUE(wizard->HandleCommand(step.command, 0));
                EXPECT_EQ(wizard->NameOf(wizard->GetCurrentPage()), step.page);
                if (step.command == kSelectComponentsCommand) {
                    EXPECT_EQ(wizard->GetCompletionOutcome(), kNewInstallationOutcome);
                }
                if (step.command == kShowSettingsCommand) {
                    EXPECT_TRUE(wizard->WasSettingsPageShown());
                }
            }
            EXPECT_TRUE(wizard->IsSinglePageOpen());
            EXPECT_FALSE(wizard->WasSettingsPageShown());
            EXPECT_FALSE(wizard->HandleCommand(12345, 0));
            // Done on the single page: the options check.
            EXPECT_TRUE(wizard->HandleCommand(kSettingsDoneCommand, 0));
        } else if (page == "completed") {
            wizard->Close();
        }
    };
    wizard->Run();
    EXPECT_EQ(journal->Entries(),
              Concat(kToStartPage, {"CheckInstallationOptionsAgain", "PrepareInstallationFiles",
                                    "InstallPrerequisites", "Install"}));
}

// A failed or cancelled installation batch ends on the error page with
// the installing flag cleared.
TEST_F(WizardBaseTest, AFailedOrCancelledBatchOfTheInstallationEndsOnTheErrorPage) {
    const struct {
        const char* batch;
        bool cancel;
        const char16_t* text;
    } cases[] = {
        {"PrepareInstallationFiles", false, u"The download failed"},
        {"PrepareInstallationFiles", true, u"The installation was cancelled."},
        {"InstallPrerequisites", false, u"The prerequisite failed"},
        {"InstallPrerequisites", true, u"The installation was cancelled."},
        {"RebootToContinue", false, u"Automatic restart failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.batch) + (c.cancel ? " cancelled" : " failed"));
        SetCommandLine(kResumed);
        MakeWizard();
        BatchScript& script = batches->scripts[c.batch];
        script.failure = c.cancel ? window_test::CancelledError() : ErrorOf(0x00627530, c.text);
        if (std::string(c.batch) == "RebootToContinue") {
            batches->scripts["InstallPrerequisites"].failure =
                ErrorOf(0x0062753D, u"A restart is required.");
            wizard->answers = {kRestartCommand};
        }
        CloseOn("error");
        wizard->Run();
        EXPECT_EQ(journal->Entries().back(), c.batch);
        EXPECT_EQ(wizard->shown.back(), "error");
        EXPECT_FALSE(wizard->IsInstalling());
    }
}

TEST(CopyToClipboard, PutsTheTextWithItsZeroAsCfTextAndClosesTheClipboard) {
    winsys::testing::CreateMachine("");
    ASSERT_TRUE(TolvInstaller::CopyToClipboard("code-1234 \xc3\xa9"));
    // Closed again: this thread can open it.
    ASSERT_TRUE(OpenClipboard(nullptr));
    HANDLE data = GetClipboardData(CF_TEXT);
    ASSERT_NE(data, nullptr);
    const std::string expected("code-1234 \xc3\xa9", 12);
    ASSERT_EQ(GlobalSize(data), expected.size() + 1);
    const char* bytes = static_cast<const char*>(GlobalLock(data));
    EXPECT_EQ(std::string(bytes, expected.size() + 1), expected + '\0');
    GlobalUnlock(data);
    EXPECT_TRUE(CloseClipboard());

    // Held open by another thread: nothing is copied and what it held stays.
    Common::Event opened(true, false);
    Common::Event done(true, false);
    std::thread holder([&] {
        EXPECT_TRUE(OpenClipboard(nullptr));
        opened.Set();
        done.Wait();
        CloseClipboard();
    });
    opened.Wait();
    EXPECT_FALSE(TolvInstaller::CopyToClipboard("other"));
    done.Set();
    holder.join();
    ASSERT_TRUE(OpenClipboard(nullptr));
    data = GetClipboardData(CF_TEXT);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::string(static_cast<const char*>(GlobalLock(data))), expected);
    GlobalUnlock(data);
    CloseClipboard();
}

// Initialize runs the program's own command-line check into the wizard's
// consumer; every other batch stays scripted.
class CommandLineCheckingBatches : public ScriptedBatches {
public:
    CommandLineCheckingBatches(Journal& journal, std::shared_ptr<InstallerLogicBase> logic)
        : ScriptedBatches(journal), logic_(std::move(logic)) {}
    ~CommandLineCheckingBatches() override { check_.reset(); }
    void Initialize(OperationCallback* callback, std::shared_ptr<EnterpriseInstaller::QueryRetry>,
                    std::shared_ptr<IssueConsumer> consumer) override {
        check_ = std::make_unique<OperationLauncher>(callback);
        check_->Add(std::make_shared<VerifyCmdOperation>(logic_, std::move(consumer)));
        check_->Start();
    }

private:
    std::shared_ptr<InstallerLogicBase> logic_;
    std::unique_ptr<OperationLauncher> check_;
};

// The issues the real command-line check finds, each of them, reach the
// help page that ends the flow after Tune.
TEST_F(WizardBaseTest, TheHelpPageListsTheIssuesOfTheProgramsCommandLineCheck) {
    // The program's arguments, without its own name, as the application
    // passes them.
    auto processor = std::make_shared<OptionsProcessor>(u"--frobnicate --continue --quux=1");
    processor->Add(
        apptest::Provider({apptest::Option("help", false), apptest::Option("continue", false)}));
    logic->SetOptionsProcessor(processor);
    journal = std::make_unique<Journal>();
    batches = new CommandLineCheckingBatches(*journal, logic);
    wizard = std::make_unique<TestFlowWizard>(logic, batches, *journal);
    std::u16string text;
    wizard->onPage = [&](const std::string& page) {
        if (page != "help") return;
        text = HelpText(*wizard);
        Snapshot(*wizard, "help-command-line-check");
        wizard->Close();
    };
    wizard->Run();
    EXPECT_EQ(journal->Entries().back(), "Tune");
    EXPECT_FALSE(Contains(wizard->shown, "Install"));
    // Each issue on a line of its own (a line break is U+000B in the text).
    const std::u16string issues =
        u"\v- Unrecognized command-line parameter '--frobnicate'."
        u"\v- Unrecognized command-line parameter '--quux=1'.";
    EXPECT_NE(text.find(issues), std::u16string::npos) << Core::ConvertToUtf8(text);
    EXPECT_EQ(text.find(u"'--continue'"), std::u16string::npos);
}

}  // namespace
}  // namespace wizard_base_test
