// A small dialog base: a modal run over a dialog template of the program's
// resources, EndDialog, a message map written as a switch in
// ProcessWindowMessage, and the reflection of child notifications back to
// the child control that sent them (as the message + 0x2000).
#pragma once

#include <atomic>

#include "winsys/dialog.h"
#include "winsys/window.h"

namespace Framework {

// Reflected notifications arrive at the control as the message + 0x2000.
constexpr UINT kReflectedBase = 0x2000;

class DialogImpl {
public:
    DialogImpl() = default;
    DialogImpl(const DialogImpl&) = delete;
    DialogImpl& operator=(const DialogImpl&) = delete;

    // The message map: true when the message was handled, with its result.
    virtual BOOL ProcessWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                      LRESULT& result) = 0;
    virtual ~DialogImpl();
    virtual DLGPROC GetDialogProc();
    // After the window's last message (WM_NCDESTROY); does nothing.
    virtual void OnFinalMessage(HWND window);

    // Runs the dialog modally over the template of the program's resources;
    // the result EndDialog gave, or -1 when the dialog could not be made.
    INT_PTR DoModal(HWND parent, int templateId);
    BOOL EndDialog(INT_PTR result);
    // The dialog's window while it exists; any thread may read it.
    HWND Window() const { return window_.load(std::memory_order_acquire); }

protected:
    // Sends a notification (WM_COMMAND, WM_NOTIFY, WM_CTLCOLOR*, scrolling)
    // to the child control that sent it as the message + 0x2000; false when
    // the message is none of those or names no control.
    static BOOL ReflectNotification(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                    LRESULT& result);

private:
    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    std::atomic<HWND> window_{nullptr};
};

}  // namespace Framework
