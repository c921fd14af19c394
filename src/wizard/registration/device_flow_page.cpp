#include "wizard/registration/device_flow_page.h"

#include "app/http_proxy_management.h"
#include "cloud/device_registration.h"
#include "cloud/mask_secrets.h"
#include "cloud/registration_operations.h"
#include "cloud/vumo_management.h"
#include "core/format.h"
#include "core/messages.h"
#include "core/text.h"
#include "framework/scale.h"
#include "logging/logging.h"
#include "platform/network.h"
#include "winsys/crt.h"
#include "wizard/framework/page_elements.h"
#include "wizard/framework/title_area.h"
#include "wizard/registration/registration_info_dialog.h"

namespace TolvInstaller {

namespace {

using FrameworkDetail::X;
using FrameworkDetail::Y;

constexpr int kDeviceFlowImage = 2021;
constexpr int kColumnPadding = 48;
constexpr int kSpacer = 24;

void LogText(const std::string& text) {
    Logging::WriteText(nullptr, Logging::INFORMATION, text.data(), text.size());
}

}  // namespace

// One device-code request: the worker fills it, the page reads it once
// the batch has ended.
struct PageDeviceFlowRegistration::CodeRequest {
    RegistrationRestApi::DeviceAuthorizationData data;
    RegistrationRestApi::Response response;
};

namespace {

class RequestDeviceCodeOperation : public EnterpriseInstaller::Operation {
public:
    RequestDeviceCodeOperation(std::unique_ptr<RegistrationRestApi::ServerApi> api,
                               std::string scope, std::u16string displayName,
                               RegistrationRestApi::DeviceAuthorizationData& data,
                               RegistrationRestApi::Response& response)
        : api_(std::move(api)),
          scope_(std::move(scope)),
          displayName_(std::move(displayName)),
          data_(data),
          response_(response) {}
    std::string GetName() const override { return "RequestDeviceCodeOperation"; }
    void Execute(EnterpriseInstaller::OperationHandler&) override {
        response_ =
            api_->GetDeviceAuthorizationData(kDeviceFlowClientId, scope_, displayName_, data_);
    }

private:
    std::unique_ptr<RegistrationRestApi::ServerApi> api_;
    std::string scope_;
    std::u16string displayName_;
    RegistrationRestApi::DeviceAuthorizationData& data_;
    RegistrationRestApi::Response& response_;
};

}  // namespace

PageDeviceFlowRegistration::PageDeviceFlowRegistration(WTLWidgets::Object* parent,
                                                       std::shared_ptr<RegistrationLogic> logic,
                                                       DeviceFlowHost* host)
    : WizardPage(parent), logic_(std::move(logic)), host_(host) {
    const FontFamilies& families = GetFontFamilies();
    // The image is centred across the page's width.
    SetSize(X(kPageWidth), Y(kPageHeight));
    (new WindowButtons(this))->Show();
    AddSpacer(0, Y(kColumnPadding), 0);
    CreateCenteredImage(this, kDeviceFlowImage);
    AddSpacer(0, Y(kSpacer), 0);
    auto* column = new WTLWidgets::ObjectVerticalPacker(this);
    column->SetPadding(X(kColumnPadding), X(kColumnPadding), 0, 0);
    column->Show();
    title_ = CreateLabel(column, Common::GetMessageText(kMsgAlmostDone));
    title_->SetFontSize(17);
    title_->SetTextAlignment(Gdiplus::StringAlignmentCenter);
    title_->Show();
    subtitle_ = CreateLabel(column, Common::GetMessageText(kMsgRegisterWorkloadText));
    subtitle_->SetTextAlignment(Gdiplus::StringAlignmentCenter);
    subtitle_->Show();
    AddSpacer(0, Y(kSpacer), 0);
    auto* row = new WTLWidgets::ObjectHorizontalPacker(this);
    row->Show();
    const int side = X((kPageWidth - 256) / 2);
    row->SetPadding(side, side, 0, 0);
    register_ =
        CreateInstallButton(row, Common::GetMessageText(kMsgRegisterWorkloadButton),
                            kOpenVerificationLinkCommand, 256, 256, 32, 13, families.regular);
    register_->Show();
    AddSpacer(0, Y(kSpacer), 0);
    CreateButton(this, Common::GetMessageText(kMsgShowRegistrationInfo),
                 kShowRegistrationInfoCommand, false)
        ->Show();
}

PageDeviceFlowRegistration::~PageDeviceFlowRegistration() {
    // The batch reports to this page and fills its members: it ends first.
    launcher_.reset();
}

void PageDeviceFlowRegistration::Show() {
    WizardPage::Show();
    StartDeviceAuthorization();
}

std::u16string PageDeviceFlowRegistration::GetCloseConfirmationText() const {
    return Common::GetMessageText(kMsgDoNotQuitRegistration);
}

void PageDeviceFlowRegistration::SetRegisterOnlyMode() {
    title_->Hide();
    subtitle_->SetText(Common::GetMessageText(kMsgRegisterOnlyText));
}

std::unique_ptr<RegistrationRestApi::ServerApi> PageDeviceFlowRegistration::CreateServerApi() {
    const std::string url =
        MakeServerUrl(logic_->GetVumoManagement()->GetDcAddress() + "/bc", true);
    RegistrationRestApi::HttpsSettings https;
    https.trustKind = 4;
    https.caFile = logic_->GetCertificatesPath();
    std::shared_ptr<Network::HttpProxySettings> proxy;
    if (auto management = logic_->GetHttpProxyManagement()) proxy = management->GetSettings();
    const Network::HttpProxySettings* useProxy =
        proxy && !proxy->host.empty() ? proxy.get() : nullptr;
    return std::make_unique<RegistrationRestApi::ServerApi>(Http::ServerAddress{url, 443}, useProxy,
                                                            https);
}

void PageDeviceFlowRegistration::StartDeviceAuthorization() {
    // A new launcher replaces the old one, whose batch ends first: the
    // latest request is the only one that reports.
    launcher_.reset();
    request_ = std::make_shared<CodeRequest>();
    launcher_ = std::make_unique<OperationLauncher>(this);
    launcher_->Add(std::make_shared<RequestDeviceCodeOperation>(
        CreateServerApi(), "urn:" + scopeDomain_ + ":tenant-id::backup_agent_admin",
        Network::GetComputerName(), request_->data, request_->response));
    phase_ = Phase::Code;
    register_->SetEnabled(false);
    launcher_->Start();
}

void PageDeviceFlowRegistration::StartOperations(bool withToken) {
    launcher_.reset();
    launcher_ = std::make_unique<OperationLauncher>(this);
    if (withToken)
        launcher_->Add(
            std::make_shared<ObtainAccessTokenOperation>(CreateServerApi(), data_, accessToken_));
    launcher_->Add(std::make_shared<RegisterAgentOperation>(
        logic_->GetVumoManagement()->GetDcAddress(), data_.userCode, accessToken_));
    phase_ = Phase::Operations;
    register_->SetEnabled(true);
    launcher_->Start();
}

void PageDeviceFlowRegistration::Raise(int command) {
    phase_ = Phase::Idle;
    OnCommand(command, 0);
}

void PageDeviceFlowRegistration::Run(DeviceFlowNext next) {
    switch (next) {
        case DeviceFlowNext::NewCode:
            StartDeviceAuthorization();
            break;
        case DeviceFlowNext::PollAgain:
            StartOperations(true);
            break;
        case DeviceFlowNext::ToolOnly:
            StartOperations(false);
            break;
        case DeviceFlowNext::Nothing:
            break;
    }
}

void PageDeviceFlowRegistration::Follow(const DeviceFlowFailure& failure) {
    phase_ = Phase::Idle;
    switch (failure.dialog) {
        case DeviceFlowDialog::None:
            Run(failure.next);
            break;
        case DeviceFlowDialog::Retry:
            if (host_->ShowRetryDialog(failure.title, failure.text) == kRetryDialogRetry) {
                Run(failure.next);
            } else {
                Raise(kRegistrationSkippedCommand);
            }
            break;
        case DeviceFlowDialog::Message:
            host_->ShowMessageDialog(failure.title, failure.text);
            Raise(kRegistrationSkippedCommand);
            break;
        case DeviceFlowDialog::ErrorPage:
            host_->ShowErrorPage(failure.title, failure.text);
            break;
    }
}

void PageDeviceFlowRegistration::OnSucceeded() {
    Guarded([this] { Succeeded(); });
}

void PageDeviceFlowRegistration::Succeeded() {
    if (phase_ == Phase::Code) {
        const RegistrationRestApi::Response response = request_->response;
        if (response.status >= 200 && response.status <= 299) {
            data_ = request_->data;
            codeTime_ = _time64(nullptr);
            StartOperations(true);
            return;
        }
        LogText(Core::ConvertToUtf8(Common::FormatMessage(
            Common::GetMessageText(kMsgDeviceCodeFailedLog),
            std::to_string(response.status) + " " + Http::MaskSecrets(response.body))));
        const DeviceFlowFailure failure = DescribeCodeRequestFailure(response);
        if (host_->ShowRetryDialog(failure.title, failure.text) == kRetryDialogRetry) {
            StartDeviceAuthorization();
        } else {
            codeTime_ = 0;
            Raise(kRegistrationSkippedCommand);
        }
        return;
    }
    Raise(kAgentRegisteredCommand);
}

void PageDeviceFlowRegistration::OnFailed(const Common::Error& error) {
    Guarded([&] { Failed(error); });
}

void PageDeviceFlowRegistration::Failed(const Common::Error& error) {
    LogText(error.ToUtf8String());
    if (phase_ == Phase::Code) {
        const DeviceFlowFailure failure = DescribeCodeRequestError(error);
        if (host_->ShowRetryDialog(failure.title, failure.text) == kRetryDialogRetry) {
            StartDeviceAuthorization();
        } else {
            codeTime_ = 0;
            Raise(kRegistrationSkippedCommand);
        }
        return;
    }
    Follow(DescribeBatchFailure(error));
}

void PageDeviceFlowRegistration::OnCancelled() {
    LogText("Canceled");
    Guarded([this] { Follow(DescribeBatchFailure(Common::Error())); });
}

void PageDeviceFlowRegistration::Guarded(const std::function<void()>& step) {
    // The launcher that calls back may be replaced during the call, so
    // nothing may be thrown back into it: a failure to start the next
    // batch shows the error page.
    try {
        step();
    } catch (const Common::Error& error) {
        LogText(error.ToUtf8String());
        phase_ = Phase::Idle;
        launcher_.reset();
        host_->ShowErrorPage(Common::GetMessageText(kMsgRegistrationFailedTitle), error.GetText());
    }
}

bool PageDeviceFlowRegistration::HandleCommand(int id, int) {
    if (id == kOpenVerificationLinkCommand) {
        host_->OpenUnelevated(Core::ConvertFromUtf8(data_.verificationUriComplete));
    } else if (id == kShowRegistrationInfoCommand) {
        RegistrationInfoDialog dialog(nullptr, data_, codeTime_);
        host_->ShowRegistrationInfo(dialog);
    }
    return false;
}

}  // namespace TolvInstaller
