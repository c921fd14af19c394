// The command-line help: the problems found in the command line, then
// every visible option under its group's heading.
#pragma once

#include <string>
#include <vector>

#include "app/issue.h"
#include "app/options_processor.h"
#include "wizard/framework/wizard_page.h"
#include "wizard/widgets/richedit_widget.h"

namespace TolvInstaller {

class PageHelp : public WizardPage {
public:
    static constexpr std::uint32_t kIssuesHeadingText =
        4092;  // "Issues with command-line parameters"

    explicit PageHelp(WTLWidgets::Object* parent);

    bool IsBusyPage() const override { return false; }
    bool ConfirmsClose() const override { return false; }

    void SetHelp(const OptionsProcessor& options,
                 const std::vector<EnterpriseInstaller::Issue>& issues);

    WTLWidgets::RichEditWidget* GetHelpText() const { return text_; }

private:
    WTLWidgets::RichEditWidget* text_ = nullptr;
};

// The help document: the issues (when any), then each visible option of
// `options` in order under its group's heading, a heading once per run of
// options of one group.
std::u16string BuildHelpDocument(const std::vector<OptionDescriptor>& options,
                                 const std::vector<EnterpriseInstaller::Issue>& issues);

}  // namespace TolvInstaller
