// The page that switches the interface language: one entry per language
// the installer carries, each under its own name; Done applies the
// selected one.
#pragma once

#include <map>
#include <string>

#include "wizard/framework/wizard_page.h"

namespace TolvInstaller {

class PageLanguage;

class LanguageObject : public WTLWidgets::Object {
public:
    static constexpr int kCommandId = 141;

    LanguageObject(WTLWidgets::Object* parent, PageLanguage* page, std::string locale,
                   const std::u16string& text);
    // Selects its language on the page and lets the command go on.
    bool HandleCommand(int id, int code) override;
    const std::string& GetLocale() const { return locale_; }

private:
    PageLanguage* page_;
    std::string locale_;
};

class PageLanguage : public NavigationWizardPage {
public:
    static constexpr std::uint32_t kTitleText = 4083;  // "Setup language"
    static constexpr std::uint32_t kBackText = 4084;   // "Back"
    static constexpr std::uint32_t kDoneText = 4085;   // "Done"
    // The catalogue key whose text is each language's own name.
    static constexpr std::uint32_t kLanguageNameText = 5392;

    explicit PageLanguage(WTLWidgets::Object* parent);

    bool IsBusyPage() const override { return false; }
    bool ConfirmsClose() const override { return true; }
    void Show() override;
    bool HandleCommand(int id, int code) override;

    // Highlights the entry of `locale`; Done is enabled exactly when it is
    // not the language in use. A code without an entry highlights nothing.
    void SelectLanguage(const std::string& locale);

    const std::string& GetSelectedLocale() const { return selectedLocale_; }
    const std::map<std::string, LanguageObject*>& GetEntries() const { return entries_; }
    SolidBarScrollArea* GetScrollArea() const { return scrollArea_; }

private:
    SolidBarScrollArea* scrollArea_ = nullptr;
    std::string selectedLocale_;
    std::map<std::string, LanguageObject*> entries_;
};

// The current interface locale: the language of the message catalogue in
// use.
std::string GetCurrentInterfaceLocale();

}  // namespace TolvInstaller
