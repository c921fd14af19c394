// What the tests of the interaction dialogs share: a fresh machine with
// the program's resources, a top-level window of a test class to own the
// dialogs, a stage that runs on the dialog's thread once a modal dialog is
// up, a worker thread asking while this thread serves the wizard window,
// clicks and typing on a running dialog, and its PNG.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "program_resources.h"
#include "winsys/testing.h"
#include "winsys/testing_ui.h"
#include "winsys/windows.h"
#include "wizard/base_dialog.h"
#include "wizard/framework/interaction_dialog.h"
#include "wizard/widgets/images.h"

namespace interaction_test {

inline int X(int v) {
    return WTLWidgets::DpiScaler::Instance().ScaleX(v);
}
inline int Y(int v) {
    return WTLWidgets::DpiScaler::Instance().ScaleY(v);
}

// Makes the machine and the owner window; null (with a test failure) when
// either cannot be made.
inline HWND SetUpOwner(const char16_t* className, WNDPROC procedure, int width, int height) {
    winsys::testing::CreateMachine();
    if (!winsys::RegisterProgramResources(ProgramResourceBytes(), ProgramResourceSize())) {
        ADD_FAILURE() << "program resources";
        return nullptr;
    }
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = procedure;
    wc.lpszClassName = className;
    RegisterClassExW(&wc);
    HWND owner = CreateWindowExW(0, className, u"", WS_POPUP | WS_VISIBLE, 0, 0, width, height,
                                 nullptr, nullptr, nullptr, nullptr);
    EXPECT_NE(owner, nullptr);
    return owner;
}

// The stage the owner window runs on its next WM_APP.
inline std::function<void()>& PendingStage() {
    static std::function<void()> stage;
    return stage;
}

// The owner's window procedure: WM_APP runs the pending stage once.
inline LRESULT CALLBACK StageOwnerProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_APP && PendingStage()) {
        auto stage = std::move(PendingStage());
        PendingStage() = nullptr;
        stage();
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

// Runs the dialog modally over the owner, centred on it; the stage runs
// on this thread once the dialog's window is up.
template <class Dialog>
INT_PTR RunWithStage(HWND owner, Dialog& dialog, std::function<void()> stage) {
    RECT r{};
    GetWindowRect(owner, &r);
    dialog.SetOwnerRect(r);
    PendingStage() = std::move(stage);
    PostMessageW(owner, WM_APP, 0, 0);
    return dialog.DoModal(owner);
}

// Runs the question on a worker thread while this thread serves the
// wizard window, as the wizard's own loop does.
inline void RunOnWorker(HWND wizard, const std::function<void()>& question) {
    std::atomic<bool> done{false};
    std::thread worker([&] {
        question();
        done.store(true);
        PostMessageW(wizard, WM_NULL, 0, 0);
    });
    MSG msg;
    while (!done.load() && GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    worker.join();
}

// Press and release in the middle of the widget, on the dialog's thread.
inline void ClickWidget(TolvInstaller::BaseDialogBase& dialog, WTLWidgets::Object* widget) {
    const LPARAM at = MAKELPARAM(widget->GetX() + widget->GetWidth() / 2,
                                 widget->GetY() + widget->GetHeight() / 2);
    SendMessageW(dialog.Window(), WM_LBUTTONDOWN, MK_LBUTTON, at);
    SendMessageW(dialog.Window(), WM_LBUTTONUP, 0, at);
}

// Types into the edit control as the user does: focus, text, focus away.
inline void TypeInto(TolvInstaller::BaseDialogBase& dialog, HWND edit, const std::u16string& text) {
    ASSERT_NE(edit, nullptr);
    SetFocus(edit);
    SetWindowTextW(edit, text.c_str());
    SetFocus(dialog.GetTabStopWindow());
}

// Saves the window under snapshots/framework/ in the build folder, the
// run's DPI in the name.
inline void SnapshotFramework(HWND window, const std::string& name) {
    UpdateWindow(window);
    std::filesystem::create_directories("snapshots/framework");
    EXPECT_TRUE(winsys::testing::SaveWindowPng(
        window, "snapshots/framework/" + name + "-" +
                    std::to_string(WTLWidgets::DpiScaler::Instance().GetDpiX()) + "dpi.png"));
}

}  // namespace interaction_test
