// What the tests of the interaction dialogs share: a fresh machine with
// the program's resources, a top-level window of a test class to own the
// dialogs, and a click on a widget of a running dialog.
#pragma once

#include <gtest/gtest.h>

#include "program_resources.h"
#include "winsys/testing.h"
#include "winsys/windows.h"
#include "wizard/framework/interaction_dialog.h"

namespace interaction_test {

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

// Press and release in the middle of the widget, on the dialog's thread.
inline void ClickWidget(TolvInstaller::InteractionDialog& dialog, WTLWidgets::Object* widget) {
    const LPARAM at = MAKELPARAM(widget->GetX() + widget->GetWidth() / 2,
                                 widget->GetY() + widget->GetHeight() / 2);
    SendMessageW(dialog.Window(), WM_LBUTTONDOWN, MK_LBUTTON, at);
    SendMessageW(dialog.Window(), WM_LBUTTONUP, 0, at);
}

}  // namespace interaction_test
