// The wizard's answers to an MSI installation's questions: a real worker
// thread asks, the dialog is built and run on this thread by the wizard
// window's handler of 1036, and a click on the scripted button answers it.
// Also the message box on the worker, the mapping of command ids, the
// explorer and files-in-use texts, and an unlisted interaction kind raised
// on the worker, never through the window message.
#include "wizard/framework/msi_dialogs.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "core/location.h"
#include "core/messages.h"
#include "support/wizard/interaction_test_host.h"
#include "winsys/testing.h"
#include "winsys/testing_ui.h"
#include "winsys/windows.h"
#include "wizard/framework/wmi_dialog.h"

WI_SOURCE_FILE("tests/wizard/msi_dialogs_test");

namespace {

using namespace TolvInstaller;

struct Shown {
    std::u16string title;
    std::u16string text;
    std::vector<int> ids;
};

// What the wizard window saw, and the buttons to press (0 closes).
std::vector<Shown> g_shown;
std::deque<int> g_presses;
InteractionDialogPtr g_current;
constexpr UINT kPressMessage = WM_APP + 1;

void Press(InteractionDialog& dialog, int id) {
    if (id == 0) {
        SendMessageW(dialog.Window(), WM_CLOSE, 0, 0);
        return;
    }
    for (WTLWidgets::ColorButton* button : dialog.GetButtons()) {
        if (button->GetCommandId() != id) continue;
        interaction_test::ClickWidget(dialog, button);
        return;
    }
    ADD_FAILURE() << "no button " << id;
    SendMessageW(dialog.Window(), WM_CLOSE, 0, 0);
}

LRESULT CALLBACK WizardProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == kRunDialogMessage) {
        // The worker waits in SendMessageW: its request may be wrapped here.
        auto* request = reinterpret_cast<DialogRequest*>(wp);
        auto inner = std::move(request->factory);
        request->factory = [inner](HWND owner) {
            g_current = inner(owner);
            Shown shown{g_current->GetTitle(), g_current->GetBodyText(), {}};
            for (auto* button : g_current->GetButtons())
                shown.ids.push_back(button->GetCommandId());
            g_shown.push_back(shown);
            return g_current;
        };
        PostMessageW(hwnd, kPressMessage, 0, 0);
        const LRESULT result = RunDialogRequest(hwnd, wp);
        g_current.reset();
        return result;
    }
    if (msg == kPressMessage) {
        if (g_current) {
            const int id = g_presses.empty() ? 0 : g_presses.front();
            if (!g_presses.empty()) g_presses.pop_front();
            Press(*g_current, id);
        }
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

class FrameworkMsiDialogs : public ::testing::Test {
protected:
    void SetUp() override {
        wizard_ = interaction_test::SetUpOwner(u"TestWizard", WizardProc, 900, 600);
        ASSERT_NE(wizard_, nullptr);
        g_shown.clear();
        g_presses.clear();
    }
    void TearDown() override {
        g_current.reset();
        if (wizard_) DestroyWindow(wizard_);
    }

    // Runs the question on a worker thread while this thread serves the
    // wizard window, as the wizard's own loop does.
    void OnWorker(const std::vector<int>& presses, std::function<void()> question) {
        g_presses.assign(presses.begin(), presses.end());
        interaction_test::RunOnWorker(wizard_, question);
    }

    HWND wizard_ = nullptr;
};

TEST_F(FrameworkMsiDialogs, CommandIdsMapToDialogResults) {
    const std::pair<int, int> cases[] = {{12, 2}, {20, 4}, {21, 11}, {178, 5},
                                         {13, 1}, {0, 1},  {149, 1}};
    for (const auto& [id, result] : cases)
        EXPECT_EQ(InstallationMessagesDialogs::ToDialogResult(id), result) << id;
}

TEST_F(FrameworkMsiDialogs, OnlyExplorerInTheListShowsTheExplorerDialogAndRetryAnswersFour) {
    for (const std::u16string list : {u"explorer.exe\n", u"EXPLORER.EXE", u"  Explorer.exe\r\n"}) {
        g_shown.clear();
        InstallationMessagesDialogs dialogs(wizard_);
        int answer = 0;
        OnWorker({20}, [&] { answer = dialogs.FilesInUse(list); });
        EXPECT_EQ(answer, 4);
        ASSERT_EQ(g_shown.size(), 1u);  // no second dialog
        EXPECT_EQ(g_shown[0].title, Common::GetMessageText(4592));
        EXPECT_EQ(g_shown[0].ids, (std::vector<int>{13, 20, 12}));
        EXPECT_NE(g_shown[0].text.find(u"RESTART - Restart 'explorer.exe'"), std::u16string::npos);
    }
}

TEST_F(FrameworkMsiDialogs, OtherProgramsShowTheFilesInUseListAndBlankListsAnswerContinue) {
    InstallationMessagesDialogs dialogs(wizard_);
    int answer = 0;
    OnWorker({}, [&] { answer = dialogs.FilesInUse(u"\n \r\n\t\n"); });
    EXPECT_EQ(answer, 11);
    EXPECT_TRUE(g_shown.empty());

    // Explorer among other programs: its dialog alone gives the answer.
    OnWorker({20},
             [&] { answer = dialogs.FilesInUse(u"\nnotepad.exe\nExplorer.exe\ncalc.exe\n"); });
    EXPECT_EQ(answer, 4);
    ASSERT_EQ(g_shown.size(), 1u);
    EXPECT_EQ(g_shown[0].title, Common::GetMessageText(4592));
    OnWorker({21}, [&] { answer = dialogs.FilesInUse(u"\n  notepad.exe\ncalc.exe \n"); });
    EXPECT_EQ(answer, 11);
    ASSERT_EQ(g_shown.size(), 2u);
    EXPECT_EQ(g_shown[1].title, Common::GetMessageText(4597));
    EXPECT_EQ(g_shown[1].ids, (std::vector<int>{20, 21, 12}));
    EXPECT_EQ(g_shown[1].text,
              std::u16string(Common::GetMessageText(4598)) + u"\n\nnotepad.exe\ncalc.exe");

    const auto [start, length] =
        InstallationMessagesDialogs::FindExplorerLine(u"a\nC:\\EXPLORER.EXE 12\nb");
    EXPECT_EQ(start, 5u);
    EXPECT_EQ(length, 16u);
}

TEST_F(FrameworkMsiDialogs, InteractionKindsChooseTheirButtonsAndAnUnlistedKindRaisesOnTheWorker) {
    struct Case {
        std::uint32_t kind;
        std::vector<int> ids;
    };
    for (const Case& c : {Case{0, {20, 178, 12}}, Case{5, {20, 12}}, Case{8, {20, 178}}}) {
        g_shown.clear();
        InstallationMessagesDialogs dialogs(wizard_);
        int answer = 0;
        OnWorker({20}, [&] { answer = dialogs.NeedInteraction(u"Title", u"Text", c.kind); });
        EXPECT_EQ(answer, 4);
        ASSERT_EQ(g_shown.size(), 1u);
        EXPECT_EQ(g_shown[0].ids, c.ids);
        EXPECT_EQ(g_shown[0].title, u"Title");
    }

    g_shown.clear();
    InstallationMessagesDialogs dialogs(wizard_);
    std::uint32_t raised = 0;
    bool otherException = false;
    OnWorker({}, [&] {
        try {
            dialogs.NeedInteraction(u"Title", u"Text", 3);
        } catch (const Common::Error& e) {
            raised = e.GetCode();
        } catch (...) {
            otherException = true;
        }
    });
    EXPECT_EQ(raised, 0x00624E20u);
    EXPECT_FALSE(otherException);
    EXPECT_TRUE(g_shown.empty());
}

// The dialog is built, but its window cannot be made: the worker's question
// fails with the internal error instead of taking the failure for a closed
// dialog (which answers 1, OK, to the installation).
TEST_F(FrameworkMsiDialogs, ADialogWhoseWindowCannotBeMadeFailsTheWorkersQuestion) {
    InstallationMessagesDialogs dialogs(wizard_);
    int answer = -1;
    std::uint32_t raised = 0;
    OnWorker({}, [&] {
        winsys::testing::FailNextCalls("CreateWindowExW", 1, ERROR_NOT_ENOUGH_MEMORY);
        try {
            answer = dialogs.NeedInteraction(u"Title", u"Text", 0);
        } catch (const Common::Error& e) {
            raised = e.GetCode();
        }
    });
    winsys::testing::ClearFailures();
    EXPECT_EQ(raised, 0x00624E20u);
    EXPECT_EQ(answer, -1);
    ASSERT_EQ(g_shown.size(), 1u);
    EXPECT_EQ(g_shown[0].title, u"Title");
}

TEST_F(FrameworkMsiDialogs, TitlesButtonsAndAnswersOfTheOtherQuestions) {
    InstallationMessagesDialogs dialogs(wizard_);
    Common::Error reason =
        Common::Error::ErrorWithText(WI_LOCATION_AT("Test", __LINE__), 7, u"old");
    int disk = 0, message = 0, plain = 0, services = 0, closed = 0;
    OnWorker({178, 12, 13, 20, 0}, [&] {
        disk = dialogs.OutOfDiskspace(u"No room", reason);
        message = dialogs.ShowErrorMessage(u"Try again?", 5);
        plain = dialogs.ShowErrorMessage(u"Note", 0);
        services = dialogs.RequireServices(u"Services");
        closed = dialogs.RequireServices(u"Services");
    });
    EXPECT_EQ(disk, 5);
    EXPECT_FALSE(reason.IsSet());
    EXPECT_EQ(message, 2);
    EXPECT_EQ(plain, 1);
    EXPECT_EQ(services, 4);
    EXPECT_EQ(closed, 1);  // closed through the frame
    ASSERT_EQ(g_shown.size(), 5u);
    EXPECT_EQ(g_shown[0].title, Common::GetMessageText(4589));
    EXPECT_EQ(g_shown[0].ids, (std::vector<int>{20, 178, 12}));
    EXPECT_EQ(g_shown[1].title, Common::GetMessageText(4561));
    EXPECT_EQ(g_shown[1].ids, (std::vector<int>{20, 12}));
    EXPECT_EQ(g_shown[2].ids, (std::vector<int>{13}));
    EXPECT_EQ(g_shown[3].title, Common::GetMessageText(4590));
}

TEST_F(FrameworkMsiDialogs, ErrorsShowTheirInnermostTextOnceAndFatalErrorsTheirWholeChain) {
    Common::Error inner =
        Common::Error::ErrorWithText(WI_LOCATION_AT("Test", __LINE__), 2, u"Disk gone");
    Common::Error same =
        Common::Error::ErrorWithText(WI_LOCATION_AT("Test", __LINE__), 1, u"Disk gone");
    same.AddCause(inner);
    EXPECT_EQ(GetErrorDialogText(same), u"Disk gone");
    Common::Error outer =
        Common::Error::ErrorWithText(WI_LOCATION_AT("Test", __LINE__), 1, u"Copy failed");
    outer.AddCause(inner);
    EXPECT_EQ(GetErrorDialogText(outer), u"Copy failed\nDisk gone");

    InstallationMessagesDialogs dialogs(wizard_);
    int error = 0, fatal = 0;
    OnWorker({13, 13}, [&] {
        error = dialogs.ShowError(outer);
        fatal = dialogs.ShowFatalError(outer);
    });
    EXPECT_EQ(error, 1);
    EXPECT_EQ(fatal, 1);
    ASSERT_EQ(g_shown.size(), 2u);
    EXPECT_EQ(g_shown[0].text, u"Copy failed\nDisk gone");
    EXPECT_EQ(g_shown[1].title, Common::GetMessageText(4591));
    EXPECT_EQ(g_shown[1].text, outer.ToString());
}

TEST_F(FrameworkMsiDialogs, TheMessageBoxRunsOnTheWorkerOverTheWizardWindow) {
    winsys::testing::ClearMessageBoxRequests();
    winsys::testing::ScriptMessageBoxAnswers({IDRETRY});
    InstallationMessagesDialogs dialogs(wizard_);
    int answer = 0;
    OnWorker({}, [&] { answer = dialogs.ShowMessageBox(u"Insert disk", MB_RETRYCANCEL); });
    EXPECT_EQ(answer, IDRETRY);
    const auto requests = winsys::testing::MessageBoxRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].owner, wizard_);
    EXPECT_EQ(requests[0].caption, "");
    EXPECT_EQ(requests[0].text, "Insert disk");
    EXPECT_EQ(requests[0].style, static_cast<UINT>(MB_RETRYCANCEL));
    EXPECT_EQ(requests[0].language, 0);
    EXPECT_TRUE(g_shown.empty());
}

TEST_F(FrameworkMsiDialogs, TheCancelControllerPassesAvailabilityOnToTheWizard) {
    struct Wizard : EnterpriseInstaller::Msi::CancelHandler {
        std::vector<bool> calls;
        void EnableCancel(bool show) override { calls.push_back(show); }
    } wizard;
    InstallationCancelController controller(wizard);
    controller.EnableCancel(false);
    controller.EnableCancel(true);
    EXPECT_EQ(wizard.calls, (std::vector<bool>{false, true}));
}

TEST_F(FrameworkMsiDialogs, TheWmiQuestionRetriesOnRetryGoesOnOtherwiseAndCancelRaisesTheCancel) {
    const Common::Error failure =
        Common::Error::ErrorWithText(WI_LOCATION_AT("Test", __LINE__), 5, u"WMI is disabled");
    NoWmiServiceDialog policy(wizard_);
    bool retry = false, ignore = true, closed = true;
    std::uint32_t cancelled = 0;
    OnWorker({20, 178, 0, 12}, [&] {
        retry = policy.ShouldRetry("", failure);
        ignore = policy.ShouldRetry("", failure);
        closed = policy.ShouldRetry("", failure);
        try {
            policy.ShouldRetry("", failure);
        } catch (const Common::Error& e) {
            cancelled = e.GetCode();
        }
    });
    EXPECT_TRUE(retry);
    EXPECT_FALSE(ignore);
    EXPECT_FALSE(closed);
    EXPECT_EQ(cancelled, 0x00627539u);
    ASSERT_EQ(g_shown.size(), 4u);
    EXPECT_EQ(g_shown[0].title, Common::GetMessageText(4599));
    EXPECT_EQ(g_shown[0].text, u"WMI is disabled");
    EXPECT_EQ(g_shown[0].ids, (std::vector<int>{20, 178, 12}));
}

}  // namespace
