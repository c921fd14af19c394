// What the tests of the settings pages share: a wizard double that records
// the pages it is asked to show, a fixture with the program's resources,
// the branding colours and an installer logic over the real settings
// services, and snapshots under snapshots/settings/<dpi>/ in the build
// folder.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/preset.h"
#include "support/operations/check_test_util.h"
#include "support/wizard/hosted_test_dialog.h"
#include "wizard/framework/control_events.h"
#include "wizard/framework/page_elements.h"
#include "wizard/settings/settings_wizard.h"

namespace settings_panel_test {

constexpr std::uint32_t kLineColor = 0xFF3A4450;
constexpr std::uint32_t kPageBackground = 0xFFF7F8FA;
constexpr std::uint32_t kHighlightColor = 0xFFE3F2FD;

inline int X(int v) {
    return WTLWidgets::DpiScaler::Instance().ScaleX(v);
}
inline int Y(int v) {
    return WTLWidgets::DpiScaler::Instance().ScaleY(v);
}

struct FakeWizard : TolvInstaller::SettingsWizard {
    void ShowPage(TolvInstaller::WizardPage* page) override { shown.push_back(page); }
    bool WasSettingsPageShown() const override { return settingsPageShown; }
    void SetSettingsPageFlag(bool single) override { flags.push_back(single); }
    void ShowInstallationSettings() override { ++summaries; }
    void CheckInstallationOptionsAgain() override { ++checks; }

    std::vector<TolvInstaller::WizardPage*> shown;
    std::vector<bool> flags;
    bool settingsPageShown = true;
    int summaries = 0;
    int checks = 0;
};

inline void Snapshot(hosted_test::HostedDialog& d, const std::string& name) {
    UpdateWindow(d.Window());
    const std::string dir =
        "snapshots/settings/" + std::to_string(WTLWidgets::DpiScaler::Instance().GetDpiX());
    std::filesystem::create_directories(dir);
    EXPECT_TRUE(winsys::testing::SaveWindowPng(d.Window(), dir + "/" + name + ".png"));
}

// The centre of a widget in the dialog.
inline POINT Centre(const WTLWidgets::Object* w) {
    return {w->GetX() + w->GetWidth() / 2, w->GetY() + w->GetHeight() / 2};
}
inline void ClickOn(hosted_test::HostedDialog& d, const WTLWidgets::Object* w) {
    const POINT p = Centre(w);
    d.Click(p.x, p.y);
}

// A click on the start of a text widget aligned near (a link answers only
// on its text).
inline void ClickOnText(hosted_test::HostedDialog& d, const WTLWidgets::Object* w) {
    d.Click(w->GetX() + w->GetPaddingLeft() + 4, w->GetY() + w->GetHeight() / 2);
}

// The hosted dialog that also passes its edit controls' notifications to
// the page, as the wizard window does.
class PageDialog : public hosted_test::HostedDialog {
public:
    using HostedDialog::HostedDialog;
    BOOL ProcessWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                              LRESULT& result) override {
        if (message == WM_COMMAND && handler && lParam) {
            const int id = LOWORD(wParam);
            switch (HIWORD(wParam)) {
                case EN_CHANGE:
                    handler->OnEditChange(id);
                    break;
                case EN_SETFOCUS:
                    handler->OnEditSetFocus(id);
                    break;
                case EN_KILLFOCUS:
                    handler->OnEditKillFocus(id);
                    break;
                default:
                    break;
            }
        }
        return HostedDialog::ProcessWindowMessage(window, message, wParam, lParam, result);
    }
    // Handles what is queued until the condition holds (a batch on a
    // worker thread reports through the queue); false when it never does.
    bool PumpUntil(const std::function<bool()>& done) {
        for (int i = 0; i < 5000; ++i) {
            Pump();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    TolvInstaller::ControlEventsHandler* handler = nullptr;
};

class SettingsPanelFixture : public checktest::LogicFixture {
protected:
    void SetUp() override {
        winsys::testing::CreateMachine();
        ASSERT_TRUE(
            winsys::RegisterProgramResources(ProgramResourceBytes(), ProgramResourceSize()));
        LogicFixture::SetUp();
        TolvInstaller::SetBrandingColors({{"DelimiterColor", kLineColor},
                                          {"PageBackgroundColor", kPageBackground},
                                          {"HighlightColor", kHighlightColor}});
    }
    void TearDown() override {
        TolvInstaller::SetBrandingColors({});
        LogicFixture::TearDown();
    }
    // The logic with the file-sync agent's preset.
    void BuildWithPreset() {
        Build();
        logic_->SetPreset(std::make_shared<TolvInstaller::ZarurOroZorInstallerPreset>());
    }

    FakeWizard wizard_;
};

}  // namespace settings_panel_test
