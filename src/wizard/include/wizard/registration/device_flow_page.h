// The wizard page of a device-flow registration: it requests a device
// code, lets the user approve it in a browser (here, or elsewhere through
// the registration-info dialog), waits for the approval and runs the
// register tool, all as batches on a worker thread. It raises 167 when the
// agent is registered and 168 when the registration is skipped.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "cloud/registration_logic.h"
#include "cloud/server_api.h"
#include "flow/launcher.h"
#include "wizard/framework/wizard_page.h"
#include "wizard/registration/device_flow_failures.h"

namespace TolvInstaller {

class RegistrationInfoDialog;

constexpr int kOpenVerificationLinkCommand = 165;
constexpr int kShowRegistrationInfoCommand = 166;
constexpr int kAgentRegisteredCommand = 167;
constexpr int kRegistrationSkippedCommand = 168;
constexpr int kRetryDialogRetry = 20;

constexpr std::uint32_t kMsgAlmostDone = 4310;
constexpr std::uint32_t kMsgRegisterWorkloadText = 4311;
constexpr std::uint32_t kMsgRegisterWorkloadButton = 4312;
constexpr std::uint32_t kMsgShowRegistrationInfo = 4313;
constexpr std::uint32_t kMsgRegisterOnlyText = 4314;
constexpr std::uint32_t kMsgDoNotQuitRegistration = 4315;
constexpr std::uint32_t kMsgDeviceCodeFailedLog = 4316;

// What the page needs of the wizard window.
class DeviceFlowHost {
public:
    virtual ~DeviceFlowHost() = default;
    // The retry-connection dialog with "Skip registration" as its second
    // button: 20 for Retry (its proxy settings applied), 12 for the skip.
    virtual int ShowRetryDialog(const std::u16string& title, const std::u16string& text) = 0;
    // A message with one OK button.
    virtual void ShowMessageDialog(const std::u16string& title, const std::u16string& text) = 0;
    virtual void ShowRegistrationInfo(RegistrationInfoDialog& dialog) = 0;
    // The wizard's error page, for a failure the page has no dialog for.
    virtual void ShowErrorPage(const std::u16string& title, const std::u16string& text) = 0;
    // Opens the link in the browser without the installer's elevation.
    virtual void OpenUnelevated(const std::u16string& url) = 0;
};

class PageDeviceFlowRegistration : public WizardPage, public OperationCallback {
public:
    PageDeviceFlowRegistration(WTLWidgets::Object* parent, std::shared_ptr<RegistrationLogic> logic,
                               DeviceFlowHost* host);
    ~PageDeviceFlowRegistration() override;

    // Shows the page and requests a new device code.
    void Show() override;
    // Carries out 165 and 166; every command is passed on.
    bool HandleCommand(int id, int code) override;
    std::u16string GetCloseConfirmationText() const override;
    void SetRegisterOnlyMode();

    void OnSucceeded() override;
    void OnFailed(const Common::Error& error) override;
    void OnCancelled() override;

    // The deployment's management-service domain in the request's scope.
    void SetScopeDomain(const std::string& domain) { scopeDomain_ = domain; }
    const RegistrationRestApi::DeviceAuthorizationData& GetData() const { return data_; }
    std::int64_t GetCodeTime() const { return codeTime_; }
    // A device-code request or the registration batch is running.
    bool IsRunning() const { return phase_ != Phase::Idle; }
    WTLWidgets::Object* GetTitleLabel() const { return title_; }
    WTLWidgets::Object* GetSubtitleLabel() const { return subtitle_; }
    WTLWidgets::Object* GetRegisterButton() const { return register_; }

protected:
    // A client of the registration server at the data-center address, with
    // the run's proxy and the run's CA certificates.
    virtual std::unique_ptr<RegistrationRestApi::ServerApi> CreateServerApi();

private:
    enum class Phase { Idle, Code, Operations };
    struct CodeRequest;

    void StartDeviceAuthorization();
    void StartOperations(bool withToken);
    void Follow(const DeviceFlowFailure& failure);
    void Run(DeviceFlowNext next);
    void Raise(int command);
    void Succeeded();
    void Failed(const Common::Error& error);
    void Guarded(const std::function<void()>& step);

    std::shared_ptr<RegistrationLogic> logic_;
    DeviceFlowHost* host_;
    std::unique_ptr<OperationLauncher> launcher_;
    std::shared_ptr<CodeRequest> request_;
    RegistrationRestApi::DeviceAuthorizationData data_;
    std::string accessToken_;
    std::int64_t codeTime_ = 0;
    std::string scopeDomain_ = "vudozud";
    Phase phase_ = Phase::Idle;
    WTLWidgets::Object* title_ = nullptr;
    WTLWidgets::Object* subtitle_ = nullptr;
    WTLWidgets::Object* register_ = nullptr;
};

}  // namespace TolvInstaller
