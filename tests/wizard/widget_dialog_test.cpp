// The widget dialog: a modal run over the program's empty template, mouse
// and keys sent to its window, capture, focus, deferred visibility from a
// worker thread, language change, WM_CLOSE, and a painted test dialog saved
// as a PNG (snapshots/widgets/ in the build folder) at the run's DPI.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "program_resources.h"
#include "winsys/richedit.h"
#include "winsys/testing.h"
#include "winsys/testing_process.h"
#include "winsys/testing_ui.h"
#include "winsys/windows.h"
#include "wizard/base_dialog.h"
#include "wizard/widgets/checkable.h"
#include "wizard/widgets/label.h"

namespace {

using namespace WTLWidgets;

class WidgetDialog : public ::testing::Test {
protected:
    void SetUp() override {
        winsys::testing::CreateMachine();
        ASSERT_TRUE(
            winsys::RegisterProgramResources(ProgramResourceBytes(), ProgramResourceSize()));
    }
};

// A dialog that builds its widgets when its window exists, then runs the
// test's stages one per posted message (so everything posted by a stage is
// handled before the next one), and ends with 99 after the last.
class TestDialog : public TolvInstaller::BaseDialog<TestDialog> {
public:
    using Step = std::function<void(TestDialog&)>;
    TestDialog(int width, int height, Step build, std::vector<Step> stages)
        : width_(width), height_(height), build_(std::move(build)), stages_(std::move(stages)) {}

    LRESULT OnInitDialog(WPARAM wParam, LPARAM lParam) override {
        BaseDialogBase::OnInitDialog(wParam, lParam);
        if (build_) build_(*this);
        SetWindowPos(Window(), nullptr, 0, 0, width_, height_, SWP_NOZORDER);
        SetSize(width_, height_);
        Realize();
        PostMessageW(Window(), WM_APP, 0, 0);
        return 0;
    }

    BOOL ProcessWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                              LRESULT& result) override {
        if (message == WM_APP) {
            if (next_ < stages_.size()) {
                stages_[next_++](*this);
                PostMessageW(window, WM_APP, 0, 0);
            } else {
                EndDialog(99);
            }
            return TRUE;
        }
        return BaseDialogBase::ProcessWindowMessage(window, message, wParam, lParam, result);
    }

    bool HandleCommand(int id, int) override {
        commands.push_back(id);
        return true;
    }

    void Send(UINT message, int x, int y, WPARAM wParam = 0) {
        SendMessageW(Window(), message, wParam, MAKELPARAM(x, y));
    }
    void Click(int x, int y) {
        Send(WM_LBUTTONDOWN, x, y, MK_LBUTTON);
        Send(WM_LBUTTONUP, x, y);
    }

    // Handles what is queued (the dialog loop's way), so injected input
    // is handled before the next stage's posted message.
    void Pump() {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (!IsDialogMessageW(Window(), &msg)) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
        }
    }

    std::vector<int> commands;

private:
    int width_;
    int height_;
    Step build_;
    std::vector<Step> stages_;
    size_t next_ = 0;
};

INT_PTR RunModal(TestDialog& dialog) {
    return dialog.DoModal(nullptr);
}

TEST_F(WidgetDialog, AButtonFiresOnReleaseAlsoOutsideWhileItHoldsTheCapture) {
    Button* button = nullptr;
    TestDialog dialog(300, 200,
                      [&](TestDialog& d) {
                          button = new Button(&d, u"Next", 17);
                          button->SetSize(80, 30);
                      },
                      {[&](TestDialog& d) {
                           const int x = button->GetX() + 10, y = button->GetY() + 10;
                           d.Send(WM_LBUTTONDOWN, x, y, MK_LBUTTON);
                           EXPECT_TRUE(button->IsPressed());
                           EXPECT_EQ(d.GetCapture(), button);
                           EXPECT_EQ(::GetCapture(), d.Window());
                           EXPECT_TRUE(d.commands.empty());  // nothing on the press
                           d.Send(WM_LBUTTONUP, 250, 180);   // released outside
                           EXPECT_EQ(d.commands, std::vector<int>{17});
                           EXPECT_EQ(d.GetCapture(), nullptr);
                           EXPECT_EQ(::GetCapture(), nullptr);
                           EXPECT_FALSE(button->IsPressed());
                           d.Click(x, y);
                           EXPECT_EQ(d.commands, (std::vector<int>{17, 17}));
                       },
                       [&](TestDialog& d) {
                           // A press with other keys neither presses nor captures.
                           d.OnMouseDown(button->GetX() + 5, button->GetY() + 5, MK_SHIFT);
                           EXPECT_FALSE(button->IsPressed());
                           EXPECT_EQ(d.GetCapture(), nullptr);
                       }});
    EXPECT_EQ(RunModal(dialog), 99);
}

TEST_F(WidgetDialog, ACheckBoxClickRaisesItsCommandTwiceAndSpaceOnFocusOnce) {
    CheckBox* box = nullptr;
    TestDialog dialog(200, 100,
                      [&](TestDialog& d) {
                          box = new CheckBox(&d, 23, 16, 16);
                          box->SetUncheckedImages(1920, 1922, 1924, 1926);
                          box->SetCheckedImages(1921, 1923, 1925, 1927);
                      },
                      {[&](TestDialog& d) {
                          d.Click(box->GetX() + 4, box->GetY() + 4);
                          EXPECT_TRUE(box->IsChecked());
                          EXPECT_EQ(d.commands, (std::vector<int>{23, 23}));
                          ASSERT_NE(box->GetFocusHelper(), nullptr);
                          EXPECT_EQ(GetFocus(),
                                    box->GetFocusHelper());  // focus mode 1 takes the focus
                          EXPECT_TRUE(box->IsFocused());
                          winsys::testing::TapKey(VK_SPACE);
                          d.Pump();
                          EXPECT_FALSE(box->IsChecked());
                          EXPECT_EQ(d.commands, (std::vector<int>{23, 23, 23}));
                      }});
    EXPECT_EQ(RunModal(dialog), 99);
}

TEST_F(WidgetDialog, APressOnEmptyAreaMovesTheFocusToTheTabStopWindow) {
    CheckBox* box = nullptr;
    TestDialog dialog(
        200, 100, [&](TestDialog& d) { box = new CheckBox(&d, 5, 16, 16); }, {[&](TestDialog& d) {
            box->SetFocused(true);
            ASSERT_EQ(GetFocus(), box->GetFocusHelper());
            d.Click(150, 80);
            ASSERT_NE(d.GetTabStopWindow(), nullptr);
            EXPECT_EQ(GetFocus(), d.GetTabStopWindow());
            EXPECT_EQ(GetDlgCtrlID(GetFocus()), TolvInstaller::kTabStopControlId);
            EXPECT_FALSE(box->IsFocused());
            EXPECT_EQ(d.commands, (std::vector<int>{0, 0}));  // command 0 on press and release
        }});
    EXPECT_EQ(RunModal(dialog), 99);
}

TEST_F(WidgetDialog, AWorkersSetVisibleTakesEffectWhenTheDialogHandlesItsRepaintMessage) {
    Label* label = nullptr;
    TestDialog dialog(200, 100,
                      [&](TestDialog& d) {
                          label = new Label(&d, u"later");
                          label->Hide();
                      },
                      {[&](TestDialog&) {
                           std::thread([&] { label->Show(); }).join();
                           EXPECT_FALSE(label->IsVisible());
                       },
                       [&](TestDialog&) {
                           EXPECT_TRUE(label->IsVisible());
                           // Show, then hide before the dialog applies them: hidden.
                           std::thread([&] {
                               label->Hide();
                               label->Show();
                               label->Hide();
                           }).join();
                           EXPECT_TRUE(label->IsVisible());
                       },
                       [&](TestDialog&) { EXPECT_FALSE(label->IsVisible()); }});
    EXPECT_EQ(RunModal(dialog), 99);
}

TEST_F(WidgetDialog, TabMovesFromFocusHelperToFocusHelperUntilAWidgetGivesUpFocus) {
    Button* first = nullptr;
    Button* second = nullptr;
    TestDialog dialog(300, 200,
                      [&](TestDialog& d) {
                          first = new Button(&d, u"One", 1);
                          second = new Button(&d, u"Two", 2);
                      },
                      {[&](TestDialog& d) {
                          ASSERT_NE(first->GetFocusHelper(), nullptr);
                          ASSERT_NE(second->GetFocusHelper(), nullptr);
                          first->SetFocused(true);
                          EXPECT_EQ(GetFocus(), first->GetFocusHelper());
                          winsys::testing::TapKey(VK_TAB);
                          d.Pump();
                          EXPECT_EQ(GetFocus(), second->GetFocusHelper());
                          EXPECT_TRUE(second->IsFocused());
                          EXPECT_FALSE(first->IsFocused());
                          second->SetFocusMode(0);  // destroys its helper: Tab no longer reaches it
                          EXPECT_EQ(second->GetFocusHelper(), nullptr);
                          first->SetFocused(true);
                          winsys::testing::TapKey(VK_TAB);
                          d.Pump();
                          EXPECT_NE(GetFocus(),
                                    first->GetFocusHelper());  // on to the tab-stop window
                          EXPECT_EQ(GetFocus(), d.GetTabStopWindow());
                          EXPECT_FALSE(second->IsFocused());
                      }});
    EXPECT_EQ(RunModal(dialog), 99);
    // The helpers went with the dialog's window; the widgets forgot them.
    EXPECT_EQ(first->GetFocusHelper(), nullptr);
    EXPECT_EQ(dialog.GetTabStopWindow(), nullptr);
}

// Records what the dialog passes on: wheel turns, broadcast commands and
// notifications reflected to a control.
class Recorder : public Object {
public:
    explicit Recorder(Object* parent) : Object(parent) {
        SetSize(200, 100);
        Show();
    }
    void OnMouseWheel(int x, int y, WPARAM wParam, LPARAM) override {
        wheel.push_back({x, y, static_cast<int>(static_cast<short>(HIWORD(wParam)))});
    }
    void BroadcastCommand(int code, int id) override { broadcast.push_back({code, id}); }
    std::vector<std::vector<int>> wheel;
    std::vector<std::pair<int, int>> broadcast;
};

std::vector<UINT> g_reflected;

LRESULT CALLBACK ControlProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message >= Framework::kReflectedBase) {
        g_reflected.push_back(message);
        return 77;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

TEST_F(WidgetDialog, TheDialogPassesWheelCommandsAndNotificationsOn) {
    Recorder* recorder = nullptr;
    g_reflected.clear();
    TestDialog dialog(
        200, 100, [&](TestDialog& d) { recorder = new Recorder(&d); }, {[&](TestDialog& d) {
            SetWindowPos(d.Window(), nullptr, 50, 40, 200, 100, SWP_NOZORDER);
            // The wheel's point arrives in screen coordinates.
            SendMessageW(d.Window(), WM_MOUSEWHEEL, MAKEWPARAM(0, -120), MAKELPARAM(60, 45));
            EXPECT_EQ(recorder->wheel, (std::vector<std::vector<int>>{{10, 5, -120}}));
            SendMessageW(d.Window(), WM_COMMAND, MAKEWPARAM(1001, 0x0300), 0);
            EXPECT_EQ(recorder->broadcast, (std::vector<std::pair<int, int>>{{0x0300, 1001}}));

            WNDCLASSEXW wc{};
            wc.cbSize = sizeof(wc);
            wc.lpfnWndProc = &ControlProc;
            wc.lpszClassName = u"ReflectionProbe";
            RegisterClassExW(&wc);
            HWND control = CreateWindowExW(0, u"ReflectionProbe", u"", WS_CHILD, 0, 0, 10, 10,
                                           d.Window(), nullptr, nullptr, nullptr);
            ASSERT_NE(control, nullptr);
            NMHDR header{control, 5, 1};
            // The control's answer is the message's result (through DWLP_MSGRESULT).
            EXPECT_EQ(SendMessageW(d.Window(), WM_NOTIFY, 5, reinterpret_cast<LPARAM>(&header)),
                      77);
            EXPECT_EQ(g_reflected, std::vector<UINT>{WM_NOTIFY + 0x2000});
        }});
    EXPECT_EQ(RunModal(dialog), 99);
}

class LanguageListener : public Object {
public:
    explicit LanguageListener(Object* parent) : Object(parent) {}
    void OnLanguageChanged() override {
        ++changes;
        Object::OnLanguageChanged();
    }
    int changes = 0;
};

TEST_F(WidgetDialog, ALanguageChangeReachesEveryWidgetAndCloseEndsWithZero) {
    LanguageListener* listener = nullptr;
    TestDialog dialog(200, 100,
                      [&](TestDialog& d) {
                          auto* panel = new ObjectVerticalPacker(&d);
                          listener = new LanguageListener(panel);
                      },
                      {[&](TestDialog& d) {
                          SendMessageW(d.Window(), TolvInstaller::kLanguageChangedMessage, 0, 0);
                          EXPECT_EQ(listener->changes, 1);
                          PostMessageW(d.Window(), WM_CLOSE, 0, 0);
                      }});
    EXPECT_EQ(RunModal(dialog), 0);
}

// A test dialog of every widget of this library, painted and saved; the
// colour button's fill and the white background are read back.
TEST_F(WidgetDialog, TheTestDialogPaintsAtTheScreensDpi) {
    const DpiScaler& dpi = DpiScaler::Instance();
    ColorButton* install = nullptr;
    TestDialog dialog(
        dpi.ScaleX(420), dpi.ScaleY(320),
        [&](TestDialog& d) {
            d.SetPadding(dpi.ScaleX(16), dpi.ScaleX(16), dpi.ScaleY(12), dpi.ScaleY(12));
            auto* title = new Label(&d, u"Choose what to install");
            title->SetFontSize(14.0f);
            title->SetTextColor(0xFF243143u);
            auto* note = new Label(&d, u"The agent protects this machine and its disks.");
            note->SetTextColor(0xFF555555u);
            note->SetFontSize(9.0f);
            auto* box = new LabelledCheckBox(&d, u"Start the agent after the installation",
                                             u"It can be started later.", 31, dpi.ScaleX(16),
                                             dpi.ScaleX(8));
            box->SetUncheckedImages(1920, 1922, 1924, 1926);
            box->SetCheckedImages(1921, 1923, 1925, 1927);
            box->SetChecked(true);
            box->GetLabel()->SetTextColor(0xFF243143u);
            box->GetLabel()->SetFontSize(10.0f);
            auto group = std::make_shared<RadioButtonGroup>();
            for (const char16_t* text : {u"Typical", u"Custom"}) {
                auto* radio = new LabelledRadioButton(&d, text, u"", 40, dpi.ScaleX(16), group,
                                                      dpi.ScaleX(8));
                radio->SetUncheckedImages(1920, 1922, 1924, 1926);
                radio->SetCheckedImages(1921, 1923, 1925, 1927);
                radio->GetLabel()->SetTextColor(0xFF243143u);
                radio->GetLabel()->SetFontSize(10.0f);
            }
            auto* check = new ValidationLabel(&d, u"The folder is writable.", 0xFF2E7D32u,
                                              u"Segoe UI", 9.0f, dpi.ScaleX(6), 1934, 1935);
            check->SetValid(true);
            PageObjectPacker::AddImage(&d, 1955, 32);
            d.AddSpacer(0, 0, kExpandVertical);
            auto* row = new ObjectHorizontalPacker(&d);
            row->Show();
            row->AddSpacer(0, 0, kExpandHorizontal);
            install = new ColorButton(
                row, u"INSTALL", 13, dpi.ScaleX(96), dpi.ScaleX(200), dpi.ScaleY(32), dpi.ScaleX(8),
                10.0f, u"Segoe UI", StateColors(0xFF1E88E5u, 0xFF42A5F5u, 0xFF1565C0u, 0xFFB0BEC5u),
                StateColors(0xFF1565C0u), StateColors(0xFFFFFFFFu), 1, false, 4);
        },
        {[&](TestDialog& d) {
            UpdateWindow(d.Window());
            const std::string dir = "snapshots/widgets";
            std::filesystem::create_directories(dir);
            const std::string file =
                dir + "/test-dialog-" + std::to_string(dpi.GetDpiX()) + "dpi.png";
            EXPECT_TRUE(winsys::testing::SaveWindowPng(d.Window(), file));
            const winsys::testing::Pixels pixels = winsys::testing::CaptureWindow(d.Window());
            ASSERT_GT(pixels.width, 0);
            ASSERT_NE(install, nullptr);
            ASSERT_GT(install->GetWidth(), 0);
            EXPECT_EQ(pixels.At(install->GetX() + install->GetWidth() / 2,
                                install->GetY() + dpi.ScaleY(4)),
                      0xFF1E88E5u);
            EXPECT_EQ(pixels.At(d.GetWidth() - 2, 2), 0xFFFFFFFFu);
            // The expanding spacer pushes the button row to the bottom.
            EXPECT_EQ(install->GetY() + install->GetHeight(), d.GetHeight() - dpi.ScaleY(12));
            bool textDrawn = false;
            for (const auto& run : winsys::testing::PaintedText(d.Window()))
                if (run.text == u"Choose what to install") textDrawn = true;
            EXPECT_TRUE(textDrawn);
        }});
    EXPECT_EQ(RunModal(dialog), 99);
}

// A worker shows and hides a widget while the dialog's thread paints; the
// flags word is shared by both (ThreadSanitizer checks it), and the last
// request wins.
TEST_F(WidgetDialog, SetVisibleFromAWorkerWhileTheDialogPaints) {
    Label* label = nullptr;
    TestDialog dialog(200, 100, [&](TestDialog& d) { label = new Label(&d, u"blinking"); },
                      {[&](TestDialog& d) {
                           // The worker toggles until the dialog's thread has painted a
                           // few hundred times, so the two overlap.
                           std::atomic<int> rounds{0};
                           std::atomic<bool> done{false};
                           std::thread worker([&] {
                               for (int i = 0; rounds.load() < 300; ++i)
                                   label->SetVisible(i % 2 == 1);
                               label->Hide();
                               done = true;
                           });
                           Gdiplus::Bitmap buffer(200, 100);
                           MSG msg;
                           while (!done.load()) {
                               if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                                   TranslateMessage(&msg);
                                   DispatchMessageW(&msg);
                               }
                               Gdiplus::Graphics graphics(&buffer);
                               d.Paint(&graphics);
                               ++rounds;
                           }
                           worker.join();
                           d.Pump();
                       },
                       [&](TestDialog&) { EXPECT_FALSE(label->IsVisible()); }});
    EXPECT_EQ(RunModal(dialog), 99);
}

// A link opens through the shell program as one quoted argument; an
// address that could add arguments is refused. Either way the dialog
// answers that it handled the link.
TEST_F(WidgetDialog, ALinkOpensAsOneQuotedArgumentOrNotAtAll) {
    TolvInstaller::BaseDialog<TestDialog> root;
    winsys::testing::ClearSpawns();
    EXPECT_TRUE(root.HandleLinkClicked(u"https://kb.example/123?a=1&b=2"));
    EXPECT_TRUE(root.HandleLinkClicked(u"https://kb.example/\" --new-window evil"));
    EXPECT_TRUE(root.HandleLinkClicked(u"https://kb.example/\r\ncalc"));
    EXPECT_TRUE(root.HandleLinkClicked(u""));
    const auto spawns = winsys::testing::Spawns();
    ASSERT_EQ(spawns.size(), 1u);
    EXPECT_EQ(spawns[0].commandLine, u"explorer.exe \"https://kb.example/123?a=1&b=2\"");
}

}  // namespace
