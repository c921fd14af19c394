// The completion page: the outcome texts, what shows in normal and in
// restart-required mode, and what closing does (restart, the agent's
// registration at the next logon, the web console, the local console).
#include <gtest/gtest.h>

#include "core/resource.h"
#include "pages_test_host.h"
#include "platform/reg_key.h"
#include "winsys/testing_security.h"
#include "wizard/pages/completed.h"
#include "wizard/pages/links.h"

namespace {

using namespace pages_test;
using TolvInstaller::PageCompleted;

constexpr char16_t kRunOnce[] = u"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
constexpr char16_t kRunOnceName[] = u"Vudozud installer";

class RecordingHost : public TolvInstaller::CompletionHost {
public:
    HWND GetWizardWindow() override { return window; }
    void ShowModalDialog(const TolvInstaller::InteractionDialogPtr& dialog) override {
        dialogs.push_back(dialog->GetTitle());
    }
    void ExecuteUnelevated(const std::u16string& target) override {
        opened.push_back(target);
        if (fail) throw Common::Error(Common::ErrorLocation{}, 5);
    }
    HWND window = nullptr;
    bool fail = false;
    std::vector<std::u16string> dialogs;
    std::vector<std::u16string> opened;
};

bool RunOnceWritten(std::u16string* value = nullptr) {
    std::u16string text;
    const Common::Error e =
        Common::RegistryReadValue(HKEY_LOCAL_MACHINE, kRunOnce, kRunOnceName, text);
    if (value) *value = text;
    return !e;
}

std::size_t Restarts() {
    std::size_t n = 0;
    for (const auto& r : winsys::testing::ShutdownRequests())
        if (r.reboot) ++n;
    return n;
}

// Builds the page, lets `prepare` set it up, shows it and runs `act`.
void RunCompleted(RecordingHost& host, const std::function<void(PageCompleted&)>& prepare,
                  const std::function<void(PageCompleted&, PageDialog&)>& act) {
    PageCompleted* page = nullptr;
    PageDialog dialog(X(512), Y(512),
                      [&](hosted_test::HostedDialog& d) {
                          host.window = d.Window();
                          page = new PageCompleted(&d, &host);
                          prepare(*page);
                      },
                      {[&](hosted_test::HostedDialog& d) {
                          page->Show();
                          d.Repaint();
                          act(*page, static_cast<PageDialog&>(d));
                      }});
    EXPECT_EQ(dialog.DoModal(nullptr), 99);
}

TEST_F(Pages, TheOutcomeSetsTheTitleAndOnlyAnOfferedInstallationShowsTheWorkloadNote) {
    const char16_t* titles[] = {u"The operation has been successfully completed.",
                                u"The installation was successfully modified.",
                                u"The installation was successfully repaired.",
                                u"The update completed successfully.",
                                u"The uninstallation was successfully completed.",
                                u"The application was successfully installed.",
                                u"There are no components to uninstall.",
                                u"The agent has been successfully registered on the management "
                                u"server"};
    RecordingHost host;
    RunCompleted(
        host, [](PageCompleted&) {},
        [&](PageCompleted& page, PageDialog&) {
            EXPECT_EQ(page.GetOutcome(), 5u);
            for (std::uint32_t kind = 0; kind < 8; ++kind) {
                page.SetResult(kind);
                EXPECT_EQ(page.GetTitleLabel()->GetText(), titles[kind]) << kind;
            }
            // An unknown kind is kept but leaves the text.
            page.SetResult(42);
            EXPECT_EQ(page.GetOutcome(), 42u);
            EXPECT_EQ(page.GetTitleLabel()->GetText(), titles[7]);
        });

    struct Case {
        std::uint32_t kind;
        bool offered;
        bool addressSet;
        bool shown;
    };
    for (const Case& c :
         {Case{5, true, false, true}, Case{5, false, false, false}, Case{5, true, true, false},
          Case{3, true, false, false}, Case{7, true, false, false}}) {
        RunCompleted(
            host,
            [&](PageCompleted& page) {
                page.SetResult(c.kind);
                page.SetRegistrationOffered(c.offered);
                if (c.addressSet) page.SetNotice("https://cloud.example.test/");
            },
            [&](PageCompleted& page, PageDialog&) {
                EXPECT_EQ(page.GetSecondaryLabel()->IsVisible(), c.shown) << c.kind;
                if (c.shown) {
                    EXPECT_EQ(page.GetSecondaryLabel()->GetText(),
                              u"The workload will appear in the web console shortly.");
                }
            });
    }
}

// The CLOSE button's one-pixel border (scaled) lies on whole rows of
// pixels in its own colour, not spread at half strength over two.
TEST_F(Pages, TheCloseButtonsBorderIsCrisp) {
    RecordingHost host;
    RunCompleted(
        host, [](PageCompleted&) {},
        [&](PageCompleted& page, PageDialog& d) {
            const winsys::testing::Pixels shown = d.Repaint();
            const WTLWidgets::Object* close = page.GetCloseButton();
            const int x = close->GetX() + close->GetWidth() / 2;
            const int top = close->GetY(), width = Y(1);
            for (int y = top; y < top + width; ++y)
                EXPECT_EQ(shown.At(x, y) & 0xFFFFFFu, 0xE0E4E7u) << "row " << y - top;
            EXPECT_NE(shown.At(x, top + width) & 0xFFFFFFu, 0xE0E4E7u);
            EXPECT_NE(shown.At(x, top - 1) & 0xFFFFFFu, 0xE0E4E7u);
            const int left = close->GetX(), y = close->GetY() + close->GetHeight() / 2;
            EXPECT_EQ(shown.At(left, y) & 0xFFFFFFu, 0xE0E4E7u);
            EXPECT_NE(shown.At(left + width, y) & 0xFFFFFFu, 0xE0E4E7u);
        });
}

TEST_F(Pages, AFailedRegistrationShowsTheIconAndTheManualWay) {
    for (const std::uint32_t kind : {7u, 5u, 3u}) {
        RecordingHost host;
        RunCompleted(
            host,
            [&](PageCompleted& page) {
                page.SetResult(kind);
                page.SetRegistrationOffered(true);
            },
            [&](PageCompleted& page, PageDialog& d) {
                EXPECT_FALSE(page.GetStatusIcon()->IsVisible());
                page.ShowRegistrationFailed();
                page.Show();
                EXPECT_TRUE(page.GetStatusIcon()->IsVisible());
                EXPECT_EQ(page.GetTitleLabel()->GetText(),
                          kind == 7 ? u"The agent was not registered."
                                    : u"The installation was successful but the agent was not "
                                      u"registered.")
                    << kind;
                EXPECT_EQ(page.GetSecondaryLabel()->GetText().rfind(
                              u"You can register the agent manually by going to "
                              u"%ProgramFiles%\\Harvil\\RegisterAgentTool",
                              0),
                          0u);
                // Whatever the outcome, the way to register by hand shows.
                EXPECT_TRUE(page.GetSecondaryLabel()->IsVisible()) << kind;
                if (kind == 5) d.SnapshotPage("completed-not-registered");
            });
    }
}

TEST_F(Pages, TheConsoleAddressOffersTheConsoleWhichCloseOpens) {
    struct Case {
        std::u16string address;
        bool checked;
        bool fail;
        bool offered;
    };
    const Case cases[] = {
        {u"https://console.example.test/ui", true, false, true},
        {u"https://console.example.test/ui", false, false, true},
        // A failure to open it is logged; the page closes all the same.
        {u"http://console.example.test/", true, true, true},
        {u"", true, false, false},
        // Anything but a plain web address is neither linked nor opened.
        {u"C:\\Windows\\System32\\calc.exe", true, false, false},
        {u"https://x.test/\"><url=\"file:///c:/\">", true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.address.begin(), c.address.end()));
        RecordingHost host;
        host.fail = c.fail;
        RunCompleted(
            host, [&](PageCompleted& page) { page.SetConsoleAddress(c.address); },
            [&](PageCompleted& page, PageDialog& d) {
                EXPECT_EQ(page.GetConsoleRow()->IsVisible(), c.offered);
                EXPECT_EQ(page.GetConsoleText()->IsVisible(), c.offered);
                EXPECT_FALSE(page.GetRestartRow()->IsVisible());
                EXPECT_FALSE(page.GetRestartNote()->IsVisible());
                if (c.offered && c.checked && !c.fail) d.SnapshotPage("completed");
                if (!c.checked) page.GetOpenConsoleBox()->GetBox()->PerformClick();
                EXPECT_EQ(page.GetOpenConsoleBox()->IsChecked(), c.checked);
                page.GetCloseButton()->PerformClick();
                // The command goes on to the wizard.
                EXPECT_EQ(d.commands.back(), PageCompleted::kCloseCommand);
            });
        const bool opens = c.offered && c.checked;
        EXPECT_EQ(host.opened,
                  opens ? std::vector<std::u16string>{c.address} : std::vector<std::u16string>{});
        EXPECT_EQ(Restarts(), 0u);
    }
}

TEST_F(Pages, RestartModeRestartsAndSchedulesTheRegistrationOfAPlainAddressOnly) {
    struct Case {
        const char* address;  // null: no registration address
        bool restartChecked;
        bool scheduled;
        bool dialog;
    };
    const Case cases[] = {
        {nullptr, true, false, false},
        {"https://cloud.example.test/", true, true, false},
        {"https://cloud.example.test/&calc.exe", true, false, true},
        {"https://cloud.example.test/\" & calc \"", true, false, true},
        {"ftp://cloud.example.test/", true, false, true},
        {"https://cloud.example.test/", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address ? c.address : "(none)");
        winsys::testing::ClearShutdownRequests();
        Common::RegistryDeleteValue(HKEY_LOCAL_MACHINE, kRunOnce, kRunOnceName);
        RecordingHost host;
        RunCompleted(
            host,
            [&](PageCompleted& page) {
                page.SetRestartMode();
                page.SetConsoleAddress(u"https://console.example.test/");
                if (c.address) page.SetNotice(c.address);
            },
            [&](PageCompleted& page, PageDialog& d) {
                EXPECT_TRUE(page.GetRestartRow()->IsVisible());
                EXPECT_FALSE(page.GetConsoleRow()->IsVisible());
                EXPECT_TRUE(page.GetRestartNote()->IsVisible());
                EXPECT_EQ(page.GetRestartNote()->GetText(),
                          c.address ? u"A machine restart is required to register the agent and "
                                      u"complete the installation."
                                    : u"A machine restart is required to complete the "
                                      u"installation.");
                if (!c.address) d.SnapshotPage("completed-restart");
                if (!c.restartChecked) page.GetRestartBox()->GetBox()->PerformClick();
                page.GetCloseButton()->PerformClick();
            });
        std::u16string value;
        EXPECT_EQ(RunOnceWritten(&value), c.scheduled);
        if (c.scheduled) {
            EXPECT_EQ(value, u"cmd /c \"start \"\" \"" + Common::GetModuleFileName() +
                                 u"\" --register-only --registration=device-flow "
                                 u"--reg-address=\"https://cloud.example.test/\"\"");
        }
        EXPECT_EQ(host.dialogs, c.dialog ? std::vector<std::u16string>{u"Cannot schedule agent "
                                                                       u"registration"}
                                         : std::vector<std::u16string>{});
        EXPECT_EQ(Restarts(), c.restartChecked ? 1u : 0u);
        // Unchecked, the hidden console box still opens the console.
        EXPECT_EQ(host.opened.size(), c.restartChecked ? 0u : 1u);
    }
}

TEST_F(Pages, StartApplicationStartsTheLocalConsoleAndCloses) {
    struct Case {
        const char16_t* targetDir;  // null: no value
        const char16_t* started;    // null: nothing started
    };
    const Case cases[] = {
        {u"C:\\Program Files\\Vudozud\\",
         u"C:\\Program Files\\Vudozud\\MorviProtectConsole\\MorviProtectConsole.exe"},
        {u"C:\\Program Files\\Vudozud",
         u"C:\\Program Files\\Vudozud\\MorviProtectConsole\\MorviProtectConsole.exe"},
        {u"D:\\Agent\\\\", u"D:\\Agent\\MorviProtectConsole\\MorviProtectConsole.exe"},
        {u"", nullptr},
        {nullptr, nullptr},
    };
    for (const Case& c : cases) {
        Common::RegistryDeleteValue(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vudozud\\Installer",
                                    u"TargetDir");
        if (c.targetDir) {
            ASSERT_FALSE(Common::RegistryWriteVariant(HKEY_LOCAL_MACHINE,
                                                      u"SOFTWARE\\Vudozud\\Installer", u"TargetDir",
                                                      std::u16string(c.targetDir), false));
        }
        RecordingHost host;
        std::vector<int> commands;
        RunCompleted(
            host, [](PageCompleted&) {},
            [&](PageCompleted& page, PageDialog& d) {
                page.OnCommand(PageCompleted::kStartApplicationCommand, 0);
                commands = d.commands;
            });
        EXPECT_EQ(host.opened, c.started ? std::vector<std::u16string>{c.started}
                                         : std::vector<std::u16string>{});
        // The close logic ran, and both commands reach the wizard.
        EXPECT_EQ(commands, (std::vector<int>{PageCompleted::kCloseCommand,
                                              PageCompleted::kStartApplicationCommand}));
    }
}

TEST_F(Pages, OnlyPlainWebAddressesPass) {
    struct Case {
        const char16_t* address;
        bool plain;
    };
    const Case cases[] = {
        {u"https://cloud.example.test/", true},
        {u"HTTP://cloud.example.test:8080/path?x=1#y", true},
        {u"https://user@cloud.example.test", true},
        {u"https://", false},
        {u"https:///path", false},
        {u"https://:443/", false},
        {u"cloud.example.test", false},
        {u"file:///C:/Windows/", false},
        {u"javascript:alert(1)", false},
        {u"https://a.test/ b", false},
        {u"https://a.test/\tb", false},
        {u"https://a.test/\"", false},
        {u"https://a.test/&x", false},
        {u"https://a.test/|x", false},
        {u"https://a.test/<x", false},
        {u"https://a.test/>x", false},
        {u"https://a.test/^x", false},
        {u"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TolvInstaller::IsPlainWebAddress(c.address), c.plain)
            << std::string(std::u16string(c.address).begin(), std::u16string(c.address).end());
    EXPECT_EQ(TolvInstaller::MakeRegistrationCommand(u"C:\\setup.exe", "https://a.test/&x"), u"");
}

}  // namespace
