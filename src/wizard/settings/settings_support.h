// What the sources of the settings pages share: lengths of the 96-DPI
// layout scaled to the screen, the red error label under a page's fields,
// and the footer of Back and the page's confirm button.
#pragma once

#include <cstdint>

#include "core/messages.h"
#include "wizard/framework/page_elements.h"
#include "wizard/framework/wizard_page.h"
#include "wizard/widgets/images.h"

namespace TolvInstaller::SettingsDetail {

constexpr std::uint32_t kErrorColor = 0xFFD92C33;
constexpr std::uint32_t kBackText = 4202;

inline int X(int v) {
    return WTLWidgets::DpiScaler::Instance().ScaleX(v);
}
inline int Y(int v) {
    return WTLWidgets::DpiScaler::Instance().ScaleY(v);
}

// Empty, font size 9, `width` (at 96 DPI) wide, hidden.
inline WTLWidgets::Label* CreateErrorLabel(WTLWidgets::Object* parent, int width) {
    WTLWidgets::Label* label = CreateLabel(parent, u"");
    label->SetFontSize(9);
    label->SetTextColor(kErrorColor);
    label->SetWidth(X(width));
    label->SetPreferredWidth(X(width));
    label->Hide();
    return label;
}

// Back in the decline style, the confirm button, then the footer.
inline void CreateBackAndConfirm(NavigationWizardPage& page, int confirmCommand,
                                 std::uint32_t confirmText) {
    page.AddButton(kBackCommand, Common::GetMessageText(kBackText),
                   NavigationWizardPage::kDeclineStyle);
    page.AddButton(confirmCommand, Common::GetMessageText(confirmText),
                   NavigationWizardPage::kConfirmStyle);
    page.CreateFooter();
}

}  // namespace TolvInstaller::SettingsDetail
