/*
 * Creates the wizard's labels, buttons, boxes and images with a common look, so that pages need
 * not set fonts, colors and sizes themselves. Sizes are passed in 96 DPI units and scaled here
 * with X and Y, so callers must not scale them first. Branding colors sit in one table behind a
 * lock and are read while a widget is being created. SetBrandingColors therefore has to run before
 * the widgets are made; a later call does not recolor them.
 */
#include "wizard/framework/page_elements.h"

#include <mutex>

#include "platform/windows_service.h"
#include "scale.h"
#include "wizard/widgets/images.h"

namespace TolvInstaller {

namespace {

using WTLWidgets::DpiScaler;
using WTLWidgets::Object;
using WTLWidgets::StateColors;

constexpr int kButtonPadding = 8;

struct ColorTable {
    std::mutex lock;
    BrandingColorTable colors;
};
// The table is created on first use, which C++ makes safe across threads and independent of the
// order in which globals are initialized.
ColorTable& Colors() {
    static ColorTable table;
    return table;
}

using FrameworkDetail::X;
using FrameworkDetail::Y;

// Scales the widths, the height and the padding, but passes the border width and the corner radius
// on as they are.
WTLWidgets::ColorButton* MakeColorButton(Object* parent, const std::u16string& caption,
                                         int commandId, int minWidth, int maxWidth, int height,
                                         float fontSize, const std::u16string& fontFamily,
                                         const StateColors& background, const StateColors& border,
                                         const StateColors& text, int borderWidth, bool borderless,
                                         int cornerRadius) {
    return new WTLWidgets::ColorButton(
        parent, caption, commandId, X(minWidth), X(maxWidth), Y(height), X(kButtonPadding),
        fontSize, fontFamily, background, border, text, borderWidth, borderless, cornerRadius);
}

void MarkTabStop(Object* widget) {
    // Adds the flag to the present style, so bits set earlier survive.
    widget->SetButtonStyle(widget->GetButtonStyle() | WTLWidgets::kButtonDefault);
}

// A template, because the plain and the labelled check box are both set up through it. The second
// and third states share one image.
template <class Box>
void SetCheckBoxImages(Box* box) {
    box->SetUncheckedImages(2000, 2001, 2001, 1998);
    box->SetCheckedImages(2002, 2003, 2003, 1999);
}

template <class Box>
void SetRadioImages(Box* box) {
    box->SetUncheckedImages(2006, 2007, 2007, 2004);
    box->SetCheckedImages(2008, 2009, 2009, 2005);
}

}  // namespace

// Segoe UI came with Windows Vista, version 6.0. Older systems use Tahoma for both entries, as it
// has no light variant.
FontFamilies FontFamiliesFor(bool windows6OrLater) {
    if (windows6OrLater) return {u"Segoe UI", u"Segoe UI Light"};
    return {u"Tahoma", u"Tahoma"};
}

const FontFamilies& GetFontFamilies() {
    // The version is tested once, and the returned reference stays valid for the rest of the run.
    static const FontFamilies families = FontFamiliesFor(IsWindowsVersionAtLeast(6, 0, 0, 0));
    return families;
}

// An unknown name gives kMissingColor and no error, so a misspelled name shows up just as a wrong
// color.
std::uint32_t LookUpColor(const BrandingColorTable& table, const std::string& name) {
    const auto found = table.find(name);
    return found == table.end() ? kMissingColor : found->second;
}

void SetBrandingColors(const BrandingColorTable& table) {
    ColorTable& colors = Colors();
    std::lock_guard<std::mutex> guard(colors.lock);
    // Replaces the whole table: names absent from the new one are gone and are not kept from the
    // old.
    colors.colors = table;
}

// Returns the color by value, so the result does not depend on the table after the lock is
// released.
std::uint32_t GetBrandingColor(const std::string& name) {
    ColorTable& colors = Colors();
    std::lock_guard<std::mutex> guard(colors.lock);
    return LookUpColor(colors.colors, name);
}

WTLWidgets::Label* CreateLabel(Object* parent, const std::u16string& text) {
    auto* label = new WTLWidgets::Label(parent, text);
    label->SetTextColor(kDarkTextColor);
    label->SetFontSize(10);
    label->SetTextAlignment(Gdiplus::StringAlignmentNear);
    return label;
}

WTLWidgets::ObjectCStaticEx* CreateRichText(Object* parent, int width, int height) {
    auto* text = new WTLWidgets::ObjectCStaticEx(parent, X(width), Y(height));
    text->SetFontSize(10);
    text->SetTextColor(kDarkTextColor);
    // Takes over the background of the nearest ancestor that has one, judged by the alpha byte:
    // 0xFFFFFFFF >> 24 is 255 and is used, 0x00FFFFFF gives 0 and the search goes on. The color is
    // copied now, so the ancestor's background must be set before this call. If none is found, the
    // widget keeps its own default.
    for (Object* ancestor = parent; ancestor; ancestor = ancestor->GetParent()) {
        const std::uint32_t background = ancestor->GetBackgroundColor();
        if (background >> 24) {
            text->SetBackgroundColor(background);
            break;
        }
    }
    return text;
}

WTLWidgets::Button* CreateButton(Object* parent, const std::u16string& text, int commandId,
                                 bool bold) {
    auto* button = new WTLWidgets::Button(parent, text, commandId);
    button->SetFontFamily(GetFontFamilies().regular);
    button->SetFontSize(10);
    button->SetTextColor(kLinkColor);
    button->SetHoverTextColor(kLinkHoverColor);
    // Style 1 is bold in GDI+.
    if (bold) button->SetFontStyle(1);
    button->SetHeight(Y(32));
    button->SetPreferredHeight(Y(32));
    button->SetTextAlignment(Gdiplus::StringAlignmentCenter);
    button->SetButtonStyle(WTLWidgets::kButtonText);
    button->Show();
    return button;
}

WTLWidgets::ButtonWithIcon* CreateIconButton(Object* parent, int height,
                                             const StateColors& background, const StateColors& text,
                                             int iconId, int disabledIconId, int commandId,
                                             const std::u16string& caption) {
    return new WTLWidgets::ButtonWithIcon(parent, Y(height), background, text, iconId,
                                          disabledIconId, commandId, caption, 10,
                                          GetFontFamilies().regular, X(16), X(8), 0);
}

WTLWidgets::ColorButton* CreateColorButton(Object* parent, const std::u16string& caption,
                                           int commandId, int minWidth, int maxWidth, int height,
                                           float fontSize, const std::u16string& fontFamily) {
    // The first three entries of a StateColors are the normal, hover and pressed colors, as the
    // branding names in the footer buttons show.
    return MakeColorButton(
        parent, caption, commandId, minWidth, maxWidth, height, fontSize, fontFamily,
        StateColors(kTransparentColor, 0xFFD6E7FF, 0xFFD1DCEC, kTransparentColor),
        StateColors(0xFFE0E4E7, 0xFFB3C4DE, 0xFFB3C4DE, 0xFFE0E4E7),
        StateColors(kLinkColor, kLinkColor, kLinkColor, 0xFFB4BEC6), 1, false, 3);
}

WTLWidgets::ColorButton* CreateFooterConfirmButton(Object* parent, const std::u16string& caption,
                                                   int commandId, int minWidth, int maxWidth,
                                                   int height, float fontSize,
                                                   const std::u16string& fontFamily) {
    // Fetched once and used twice: the fourth state is the same color with alpha 0x4D, 77 of 255
    // or about 30 percent.
    const std::uint32_t confirm = GetBrandingColor("FooterConfirmButtonColor");
    auto* button = MakeColorButton(
        parent, caption, commandId, minWidth, maxWidth, height, fontSize, fontFamily,
        StateColors(confirm, GetBrandingColor("FooterConfirmButtonHoverColor"),
                    GetBrandingColor("FooterConfirmButtonPressedColor"), WithAlpha(confirm, 0x4D)),
        StateColors(kShadowColor), StateColors(kWhiteColor), 2, true, 3);
    // The mark sets this button apart from the decline button, which does not get it.
    MarkTabStop(button);
    return button;
}

WTLWidgets::ColorButton* CreateFooterDeclineButton(Object* parent, const std::u16string& caption,
                                                   int commandId, int minWidth, int maxWidth,
                                                   int height, float fontSize,
                                                   const std::u16string& fontFamily) {
    const std::uint32_t border = GetBrandingColor("FooterDeclineButtonBorderColor");
    // The same colors serve the border and the caption, so the two fade together in the fourth
    // state.
    const StateColors borderColors(border, border, border, WithAlpha(border, 0x4D));
    return MakeColorButton(
        parent, caption, commandId, minWidth, maxWidth, height, fontSize, fontFamily,
        StateColors(kWhiteColor, GetBrandingColor("FooterDeclineButtonHoverColor"),
                    GetBrandingColor("FooterDeclineButtonPressedColor"), kWhiteColor),
        borderColors, borderColors, 2, false, 3);
}

WTLWidgets::ColorButton* CreateInstallButton(Object* parent, const std::u16string& caption,
                                             int commandId, int minWidth, int maxWidth, int height,
                                             float fontSize, const std::u16string& fontFamily) {
    // Branding supplies one color, and the other states vary its alpha: 0xB3 is about 70 percent,
    // 0xF2 about 95 and 0x4D about 30.
    const std::uint32_t install = GetBrandingColor("InstallButtonColor");
    auto* button = MakeColorButton(
        parent, caption, commandId, minWidth, maxWidth, height, fontSize, fontFamily,
        StateColors(install, WithAlpha(install, 0xB3), WithAlpha(install, 0xF2),
                    WithAlpha(install, 0x4D)),
        StateColors(kShadowColor), StateColors(GetBrandingColor("BrandFontColor")), 2, true, 4);
    MarkTabStop(button);
    return button;
}

// Sets the actual size but no preferred one, and leaves the box for the caller to show. A width of
// 0 suits callers that stretch the box later.
Object* CreateFilledBox(Object* parent, int width, int height, std::uint32_t color) {
    auto* box = new Object(parent);
    box->SetWidth(X(width));
    box->SetHeight(Y(height));
    box->SetBackgroundColor(color);
    return box;
}

Object* CreateDelimiter(Object* parent, int width, int height) {
    Object* box = CreateFilledBox(parent, width, height, GetBrandingColor("DelimiterColor"));
    // Sets the preferred height besides the actual one, which CreateFilledBox leaves to its
    // callers.
    box->SetPreferredHeight(Y(height));
    box->Show();
    return box;
}

Object* CreateCenteredImage(Object* page, int imageId) {
    auto* column = new WTLWidgets::ObjectVerticalPacker(page);
    column->Show();
    Object* image = column->AddPngImage(imageId);
    // Splits the free width evenly: a page of 500 and an image of 200 give 150 on either side. The
    // page must have its width by now, and the image must be loaded before its width can be read.
    // An odd remainder loses one pixel to the division.
    const int side = (page->GetWidth() - image->GetWidth()) / 2;
    column->SetPadding(side, side, 0, 0);
    return image;
}

// Comes back without a Show call here, unlike the edit boxes further down.
WTLWidgets::CheckBox* CreateCheckBox(Object* parent, int commandId) {
    auto* box = new WTLWidgets::CheckBox(parent, commandId, X(16), Y(16));
    SetCheckBoxImages(box);
    return box;
}

WTLWidgets::LabelledCheckBox* CreateLabelledCheckBox(Object* parent, const std::u16string& text,
                                                     int commandId) {
    auto* box = new WTLWidgets::LabelledCheckBox(parent, text, u"", commandId, X(16), X(8));
    SetCheckBoxImages(box);
    // The label is tested because the widget may have none; the images are set either way.
    if (WTLWidgets::Label* label = box->GetLabel()) {
        label->SetFontSize(10);
        label->SetTextColor(kDarkTextColor);
    }
    return box;
}

// Buttons that should exclude one another must be given the same group. The pointer is moved on,
// as it is not needed here afterwards.
WTLWidgets::RadioButton* CreateRadioButton(Object* parent, int commandId,
                                           std::shared_ptr<WTLWidgets::RadioButtonGroup> group) {
    auto* radio = new WTLWidgets::RadioButton(parent, commandId, X(16), Y(16), std::move(group));
    SetRadioImages(radio);
    return radio;
}

WTLWidgets::LabelledRadioButton* CreateLabelledRadioButton(
    Object* parent, int commandId, const std::u16string& text, const std::u16string& description,
    std::shared_ptr<WTLWidgets::RadioButtonGroup> group) {
    auto* radio = new WTLWidgets::LabelledRadioButton(parent, text, description, commandId, X(16),
                                                      std::move(group), X(8));
    SetRadioImages(radio);
    if (WTLWidgets::Label* label = radio->GetLabel()) {
        label->SetFontSize(10);
        label->SetTextColor(kDarkTextColor);
        label->SetDisabledTextColor(kDisabledTextColor);
    }
    // The description is set smaller than the label, 8 against 10, and in its own color. Both take
    // the same color when disabled.
    if (WTLWidgets::Label* label = radio->GetDescriptionLabel()) {
        label->SetFontSize(8);
        label->SetTextColor(kDescriptionColor);
        label->SetDisabledTextColor(kDisabledTextColor);
    }
    return radio;
}

// Builds a row of a radio button, a gap and a wrapping text, and returns the radio button and not
// the row. The row carries the same command id as the button.
WTLWidgets::RadioButton* CreateRadioButtonPanel(Object* parent, int commandId,
                                                std::shared_ptr<WTLWidgets::RadioButtonGroup> group,
                                                const std::u16string& content) {
    auto* row = new WTLWidgets::ObjectHorizontalPacker(parent);
    row->SetCommandId(commandId);
    row->Show();
    auto* column = new WTLWidgets::ObjectVerticalPacker(row);
    column->Show();
    // Lowers the button a little from the top of the row, where the text beside it starts.
    column->AddSpacer(0, Y(3), 0);
    WTLWidgets::RadioButton* radio = CreateRadioButton(column, commandId, std::move(group));
    Object* spacer = row->AddSpacer(X(8), 0, 0);
    WTLWidgets::Label* label = CreateLabel(row, content);
    // The label gets what the gap, the parent's padding and the button leave. At 96 DPI a parent
    // of 400 with padding of 20 and a button of 16 leaves 400 - 8 - 20 - 16 = 356. The parent's
    // width has to be set before this call.
    const int width =
        parent->GetWidth() - X(8) - parent->GetHorizontalPadding() - radio->GetWidth();
    label->SetWidth(width);
    label->SetPreferredWidth(width);
    // Passes mouse input on the gap and the text to the radio button, so that the whole line acts
    // as one target.
    spacer->SetMouseDelegate(radio);
    label->SetMouseDelegate(radio);
    return radio;
}

// Width and height are scaled, but framePadding is handed on unscaled.
WTLWidgets::EditBoxWidget* CreateEditBox(Object* parent, int controlId, int width, int height,
                                         const std::u16string& fontFace, float fontSize,
                                         bool password, bool numeric, bool rightAligned,
                                         int framePadding) {
    auto* box =
        new WTLWidgets::EditBoxWidget(parent, controlId, X(width), Y(height), fontFace, fontSize,
                                      password, numeric, rightAligned, framePadding);
    box->Show();
    return box;
}

WTLWidgets::HintEditBoxWidget* CreateHintEditBox(Object* parent, const std::u16string& hint,
                                                 int controlId, int width, int height,
                                                 const std::u16string& fontFace, float fontSize,
                                                 bool password, bool numeric, bool rightAligned) {
    // This widget takes the hint before the parent, while the password box below takes the parent
    // first.
    auto* box =
        new WTLWidgets::HintEditBoxWidget(hint, parent, controlId, X(width), Y(height), fontFace,
                                          fontSize, password, numeric, rightAligned);
    box->Show();
    return box;
}

WTLWidgets::EyeHintEditBoxWidget* CreatePasswordEditBox(Object* parent, const std::u16string& hint,
                                                        int controlId, int width, int height,
                                                        const std::u16string& fontFace,
                                                        float fontSize) {
    // The three flags switch password entry on and the numeric and right-aligned modes off. Boxes
    // made here share one command id for the eye, so that id alone does not tell two of them
    // apart.
    auto* box = new WTLWidgets::EyeHintEditBoxWidget(parent, hint, controlId, X(width), Y(height),
                                                     fontFace, fontSize, true, false, false, 2026,
                                                     2027, kPasswordEyeCommandId);
    box->Show();
    return box;
}

WTLWidgets::ValidationLabel* CreateValidationLabel(Object* parent, const std::u16string& text) {
    // Uses the light family at size 10, where CreateLabel leaves the family untouched.
    auto* label = new WTLWidgets::ValidationLabel(parent, text, kDarkTextColor,
                                                  GetFontFamilies().light, 10, X(8), 2025, 2024);
    // The widget measures its text in the family; its label draws in it too.
    label->GetLabel()->SetFontFamily(GetFontFamilies().light);
    label->Show();
    return label;
}

}  // namespace TolvInstaller
