// What the registration dialog tests share: an owner window that runs one
// stage once the modal dialog is up, the modal run over it, and the
// snapshots in snapshots/registration/<dpi>/ of the build folder.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <utility>

#include "support/wizard/interaction_test_host.h"
#include "winsys/testing_ui.h"
#include "wizard/base_dialog.h"
#include "wizard/widgets/images.h"

namespace registration_test {

inline int X(int v) {
    return WTLWidgets::DpiScaler::Instance().ScaleX(v);
}
inline int Y(int v) {
    return WTLWidgets::DpiScaler::Instance().ScaleY(v);
}

inline std::function<void()>& Stage() {
    static std::function<void()> stage;
    return stage;
}

inline LRESULT CALLBACK StageOwnerProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_APP && Stage()) {
        auto stage = std::move(Stage());
        Stage() = nullptr;
        stage();
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

// The machine and an owner of 900 x 700 (scaled) of the class `name`.
inline HWND SetUpOwner(const char16_t* name) {
    return interaction_test::SetUpOwner(name, StageOwnerProc, X(900), Y(700));
}

inline void TearDownOwner(HWND owner) {
    Stage() = nullptr;
    if (owner) DestroyWindow(owner);
}

// Runs the dialog modally over `owner`, centred on it; `stage` runs on
// this thread once the dialog's window is up.
template <class Dialog>
INT_PTR Run(HWND owner, Dialog& dialog, std::function<void()> stage) {
    RECT r{};
    GetWindowRect(owner, &r);
    dialog.SetOwnerRect(r);
    Stage() = std::move(stage);
    PostMessageW(owner, WM_APP, 0, 0);
    return dialog.DoModal(owner);
}

inline void Snapshot(HWND window, const std::string& name) {
    UpdateWindow(window);
    const std::string folder =
        "snapshots/registration/" + std::to_string(WTLWidgets::DpiScaler::Instance().GetDpiX());
    std::filesystem::create_directories(folder);
    EXPECT_TRUE(winsys::testing::SaveWindowPng(window, folder + "/" + name + ".png"));
}

}  // namespace registration_test
