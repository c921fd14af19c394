// The widgets of the wizard's pages and dialogs with the installer's look:
// fonts, sizes, state images, and colours that are fixed or looked up by
// name in the run's branding colour table. Sizes are given at 96 DPI and
// scaled (widths horizontally, heights vertically); colours are ARGB; the
// four colours or images of a state set are normal, hover, pressed and
// disabled. Every widget is owned by its parent.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "operations/branding.h"
#include "wizard/widgets/checkable.h"
#include "wizard/widgets/edit_box.h"
#include "wizard/widgets/label.h"
#include "wizard/widgets/markup_static.h"

namespace TolvInstaller {

// Fixed colours of the look.
constexpr std::uint32_t kDarkTextColor = 0xFF2D3138;
constexpr std::uint32_t kLinkColor = 0xFF2668C5;
constexpr std::uint32_t kLinkHoverColor = 0xFF599EFF;
constexpr std::uint32_t kDisabledTextColor = 0xFFD4DADE;
constexpr std::uint32_t kDescriptionColor = 0xFF6C7075;
constexpr std::uint32_t kWhiteColor = 0xFFFFFFFF;
constexpr std::uint32_t kShadowColor = 0x1A000000;
constexpr std::uint32_t kTransparentColor = 0x00000000;
// What a colour name missing from the table gives: opaque black.
constexpr std::uint32_t kMissingColor = 0xFF000000;
// The command of a password box's eye button.
constexpr int kPasswordEyeCommandId = 187;

// The font families, by the version of Windows: "Segoe UI" and "Segoe UI
// Light" from Windows 6.0 on, "Tahoma" for both before.
struct FontFamilies {
    std::u16string regular;
    std::u16string light;
};
FontFamilies FontFamiliesFor(bool windows6OrLater);
// Chosen once, on first use, by IsWindowsVersionAtLeast(6, 0).
const FontFamilies& GetFontFamilies();

// The colour of the name in the table; kMissingColor when it lacks it.
std::uint32_t LookUpColor(const BrandingColorTable& table, const std::string& name);
// The process-wide table the page elements look names up in: the wizard
// publishes its branding's colours once the branding is known.
void SetBrandingColors(const BrandingColorTable& table);
std::uint32_t GetBrandingColor(const std::string& name);
// The colour's RGB with another alpha.
constexpr std::uint32_t WithAlpha(std::uint32_t argb, std::uint8_t alpha) {
    return (argb & 0x00FFFFFFu) | (static_cast<std::uint32_t>(alpha) << 24);
}

WTLWidgets::Label* CreateLabel(WTLWidgets::Object* parent, const std::u16string& text);
WTLWidgets::ObjectCStaticEx* CreateRichText(WTLWidgets::Object* parent, int width, int height);
WTLWidgets::Button* CreateButton(WTLWidgets::Object* parent, const std::u16string& text,
                                 int commandId, bool bold);
WTLWidgets::ButtonWithIcon* CreateIconButton(WTLWidgets::Object* parent, int height,
                                             const WTLWidgets::StateColors& background,
                                             const WTLWidgets::StateColors& text, int iconId,
                                             int disabledIconId, int commandId,
                                             const std::u16string& caption);

// Colour buttons: their width is the caption's + 2 x (border + 8),
// clamped to the minimum and maximum width.
WTLWidgets::ColorButton* CreateColorButton(WTLWidgets::Object* parent,
                                           const std::u16string& caption, int commandId,
                                           int minWidth, int maxWidth, int height, float fontSize,
                                           const std::u16string& fontFamily);
WTLWidgets::ColorButton* CreateFooterConfirmButton(WTLWidgets::Object* parent,
                                                   const std::u16string& caption, int commandId,
                                                   int minWidth, int maxWidth, int height,
                                                   float fontSize,
                                                   const std::u16string& fontFamily);
WTLWidgets::ColorButton* CreateFooterDeclineButton(WTLWidgets::Object* parent,
                                                   const std::u16string& caption, int commandId,
                                                   int minWidth, int maxWidth, int height,
                                                   float fontSize,
                                                   const std::u16string& fontFamily);
WTLWidgets::ColorButton* CreateInstallButton(WTLWidgets::Object* parent,
                                             const std::u16string& caption, int commandId,
                                             int minWidth, int maxWidth, int height, float fontSize,
                                             const std::u16string& fontFamily);

WTLWidgets::Object* CreateFilledBox(WTLWidgets::Object* parent, int width, int height,
                                    std::uint32_t color);
WTLWidgets::Object* CreateDelimiter(WTLWidgets::Object* parent, int width, int height);
// The image centred in a column across the page; returns the image.
WTLWidgets::Object* CreateCenteredImage(WTLWidgets::Object* page, int imageId);

WTLWidgets::CheckBox* CreateCheckBox(WTLWidgets::Object* parent, int commandId);
WTLWidgets::LabelledCheckBox* CreateLabelledCheckBox(WTLWidgets::Object* parent,
                                                     const std::u16string& text, int commandId);
WTLWidgets::RadioButton* CreateRadioButton(WTLWidgets::Object* parent, int commandId,
                                           std::shared_ptr<WTLWidgets::RadioButtonGroup> group);
WTLWidgets::LabelledRadioButton* CreateLabelledRadioButton(
    WTLWidgets::Object* parent, int commandId, const std::u16string& text,
    const std::u16string& description, std::shared_ptr<WTLWidgets::RadioButtonGroup> group);
// A row of a radio button and a text that selects it when clicked; returns
// the radio button.
WTLWidgets::RadioButton* CreateRadioButtonPanel(WTLWidgets::Object* parent, int commandId,
                                                std::shared_ptr<WTLWidgets::RadioButtonGroup> group,
                                                const std::u16string& content);

WTLWidgets::EditBoxWidget* CreateEditBox(WTLWidgets::Object* parent, int controlId, int width,
                                         int height, const std::u16string& fontFace, float fontSize,
                                         bool password, bool numeric, bool rightAligned,
                                         int framePadding);
WTLWidgets::HintEditBoxWidget* CreateHintEditBox(WTLWidgets::Object* parent,
                                                 const std::u16string& hint, int controlId,
                                                 int width, int height,
                                                 const std::u16string& fontFace, float fontSize,
                                                 bool password, bool numeric, bool rightAligned);
WTLWidgets::EyeHintEditBoxWidget* CreatePasswordEditBox(WTLWidgets::Object* parent,
                                                        const std::u16string& hint, int controlId,
                                                        int width, int height,
                                                        const std::u16string& fontFace,
                                                        float fontSize);
WTLWidgets::ValidationLabel* CreateValidationLabel(WTLWidgets::Object* parent,
                                                   const std::u16string& text);

}  // namespace TolvInstaller
