// A read-only rich-edit box for formatted texts whose own scroll bar is
// cut off and replaced by a thin drawn one.
#pragma once

#include <string>

#include "wizard/widgets/hosted_control.h"
#include "wizard/widgets/scroll_area.h"

namespace WTLWidgets {

class RichEditWidget;

// The colour of the drawn thumb (half-transparent dark blue).
constexpr std::uint32_t kRichEditThumbColor = 0x8000204D;

// The drawn bar of a rich-edit box, in terms of the box's control.
class RichEditWidgetScroll : public ScrollArea {
public:
    RichEditWidgetScroll(Object* parent, int minThumbHeight, RichEditWidget* served);

    void Paint(Gdiplus::Graphics* graphics) override;
    void PaintScrollBar(Gdiplus::Graphics* graphics) override;
    bool IsOnThumb(int x, int y) override;
    bool IsScrollable() override { return true; }
    int GetContentHeight() override;
    int GetScrollPosition() override;
    void ScrollTo(int offset) override;

private:
    RichEditWidget* served_;
};

class RichEditWidget : public ControlWidget {
public:
    RichEditWidget(Object* parent, int controlId, int width, int height);
    ~RichEditWidget() override;

    HWND CreateControl(HWND parent) override;
    void Layout() override;
    void SetBackgroundColor(std::uint32_t argb) override;
    void OnMouseWheel(int x, int y, WPARAM wheelWParam, LPARAM wheelLParam) override;
    // Creates the control on demand and answers an empty text.
    std::u16string GetText() const override;
    // The RTF, each UTF-16 unit narrowed to its low byte (RTF escapes carry
    // any other character); without a control only the widget's text.
    virtual void SetRtfText(const std::u16string& text);

    void RemoveScrollBar();
    RichEditWidgetScroll* GetScrollBar() const { return scroll_; }

private:
    static LRESULT CALLBACK ControlProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    // The control record: the window, its owner and its previous procedure.
    struct ControlRecord {
        HWND window = nullptr;
        RichEditWidget* owner = nullptr;
        WNDPROC previous = nullptr;
    };
    ControlRecord record_;
    RichEditWidgetScroll* scroll_ = nullptr;
};

}  // namespace WTLWidgets
