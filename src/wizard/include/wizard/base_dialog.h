// The widget dialog: a modal dialog whose whole client area is one widget
// tree. It is at once the dialog (its window messages become widget calls:
// paint, mouse, commands, relayout, language change) and the root widget of
// the tree, a vertical packer. A hidden tab-stop child window ("InstallerTabStop",
// id 142) carries the keyboard focus when no widget has it.
#pragma once

#include <atomic>

#include "wizard/framework/dialog_impl.h"
#include "wizard/widgets/packer.h"

namespace TolvInstaller {

// Messages the widget dialogs answer.
constexpr UINT kRelayoutMessage = WM_USER + 1;  // 1025: deferred visibility, relayout, repaint
constexpr UINT kLanguageChangedMessage = WM_USER + 9;  // 1033
constexpr int kTabStopControlId = 142;
// The empty pop-up template the dialogs run over.
constexpr int kWidgetDialogTemplate = 500;

class BaseDialogBase : public Framework::DialogImpl, public WTLWidgets::ObjectVerticalPacker {
public:
    BaseDialogBase(WTLWidgets::Object* parentWidget, HWND parentWindow);
    ~BaseDialogBase() override;

    // Dialog side.
    BOOL ProcessWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                              LRESULT& result) override;
    virtual LRESULT OnInitDialog(WPARAM wParam, LPARAM lParam);
    virtual void OnActivate(WPARAM wParam, LPARAM lParam);

    // Widget side: the root of the tree.
    HWND GetRootWindow() override { return Window(); }
    HWND GetDialogWindow() override { return Window(); }
    void RequestRepaint() override;
    void Invalidate() override { RequestRepaint(); }
    void InvalidateArea(int x, int y, int width, int height) override;
    void OnChildLayoutChanged() override;
    WTLWidgets::Object* GetCapture() override { return capture_; }
    void SetCapture(WTLWidgets::Object* widget) override;
    void ReleaseCapture(WTLWidgets::Object* widget) override;
    void FocusHostWindow() override;
    bool HandleLinkClicked(const std::u16string& url) override;
    bool HandleCustomEvent(int) override { return false; }
    bool HandleCommand(int, int) override { return false; }

    // The owner's rectangle in screen coordinates, for centring.
    void SetOwnerRect(const RECT& rect) { ownerRect_ = rect; }
    const RECT& GetOwnerRect() const { return ownerRect_; }
    HWND GetTabStopWindow() const { return tabStop_; }

protected:
    void OnPaint();
    void OnLButtonDown(int x, int y);
    void OnLButtonUp(int x, int y);
    void OnMouseWheelMessage(WPARAM wParam, LPARAM lParam);
    void OnCaptureChanged(HWND newCapture);
    void OnCommandMessage(int code, int id, HWND control);
    void OnRelayout();

private:
    RECT ownerRect_{};
    WTLWidgets::Object* capture_ = nullptr;
    HWND tabStop_ = nullptr;
    // Set while a 1025 is posted and not yet taken; workers post it too.
    std::atomic<bool> relayoutPosted_{false};
    // Set while the dialog serves a 1025; read and written on its own
    // thread only.
    bool relayoutRunning_ = false;
};

// The dialog base of the concrete dialog T (which may replace the message
// map, falling back to this one, the destructor, OnInitDialog and
// HandleCommand).
template <class T>
class BaseDialog : public BaseDialogBase {
public:
    explicit BaseDialog(WTLWidgets::Object* parentWidget = nullptr, HWND parentWindow = nullptr)
        : BaseDialogBase(parentWidget, parentWindow) {}
    INT_PTR DoModal(HWND parent, int templateId = kWidgetDialogTemplate) {
        return BaseDialogBase::DoModal(parent, templateId);
    }
};

}  // namespace TolvInstaller
