// The page that asks for the local encryption password after the agent
// was registered to an account in compliance mode (encrypted backups
// only). The agent-core service judges the password while it is typed and
// stores it on "Done"; "Skip" goes on without one. Both requests run on a
// batch worker, so a slow service never holds the window: while a
// judgement runs, further typing only notes the latest text, which is
// judged next. A password that could not be stored is shown as an error
// and the page stays: "Done" tries again, "Skip" goes on.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "cloud/vumo_management.h"
#include "flow/launcher.h"
#include "wizard/framework/control_events.h"
#include "wizard/framework/password_meter.h"
#include "wizard/framework/wizard_page.h"

namespace TolvInstaller {

class LogicBase;

// Commands and control of the page.
constexpr int kComplianceDoneCommand = 185;
constexpr int kComplianceSkipCommand = 186;
constexpr int kCompliancePasswordId = 503;

// Texts of the page.
constexpr std::uint32_t kMsgComplianceText = 5101;
constexpr std::uint32_t kMsgComplianceTitle = 4386;
constexpr std::uint32_t kMsgComplianceLink = 4387;
constexpr std::uint32_t kMsgComplianceArticle = 4388;
constexpr std::uint32_t kMsgCompliancePassword = 4389;
constexpr std::uint32_t kMsgComplianceRules = 4390;
constexpr std::uint32_t kMsgComplianceUpperCase = 4391;
constexpr std::uint32_t kMsgComplianceLowerCase = 4392;
constexpr std::uint32_t kMsgComplianceDigits = 4393;
constexpr std::uint32_t kMsgComplianceSpecial = 4394;
constexpr std::uint32_t kMsgComplianceSpecialList = 4395;
constexpr std::uint32_t kMsgComplianceSkip = 4396;
constexpr std::uint32_t kMsgComplianceDone = 4397;
constexpr std::uint32_t kMsgSetPasswordFailedLog = 4398;
constexpr std::uint32_t kMsgValidatePasswordFailedLog = 4399;
constexpr std::uint32_t kMsgSetPasswordFailed = 4400;
constexpr std::uint32_t kMsgPasswordRefused = 4997;

// What the page says of a failed store of the password: the agent's
// refusal as a refusal (an answer of 401 or 403), else the error's text.
std::u16string SetPasswordFailureText(const Common::Error& error);

class PageEnhancedSecurityMode : public NavigationWizardPage,
                                 public ControlEventsHandler,
                                 public OperationCallback {
public:
    enum Rule { kUpperCaseRule, kLowerCaseRule, kDigitRule, kSpecialCharacterRule };

    // Makes the page's own enhanced-security client (Common::Error when
    // the program installed no factory for it).
    PageEnhancedSecurityMode(WTLWidgets::Object* parent, std::shared_ptr<LogicBase> logic);
    // The running request ends before the client goes.
    ~PageEnhancedSecurityMode() override;

    // Shows the page with the focus in the password box and "Done"
    // disabled until the next judgement of a non-empty password.
    void Show() override;
    // 185 stores the password on the worker and passes 185 on once it is
    // stored; 186 and every other command are passed on.
    bool HandleCommand(int id, int code) override;

    void OnControlsReset() override;
    void OnEditSetFocus(int controlId) override;
    void OnEditKillFocus(int controlId) override;
    // Any change judges the password box's text.
    void OnEditChange(int controlId) override;
    void OnEditCtlColor(int controlId, HDC dc) override;

    // The end of a request on the worker.
    void OnSucceeded() override;
    void OnFailed(const Common::Error& error) override;
    void OnCancelled() override;

    WTLWidgets::EyeHintEditBoxWidget* GetPasswordBox() const { return passwordBox_; }
    PasswordComplexityMeter* GetComplexityMeter() const { return complexityMeter_; }
    WTLWidgets::ValidationLabel* GetRule(Rule rule) const { return rules_[rule]; }
    WTLWidgets::Object* GetDescription() const { return description_; }
    // The storing error; hidden unless the last "Done" failed.
    WTLWidgets::Label* GetErrorLabel() const { return errorLabel_; }
    // A judgement or the storing runs on the worker.
    bool IsBusy() const { return job_ != nullptr; }

private:
    struct Job;

    // Judges the latest text, or applies the empty text's result at once.
    void JudgeLatest();
    void Start(std::shared_ptr<Job> job);
    void Finish();
    void Apply(const EnhancedSecurity::PasswordValidation& result);
    void ShowError(const std::u16string& text);
    void HideError();
    void EnableInput(bool enabled);

    std::shared_ptr<LogicBase> logic_;
    std::unique_ptr<EnhancedSecurity::EnhancedSecurityApi> securityApi_;
    EditControlsMap boxes_;
    WTLWidgets::ObjectCStaticEx* description_ = nullptr;
    WTLWidgets::EyeHintEditBoxWidget* passwordBox_ = nullptr;
    PasswordComplexityMeter* complexityMeter_ = nullptr;
    std::array<WTLWidgets::ValidationLabel*, 4> rules_{};
    WTLWidgets::Label* errorLabel_ = nullptr;
    // The request on the worker, and whether the text changed since it
    // started (its judgement is then stale), or the page was shown again
    // (its judgement is then dropped).
    std::shared_ptr<Job> job_;
    bool textChanged_ = false;
    // The box's text at its last change.
    std::u16string seenText_;
    bool dropJudgement_ = false;
    // Passing 185 on after the password was stored.
    bool forwarding_ = false;
    // Last: its batch ends before the client and the widgets go.
    std::unique_ptr<OperationLauncher> launcher_;
};

}  // namespace TolvInstaller
