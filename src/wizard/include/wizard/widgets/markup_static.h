// The owner-drawn child window that shows a markup text (bold words, line
// breaks and links), and the widget that hosts it in a widget tree. The
// window lays the words out with word wrap in GDI fonts of the interface
// language's character set, draws them double-buffered, remembers where
// each link was drawn, shows the hand cursor and the hovered-link colour
// over a link and reports a click on one to its link handler.
#pragma once

#include <string>
#include <vector>

#include "wizard/widgets/hosted_control.h"
#include "wizard/widgets/markup.h"

namespace WTLWidgets {

class ObjectCStaticEx;

// The GDI character set of the interface language: EASTEUROPE for "cs_CZ"
// and "pl_PL", RUSSIAN for "ru_RU", TURKISH for "tr_TR", else DEFAULT.
BYTE GetCharsetForLanguage();
// The same for a locale code given.
BYTE GetCharsetForLocale(const std::u16string& locale);

class CStaticEx {
public:
    class LinkHandler {
    public:
        virtual ~LinkHandler() = default;
        virtual void OnLinkClicked(const std::u16string& target) = 0;
    };

    CStaticEx();
    CStaticEx(const CStaticEx&) = delete;
    CStaticEx& operator=(const CStaticEx&) = delete;

    virtual LRESULT HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    virtual ~CStaticEx();
    virtual WNDPROC GetWindowProc();
    virtual void OnFinalMessage(HWND) {}

    // Makes the window (child and visible, empty rectangle) in the class
    // registered for it.
    HWND Create(HWND parent);
    HWND Window() const { return window_; }

    void SetFont(float size, const std::u16string& family);
    // The height a layout for that width gives.
    int GetLayoutHeight(int width);
    // The text without markup as of the last layout.
    const std::u16string& GetPlainText() const { return plain_; }
    void SetBackgroundColor(COLORREF color);
    void SetTextColor(COLORREF color);
    void SetLinkColor(COLORREF color) { linkColor_ = color; }
    void SetHoveredLinkColor(COLORREF color) { hoveredLinkColor_ = color; }
    void SetUnderlineLinks(bool underline);
    void SetCentered(bool centred);
    void SetLinkHandler(LinkHandler* handler) { handler_ = handler; }
    void SetOwner(ObjectCStaticEx* owner) { owner_ = owner; }

    // The runs of the last layout (their places and link targets) and the
    // link under the mouse.
    const std::vector<Markup::Run>& GetRuns() const { return runs_; }
    const std::u16string& GetHoveredLink() const { return hovered_; }
    HFONT GetFont(Markup::Font font) const;

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    std::u16string WindowText() const;
    Markup::Layout LayOutFor(HDC dc, const std::u16string& text, int limit);
    void Paint();
    void MakeFonts();
    void DeleteFonts();
    const Markup::Run* LinkAt(int x, int y) const;

    HWND window_ = nullptr;
    std::vector<Markup::Run> runs_;
    HFONT normal_ = nullptr;
    HFONT bold_ = nullptr;
    HFONT link_ = nullptr;
    std::u16string hovered_;
    COLORREF textColor_ = 0x000000;
    COLORREF linkColor_ = 0xCC6600;
    COLORREF hoveredLinkColor_ = 0xCC6600;
    COLORREF background_ = 0xFFFFFF;
    bool underlineLinks_ = true;
    bool centred_ = false;
    HCURSOR hand_;
    HCURSOR arrow_;
    LinkHandler* handler_ = nullptr;
    std::u16string plain_;
    ObjectCStaticEx* owner_ = nullptr;
    // The font as SetFont last gave it; empty family: the system font.
    float fontSize_ = 0;
    std::u16string fontFamily_;
};

class ObjectCStaticEx : public ControlWidget, public CStaticEx::LinkHandler {
public:
    ObjectCStaticEx(Object* parent, int width, int height);
    ~ObjectCStaticEx() override;

    HWND CreateControl(HWND parent) override;
    HWND GetControlWindow() override { return created_ ? control_ : nullptr; }
    bool SetText(const std::u16string& text) override;
    void SetTextColor(std::uint32_t argb) override;
    void SetBackgroundColor(std::uint32_t argb) override;
    void UpdateFont() override;
    int GetPreferredHeight(int width) override;
    int GetHeight() const override;
    void OnShown() override;
    // The control draws the text, its background and its links; the
    // widget draws nothing of its own, so its text never shows as markup.
    void Paint(Gdiplus::Graphics*) override {}
    virtual void SetLinkHandler(CStaticEx::LinkHandler* handler);

    void OnLinkClicked(const std::u16string& target) override;

    void SetCentered(bool centred);
    void SetUnderlineLinks(bool underline);
    CStaticEx& GetStatic() { return static_; }

private:
    CStaticEx static_;
    bool created_ = false;
    bool underlineLinks_ = true;
    bool centred_ = false;
    CStaticEx::LinkHandler* handlerOverride_ = nullptr;
};

}  // namespace WTLWidgets
