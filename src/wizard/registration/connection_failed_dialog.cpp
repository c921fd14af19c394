#include "wizard/registration/connection_failed_dialog.h"

#include <algorithm>

#include "app/http_proxy_management.h"
#include "app/option_checks.h"
#include "cloud/registration_operations.h"
#include "cloud/vumo_management.h"
#include "core/messages.h"
#include "core/text.h"
#include "framework/scale.h"
#include "registration/dialog_input.h"
#include "wizard/framework/page_elements.h"
#include "wizard/widgets/images.h"
#include "wizard/widgets/packer.h"

namespace TolvInstaller {

namespace {

using FrameworkDetail::X;
using FrameworkDetail::Y;

constexpr int kMinWidth = 384;
constexpr int kHeaderHeight = 56;
constexpr int kDelimiterHeight = 2;
constexpr int kPadding = 24;
constexpr int kGap = 16;
constexpr int kBoxHeight = 32;
constexpr int kButtonHeight = 32;
constexpr float kTitleFontSize = 14;
constexpr float kBoxFontSize = 13;
constexpr float kButtonFontSize = 9;
constexpr WORD kEditSetFocus = 0x100;
constexpr WORD kEditKillFocus = 0x200;
constexpr WORD kEditChange = 0x300;

}  // namespace

bool ParseProxyPort(const std::u16string& text, std::uint16_t& port) {
    const std::u16string trimmed = Common::TrimSpacesW(text);
    if (!IsPortValue(trimmed)) return false;
    port = *ParseLeadingPort(trimmed);
    return true;
}

DeviceFlowConnectionFailedDialog::DeviceFlowConnectionFailedDialog(
    std::shared_ptr<RegistrationLogic> logic)
    : logic_(std::move(logic)) {
    const FontFamilies& families = GetFontFamilies();
    const std::u16string title = Common::GetMessageText(kMsgNoConnectionTitle);
    Gdiplus::Font titleFont(families.light.c_str(), kTitleFontSize, Gdiplus::FontStyleRegular,
                            Gdiplus::UnitPoint);
    width_ =
        std::max(X(kMinWidth), WTLWidgets::MeasureTextWidth(&titleFont, title) + 2 * X(kPadding));
    const int inner = width_ - 2 * X(kPadding);
    const int innerAt96 = inner * 96 / std::max(WTLWidgets::DpiScaler::Instance().GetDpiX(), 1);

    WTLWidgets::Object* header = CreateFilledBox(this, 0, kHeaderHeight, kWhiteColor);
    header->SetPadding(X(kPadding), X(kPadding), 0, 0);
    header->SetSize(width_, Y(kHeaderHeight));
    header->SetPreferredWidth(width_);
    header->SetPreferredHeight(Y(kHeaderHeight));
    header->SetText(title);
    header->SetTextColor(kDarkTextColor);
    header->SetFontSize(kTitleFontSize);
    header->SetFontFamily(families.light);
    header->SetTextAlignment(Gdiplus::StringAlignmentNear);
    header->Show();
    WTLWidgets::Object* delimiter = CreateDelimiter(this, 0, kDelimiterHeight);
    delimiter->SetWidth(width_);
    delimiter->SetPreferredWidth(width_);
    delimiter->Show();
    AddSpacer(0, Y(kGap), 0);

    auto* content = new WTLWidgets::ObjectVerticalPacker(this);
    content->SetPadding(X(kPadding), X(kPadding), 0, 0);
    content->Show();

    std::u16string errorText;
    if (auto model = logic_->GetVumoManagement()) errorText = model->GetValidationError().GetText();
    auto* rich = CreateRichText(content, innerAt96, 10);
    const int errorHeight = WTLWidgets::MeasureTextHeight(rich->GetFont(), errorText, inner);
    rich->SetSize(inner, errorHeight);
    rich->SetPreferredHeight(errorHeight);
    rich->SetText(errorText);
    rich->Show();
    errorText_ = rich;
    content->AddSpacer(0, Y(kGap), 0);

    WTLWidgets::Button* link = CreateButton(content, Common::GetMessageText(kMsgShowProxySettings),
                                            kProxyLinkCommand, false);
    link->SetTextAlignment(Gdiplus::StringAlignmentNear);
    link->Show();
    proxyLink_ = link;
    const int linkHeight = link->GetPreferredHeight(inner);
    content->AddSpacer(0, Y(kGap), 0);

    auto* panel = new WTLWidgets::ObjectVerticalPacker(content);
    panel->Show();
    panel_ = panel;
    useProxy_ =
        CreateLabelledCheckBox(panel, Common::GetMessageText(kMsgUseProxyServer), kUseProxyCommand);
    useProxy_->Show();
    panelHeight_ = 5 * Y(kGap) + Y(kPadding);
    const struct {
        std::uint32_t label;
        int id;
        bool password;
    } fields[] = {{kMsgProxyNameOrIp, kProxyAddressControl, false},
                  {kMsgProxyPort, kProxyPortControl, false},
                  {kMsgProxyLogin, kProxyLoginControl, false},
                  {kMsgProxyPassword, kProxyPasswordControl, true}};
    for (const auto& field : fields) {
        panel->AddSpacer(0, Y(kGap), 0);
        WTLWidgets::Label* label = CreateLabel(panel, Common::GetMessageText(field.label));
        label->Show();
        panelHeight_ += label->GetPreferredHeight(inner);
        const std::u16string hint = field.id == kProxyAddressControl
                                        ? Common::GetMessageText(kMsgProxyAddressHint)
                                        : std::u16string();
        WTLWidgets::HintEditBoxWidget* box =
            CreateHintEditBox(panel, hint, field.id, innerAt96, kBoxHeight, families.light,
                              kBoxFontSize, field.password, false, false);
        box->Show();
        panelHeight_ += Y(kBoxHeight);
        boxes_.Add(field.id, box);
    }
    content->AddSpacer(0, Y(kGap), 0);

    auto* bottom = new WTLWidgets::ObjectHorizontalPacker(content);
    bottom->Show();
    spinner_ = bottom->AddImage(kSpinnerFirstImage, kSpinnerFrames);
    connecting_ = CreateLabel(bottom, Common::GetMessageText(kMsgConnecting));
    connecting_->SetFontSize(kButtonFontSize);
    connecting_->SetPadding(X(kGap), 0, 0, 0);
    if (spinner_) spinner_->Hide();
    connecting_->Hide();
    const int buttonWidth = (innerAt96 - 2 * kGap) / 3;
    auto button = [&](std::uint32_t caption, int command) {
        WTLWidgets::Object* b =
            CreateColorButton(bottom, Common::GetMessageText(caption), command, buttonWidth,
                              buttonWidth, kButtonHeight, kButtonFontSize, families.regular);
        b->Show();
        return b;
    };
    retry_ = button(kMsgRetryCaps, kRetryCheckCommand);
    bottom->AddSpacer(X(kGap), 0, 0);
    advanced_ = button(kMsgAdvancedSettingsCaps, kAdvancedSettingsCommand);
    bottom->AddSpacer(X(kGap), 0, 0);
    cancel_ = button(kMsgCancelCaps, kCancelDialogCommand);

    collapsedHeight_ = Y(kHeaderHeight) + Y(kDelimiterHeight) + errorHeight + linkHeight +
                       3 * Y(kGap) + Y(kPadding) + Y(kButtonHeight);
    SetWidth(width_);
    SetPreferredWidth(width_);
}

DeviceFlowConnectionFailedDialog::~DeviceFlowConnectionFailedDialog() {
    // The batch reports to this dialog: it ends before the dialog does.
    launcher_.reset();
    if (fieldBrush_) DeleteObject(fieldBrush_);
}

bool DeviceFlowConnectionFailedDialog::IsProxyPanelShown() const {
    return panel_->IsVisible();
}

LRESULT DeviceFlowConnectionFailedDialog::OnInitDialog(WPARAM wParam, LPARAM lParam) {
    BaseDialogBase::OnInitDialog(wParam, lParam);
    Realize();
    const RECT& owner = GetOwnerRect();
    SetWindowPos(Window(), nullptr, (owner.left + owner.right - width_) / 2,
                 (owner.top + owner.bottom - collapsedHeight_) / 2, width_, collapsedHeight_,
                 SWP_NOZORDER);
    SetSize(width_, collapsedHeight_);
    SetPreferredHeight(collapsedHeight_);
    boxes_.ResetAll();
    if (auto proxy = logic_->GetHttpProxyManagement()) {
        if (auto settings = proxy->GetSettings(); settings && !settings->host.empty()) {
            useProxy_->SetChecked(true);
            GetBox(kProxyAddressControl)->SetText(Core::ConvertFromUtf8(settings->host));
            GetBox(kProxyPortControl)
                ->SetText(Core::ConvertFromUtf8(std::to_string(settings->port)));
            GetBox(kProxyLoginControl)->SetText(Core::ConvertFromUtf8(settings->login));
            GetBox(kProxyPasswordControl)->SetText(Core::ConvertFromUtf8(settings->password));
        }
    }
    panel_->Hide();
    Layout();
    return 0;
}

void DeviceFlowConnectionFailedDialog::ToggleProxyPanel() {
    const bool show = !panel_->IsVisible();
    int delta = panelHeight_;
    if (show) {
        panel_->Show();
        proxyLink_->SetText(Common::GetMessageText(kMsgHideProxySettings));
    } else {
        panel_->Hide();
        proxyLink_->SetText(Common::GetMessageText(kMsgShowProxySettings));
        delta = -delta;
    }
    const int height = GetHeight() + delta;
    // A pop-up: its window rectangle is in screen coordinates, as
    // SetWindowPos takes them.
    RECT r{};
    GetWindowRect(Window(), &r);
    SetHeight(height);
    SetPreferredHeight(height);
    SetWindowPos(Window(), nullptr, r.left, r.top - delta / 2, r.right - r.left, height,
                 SWP_NOZORDER);
    SetSize(width_, height);
    Layout();
    Invalidate();
}

void DeviceFlowConnectionFailedDialog::ValidatePort() {
    // Without a proxy the port is not used; with one, it must be a port.
    // An empty box is not yet shown as an error, but it is no port either.
    WTLWidgets::HintEditBoxWidget* box = GetBox(kProxyPortControl);
    std::uint16_t port = 0;
    const bool used = useProxy_->IsChecked();
    const bool accepted = ParseProxyPort(box->GetText(), port);
    portValid_ = !used || accepted;
    box->SetErrorState(used && !accepted && box->GetTextLength() != 0);
    if (!busy_) retry_->SetEnabled(portValid_);
    Invalidate();
}

void DeviceFlowConnectionFailedDialog::Retry() {
    if (busy_) return;
    ValidatePort();
    if (!portValid_) return;
    Network::HttpProxySettings settings;
    if (useProxy_->IsChecked()) {
        settings.host = Core::ConvertToUtf8(GetBox(kProxyAddressControl)->GetText());
        ParseProxyPort(GetBox(kProxyPortControl)->GetText(), settings.port);
        settings.login = Core::ConvertToUtf8(GetBox(kProxyLoginControl)->GetText());
        settings.password = Core::ConvertToUtf8(GetBox(kProxyPasswordControl)->GetText());
    }
    if (auto proxy = logic_->GetHttpProxyManagement()) proxy->SetSettings(settings);
    SetBusy(true);
    launcher_.reset();
    launcher_ = std::make_unique<OperationLauncher>(this);
    launcher_->Add(MakeCheckOperation());
    launcher_->Start();
}

std::shared_ptr<EnterpriseInstaller::Operation>
DeviceFlowConnectionFailedDialog::MakeCheckOperation() {
    return std::make_shared<CheckCloudRegistrationOperation>(logic_, true);
}

void DeviceFlowConnectionFailedDialog::SetBusy(bool busy) {
    busy_ = busy;
    retry_->SetEnabled(!busy && portValid_);
    for (WTLWidgets::Object* b : {retry_, advanced_, cancel_}) {
        if (busy)
            b->Hide();
        else
            b->Show();
    }
    if (busy) {
        if (spinner_) spinner_->Show();
        connecting_->Show();
        SetTimer(Window(), kSpinnerTimerId, kSpinnerTimerPeriodMs, nullptr);
    } else {
        if (spinner_) spinner_->Hide();
        connecting_->Hide();
        KillTimer(Window(), kSpinnerTimerId);
    }
    Layout();
    Invalidate();
}

void DeviceFlowConnectionFailedDialog::OnSucceeded() {
    KillTimer(Window(), kSpinnerTimerId);
    EndDialog(kAdvancedSettingsCommand);
}

void DeviceFlowConnectionFailedDialog::OnFailed(const Common::Error&) {
    SetBusy(false);
}

void DeviceFlowConnectionFailedDialog::OnCancelled() {
    SetBusy(false);
}

bool DeviceFlowConnectionFailedDialog::HandleCommand(int id, int) {
    switch (id) {
        case kRetryCheckCommand:
            Retry();
            break;
        case kAdvancedSettingsCommand:
        case kCancelDialogCommand:
            KillTimer(Window(), kSpinnerTimerId);
            EndDialog(id);
            break;
        case kProxyLinkCommand:
            ToggleProxyPanel();
            break;
        case kUseProxyCommand:
            ValidatePort();
            break;
        case 0:
            if (HWND window = Window())
                SendMessageW(window, WM_SYSCOMMAND, RegistrationDetail::kMoveByCaption, 0);
            break;
        default:
            break;
    }
    return true;
}

void DeviceFlowConnectionFailedDialog::OnButtonDown(int x, int y) {
    bool inside = false;
    for (WTLWidgets::Object* w :
         {retry_, advanced_, cancel_, proxyLink_, static_cast<WTLWidgets::Object*>(useProxy_)})
        inside = inside || (w->IsVisibleInTree() && w->HitTest(x, y));
    if (inside) RegistrationDetail::PressIntoTree(*this, x, y);
}

BOOL DeviceFlowConnectionFailedDialog::ProcessWindowMessage(HWND window, UINT message,
                                                            WPARAM wParam, LPARAM lParam,
                                                            LRESULT& result) {
    if (RegistrationDetail::HandleDialogMessage(
            *this, message, wParam, lParam, kSpinnerTimerId,
            [this](int x, int y) { OnButtonDown(x, y); }, [this] { OnAnimationTimer(); }, result))
        return TRUE;
    switch (message) {
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORSTATIC: {
            // A hint box paints its hint grey and its text dark.
            const int id = GetDlgCtrlID(reinterpret_cast<HWND>(lParam));
            if (!boxes_.Find(id)) break;
            boxes_.CtlColor(id, reinterpret_cast<HDC>(wParam));
            if (!fieldBrush_) fieldBrush_ = CreateSolidBrush(RGB(255, 255, 255));
            result = reinterpret_cast<LRESULT>(fieldBrush_);
            return TRUE;
        }
        case WM_COMMAND: {
            const int id = LOWORD(wParam);
            if (boxes_.Find(id)) {
                switch (HIWORD(wParam)) {
                    case kEditSetFocus:
                        boxes_.SetFocus(id);
                        break;
                    case kEditKillFocus:
                        boxes_.KillFocus(id);
                        break;
                    case kEditChange:
                        if (id == kProxyPortControl) ValidatePort();
                        break;
                    default:
                        break;
                }
                result = 0;
                return TRUE;
            }
            break;
        }
        default:
            break;
    }
    return BaseDialogBase::ProcessWindowMessage(window, message, wParam, lParam, result);
}

}  // namespace TolvInstaller
