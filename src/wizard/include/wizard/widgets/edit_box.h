// Edit boxes: a framed single-line "EDIT" control, a box that shows a grey
// hint while it is empty, and a password box with a show-password button.
// The widgets never log what a box holds.
#pragma once

#include <string>

#include "wizard/widgets/hosted_control.h"
#include "wizard/widgets/packer.h"

namespace WTLWidgets {

// Colours of the boxes (ARGB) and of their text (colour references).
constexpr std::uint32_t kEditFieldColor = 0xFFFFFFFF;
constexpr std::uint32_t kEditFieldDisabledColor = 0xFFF0F0F0;
constexpr std::uint32_t kEditFrameColor = 0xFFE0E4E7;
constexpr std::uint32_t kEditFrameErrorColor = 0xFFD92C33;
constexpr std::uint32_t kEditReadOnlyColor = 0xFFF4F6F7;
constexpr COLORREF kEditValueTextColor = RGB(45, 49, 56);
constexpr COLORREF kEditHintTextColor = RGB(180, 190, 198);

// The outer and the inner rectangle drawn around an edit box.
class EditBoxWidgetFrame : public ObjectHorizontalPacker {
public:
    using ObjectHorizontalPacker::ObjectHorizontalPacker;
};
class EditBoxWidgetField : public ObjectHorizontalPacker {
public:
    using ObjectHorizontalPacker::ObjectHorizontalPacker;
};

class EditBoxWidget : public ControlWidget {
public:
    // The frame is made a child of `parent`, the field inside it and the
    // box inside the field.
    EditBoxWidget(Object* parent, int controlId, int width, int height,
                  const std::u16string& fontFamily, float fontSize, bool password, bool numeric,
                  bool rightAligned, int framePadding);
    ~EditBoxWidget() override;

    void SetEnabled(bool enabled) override;
    void Show() override;
    void Hide() override;
    bool HandlesReturnKey() const override { return false; }
    HWND CreateControl(HWND parent) override;
    // The control's text (empty without a control).
    std::u16string GetText() const override;
    // Its length in UTF-16 units, without copying it.
    virtual std::size_t GetTextLength() const;
    // Sets the control's text; answers whether there was a control.
    bool SetText(const std::u16string& text) override;
    virtual void SetPasswordChar(char16_t c);
    virtual void SetFont(HFONT font);
    virtual void SetErrorState(bool error);
    virtual void SetReadOnly();

    EditBoxWidgetFrame* GetFrame() const { return frame_; }
    EditBoxWidgetField* GetField() const { return field_; }
    bool IsPassword() const { return password_; }

protected:
    HWND Edit() const { return const_cast<EditBoxWidget*>(this)->EnsureControl(); }

    bool password_;
    bool numeric_;
    bool rightAligned_;
    HWND edit_ = nullptr;
    HFONT font_ = nullptr;
    EditBoxWidgetFrame* frame_ = nullptr;
    EditBoxWidgetField* field_ = nullptr;
};

class HintEditBoxWidget : public EditBoxWidget {
public:
    HintEditBoxWidget(const std::u16string& hint, Object* parent, int controlId, int width,
                      int height, const std::u16string& fontFamily, float fontSize, bool password,
                      bool numeric, bool rightAligned);

    HWND CreateControl(HWND parent) override;
    // What the user entered: the control's text while editing, else the
    // stored value; never the hint.
    std::u16string GetText() const override;
    std::size_t GetTextLength() const override;
    bool SetText(const std::u16string& text) override;

    virtual void Refresh();
    // The owning dialog calls these when the control gets and loses the
    // keyboard focus, and SetTextColorFor when the control asks for its
    // colours.
    virtual void BeginEdit();
    virtual void EndEdit();
    virtual void SetTextColorFor(HDC dc);
    virtual void ShowValue();
    virtual void ShowHint();

    void TogglePasswordMask();
    bool IsEditing() const { return editing_; }
    const std::u16string& GetHint() const { return hint_; }

private:
    std::u16string value_;
    bool editing_ = false;
    std::u16string hint_;
};

// The show-password button: an eye icon centred in a square that continues
// the edit box's frame.
class ButtonWithEye : public ObjectHorizontalPacker {
public:
    ButtonWithEye(Object* parent, int size, int revealedImageId, int maskedImageId, int commandId);
    void Paint(Gdiplus::Graphics* graphics) override;
    void SetMasked(bool masked);
    Object* GetIcon() const { return icon_; }
    Gdiplus::Image* GetRevealedImage() const { return revealed_; }
    Gdiplus::Image* GetMaskedImage() const { return masked_; }

private:
    Gdiplus::Image* revealed_;
    Gdiplus::Image* masked_;
    Object* icon_ = nullptr;
};

// A hint edit box with the show-password button beside it.
class EyeHintEditBoxWidget : public ObjectHorizontalPacker {
public:
    EyeHintEditBoxWidget(Object* parent, const std::u16string& hint, int controlId, int width,
                         int height, const std::u16string& fontFamily, float fontSize,
                         bool password, bool numeric, bool rightAligned, int revealedImageId,
                         int maskedImageId, int eyeCommandId);

    bool HandleCommand(int id, int code) override;
    void Show() override;
    void Hide() override;
    void SetFocused(bool focused) override;
    void Invalidate() override;
    std::u16string GetText() const override;
    bool SetText(const std::u16string& text) override;

    HintEditBoxWidget* GetEditBox() const { return edit_; }
    ButtonWithEye* GetEyeButton() const { return eye_; }

private:
    HintEditBoxWidget* edit_;
    ButtonWithEye* eye_;
    int eyeCommandId_;
};

}  // namespace WTLWidgets
