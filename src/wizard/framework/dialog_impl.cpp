/*
 * Ties a C++ object to a Windows dialog. DoModal passes the object as the creation parameter,
 * DialogProc stores it in DWLP_USER at WM_INITDIALOG, and later messages find it there and go to
 * ProcessWindowMessage. WM_NCDESTROY undoes the link. ReflectNotification sends a control's
 * notifications back to that control.
 */
#include "wizard/framework/dialog_impl.h"

#include "winsys/richedit.h"
#include "winsys/windows.h"

namespace Framework {
namespace {

// Messages whose result a dialog procedure returns itself instead of
// through DWLP_MSGRESULT.
bool ReturnsResultDirectly(UINT message) {
    switch (message) {
        case WM_INITDIALOG:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORSTATIC:
            return true;
        default:
            return false;
    }
}

}  // namespace

DialogImpl::~DialogImpl() = default;

DLGPROC DialogImpl::GetDialogProc() {
    return &DialogImpl::DialogProc;
}

void DialogImpl::OnFinalMessage(HWND) {}

INT_PTR DialogImpl::DoModal(HWND parent, int templateId) {
    return DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(templateId), parent,
                           GetDialogProc(), reinterpret_cast<LPARAM>(this));
}

BOOL DialogImpl::EndDialog(INT_PTR result) {
    HWND window = Window();
    return window ? ::EndDialog(window, result) : FALSE;
}

INT_PTR CALLBACK DialogImpl::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    DialogImpl* self = nullptr;
    if (message == WM_INITDIALOG) {
        self = reinterpret_cast<DialogImpl*>(lParam);
        if (!self) return FALSE;
        SetWindowLongPtrW(window, DWLP_USER, lParam);
        self->window_.store(window, std::memory_order_release);
    } else {
        self = reinterpret_cast<DialogImpl*>(GetWindowLongPtrW(window, DWLP_USER));
    }
    // Messages such as WM_SETFONT arrive before WM_INITDIALOG, when no object is stored yet. FALSE
    // leaves them to the dialog manager.
    if (!self) return FALSE;
    LRESULT result = 0;
    const BOOL handled = self->ProcessWindowMessage(window, message, wParam, lParam, result);
    // The last message of the window. The link is cut before OnFinalMessage, and the object is not
    // touched afterwards, so an override may delete it.
    if (message == WM_NCDESTROY) {
        SetWindowLongPtrW(window, DWLP_USER, 0);
        self->window_.store(nullptr, std::memory_order_release);
        self->OnFinalMessage(window);
        return FALSE;
    }
    if (!handled) return FALSE;
    if (ReturnsResultDirectly(message)) return static_cast<INT_PTR>(result);
    // For other messages the procedure's return value just says "handled"; the real result travels
    // in this window slot.
    SetWindowLongPtrW(window, DWLP_MSGRESULT, result);
    return TRUE;
}

// Finds the sending control, from lParam or from the NMHDR for WM_NOTIFY, and sends it the message
// shifted by kReflectedBase. A WM_COMMAND from a menu or accelerator has no control handle and is
// not reflected.
BOOL DialogImpl::ReflectNotification(HWND, UINT message, WPARAM wParam, LPARAM lParam,
                                     LRESULT& result) {
    HWND control = nullptr;
    switch (message) {
        case WM_COMMAND:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORSTATIC:
        case WM_VSCROLL:
            control = reinterpret_cast<HWND>(lParam);
            break;
        case WM_NOTIFY:
            if (lParam) control = reinterpret_cast<const NMHDR*>(lParam)->hwndFrom;
            break;
        default:
            return FALSE;
    }
    if (!control || !IsWindow(control)) return FALSE;
    result = SendMessageW(control, message + kReflectedBase, wParam, lParam);
    return TRUE;
}

}  // namespace Framework
