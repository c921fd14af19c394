// The last page of a run: the outcome, an optional web-console link and
// check box, or in restart-required mode a "Restart" check box whose
// close restarts the machine (after scheduling the agent's registration
// for the next logon when an address was given).
#pragma once

#include <cstdint>
#include <string>

#include "wizard/framework/interaction_dialog.h"
#include "wizard/framework/wizard_page.h"
#include "wizard/widgets/checkable.h"
#include "wizard/widgets/markup_static.h"

namespace TolvInstaller {

// What the completion page needs of the wizard window.
class CompletionHost {
public:
    CompletionHost() = default;
    CompletionHost(const CompletionHost&) = delete;
    CompletionHost& operator=(const CompletionHost&) = delete;
    virtual ~CompletionHost() = default;
    // The owner of the page's dialogs.
    virtual HWND GetWizardWindow() = 0;
    // Shows the dialog modally over the wizard.
    virtual void ShowModalDialog(const InteractionDialogPtr& dialog) = 0;
    // Opens an address, folder or program without elevation; throws
    // Common::Error.
    virtual void ExecuteUnelevated(const std::u16string& target) = 0;
};

class PageCompleted : public WizardPage {
public:
    static constexpr int kStartApplicationCommand = 194;
    static constexpr int kCloseCommand = 1;
    static constexpr int kOpenConsoleCommand = 135;
    static constexpr int kRestartCommand = 149;
    static constexpr int kBannerImage = 1933;
    static constexpr int kStatusImage = 1948;
    // The outcome a page starts with: an installation.
    static constexpr std::uint32_t kInstalledOutcome = 5;
    static constexpr std::uint32_t kRegisteredOutcome = 7;

    PageCompleted(WTLWidgets::Object* parent, CompletionHost* host);

    bool IsBusyPage() const override { return false; }
    bool ConfirmsClose() const override { return false; }
    void Show() override;
    // Never handled, so the command also reaches the wizard.
    bool HandleCommand(int id, int code) override;

    void SetResult(std::uint32_t kind);
    void SetRegistrationOffered(bool offered);
    void SetConsoleAddress(const std::u16string& address);
    void SetNotice(const std::string& registrationAddress);
    void SetRestartMode();
    void ShowRegistrationFailed();

    // Writes the RunOnce command that registers the agent at the next
    // logon; false (logged) when the address is not a plain http(s) URL
    // or the write fails.
    bool ScheduleRegistration();
    // Starts the local console of the installed product.
    void StartLocalConsole();

    WTLWidgets::Object* GetTitleLabel() const { return title_; }
    WTLWidgets::Object* GetSecondaryLabel() const { return secondary_; }
    WTLWidgets::Object* GetStatusIcon() const { return statusIcon_; }
    WTLWidgets::Object* GetRestartNote() const { return restartNote_; }
    WTLWidgets::ObjectHorizontalPacker* GetConsoleRow() const { return consoleRow_; }
    WTLWidgets::ObjectHorizontalPacker* GetRestartRow() const { return restartRow_; }
    WTLWidgets::ObjectHorizontalPacker* GetStartApplicationRow() const { return startRow_; }
    WTLWidgets::LabelledCheckBox* GetOpenConsoleBox() const { return openConsole_; }
    WTLWidgets::LabelledCheckBox* GetRestartBox() const { return restart_; }
    WTLWidgets::ObjectCStaticEx* GetConsoleText() const { return consoleText_; }
    WTLWidgets::Object* GetCloseButton() const { return closeButton_; }
    std::uint32_t GetOutcome() const { return outcome_; }

private:
    CompletionHost* host_;
    WTLWidgets::Label* title_ = nullptr;
    WTLWidgets::Label* secondary_ = nullptr;
    WTLWidgets::Object* statusIcon_ = nullptr;
    WTLWidgets::Label* restartNote_ = nullptr;
    WTLWidgets::ObjectHorizontalPacker* consoleRow_ = nullptr;
    WTLWidgets::ObjectHorizontalPacker* restartRow_ = nullptr;
    WTLWidgets::ObjectVerticalPacker* bottom_ = nullptr;
    WTLWidgets::ObjectHorizontalPacker* startRow_ = nullptr;
    WTLWidgets::LabelledCheckBox* openConsole_ = nullptr;
    WTLWidgets::LabelledCheckBox* restart_ = nullptr;
    WTLWidgets::ObjectCStaticEx* consoleText_ = nullptr;
    WTLWidgets::Object* closeButton_ = nullptr;
    std::u16string consoleAddress_;
    bool laidOut_ = false;
    bool restartMode_ = false;
    std::uint32_t outcome_ = kInstalledOutcome;
    bool registrationOffered_ = false;
    bool registrationAddressSet_ = false;
    std::string registrationAddress_;
};

// The RunOnce command that runs `installer` to register at `address`, or
// empty when the address is not an http(s) URL free of quotes and of the
// command interpreter's & | < > ^.
std::u16string MakeRegistrationCommand(const std::u16string& installer, const std::string& address);

}  // namespace TolvInstaller
