#include "wizard/pages/language.h"

#include "../framework/scale.h"
#include "core/language.h"
#include "core/messages.h"
#include "core/resource.h"
#include "wizard/framework/page_elements.h"

namespace TolvInstaller {

using FrameworkDetail::X;
using FrameworkDetail::Y;

std::string GetCurrentInterfaceLocale() {
    return Common::GetMessageCatalogueLanguage();
}

LanguageObject::LanguageObject(WTLWidgets::Object* parent, PageLanguage* page, std::string locale,
                               const std::u16string& text)
    : Object(parent), page_(page), locale_(std::move(locale)) {
    SetCommandId(kCommandId);
    SetFocusMode(1);
    SetPadding(X(16), X(16), Y(16), Y(16));
    SetBackgroundColor(kTransparentColor);
    SetBorderColor(GetBrandingColor("HighlightColor"));
    SetHeight(Y(29));
    SetPreferredHeight(Y(29));
    SetExpand(WTLWidgets::kExpandVertical);
    SetText(text);
    SetTextColor(kDarkTextColor);
    Show();
}

bool LanguageObject::HandleCommand(int id, int) {
    if (id == kCommandId && page_) page_->SelectLanguage(locale_);
    return false;
}

PageLanguage::PageLanguage(WTLWidgets::Object* parent)
    : NavigationWizardPage(parent), selectedLocale_(GetCurrentInterfaceLocale()) {
    CreateHeader(Common::GetMessageText(kTitleText));
    GetContentArea()->SetExpand(WTLWidgets::kExpandHorizontal | WTLWidgets::kExpandVertical);
    GetContentArea()->Show();

    scrollArea_ = new SolidBarScrollArea(GetContentArea());
    scrollArea_->SetWidth(X(kPageWidth));
    scrollArea_->SetPreferredWidth(X(kPageWidth));
    scrollArea_->Show();
    for (const std::string& locale : Common::GetAvailableLocales()) {
        // Each language under its own name.
        const std::u16string name = Common::GetMessageTextIn(kLanguageNameText, locale.c_str());
        entries_[locale] = new LanguageObject(scrollArea_, this, locale, name);
    }

    AddButton(kBackCommand, Common::GetMessageText(kBackText), kDeclineStyle);
    AddButton(kDoneCommand, Common::GetMessageText(kDoneText), kConfirmStyle);
    CreateFooter();

    const int height = Y(kPageHeight) - GetNavigationHeight();
    scrollArea_->SetHeight(height);
    scrollArea_->SetPreferredHeight(height);
}

void PageLanguage::SelectLanguage(const std::string& locale) {
    if (locale != selectedLocale_) {
        auto old = entries_.find(selectedLocale_);
        if (old != entries_.end()) {
            old->second->SetBackgroundColor(kTransparentColor);
            old->second->Invalidate();
        }
        selectedLocale_ = locale;
    }
    // A code the list lacks highlights nothing.
    auto entry = entries_.find(selectedLocale_);
    if (entry != entries_.end()) {
        entry->second->SetBackgroundColor(GetBrandingColor("HighlightColor"));
        entry->second->Invalidate();
    }
    EnableButton(kDoneCommand, selectedLocale_ != GetCurrentInterfaceLocale());
}

void PageLanguage::Show() {
    SelectLanguage(GetCurrentInterfaceLocale());
    NavigationWizardPage::Show();
}

bool PageLanguage::HandleCommand(int id, int) {
    if (id == LanguageObject::kCommandId) return true;
    if (id == kDoneCommand) {
        Common::SetInterfaceLanguage(selectedLocale_.c_str());
        return true;
    }
    return false;
}

}  // namespace TolvInstaller
