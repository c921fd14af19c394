// The page the wizard shows when a downloaded installation file fails its
// signature check: which file, the Windows error and its text, and a box
// that turns the check off for the retry. The box writes the run's own
// setting "settings.skipFileTrustVerification" of the unit
// "installationFiles" (the one the command line sets too); it opens
// unchecked, so turning the check off is always the user's act on this
// visit.
#pragma once

#include <memory>
#include <string>

#include "core/error.h"
#include "wizard/framework/wizard_page.h"
#include "wizard/widgets/checkable.h"
#include "wizard/widgets/markup_static.h"

namespace TolvInstaller {

class InstallerLogicBase;

// The path with a zero-width space after every backslash, so that it may
// wrap at its separators.
std::u16string EscapePathForWrapping(const std::u16string& path);

class PageTrustVerificationFailed : public NavigationWizardPage {
public:
    static constexpr int kRetryCommand = 19;
    static constexpr int kDisableCommand = 164;

    PageTrustVerificationFailed(WTLWidgets::Object* parent,
                                std::shared_ptr<InstallerLogicBase> logic);

    void SetError(const Common::Error& error) { error_ = error; }
    void Show() override;
    bool HandleCommand(int id, int code) override;

    bool IsVerificationSkipped();
    void SetVerificationSkipped(bool skipped);

    WTLWidgets::LabelledCheckBox* GetCheckBox() const { return checkBox_; }
    WTLWidgets::ObjectCStaticEx* GetExplanation() const { return explanation_; }
    // The explanation's text as last formatted.
    const std::u16string& GetExplanationText() const { return text_; }

private:
    std::shared_ptr<InstallerLogicBase> logic_;
    WTLWidgets::LabelledCheckBox* checkBox_ = nullptr;
    WTLWidgets::ObjectCStaticEx* explanation_ = nullptr;
    Common::Error error_;
    std::u16string text_;
};

}  // namespace TolvInstaller
