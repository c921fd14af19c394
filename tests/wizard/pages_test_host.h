// A page of the wizard hosted in a widget dialog of the page's size: the
// dialog steps its widgets' animations on every timer, records the
// commands that reach it and saves its pixels as
// snapshots/wizard/<dpi>/<name>.png in the build folder.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/wizard/hosted_test_dialog.h"
#include "support/wizard/image_bounds.h"
#include "wizard/framework/page_elements.h"

namespace pages_test {

class PageDialog : public hosted_test::HostedDialog {
public:
    using HostedDialog::HostedDialog;

    BOOL ProcessWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                              LRESULT& result) override {
        if (message == WM_TIMER) {
            timers.push_back(static_cast<UINT_PTR>(wParam));
            OnAnimationTimer();
            result = 0;
            return TRUE;
        }
        return HostedDialog::ProcessWindowMessage(window, message, wParam, lParam, result);
    }

    // The dialog's pixels as snapshots/wizard/<dpi>/<name>.png.
    void SnapshotPage(const std::string& name) {
        Repaint();
        image_bounds::ExpectImagesInBounds(*this, name);
        const int dpi = WTLWidgets::DpiScaler::Instance().GetDpiX();
        const std::string dir = "snapshots/wizard/" + std::to_string(dpi);
        std::filesystem::create_directories(dir);
        EXPECT_TRUE(winsys::testing::SaveWindowPng(Window(), dir + "/" + name + ".png"));
    }

    std::vector<UINT_PTR> timers;
};

inline int X(int v) {
    return WTLWidgets::DpiScaler::Instance().ScaleX(v);
}
inline int Y(int v) {
    return WTLWidgets::DpiScaler::Instance().ScaleY(v);
}

// Runs the stages over a dialog of one page's size and answers its end code.
inline INT_PTR RunPage(PageDialog& dialog) {
    return dialog.DoModal(nullptr);
}

class Pages : public hosted_test::HostedWidgets {
protected:
    void SetUp() override {
        HostedWidgets::SetUp();
        TolvInstaller::SetBrandingColors({{"PageBackgroundColor", 0xFFF7F8FA},
                                          {"ProgressBarColor", 0xFF2668C5},
                                          {"HighlightColor", 0xFFDDE8F7}});
    }
    void TearDown() override { TolvInstaller::SetBrandingColors({}); }
};

}  // namespace pages_test
