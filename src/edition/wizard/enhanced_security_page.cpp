#include "edition/wizard/enhanced_security_page.h"

#include <utility>

#include "agentcore/enhanced_security.h"
#include "app/logic_base.h"
#include "core/format.h"
#include "core/messages.h"
#include "core/text.h"
#include "logging/logging.h"
#include "operations/branding.h"
#include "page_scale.h"
#include "wizard/framework/page_elements.h"
#include "wizard/widgets/images.h"

namespace TolvInstaller {

namespace {

using EditionPagesDetail::X;
using EditionPagesDetail::Y;

constexpr int kMargin = 24;
constexpr int kContentWidth = WizardPage::kPageWidth - 2 * kMargin;
constexpr int kSpacer = 8;
constexpr std::uint32_t kErrorColor = 0xFFD92C33;

void LogInformation(const std::u16string& text) {
    const std::string utf8 = Core::TryConvertToUtf8(text);
    Logging::WriteText(nullptr, Logging::INFORMATION, utf8.data(), utf8.size());
}

// What an empty or unjudged password gives: not acceptable, weak, every
// category missing.
EnhancedSecurity::PasswordValidation Unjudged() {
    EnhancedSecurity::PasswordValidation result;
    result.valid = false;
    result.complexity = EnhancedSecurity::Weak;
    result.shortPassword = false;
    result.upperCaseLetterIsAbsent = true;
    result.lowerCaseLetterIsAbsent = true;
    result.base10DigitIsAbsent = true;
    result.nonAlphaNumericIsAbsent = true;
    return result;
}

}  // namespace

// One request to the service: the worker fills it, the page reads it once
// the batch has ended.
struct PageEnhancedSecurityMode::Job {
    bool store = false;
    std::u16string password;
    EnhancedSecurity::PasswordValidation result;
    Common::Error error;
    bool failed = false;
};

namespace {

template <class Job>
class EnhancedSecurityRequest : public EnterpriseInstaller::Operation {
public:
    EnhancedSecurityRequest(EnhancedSecurity::EnhancedSecurityApi& api, std::shared_ptr<Job> job)
        : api_(api), job_(std::move(job)) {}
    std::string GetName() const override {
        return job_->store ? "SetPasswordOperation" : "ValidatePasswordOperation";
    }
    void Execute(EnterpriseInstaller::OperationHandler&) override {
        // The page reports the failure itself: the batch never sees it.
        try {
            if (job_->store)
                api_.SetPassword(job_->password);
            else
                job_->result = api_.ValidatePassword(job_->password);
        } catch (const Common::Error& error) {
            job_->error = error;
            job_->failed = true;
        }
    }

private:
    EnhancedSecurity::EnhancedSecurityApi& api_;
    std::shared_ptr<Job> job_;
};

}  // namespace

PageEnhancedSecurityMode::PageEnhancedSecurityMode(WTLWidgets::Object* parent,
                                                   std::shared_ptr<LogicBase> logic)
    : NavigationWizardPage(parent),
      logic_(std::move(logic)),
      securityApi_(EnhancedSecurity::CreateEnhancedSecurityApi()) {
    CreateHeader(Common::GetMessageText(kMsgComplianceTitle));
    WTLWidgets::ObjectVerticalPacker* content = GetContentArea();
    content->SetPadding(X(kMargin), X(kMargin), Y(12), 0);

    // Each language names its own help article.
    const std::shared_ptr<Branding> branding = logic_ ? logic_->GetBranding() : nullptr;
    const std::u16string url =
        branding ? branding->GetHelpUrl(Common::GetMessageText(kMsgComplianceArticle))
                 : std::u16string();
    const std::u16string text =
        Common::FormatW(Common::FormatW(Common::GetMessageText(kMsgComplianceText),
                                        {Common::GetMessageText(kMsgComplianceLink)}),
                        {url});
    description_ = CreateRichText(content, kContentWidth, 1);
    description_->SetText(text);
    description_->Show();

    content->AddSpacer(0, Y(kSpacer), 0);
    passwordBox_ = CreatePasswordEditBox(content, Common::GetMessageText(kMsgCompliancePassword),
                                         kCompliancePasswordId, kContentWidth, 32, u"Tahoma", 13);
    boxes_.Add(kCompliancePasswordId, passwordBox_->GetEditBox());

    content->AddSpacer(0, Y(kSpacer), 0);
    auto* meterRow = new WTLWidgets::ObjectVerticalPacker(content);
    meterRow->SetWidth(X(kContentWidth));
    meterRow->SetPreferredWidth(X(kContentWidth));
    meterRow->Show();
    complexityMeter_ = new PasswordComplexityMeter(meterRow);
    complexityMeter_->Show();

    content->AddSpacer(0, Y(kSpacer), 0);
    WTLWidgets::Label* rules = CreateLabel(content, Common::GetMessageText(kMsgComplianceRules));
    rules->SetWidth(X(kContentWidth));
    rules->SetPreferredWidth(X(kContentWidth));
    rules->Show();
    const std::u16string ruleTexts[4] = {
        Common::GetMessageText(kMsgComplianceUpperCase),
        Common::GetMessageText(kMsgComplianceLowerCase),
        Common::GetMessageText(kMsgComplianceDigits),
        Common::FormatW(Common::GetMessageText(kMsgComplianceSpecial),
                        {Common::GetMessageText(kMsgComplianceSpecialList)})};
    for (int i = 0; i < 4; ++i) {
        content->AddSpacer(0, Y(4), 0);
        rules_[i] = CreateValidationLabel(content, ruleTexts[i]);
    }

    content->AddSpacer(0, Y(4), 0);
    errorLabel_ = CreateLabel(content, u"");
    errorLabel_->SetFontSize(9);
    errorLabel_->SetTextColor(kErrorColor);
    errorLabel_->SetWidth(X(kContentWidth));
    errorLabel_->SetPreferredWidth(X(kContentWidth));
    errorLabel_->Hide();

    AddButton(kComplianceSkipCommand, Common::GetMessageText(kMsgComplianceSkip), kDeclineStyle);
    AddButton(kComplianceDoneCommand, Common::GetMessageText(kMsgComplianceDone), kConfirmStyle);
    CreateFooter();
    Apply(Unjudged());
}

PageEnhancedSecurityMode::~PageEnhancedSecurityMode() {
    // The request uses the client and reports to this page: it ends first.
    launcher_.reset();
}

void PageEnhancedSecurityMode::Show() {
    NavigationWizardPage::Show();
    if (HWND edit = passwordBox_->GetEditBox()->GetControlWindow()) ::SetFocus(edit);
    EnableButton(kComplianceDoneCommand, false);
    HideError();
    // A judgement that started before goes unused: "Done" waits for the
    // next change of the text.
    if (job_ && !job_->store) dropJudgement_ = true;
}

bool PageEnhancedSecurityMode::HandleCommand(int id, int) {
    if (id != kComplianceDoneCommand || forwarding_) return false;
    // "Done" is disabled while a request runs; one already queued waits.
    if (job_) return true;
    auto job = std::make_shared<Job>();
    job->store = true;
    job->password = passwordBox_->GetText();
    HideError();
    EnableInput(false);
    Start(std::move(job));
    return true;
}

void PageEnhancedSecurityMode::OnControlsReset() {
    boxes_.ResetAll();
}

void PageEnhancedSecurityMode::OnEditSetFocus(int controlId) {
    boxes_.SetFocus(controlId);
}

void PageEnhancedSecurityMode::OnEditKillFocus(int controlId) {
    boxes_.KillFocus(controlId);
}

void PageEnhancedSecurityMode::OnEditChange(int) {
    // The box also reports a change when it only shows its value again
    // (on focus, on show): the same text is no change.
    const std::u16string text = passwordBox_->GetText();
    if (text == seenText_) return;
    seenText_ = text;
    EnableButton(kComplianceDoneCommand, false);
    if (job_) {
        // Judged when the running request ends.
        textChanged_ = true;
        return;
    }
    JudgeLatest();
}

void PageEnhancedSecurityMode::OnEditCtlColor(int controlId, HDC dc) {
    boxes_.CtlColor(controlId, dc);
}

void PageEnhancedSecurityMode::JudgeLatest() {
    textChanged_ = false;
    dropJudgement_ = false;
    const std::u16string text = passwordBox_->GetText();
    if (text.empty()) {
        Apply(Unjudged());
        return;
    }
    auto job = std::make_shared<Job>();
    job->password = text;
    Start(std::move(job));
}

void PageEnhancedSecurityMode::Start(std::shared_ptr<Job> job) {
    job_ = std::move(job);
    // The previous batch has ended (its outcome came): this only joins it.
    launcher_.reset();
    launcher_ = std::make_unique<OperationLauncher>(this);
    launcher_->Add(std::make_shared<EnhancedSecurityRequest<Job>>(*securityApi_, job_));
    launcher_->Start();
}

void PageEnhancedSecurityMode::OnSucceeded() {
    Finish();
}

void PageEnhancedSecurityMode::OnFailed(const Common::Error& error) {
    if (job_) {
        job_->error = error;
        job_->failed = true;
    }
    Finish();
}

void PageEnhancedSecurityMode::OnCancelled() {
    // Nothing was stored or judged: the page takes input again.
    const std::shared_ptr<Job> job = std::move(job_);
    job_.reset();
    if (job && job->store) EnableInput(true);
}

void PageEnhancedSecurityMode::Finish() {
    const std::shared_ptr<Job> job = std::move(job_);
    job_.reset();
    if (!job) return;
    if (job->store) {
        EnableInput(true);
        if (job->failed) {
            LogInformation(Common::FormatW(Common::GetMessageText(kMsgSetPasswordFailedLog),
                                           {job->error.GetText()}));
            ShowError(Common::FormatW(Common::GetMessageText(kMsgSetPasswordFailed),
                                      {SetPasswordFailureText(job->error)}));
            return;
        }
        forwarding_ = true;
        OnCommand(kComplianceDoneCommand, 0);
        forwarding_ = false;
        return;
    }
    if (textChanged_) {
        JudgeLatest();
        return;
    }
    if (dropJudgement_) {
        dropJudgement_ = false;
        return;
    }
    if (job->failed) {
        LogInformation(Common::FormatW(Common::GetMessageText(kMsgValidatePasswordFailedLog),
                                       {job->error.GetText()}));
        Apply(Unjudged());
        return;
    }
    Apply(job->result);
}

std::u16string SetPasswordFailureText(const Common::Error& error) {
    // An answer of 401 or 403 is the agent's refusal, not a connection that
    // failed: the client's text for every status outside 200-299 would
    // call it "Connection failed.".
    if (error.GetCode() == EnhancedSecurity::kErrConnectionFailed) {
        const std::uint64_t status = error.GetNumber("code");
        if (status == 401 || status == 403) return Common::GetMessageText(kMsgPasswordRefused);
    }
    return error.GetText();
}

void PageEnhancedSecurityMode::Apply(const EnhancedSecurity::PasswordValidation& result) {
    EnableButton(kComplianceDoneCommand, result.valid);
    complexityMeter_->SetLevel(result.complexity);
    rules_[kUpperCaseRule]->SetValid(!result.upperCaseLetterIsAbsent);
    rules_[kLowerCaseRule]->SetValid(!result.lowerCaseLetterIsAbsent);
    rules_[kDigitRule]->SetValid(!result.base10DigitIsAbsent);
    rules_[kSpecialCharacterRule]->SetValid(!result.nonAlphaNumericIsAbsent);
}

void PageEnhancedSecurityMode::ShowError(const std::u16string& text) {
    errorLabel_->SetText(text);
    errorLabel_->Show();
    OnChildLayoutChanged();
}

void PageEnhancedSecurityMode::HideError() {
    if (!errorLabel_->IsVisible()) return;
    errorLabel_->Hide();
    OnChildLayoutChanged();
}

void PageEnhancedSecurityMode::EnableInput(bool enabled) {
    passwordBox_->SetEnabled(enabled);
    EnableButton(kComplianceSkipCommand, enabled);
    EnableButton(kComplianceDoneCommand, enabled);
}

}  // namespace TolvInstaller
