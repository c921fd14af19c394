// The wizard window over a test wizard whose phases run real operation
// launchers: the preparation chain from the splash screen to the
// preparing-issues page, the routing of cancels and failures to the error
// page, closing and cancelling with their confirmations, the end of the
// session under a shutdown block, the start message and start error, the
// administrator question from a worker, and the run through the
// application's front-end, and the walk over the common pages. Each page is saved as a PNG at the
// run's DPI.
#include <gtest/gtest.h>

#include <thread>

#include "app/application.h"
#include "app/log_channels.h"
#include "core/language.h"
#include "core/messages.h"
#include "core/text.h"
#include "logging/logging.h"
#include "program_resources.h"
#include "support/wizard/window_test_wizard.h"
#include "winsys/testing_process.h"
#include "wizard/framework/retry_dialog.h"
#include "wizard/pages/completed.h"
#include "wizard/pages/error.h"
#include "wizard/pages/help.h"
#include "wizard/pages/infinite_progress.h"
#include "wizard/pages/language.h"
#include "wizard/pages/overlay.h"
#include "wizard/pages/preparing_issues.h"
#include "wizard/pages/progress.h"
#include "wizard/window/administrator_query.h"
#include "wizard/window/common_pages.h"

WI_SOURCE_FILE("tests/wizard/window_wizard_test");

namespace window_test {

Common::Error CancelledError() {
    return Common::Error::ErrorWithText(WI_LOCATION_AT("RecordingOperation::Execute", __LINE__),
                                        0x00627539, u"Cancelled");
}

namespace {

Common::Error ErrorOf(std::uint32_t code, const char16_t* text) {
    return Common::Error::ErrorWithText(WI_LOCATION_AT("window_test", __LINE__), code, text);
}

int ScaleX(int v) {
    return WTLWidgets::DpiScaler::Instance().ScaleX(v);
}
int ScaleY(int v) {
    return WTLWidgets::DpiScaler::Instance().ScaleY(v);
}

std::u16string TextOf(WizardPage* page) {
    return page ? static_cast<TestPage*>(page)->shownText : u"";
}

// Serves this thread's messages until `done` (a worker waits in SendMessageW).
void PumpUntil(const std::function<bool()>& done, int rounds = 20000) {
    MSG msg;
    for (int i = 0; i < rounds && !done(); ++i) {
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (!done()) Sleep(1);
    }
}

class WizardWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The shell stands in as a program that ends at once.
        winsys::testing::CreateMachine(R"(
programs:
  "C:\\Windows\\explorer.exe": /bin/true
)");
        ASSERT_TRUE(
            winsys::RegisterProgramResources(ProgramResourceBytes(), ProgramResourceSize()));
        InstallFlowServices();
        winsys::testing::ClearShutdownBlockCalls();
    }
    bool Contains(const std::string& entry) const {
        for (const std::string& e : journal.Entries())
            if (e == entry) return true;
        return false;
    }
    Journal journal;
};

TEST_F(WizardWindowTest, TheChainWalksFromTheSplashToThePreparingIssuesPageOnTheWindowsGeometry) {
    TestWizard wizard(journal);
    bool checked = false;
    wizard.onStep = [&](const std::string& point) {
        if (point != "issues" || checked) return;
        checked = true;
        HWND window = wizard.Window();
        RECT desktop{};
        GetWindowRect(GetDesktopWindow(), &desktop);
        RECT rect{};
        GetWindowRect(window, &rect);
        EXPECT_EQ(rect.right - rect.left, ScaleX(768));
        EXPECT_EQ(rect.bottom - rect.top, ScaleY(512));
        EXPECT_EQ(rect.left, (desktop.left + desktop.right - ScaleX(768)) / 2);
        EXPECT_EQ(rect.top, (desktop.top + desktop.bottom - ScaleY(512)) / 2);
        EXPECT_TRUE(IsWindowVisible(window));
        wizard.Layout();
        EXPECT_EQ(wizard.GetPageHost()->GetWidth(), ScaleX(512));
        EXPECT_EQ(wizard.GetPageHost()->GetX(), ScaleX(256));
        ASSERT_NE(wizard.GetTitleCorner(), nullptr);
        EXPECT_TRUE(wizard.GetTitleCorner()->IsVisible());
        char16_t title[64] = {};
        GetWindowTextW(window, title, 64);
        EXPECT_EQ(std::u16string(title), u"Agent Setup");
        EXPECT_EQ(wizard.GetCurrentPage(), wizard.GetPreparingIssuesPage());
        auto* issues = static_cast<NavigationWizardPage*>(wizard.GetPreparingIssuesPage());
        EXPECT_FALSE(issues->GetButton(kNextCommand)->IsEnabled());
        EXPECT_FALSE(issues->GetButton(kBackCommand)->IsVisible());
        Snapshot(wizard, "window-preparing-issues");
        const std::pair<WizardPage*, const char*> pages[] = {
            {wizard.GetInfiniteProgressPage(), "infinite-progress"},
            {wizard.GetErrorPage(), "error"},
            {wizard.GetHelpPage(), "help"},
            {wizard.GetProgressPage(), "progress"},
            {wizard.GetCompletedPage(), "completed"},
        };
        for (const auto& [page, name] : pages) {
            wizard.ShowPage(page);
            EXPECT_TRUE(page->IsVisible()) << name;
            Snapshot(wizard, std::string("window-") + name);
        }
        // The help page is filled from the options and shown.
        wizard.ShowHelpPage(nullptr);
        EXPECT_EQ(wizard.GetCurrentPage(), wizard.GetHelpPage());
        EXPECT_EQ(TextOf(wizard.GetHelpPage()), u"help");
        // The language page takes the page host's place; Back closes it
        // instead of going back.
        wizard.HandleCommand(kLanguageLinkCommand, 0);
        EXPECT_TRUE(wizard.GetLanguagePage()->IsVisible());
        EXPECT_FALSE(wizard.GetPageHost()->IsVisible());
        Snapshot(wizard, "window-language");
        wizard.HandleCommand(kBackCommand, 0);
        EXPECT_FALSE(wizard.GetLanguagePage()->IsVisible());
        EXPECT_EQ(wizard.GetCurrentPage(), wizard.GetHelpPage());
        PostMessageW(window, WM_CLOSE, 0, 0);
    };
    wizard.SetExitCodeForTest(7);
    EXPECT_EQ(wizard.Run(), 7u);
    EXPECT_TRUE(checked);
    const std::vector<std::string> expected = {"start openssl",
                                               "run openssl",
                                               "start branding",
                                               "run branding",
                                               "ui",
                                               "start launch conditions",
                                               "run launch conditions",
                                               "launch conditions done"};
    EXPECT_EQ(journal.Entries(), expected);
    EXPECT_TRUE(wizard.asked.empty());
}

TEST_F(WizardWindowTest, TheTitleIsTrimmedAndTheProductNameAloneWithoutASetupTitle) {
    const std::pair<std::u16string, std::u16string> cases[] = {
        {u"Setup", u"Agent Setup"},
        {u"", u"Agent"},
        {u"Setup  ", u"Agent Setup"},
        {u"  ", u"Agent"},
    };
    for (const auto& [setup, title] : cases) {
        TestWizard wizard(journal);
        wizard.preset->title = setup;
        EXPECT_EQ(wizard.MakeWindowTitle(), title);
    }
}

// A language change rebuilds every page, keeps the visible one on screen
// and runs the launch conditions again.
TEST_F(WizardWindowTest, ALanguageChangeRebuildsThePagesAndChecksTheLaunchConditionsAgain) {
    TestWizard wizard(journal);
    int issues = 0;
    int made = 0;
    wizard.onStep = [&](const std::string& point) {
        if (point != "issues") return;
        if (++issues == 1) {
            made = TestPage::made;
            SendMessageW(wizard.Window(), kLanguageChangedMessage, 0, 0);
            EXPECT_GT(TestPage::made, made);
            EXPECT_TRUE(wizard.GetPreparingIssuesPage()->IsVisible());
            EXPECT_EQ(wizard.GetCurrentPage(), wizard.GetPreparingIssuesPage());
            for (WizardPage* page :
                 {wizard.GetErrorPage(), wizard.GetProgressPage(), wizard.GetLanguagePage()})
                EXPECT_FALSE(page->IsVisible());
        } else {
            SendMessageW(wizard.Window(), WM_CLOSE, 0, 0);
        }
    };
    wizard.Run();
    EXPECT_EQ(issues, 2);
    int checks = 0;
    for (const std::string& e : journal.Entries()) checks += e == "start launch conditions";
    EXPECT_EQ(checks, 2);
}

// A language chosen on another thread reaches the window as message 1033.
TEST_F(WizardWindowTest, ALanguageChosenOnAWorkerRebuildsTheWizard) {
    const std::vector<std::string> languages = Common::GetLanguageList();
    TestWizard wizard(journal);
    int issues = 0;
    wizard.onStep = [&](const std::string& point) {
        if (point != "issues") return;
        if (++issues == 1) {
            std::thread worker([] { Common::SetInterfaceLanguage("de"); });
            worker.join();
        } else {
            SendMessageW(wizard.Window(), WM_CLOSE, 0, 0);
        }
    };
    wizard.Run();
    EXPECT_EQ(issues, 2);
    if (!languages.empty()) Common::SetInterfaceLanguage(languages.front().c_str());
}

// A failing phase, by name, ends on the error page with its text; the
// cancel codes show the preparation's cancel text instead.
TEST_F(WizardWindowTest, AFailedOrCancelledPhaseEndsOnTheErrorPage) {
    const std::u16string cancelled = u"Preparation has been canceled by user.";
    struct Case {
        const char* phase;
        std::uint32_t code;
        std::u16string text;
    } cases[] = {
        {"openssl", 0x00627539, cancelled},
        {"branding", 0x01760006, cancelled},
        {"launch conditions", 0x00627550, u"The disk is gone."},
    };
    for (const Case& c : cases) {
        Journal local;
        TestWizard wizard(local);
        wizard.FailPhase(
            c.phase, ErrorOf(c.code, c.code == 0x00627550 ? u"The disk is gone." : u"Stopped."));
        std::u16string shown;
        bool visible = false;
        wizard.onStep = [&](const std::string& point) {
            if (point != "show Error") return;
            shown = TextOf(wizard.GetErrorPage());
            visible = IsWindowVisible(wizard.Window()) != FALSE;
            if (std::string(c.phase) == "launch conditions") Snapshot(wizard, "error-failed");
            // Closing on the error page ends at once.
            wizard.HandleCommand(kCloseCommand, 0);
        };
        // The run ends with the failure's code (a cancel's for a cancel),
        // not as a success.
        EXPECT_EQ(wizard.Run(), c.code == 0x00627550 ? 0x00627550u : 0x00627539u) << c.phase;
        EXPECT_EQ(shown, c.text) << c.phase;
        EXPECT_TRUE(visible) << c.phase;
        EXPECT_TRUE(wizard.asked.empty()) << c.phase;
    }
}

TEST_F(WizardWindowTest, ClosingOnAConfirmingPageAsksAndOnlyQuitEnds) {
    TestWizard wizard(journal);
    int closes = 0;
    wizard.onStep = [&](const std::string& point) {
        if (point != "issues") return;
        wizard.answers = {12};
        wizard.HandleCommand(kCloseCommand, 0);
        ++closes;
        EXPECT_TRUE(IsWindow(wizard.Window()));
        wizard.answers = {170};
        wizard.HandleCommand(kOtherCloseCommand, 0);
        ++closes;
    };
    wizard.Run();
    EXPECT_EQ(closes, 2);
    ASSERT_EQ(wizard.asked.size(), 2u);
    EXPECT_EQ(wizard.asked[0].title, u"Confirmation required");
    EXPECT_EQ(wizard.asked[0].text, u"Are you sure that you want to quit the setup program?");
}

// The end of the session (a log-off, or the display gone) closes the wizard
// at once, without a question, and the run ends with the code it came to;
// a session that does not end leaves it as it is.
TEST_F(WizardWindowTest, TheEndOfTheSessionClosesTheWizardWithItsCode) {
    TestWizard wizard(journal);
    wizard.SetExitCodeForTest(1641);
    bool stayed = false;
    wizard.onStep = [&](const std::string& point) {
        if (point != "issues") return;
        SendMessageW(wizard.Window(), WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF);
        stayed = IsWindowVisible(wizard.Window()) != FALSE;
        SendMessageW(wizard.Window(), WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
    };
    EXPECT_EQ(wizard.Run(), 1641u);
    EXPECT_TRUE(stayed);
    EXPECT_TRUE(wizard.asked.empty());
}

// While installing, NO resumes the batch and YES cancels it; the cancel
// arrives through the batch's callback and ends on the error page, where
// closing needs no question.
TEST_F(WizardWindowTest, ClosingWhileInstallingConfirmsTheCancelAndEndsOnTheCancelledText) {
    TestWizard wizard(journal);
    std::u16string shown;
    wizard.onStep = [&](const std::string& point) {
        if (point == "issues") {
            wizard.HandleCommand(kNextCommand, 0);
        } else if (point == "installing") {
            Snapshot(wizard, "installing");
            wizard.answers = {12};
            wizard.HandleCommand(kCloseCommand, 0);
            EXPECT_TRUE(wizard.IsInstalling());
            EXPECT_FALSE(wizard.installation->finished.load());
            wizard.answers = {13};
            wizard.HandleCommand(kCloseCommand, 0);
        } else if (point == "show Error") {
            shown = TextOf(wizard.GetErrorPage());
            EXPECT_FALSE(wizard.IsInstalling());
            Snapshot(wizard, "cancelled");
            wizard.HandleCommand(kCloseCommand, 0);
        }
    };
    EXPECT_EQ(wizard.Run(), 0x00627539u);  // a cancelled installation is no success
    EXPECT_EQ(shown, u"The installation was cancelled.");
    ASSERT_EQ(wizard.asked.size(), 2u);
    EXPECT_EQ(wizard.asked[0].text, u"Cancel the installation?");
    EXPECT_EQ(wizard.asked[1].title, u"Confirmation required");
    EXPECT_TRUE(Contains("cancelled install"));
    EXPECT_FALSE(Contains("completed"));
}

// WM_CLOSE from the system ends the dialog without a question; the running
// batch is cancelled and joined first, so none of its callbacks reaches the
// wizard afterwards.
TEST_F(WizardWindowTest, CloseMessageWhileABatchRunsCancelsAndJoinsIt) {
    auto wizard = std::make_unique<TestWizard>(journal);
    wizard->onStep = [&](const std::string& point) {
        if (point == "issues") {
            wizard->HandleCommand(kNextCommand, 0);
        } else if (point == "installing") {
            PumpUntil([&] { return wizard->installation->running.load(); });
            SendMessageW(wizard->Window(), WM_CLOSE, 0, 0);
        }
    };
    wizard->Run();
    EXPECT_TRUE(wizard->installation->finished.load());
    EXPECT_TRUE(wizard->asked.empty());
    wizard.reset();
    // Whatever the batch might still have posted is served now.
    PumpUntil([] { return false; }, 20);
    EXPECT_TRUE(Contains("cancelled install"));
    EXPECT_FALSE(Contains("completed"));
}

TEST_F(WizardWindowTest, NextAndTheTuneMessageContinueAlike) {
    TestWizard wizard(journal);
    int tunes = 0;
    wizard.onStep = [&](const std::string& point) {
        if (point == "issues" && tunes == 0) {
            ++tunes;
            PostMessageW(wizard.Window(), kTuneDoneMessage, 0, 0);
        } else if (point == "installing") {
            if (++tunes == 2)
                wizard.HandleCommand(kNextCommand, 0);
            else
                SendMessageW(wizard.Window(), WM_CLOSE, 0, 0);
        }
    };
    wizard.Run();
    EXPECT_EQ(tunes, 3);
    int done = 0;
    for (const std::string& e : journal.Entries()) done += e == "tune done";
    EXPECT_EQ(done, 2);
}

TEST_F(WizardWindowTest, ACriticalEndOfSessionIsAlwaysAllowedANormalOneNotWhileBlocked) {
    TestWizard wizard(journal);
    wizard.onStep = [&](const std::string& point) {
        if (point != "issues") return;
        HWND window = wizard.Window();
        const std::shared_ptr<PowerManagement> power = wizard.GetLogic()->GetPowerManagement();
        ASSERT_NE(power, nullptr);
        struct Case {
            bool blocked;
            bool critical;
            LRESULT allowed;
        } cases[] = {
            {false, false, TRUE}, {true, false, FALSE}, {true, true, TRUE}, {false, true, TRUE}};
        for (const Case& c : cases) {
            if (c.blocked)
                power->BlockShutdown(u"Installing the agent");
            else
                power->AllowShutdown();
            const LPARAM flags = c.critical ? static_cast<LPARAM>(ENDSESSION_CRITICAL) : 0;
            EXPECT_EQ(SendMessageW(window, WM_QUERYENDSESSION, 0, flags), c.allowed)
                << c.blocked << c.critical;
        }
        // The block and its end reach the window's reason (message 1039).
        using Kind = winsys::testing::ShutdownBlockCall::Kind;
        std::vector<std::pair<Kind, std::string>> seen;
        for (const auto& call : winsys::testing::ShutdownBlockCalls()) {
            EXPECT_EQ(call.window, window);
            seen.emplace_back(call.kind, call.reason);
        }
        const std::vector<std::pair<Kind, std::string>> expected = {
            {Kind::Destroy, ""},
            {Kind::Create, "Installing the agent"},
            {Kind::Create, "Installing the agent"},
            {Kind::Destroy, ""}};
        EXPECT_EQ(seen, expected);
        wizard.answers = {170};
        wizard.HandleCommand(kCloseCommand, 0);
    };
    wizard.Run();
}

// A wizard run with a start message builds its interface and shows the
// message on the error page, starting no phase.
TEST_F(WizardWindowTest, AStartMessageIsShownOnTheErrorPageOfAFreshWizard) {
    TestWizard wizard(journal);
    std::u16string shown;
    bool visible = false;
    wizard.onStep = [&](const std::string& point) {
        if (point != "show Error") return;
        shown = TextOf(wizard.GetErrorPage());
        visible = IsWindowVisible(wizard.Window()) != FALSE;
        wizard.HandleCommand(kCloseCommand, 0);
    };
    wizard.RunWithMessage(u"The operation has been canceled by user.");
    EXPECT_EQ(shown, u"The operation has been canceled by user.");
    EXPECT_TRUE(visible);
    EXPECT_FALSE(Contains("start openssl"));
}

TEST_F(WizardWindowTest, AStartErrorIsShownInAMessageDialogThatEndsTheWizard) {
    TestWizard wizard(journal);
    wizard.answers = {13};
    EXPECT_EQ(wizard.RunWithError(ErrorOf(0x00627550, u"The archive is damaged.")), 0u);
    ASSERT_EQ(wizard.asked.size(), 1u);
    EXPECT_EQ(wizard.asked[0].title, u"A fatal error has occurred");
    EXPECT_NE(wizard.asked[0].text.find(u"The archive is damaged."), std::u16string::npos);
    EXPECT_FALSE(Contains("start openssl"));
}

TEST_F(WizardWindowTest, TheAdministratorQuestionIsAskedFromAWorkerAndOnlyYesGoesOn) {
    TestWizard wizard(journal);
    const std::pair<int, bool> cases[] = {{13, true}, {12, false}, {0, false}};
    std::vector<bool> answers;
    wizard.onStep = [&](const std::string& point) {
        if (point != "issues") return;
        AdministratorRequiredQuery query(&wizard);
        for (const auto& [press, expected] : cases) {
            wizard.answers = {press};
            std::atomic<bool> done{false};
            bool answer = !expected;
            std::thread worker([&] {
                answer = query.Confirm();
                done.store(true);
            });
            PumpUntil([&] { return done.load(); });
            worker.join();
            answers.push_back(answer);
        }
        SendMessageW(wizard.Window(), WM_CLOSE, 0, 0);
    };
    wizard.Run();
    ASSERT_EQ(answers.size(), 3u);
    for (std::size_t i = 0; i < answers.size(); ++i) EXPECT_EQ(answers[i], cases[i].second);
    ASSERT_GE(wizard.asked.size(), 3u);
    EXPECT_EQ(wizard.asked[0].title, u"Warning");
    EXPECT_EQ(wizard.asked[0].text,
              u"The specified account is not a member of the Administrators group on this "
              u"machine. Some of the product functionality will not be available.\nAre you sure "
              u"that you want to continue with this account?");
    EXPECT_FALSE(AdministratorRequiredQuery(nullptr).Confirm());
}

// Help opens only a web address from the branding, through the shell.
TEST_F(WizardWindowTest, HelpOpensOnlyAWebAddress) {
    const std::pair<std::u16string, bool> cases[] = {
        {u"https://kb.example/", true},
        {u"HTTP://KB.EXAMPLE/", true},
        {u"file:///C:/Tools/run.exe?", false},
        {u"C:\\Tools\\run.exe?", false},
        {u"", false},
    };
    for (const auto& [url, opened] : cases) {
        TestWizard wizard(journal);
        wizard.branding->helpUrl = url;
        winsys::testing::ClearSpawns();
        EXPECT_TRUE(wizard.HandleCommand(kHelpLinkCommand, 0));
        const auto spawns = winsys::testing::Spawns();
        ASSERT_EQ(spawns.size(), opened ? 1u : 0u) << Core::TryConvertToUtf8(url);
        if (opened) {
            EXPECT_NE(spawns[0].commandLine.find(url + u"33504"), std::u16string::npos);
        }
    }
}

void WriteMachineFile(const std::u16string& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(file, "line\n", 5, &written, nullptr);
    CloseHandle(file);
}

// The copy handed to the user holds this program's logs only: the Windows
// Installer logs may hold property values in the clear.
TEST_F(WizardWindowTest, TheLogsFolderCopyHoldsOnlyTheProgramsOwnLogs) {
    SetLogDirectory(u"C:\\Logs\\Run");
    const std::pair<std::u16string, bool> files[] = {
        {u"bootstrapper.log", true},
        {u"setup.log", true},
        {u"agent.msi.log", false},
        {u"FIX.MSP.LOG", false},
    };
    for (const auto& [name, copied] : files) WriteMachineFile(u"C:\\Logs\\Run\\" + name);
    winsys::testing::UseVirtualClock(true);
    std::u16string folder;
    {
        TestWizard wizard(journal);
        winsys::testing::ClearSpawns();
        EXPECT_TRUE(wizard.HandleCommand(kLogsCommand, 0));
        const auto spawns = winsys::testing::Spawns();
        ASSERT_EQ(spawns.size(), 1u);
        const std::u16string& line = spawns[0].commandLine;
        const std::size_t open = line.rfind(u'"', line.size() - 2);
        folder = line.substr(open + 1, line.size() - open - 2) + u"\\";
        for (const auto& [name, copied] : files) {
            EXPECT_EQ(GetFileAttributesW((folder + name).c_str()) != INVALID_FILE_ATTRIBUTES,
                      copied)
                << Core::TryConvertToUtf8(name);
        }
    }
    winsys::testing::UseVirtualClock(false);
    EXPECT_EQ(GetFileAttributesW(folder.c_str()), INVALID_FILE_ATTRIBUTES) << "removed";
}

// The retry-connection question of a worker (message 1037) is built over
// the wizard's logic and runs as the window's other modal dialogs do.
TEST_F(WizardWindowTest, ALogicDialogOfAWorkerIsBuiltOverTheLogicAndRunModally) {
    TestWizard wizard(journal);
    int answer = -1;
    std::shared_ptr<LogicBase> seenLogic;
    wizard.onStep = [&](const std::string& point) {
        if (point != "issues") return;
        std::atomic<bool> done{false};
        std::thread worker([&] {
            answer = AskRetryOnUserInterfaceThread(
                wizard.Window(), [&](std::shared_ptr<LogicBase> logic) {
                    seenLogic = logic;
                    return std::make_shared<RetryConnectionDialog>(
                        nullptr, u"Installation files are not available", u"Cannot connect.",
                        u"CANCEL", logic);
                });
            done.store(true);
        });
        PumpUntil([&] { return done.load(); });
        worker.join();
        SendMessageW(wizard.Window(), WM_CLOSE, 0, 0);
    };
    wizard.Run();
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(seenLogic, wizard.GetLogic());
    ASSERT_EQ(wizard.asked.size(), 1u);
    EXPECT_EQ(wizard.asked[0].title, u"other");
}

// A dialog with its own modal entry runs over the overlay, centred on the
// wizard; the overlay goes with it.
TEST_F(WizardWindowTest, ARegistrationInfoDialogRunsOverTheOverlay) {
    TestWizard wizard(journal);
    HWND overlay = nullptr;
    HWND parent = nullptr;
    bool overlayGone = false;
    wizard.onStep = [&](const std::string& point) {
        if (point != "issues") return;
        RECT expected{};
        GetWindowRect(wizard.Window(), &expected);
        const INT_PTR result =
            wizard.ShowRegistrationInfoDialog([&](HWND owner, const RECT& area) -> INT_PTR {
                parent = owner;
                EXPECT_EQ(area.left, expected.left);
                EXPECT_EQ(area.right, expected.right);
                return 42;
            });
        EXPECT_EQ(result, 42);
        overlayGone = !IsWindow(overlay);
        SendMessageW(wizard.Window(), WM_CLOSE, 0, 0);
    };
    wizard.SetOverlayFactory([&](HWND owner) {
        overlay = CreateWindowExW(0, u"STATIC", u"", WS_POPUP, 0, 0, 10, 10, owner, nullptr,
                                  nullptr, nullptr);
        return overlay;
    });
    wizard.Run();
    EXPECT_NE(overlay, nullptr);
    EXPECT_EQ(parent, overlay);
    EXPECT_TRUE(overlayGone);
}

TEST_F(WizardWindowTest, TheCommonPagesAreWalkedAndDialogsRunOverTheOwnOverlay) {
    TestWizard wizard(journal, MakeCommonPages());
    std::u16string overlayClass;
    bool overlayHidden = false;
    wizard.onStep = [&](const std::string& point) {
        if (point != "issues") return;
        EXPECT_NE(dynamic_cast<PageLanguage*>(wizard.GetLanguagePage()), nullptr);
        EXPECT_NE(dynamic_cast<PageInfiniteProgress*>(wizard.GetInfiniteProgressPage()), nullptr);
        EXPECT_NE(dynamic_cast<PageHelp*>(wizard.GetHelpPage()), nullptr);
        EXPECT_NE(dynamic_cast<PagePreparingIssues*>(wizard.GetPreparingIssuesPage()), nullptr);
        wizard.ShowPage(wizard.GetPreparingIssuesPage());
        Snapshot(wizard, "common_notes");

        // The error page shows the message as text.
        wizard.ShowMessageOnErrorPage(u"Disk <b>full</b>");
        auto* error = dynamic_cast<PageError*>(wizard.GetErrorPage());
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(wizard.GetCurrentPage(), error);
        EXPECT_NE(error->GetErrorText()->GetText().find(u"full"), std::u16string::npos);
        Snapshot(wizard, "common_error");

        // The progress page takes the MSI layer's cancel availability.
        auto* progress = dynamic_cast<PageProgress*>(wizard.GetProgressPage());
        ASSERT_NE(progress, nullptr);
        wizard.ShowPage(progress);
        wizard.EnableCancel(false);
        progress->ApplyPendingState();
        Snapshot(wizard, "common_progress");

        // The completion page: restart mode through the window.
        auto* completed = dynamic_cast<PageCompleted*>(wizard.GetCompletedPage());
        ASSERT_NE(completed, nullptr);
        wizard.ShowCompletedPageExtended();
        EXPECT_EQ(wizard.GetCurrentPage(), completed);
        EXPECT_TRUE(completed->GetRestartRow()->IsVisible());
        Snapshot(wizard, "common_completed");

        // Without an overlay factory the window covers itself with its
        // own overlay while a dialog runs, and hides it afterwards.
        wizard.ShowRegistrationInfoDialog([&](HWND owner, const RECT&) -> INT_PTR {
            char16_t name[64] = {};
            GetClassNameW(owner, name, 64);
            overlayClass = name;
            return 0;
        });
        HWND overlay = FindWindowW(OverlayWindow::kClassName, nullptr);
        overlayHidden = overlay && !IsWindowVisible(overlay);
        SendMessageW(wizard.Window(), WM_CLOSE, 0, 0);
    };
    wizard.Run();
    EXPECT_EQ(overlayClass, OverlayWindow::kClassName);
    EXPECT_TRUE(overlayHidden);
    // The completion page reaches the window through its host.
    CompletionHost& host = wizard;
    EXPECT_EQ(host.GetWizardWindow(), wizard.Window());
}

TEST_F(WizardWindowTest, TheRegistrationPageReachesTheWindowsDialogsAndErrorPage) {
    TestWizard wizard(journal, MakeCommonPages());
    DeviceFlowHost& host = wizard;
    std::u16string retryCaption;
    int retryAnswer = -1;
    std::u16string errorText;
    wizard.onStep = [&](const std::string& point) {
        if (point != "issues") return;
        // The message dialog: one OK, answered by closing.
        host.ShowMessageDialog(u"Registration", u"The code has expired.");
        // The retry dialog with "Skip registration" as its second button,
        // answered with it.
        wizard.retryScript = [&](RetryConnectionDialog& dialog) {
            retryCaption = dialog.GetSecondButton()->GetText();
            interaction_test::ClickWidget(dialog, dialog.GetSecondButton());
        };
        retryAnswer = host.ShowRetryDialog(u"Registration", u"Cannot connect.");
        host.ShowErrorPage(u"Registration failed", u"Bad <code>");
        errorText = static_cast<PageError*>(wizard.GetErrorPage())->GetErrorText()->GetText();
        SendMessageW(wizard.Window(), WM_CLOSE, 0, 0);
    };
    wizard.Run();
    ASSERT_GE(wizard.asked.size(), 1u);
    EXPECT_EQ(wizard.asked[0].title, u"Registration");
    EXPECT_EQ(wizard.asked[0].text, u"The code has expired.");
    EXPECT_EQ(retryCaption, u"Skip registration");
    EXPECT_EQ(retryAnswer, RetryConnectionDialog::kSecondCommand);
    EXPECT_NE(errorText.find(u"Registration failed"), std::u16string::npos);
    EXPECT_NE(errorText.find(u"code"), std::u16string::npos);

    // Only a plain web address is opened.
    const std::pair<std::u16string, bool> links[] = {
        {u"https://auth.example/device?code=AB12", true},
        {u"https://auth.example/\"&calc", false},
        {u"file:///C:/run.exe", false},
    };
    for (const auto& [url, opened] : links) {
        winsys::testing::ClearSpawns();
        host.OpenUnelevated(url);
        const auto spawns = winsys::testing::Spawns();
        ASSERT_EQ(spawns.size(), opened ? 1u : 0u) << Core::TryConvertToUtf8(url);
        if (opened) {
            EXPECT_NE(spawns[0].commandLine.find(url), std::u16string::npos);
        }
    }
}

class WizardApplication : public Application {
public:
    WizardApplication(const std::u16string& line, Journal& journal)
        : Application(line, nullptr), journal_(journal) {}
    std::unique_ptr<WizardBase> CreateWizard() override {
        auto wizard = std::make_unique<TestWizard>(journal_);
        TestWizard* raw = wizard.get();
        raw->SetExitCodeForTest(1641);
        raw->onStep = [raw](const std::string& point) {
            if (point == "issues") SendMessageW(raw->Window(), WM_CLOSE, 0, 0);
        };
        return wizard;
    }
    std::unique_ptr<ConsoleWizardBase> CreateConsoleWizard() override { return nullptr; }

private:
    Journal& journal_;
};

TEST_F(WizardWindowTest, TheApplicationRunsTheWizardAsItsFrontEndAndTakesItsExitCode) {
    winsys::testing::SetWindowStationVisible(true);  // a desktop somebody sees
    ::testing::internal::CaptureStdout();
    const std::uint32_t code =
        RunInstaller(nullptr, u"", [this](const std::u16string& line, HINSTANCE) {
            return std::unique_ptr<Application>(new WizardApplication(line, journal));
        });
    ::testing::internal::GetCapturedStdout();
    Logging::RemoveChannel("file");
    EXPECT_EQ(code, 1641u);
    EXPECT_TRUE(Contains("launch conditions done"));
}

// The left column shows "An error occurred" only with the error page: a
// page shown after it (a retried step, the completion page) brings the
// corner back.
TEST_F(WizardWindowTest, TheErrorTitleLeavesWithTheErrorPage) {
    TestWizard wizard(journal, MakeCommonPages());
    struct Seen {
        bool errorTitle;
        bool corner;
    };
    std::vector<Seen> seen;
    wizard.onStep = [&](const std::string& point) {
        if (point != "issues") return;
        TitleArea* title = wizard.GetTitleArea();
        ASSERT_NE(title, nullptr);
        const auto record = [&] {
            seen.push_back(
                {title->GetErrorTitle()->IsVisible(), title->GetCornerHolder()->IsVisible()});
        };
        wizard.ShowMessageOnErrorPage(u"The step failed.");
        record();
        wizard.ShowPage(wizard.GetProgressPage());
        record();
        wizard.ShowCancelledPage();
        record();
        wizard.ShowCompletedPageExtended();
        record();
        Snapshot(wizard, "completed-after-error");
        SendMessageW(wizard.Window(), WM_CLOSE, 0, 0);
    };
    wizard.Run();
    ASSERT_EQ(seen.size(), 4u);
    const bool errorShown[] = {true, false, true, false};
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].errorTitle, errorShown[i]) << i;
        EXPECT_EQ(seen[i].corner, !errorShown[i]) << i;
    }
}

}  // namespace
}  // namespace window_test
