#include "wizard/window/common_pages.h"

#include <vector>

#include "core/messages.h"
#include "wizard/pages/completed.h"
#include "wizard/pages/error.h"
#include "wizard/pages/help.h"
#include "wizard/pages/infinite_progress.h"
#include "wizard/pages/language.h"
#include "wizard/pages/preparing_issues.h"
#include "wizard/pages/progress.h"

namespace TolvInstaller {

namespace {

// "Preparing"
constexpr std::uint32_t kPreparingText = 5117;

template <typename Page, typename... Args>
WizardPage* MakeHidden(WTLWidgets::Object* parent, Args&&... args) {
    auto* page = new Page(parent, std::forward<Args>(args)...);
    page->Hide();
    return page;
}

}  // namespace

WizardPageSet MakeCommonPages() {
    WizardPageSet pages;
    pages.language = [](WTLWidgets::Object* parent, WizardWindow&) {
        return MakeHidden<PageLanguage>(parent);
    };
    pages.infiniteProgress = [](WTLWidgets::Object* parent, WizardWindow&) {
        return MakeHidden<PageInfiniteProgress>(parent, Common::GetMessageText(kPreparingText));
    };
    pages.error = [](WTLWidgets::Object* parent, WizardWindow&) {
        return MakeHidden<PageError>(parent);
    };
    pages.help = [](WTLWidgets::Object* parent, WizardWindow&) {
        return MakeHidden<PageHelp>(parent);
    };
    pages.preparingIssues = [](WTLWidgets::Object* parent, WizardWindow&) {
        return MakeHidden<PagePreparingIssues>(parent);
    };
    pages.progress = [](WTLWidgets::Object* parent, WizardWindow&) {
        return MakeHidden<PageProgress>(parent);
    };
    pages.completed = [](WTLWidgets::Object* parent, WizardWindow& wizard) {
        return MakeHidden<PageCompleted>(parent, static_cast<CompletionHost*>(&wizard));
    };
    pages.setErrorText = [](WizardPage& page, const std::u16string& text) {
        static_cast<PageError&>(page).SetErrorText(text);
    };
    pages.setCancelAvailable = [](WizardPage& page, bool available) {
        static_cast<PageProgress&>(page).SetCancelAvailable(available);
    };
    pages.setHelp = [](WizardPage& page, const std::shared_ptr<OptionsProcessor>& options) {
        if (options) static_cast<PageHelp&>(page).SetHelp(*options, {});
    };
    pages.showRegistrationFailed = [](WizardPage& page) {
        static_cast<PageCompleted&>(page).ShowRegistrationFailed();
    };
    pages.setRestartMode = [](WizardPage& page) {
        static_cast<PageCompleted&>(page).SetRestartMode();
    };
    // A step without the notify bit ends the bar's animation thread.
    pages.stopProgress = [](WizardPage& page) {
        static_cast<PageProgress&>(page).SetStage(0, std::u16string(), 0);
    };
    return pages;
}

}  // namespace TolvInstaller
