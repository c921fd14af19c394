// A widget dialog for the tests of hosted controls: it builds its widgets
// when its window exists, runs the test's stages one per posted message
// and ends with 99 after the last. It plays the page's part for hint edit
// boxes (BeginEdit and EndEdit on the edit notifications, SetTextColorFor
// on the colour request) and records commands and link clicks.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "program_resources.h"
#include "support/wizard/image_bounds.h"
#include "winsys/testing.h"
#include "winsys/testing_ui.h"
#include "winsys/windows.h"
#include "wizard/base_dialog.h"
#include "wizard/widgets/edit_box.h"
#include "wizard/widgets/images.h"

namespace hosted_test {

class HostedDialog : public TolvInstaller::BaseDialog<HostedDialog> {
public:
    using Step = std::function<void(HostedDialog&)>;
    HostedDialog(int width, int height, Step build, std::vector<Step> stages)
        : width_(width), height_(height), build_(std::move(build)), stages_(std::move(stages)) {}
    ~HostedDialog() override {
        if (white_) DeleteObject(white_);
    }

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
        switch (message) {
            case WM_APP:
                if (next_ < stages_.size()) {
                    stages_[next_++](*this);
                    PostMessageW(window, WM_APP, 0, 0);
                } else {
                    EndDialog(99);
                }
                return TRUE;
            case WM_COMMAND: {
                auto box = hints_.find(LOWORD(wParam));
                if (box != hints_.end()) {
                    if (HIWORD(wParam) == EN_SETFOCUS) box->second->BeginEdit();
                    if (HIWORD(wParam) == EN_KILLFOCUS) box->second->EndEdit();
                }
                break;
            }
            case WM_CTLCOLOREDIT:
            case WM_CTLCOLORSTATIC: {
                const int id = GetDlgCtrlID(reinterpret_cast<HWND>(lParam));
                auto box = hints_.find(id);
                if (box == hints_.end()) break;
                box->second->SetTextColorFor(reinterpret_cast<HDC>(wParam));
                if (!white_) white_ = CreateSolidBrush(RGB(255, 255, 255));
                result = reinterpret_cast<LRESULT>(white_);
                return TRUE;
            }
            default:
                break;
        }
        return BaseDialogBase::ProcessWindowMessage(window, message, wParam, lParam, result);
    }

    bool HandleCommand(int id, int) override {
        commands.push_back(id);
        return true;
    }
    bool HandleLinkClicked(const std::u16string& url) override {
        links.push_back(url);
        return true;
    }

    void AddHintBox(WTLWidgets::HintEditBoxWidget* box) { hints_[box->GetControlId()] = box; }

    void Send(UINT message, int x, int y, WPARAM wParam = 0) {
        SendMessageW(Window(), message, wParam, MAKELPARAM(x, y));
    }
    void Click(int x, int y) {
        Send(WM_LBUTTONDOWN, x, y, MK_LBUTTON);
        Send(WM_LBUTTONUP, x, y);
    }
    // Handles what is queued, the dialog loop's way.
    void Pump() {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (!IsDialogMessageW(Window(), &msg)) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
        }
    }
    // Lays out, repaints and answers the dialog's pixels.
    winsys::testing::Pixels Repaint() {
        Pump();
        InvalidateRect(Window(), nullptr, TRUE);
        UpdateWindow(Window());
        return winsys::testing::CaptureWindow(Window());
    }
    // Saves the dialog under snapshots/widgets/ in the build folder, the
    // run's DPI in the name.
    void Snapshot(const std::string& name) {
        UpdateWindow(Window());
        image_bounds::ExpectImagesInBounds(*this, name);
        const std::string dir = "snapshots/widgets";
        std::filesystem::create_directories(dir);
        const int dpi = WTLWidgets::DpiScaler::Instance().GetDpiX();
        EXPECT_TRUE(winsys::testing::SaveWindowPng(
            Window(), dir + "/" + name + "-" + std::to_string(dpi) + "dpi.png"));
    }

    std::vector<int> commands;
    std::vector<std::u16string> links;

private:
    int width_;
    int height_;
    Step build_;
    std::vector<Step> stages_;
    size_t next_ = 0;
    std::map<int, WTLWidgets::HintEditBoxWidget*> hints_;
    HBRUSH white_ = nullptr;
};

class HostedWidgets : public ::testing::Test {
protected:
    void SetUp() override {
        winsys::testing::CreateMachine();
        ASSERT_TRUE(
            winsys::RegisterProgramResources(ProgramResourceBytes(), ProgramResourceSize()));
    }
};

inline int Scale(int v) {
    return WTLWidgets::DpiScaler::Instance().ScaleX(v);
}

// The darkest pixel of a rectangle (by the sum of its channels), and
// whether every pixel there lies between white and `ink` channel by
// channel (antialiased text of that colour on white).
struct Ink {
    std::uint32_t darkest = 0xFFFFFFFF;
    bool withinInk = true;
};
inline Ink InkIn(const winsys::testing::Pixels& pixels, const RECT& r, std::uint32_t ink) {
    Ink out;
    int best = 3 * 255 + 1;
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x) {
            const std::uint32_t p = pixels.At(x, y);
            int sum = 0;
            for (int shift : {0, 8, 16}) {
                const int c = (p >> shift) & 0xFF;
                const int t = (ink >> shift) & 0xFF;
                sum += c;
                if (c < t) out.withinInk = false;
            }
            if (sum < best) {
                best = sum;
                out.darkest = p;
            }
        }
    return out;
}
// Whether two colours differ by at most `tolerance` in each channel.
inline bool Near(std::uint32_t a, std::uint32_t b, int tolerance) {
    for (int shift : {0, 8, 16, 24}) {
        const int d = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
        if (d > tolerance || d < -tolerance) return false;
    }
    return true;
}

}  // namespace hosted_test
