// The error page: the error's text (shown as text, whatever it holds) and
// a button that opens the log folder.
#pragma once

#include <string>

#include "wizard/framework/wizard_page.h"
#include "wizard/widgets/markup_static.h"

namespace TolvInstaller {

class PageError : public WizardPage {
public:
    static constexpr int kViewLogCommand = 11;
    static constexpr int kTextWidth = 480;
    static constexpr std::uint32_t kViewLogText = 4091;  // "View the installation log"

    explicit PageError(WTLWidgets::Object* parent);

    bool IsBusyPage() const override { return false; }
    bool ConfirmsClose() const override { return false; }

    // Sizes the text's box to the text at the page's width and shows it.
    void SetErrorText(const std::u16string& text);

    WTLWidgets::ObjectCStaticEx* GetErrorText() const { return text_; }
    WTLWidgets::Object* GetViewLogButton() const { return viewLog_; }

private:
    WTLWidgets::ObjectCStaticEx* text_ = nullptr;
    WTLWidgets::Object* viewLog_ = nullptr;
};

// The text with every "<" followed by a zero-width space, so that the
// markup of the rich texts reads no tag in it and shows it as it is.
std::u16string MarkupLiteral(const std::u16string& text);

}  // namespace TolvInstaller
