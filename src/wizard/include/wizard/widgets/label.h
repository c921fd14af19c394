// Text and button widgets: a label that sizes itself to its text (with
// measurement caches, so a repaint without changes lays out no text), a
// text button, a colour button painted as a (rounded) rectangle in state
// colours, a button with an icon and a text, and a validation label.
#pragma once

#include "wizard/widgets/images.h"
#include "wizard/widgets/packer.h"

namespace WTLWidgets {

class Label : public Object {
public:
    Label(Object* parent, const std::u16string& text);
    bool SetText(const std::u16string& text) override;
    int GetPreferredWidth() override;
    int GetPreferredHeight(int width) override;
    void SetWidth(int width) override;
    void UpdateFont() override;

private:
    int measuredWidth_ = -1;
    int measuredHeight_ = -1;
};

class Button : public Label {
public:
    Button(Object* parent, const std::u16string& text, int commandId);
};

class ColorButton : public Object {
public:
    ColorButton(Object* parent, const std::u16string& text, int commandId, int minWidth,
                int maxWidth, int height, int textPadding, float fontSize,
                const std::u16string& fontFamily, const StateColors& background,
                const StateColors& border, const StateColors& textColors, int borderWidth,
                bool borderless, int cornerRadius);
    bool SetText(const std::u16string& text) override;
    void Paint(Gdiplus::Graphics* graphics) override;

private:
    int minWidth_;
    int maxWidth_;
    int textPadding_;
    int borderWidth_;
    bool borderless_;
    int cornerRadius_;
    StateColors background_;
    StateColors border_;
};

class ButtonWithIcon : public ObjectHorizontalPacker {
public:
    ButtonWithIcon(Object* parent, int height, const StateColors& background,
                   const StateColors& textColors, int iconId, int disabledIconId, int commandId,
                   const std::u16string& text, float fontSize, const std::u16string& fontFamily,
                   int paddingLeft, int gap, int paddingRight);
    void SetEnabled(bool enabled) override;
    void SetHovered(bool hovered) override;
    void Paint(Gdiplus::Graphics* graphics) override;
    void OnMouseMove(int x, int y, WPARAM keys) override;
    void OnMouseLeave() override;
    void OnSetFocus() override;
    void OnKillFocus() override;
    virtual void SetButtonText(const std::u16string& text);
    Object* GetIcon() const { return icon_; }
    Object* GetTextWidget() const { return textWidget_; }

private:
    StateColors background_;
    StateColors textColors_;
    Object* icon_ = nullptr;
    Object* textWidget_ = nullptr;
};

class ValidationLabel : public ObjectHorizontalPacker {
public:
    ValidationLabel(Object* parent, const std::u16string& text, std::uint32_t textColor,
                    const std::u16string& fontFamily, float fontSize, int gap, int validImageId,
                    int errorImageId);
    void SetValid(bool valid);
    Object* GetIcon() const { return icon_; }
    Label* GetLabel() const { return label_; }

private:
    Object* icon_ = nullptr;
    Label* label_ = nullptr;
    Gdiplus::Image* validImage_ = nullptr;
    Gdiplus::Image* errorImage_ = nullptr;
};

// The path of a rectangle with rounded corners of the radius; the caller
// owns it.
Gdiplus::GraphicsPath* CreateRoundedRectPath(int x, int y, int width, int height, int radius);
Gdiplus::GraphicsPath* CreateRoundedRectPath(Gdiplus::REAL x, Gdiplus::REAL y, Gdiplus::REAL width,
                                             Gdiplus::REAL height, Gdiplus::REAL radius);

}  // namespace WTLWidgets
