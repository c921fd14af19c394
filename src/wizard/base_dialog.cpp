#include "wizard/base_dialog.h"

#include <string>

#include "core/text.h"
#include "logging/logging.h"
#include "widgets/helper_window.h"
#include "winsys/windows.h"

namespace TolvInstaller {
namespace {

int XOf(LPARAM lParam) {
    return GET_X_LPARAM(lParam);
}
int YOf(LPARAM lParam) {
    return GET_Y_LPARAM(lParam);
}

LRESULT CALLBACK TabStopProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcW(window, message, wParam, lParam);
}

// Opens a link through the shell's program, without the installer's
// elevation. The address is one quoted argument: one holding a quotation
// mark or a control character is refused, so it cannot add arguments.
bool OpenUnelevated(const std::u16string& url) {
    if (url.empty()) return false;
    for (char16_t c : url)
        if (c == u'"' || c < 0x20) return false;
    std::u16string command = u"explorer.exe \"" + url + u"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
        return false;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

}  // namespace

BaseDialogBase::BaseDialogBase(WTLWidgets::Object* parentWidget, HWND)
    : WTLWidgets::ObjectVerticalPacker(parentWidget) {
    if (!IsGuiThread()) SetOwnerThread(GetCurrentThreadId());
    Show();
}

BaseDialogBase::~BaseDialogBase() = default;

// Requests made before the dialog takes the posted 1025 are served by it:
// one message is in the queue at a time, however often the tree asks.
void BaseDialogBase::RequestRepaint() {
    HWND window = Window();
    // A request of the dialog's own thread while it serves a 1025 is served
    // by that pass: its layout and invalidation come after.
    if (!window || (IsOwnerThread() && relayoutRunning_)) return;
    if (relayoutPosted_.exchange(true, std::memory_order_acq_rel)) return;
    if (!PostMessageW(window, kRelayoutMessage, 0, 0))
        relayoutPosted_.store(false, std::memory_order_release);
}

void BaseDialogBase::InvalidateArea(int x, int y, int width, int height) {
    HWND window = Window();
    if (!window || width <= 0 || height <= 0) return;
    const RECT area{x, y, x + width, y + height};
    InvalidateRect(window, &area, FALSE);
}

void BaseDialogBase::OnChildLayoutChanged() {
    if (AreUpdatesLocked()) return;
    Layout();
    Invalidate();
}

void BaseDialogBase::SetCapture(WTLWidgets::Object* widget) {
    if (!widget) return;
    widget->OnCaptureGained();
    if (!capture_) {
        if (HWND window = Window()) ::SetCapture(window);
    }
    capture_ = widget;
}

void BaseDialogBase::ReleaseCapture(WTLWidgets::Object*) {
    // The holder is forgotten before the capture is released, so the
    // WM_CAPTURECHANGED that the release sends finds nobody to tell again.
    WTLWidgets::Object* holder = capture_;
    capture_ = nullptr;
    if (holder) holder->OnCaptureLost();
    HWND window = Window();
    if (window && ::GetCapture() == window) ::ReleaseCapture();
}

void BaseDialogBase::FocusHostWindow() {
    if (HWND window = Window()) ::SetFocus(window);
    if (tabStop_) ::SetFocus(tabStop_);
}

bool BaseDialogBase::HandleLinkClicked(const std::u16string& url) {
    if (!OpenUnelevated(url)) {
        const std::string text = "Cannot open the link '" + Core::TryConvertToUtf8(url) +
                                 "' (error " + std::to_string(GetLastError()) + ")";
        Logging::WriteText(nullptr, Logging::ERROR_TRACE, text.data(), text.size());
    }
    return true;
}

LRESULT BaseDialogBase::OnInitDialog(WPARAM, LPARAM) {
    tabStop_ = WTLWidgets::CreateHelperWindow(u"InstallerTabStop", &TabStopProc,
                                              WS_CHILD | WS_VISIBLE | WS_TABSTOP, Window(),
                                              kTabStopControlId, this);
    if (tabStop_) {
        SendMessageW(Window(), WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(tabStop_), 1);
    }
    return 0;
}

void BaseDialogBase::OnActivate(WPARAM, LPARAM) {
    if (tabStop_) ::SetFocus(tabStop_);
}

void BaseDialogBase::OnPaint() {
    HWND window = Window();
    PAINTSTRUCT ps{};
    HDC dc = BeginPaint(window, &ps);
    const RECT area = ps.rcPaint;
    const int w = area.right - area.left;
    const int h = area.bottom - area.top;
    if (dc && w > 0 && h > 0) {
        HDC memory = CreateCompatibleDC(dc);
        HBITMAP bitmap = CreateCompatibleBitmap(dc, w, h);
        HGDIOBJ previous = SelectObject(memory, bitmap);
        {
            Gdiplus::Graphics graphics(memory);
            graphics.TranslateTransform(static_cast<Gdiplus::REAL>(-area.left),
                                        static_cast<Gdiplus::REAL>(-area.top));
            Gdiplus::SolidBrush white{Gdiplus::Color(0xFFFFFFFFu)};
            graphics.FillRectangle(&white, 0, 0, GetWidth(), GetHeight());
            Paint(&graphics);
        }
        BitBlt(dc, area.left, area.top, w, h, memory, 0, 0, SRCCOPY);
        SelectObject(memory, previous);
        DeleteObject(bitmap);
        DeleteDC(memory);
    }
    EndPaint(window, &ps);
}

void BaseDialogBase::OnLButtonDown(int x, int y) {
    if (OnMouseDown(x, y, 0) == 0) {
        if (tabStop_) ::SetFocus(tabStop_);
        HandleCommand(0, 0);
    }
    Invalidate();
}

void BaseDialogBase::OnLButtonUp(int x, int y) {
    WTLWidgets::Object* target = capture_ ? capture_ : this;
    if (target->OnMouseUp(x, y) == 0) HandleCommand(0, 0);
}

void BaseDialogBase::OnMouseWheelMessage(WPARAM wParam, LPARAM lParam) {
    POINT point{XOf(lParam), YOf(lParam)};
    if (HWND window = Window()) ScreenToClient(window, &point);
    OnMouseWheel(point.x, point.y, wParam, lParam);
}

void BaseDialogBase::OnCaptureChanged(HWND) {
    WTLWidgets::Object* holder = capture_;
    capture_ = nullptr;
    if (holder) holder->OnCaptureLost();
}

void BaseDialogBase::OnCommandMessage(int code, int id, HWND) {
    BroadcastCommand(code, id);
}

// The mark is taken first, so a request made while this one is served
// posts the next message. The layout is done at once (clicks that follow
// hit the new places); the painting waits for the next WM_PAINT, which
// comes once the queue is empty, so a burst of changes (typing, the
// progress animation) paints once.
void BaseDialogBase::OnRelayout() {
    relayoutPosted_.store(false, std::memory_order_release);
    relayoutRunning_ = true;
    ApplyDeferredVisibility();
    Layout();
    relayoutRunning_ = false;
    if (HWND window = Window()) InvalidateRect(window, nullptr, FALSE);
}

BOOL BaseDialogBase::ProcessWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                          LRESULT& result) {
    result = 0;
    switch (message) {
        case WM_PAINT:
            OnPaint();
            return TRUE;
        case WM_CLOSE:
            ShowWindow(window, SW_HIDE);
            EndDialog(0);
            return TRUE;
        case WM_ERASEBKGND:
            result = 1;
            return TRUE;
        case WM_SHOWWINDOW:
            OnActivate(wParam, lParam);
            return TRUE;
        case WM_INITDIALOG:
            result = OnInitDialog(wParam, lParam);
            return TRUE;
        case WM_COMMAND:
            OnCommandMessage(HIWORD(wParam), LOWORD(wParam), reinterpret_cast<HWND>(lParam));
            return TRUE;
        case WM_MOUSEMOVE:
            (capture_ ? capture_ : this)->OnMouseMove(XOf(lParam), YOf(lParam), wParam);
            return TRUE;
        case WM_LBUTTONDOWN:
            OnLButtonDown(XOf(lParam), YOf(lParam));
            return TRUE;
        case WM_LBUTTONUP:
            OnLButtonUp(XOf(lParam), YOf(lParam));
            return TRUE;
        case WM_MOUSEWHEEL:
            OnMouseWheelMessage(wParam, lParam);
            return TRUE;
        case WM_CAPTURECHANGED:
            OnCaptureChanged(reinterpret_cast<HWND>(lParam));
            return TRUE;
        case kRelayoutMessage:
            OnRelayout();
            return TRUE;
        case kLanguageChangedMessage:
            OnLanguageChanged();
            return TRUE;
        case WM_NCDESTROY:
            // The tab-stop window went with the dialog; its handle may name
            // another window later.
            tabStop_ = nullptr;
            capture_ = nullptr;
            // A 1025 still queued went with the window; the next window
            // of this dialog posts its own.
            relayoutPosted_.store(false, std::memory_order_release);
            return FALSE;
        default:
            return ReflectNotification(window, message, wParam, lParam, result);
    }
}

}  // namespace TolvInstaller
