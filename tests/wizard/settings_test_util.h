// What the tests of the settings pages share: a widget dialog that passes
// the edit notifications of its controls to a page's ControlEventsHandler,
// clicks and typing on widgets, waiting for a page's batch, snapshots under
// snapshots/settings/<dpi>/ in the build folder, and a small installer
// logic with the real settings services over an in-memory specification.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "support/flow/flow_test_util.h"
#include "support/operations/check_test_util.h"
#include "support/wizard/hosted_test_dialog.h"
#include "support/wizard/image_bounds.h"
#include "wizard/framework/control_events.h"
#include "wizard/framework/page_elements.h"
#include "wizard/framework/wizard_page.h"

namespace settings_test {

class SettingsDialog : public hosted_test::HostedDialog {
public:
    using HostedDialog::HostedDialog;
    ~SettingsDialog() override {
        if (white_) DeleteObject(white_);
    }

    void SetEventsHandler(TolvInstaller::ControlEventsHandler* handler) { handler_ = handler; }

    BOOL ProcessWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                              LRESULT& result) override {
        if (handler_ && message == WM_COMMAND && lParam != 0) {
            const int id = LOWORD(wParam);
            switch (HIWORD(wParam)) {
                case EN_SETFOCUS:
                    handler_->OnEditSetFocus(id);
                    return TRUE;
                case EN_KILLFOCUS:
                    handler_->OnEditKillFocus(id);
                    return TRUE;
                case EN_CHANGE:
                    handler_->OnEditChange(id);
                    return TRUE;
                default:
                    break;
            }
        }
        if (handler_ && (message == WM_CTLCOLOREDIT || message == WM_CTLCOLORSTATIC)) {
            handler_->OnEditCtlColor(GetDlgCtrlID(reinterpret_cast<HWND>(lParam)),
                                     reinterpret_cast<HDC>(wParam));
            if (!white_) white_ = CreateSolidBrush(RGB(255, 255, 255));
            result = reinterpret_cast<LRESULT>(white_);
            return TRUE;
        }
        return HostedDialog::ProcessWindowMessage(window, message, wParam, lParam, result);
    }

    // The commands that reached the dialog, without the drag command 0
    // that a press on a page raises.
    std::vector<int> Commands() const {
        std::vector<int> out;
        for (int id : commands)
            if (id != 0) out.push_back(id);
        return out;
    }

    // Press and release in the middle of the widget.
    void ClickOn(WTLWidgets::Object* widget) {
        Click(widget->GetX() + widget->GetWidth() / 2, widget->GetY() + widget->GetHeight() / 2);
    }
    // Focuses the box's control and types the text at its end.
    void TypeInto(WTLWidgets::EditBoxWidget* box, const std::u16string& text) {
        HWND edit = box->GetControlWindow();
        SetFocus(edit);
        const int end = GetWindowTextLengthW(edit);
        SendMessageW(edit, EM_SETSEL, end, end);
        winsys::testing::TypeText(text);
        Pump();
    }
    // Replaces the box's text as the user would: focus, select all, type.
    void Retype(WTLWidgets::EditBoxWidget* box, const std::u16string& text) {
        HWND edit = box->GetControlWindow();
        SetFocus(edit);
        SendMessageW(edit, EM_SETSEL, 0, -1);
        SendMessageW(edit, WM_CLEAR, 0, 0);
        winsys::testing::TypeText(text);
        Pump();
    }
    // Handles messages until `done` holds; false after a long guard time.
    bool PumpUntil(const std::function<bool()>& done) {
        for (int rounds = 0; rounds < 3000 && !done(); ++rounds) {
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
            Pump();
        }
        return done();
    }
    // snapshots/settings/<dpi>/<name>.png in the build folder.
    void SnapshotAs(const std::string& name) {
        Repaint();
        image_bounds::ExpectImagesInBounds(*this, name);
        const int dpi = WTLWidgets::DpiScaler::Instance().GetDpiX();
        const std::string dir = "snapshots/settings/" + std::to_string(dpi);
        std::filesystem::create_directories(dir);
        EXPECT_TRUE(winsys::testing::SaveWindowPng(Window(), dir + "/" + name + ".png"));
    }

private:
    TolvInstaller::ControlEventsHandler* handler_ = nullptr;
    HBRUSH white_ = nullptr;
};

// The logic fixture over a machine with the program's resources, the log
// on a probe.
class SettingsFixture : public checktest::LogicFixture {
protected:
    void SetUp() override {
        winsys::testing::CreateMachine();
        ASSERT_TRUE(
            winsys::RegisterProgramResources(ProgramResourceBytes(), ProgramResourceSize()));
        TolvInstaller::SetBrandingColors({{"PageBackgroundColor", 0xFFF7F8FA},
                                          {"DelimiterColor", 0xFFE1E4E8},
                                          {"FooterConfirmButtonColor", 0xFF2668C5}});
        LogicFixture::SetUp();
        ASSERT_TRUE(log_.Attach());
    }
    void TearDown() override {
        log_.Detach();
        LogicFixture::TearDown();
        TolvInstaller::SetBrandingColors({});
    }

    // No logged line holds the text.
    void ExpectNotLogged(const std::string& text) {
        for (const std::string& line : log_.Lines())
            EXPECT_EQ(line.find(text), std::string::npos) << line;
    }

    flowtest::LogProbe log_;
};

inline int Width() {
    return hosted_test::Scale(TolvInstaller::WizardPage::kPageWidth);
}
inline int Height() {
    return WTLWidgets::DpiScaler::Instance().ScaleY(TolvInstaller::WizardPage::kPageHeight);
}

// Hosts the page that `make` builds in a settings dialog, shows it the
// way the wizard does (Show, then a reset of its controls) and runs the
// stage in the dialog's loop.
template <class Page>
void RunOnPage(const std::function<Page*(WTLWidgets::Object* parent)>& make,
               const std::function<void(SettingsDialog&, Page*)>& stage, int height = Height()) {
    Page* page = nullptr;
    SettingsDialog dialog(
        Width(), height,
        [&](hosted_test::HostedDialog& d) {
            page = make(&d);
            page->Show();
            if constexpr (std::is_base_of_v<TolvInstaller::ControlEventsHandler, Page>) {
                static_cast<SettingsDialog&>(d).SetEventsHandler(page);
                page->OnControlsReset();
            }
        },
        {[&](hosted_test::HostedDialog& d) { stage(static_cast<SettingsDialog&>(d), page); }});
    EXPECT_EQ(dialog.DoModal(nullptr), 99);
}

}  // namespace settings_test
