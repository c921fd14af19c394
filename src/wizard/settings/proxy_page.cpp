#include "wizard/settings/proxy_page.h"

#include <array>
#include <string>

#include "app/option_checks.h"
#include "core/messages.h"
#include "core/text.h"
#include "operations/check_operations.h"
#include "settings_support.h"
#include "wizard/framework/page_elements.h"
#include "wizard/widgets/images.h"

namespace TolvInstaller {

using SettingsDetail::CreateBackAndConfirm;
using SettingsDetail::CreateErrorLabel;
using SettingsDetail::X;
using SettingsDetail::Y;

namespace {

Network::HttpProxySettings NoProxy() {
    return Network::HttpProxySettings{};
}

}  // namespace

PageHttpProxySettings::PageHttpProxySettings(WTLWidgets::Object* parent,
                                             std::shared_ptr<InstallerLogicBase> logic,
                                             const BusyPageFactory& busyPage)
    : NavigationWizardPage(parent), logic_(std::move(logic)) {
    CreateHeader(Common::GetMessageText(kTitleText));
    WTLWidgets::ObjectVerticalPacker* content = GetContentArea();
    content->SetPadding(X(24), X(24), Y(24), 0);
    useProxy_ =
        CreateLabelledCheckBox(content, Common::GetMessageText(kUseProxyText), kUseProxyCommand);
    useProxy_->Show();
    content->AddSpacer(0, Y(8), 0);

    auto* fields = new WTLWidgets::ObjectVerticalPacker(content);
    fields->Show();
    const std::u16string& light = GetFontFamilies().light;
    const struct {
        int id;
        std::uint32_t caption;
        bool password;
        WTLWidgets::HintEditBoxWidget** box;
    } rows[] = {{kHostId, kHostText, false, &host_},
                {kPortId, kPortText, false, &port_},
                {kLoginId, kLoginText, false, &login_},
                {kPasswordId, kPasswordText, true, &password_}};
    for (const auto& row : rows) {
        if (row.id != kHostId) fields->AddSpacer(0, Y(8), 0);
        CreateLabel(fields, Common::GetMessageText(row.caption))->Show();
        *row.box =
            CreateHintEditBox(fields, u"", row.id, 208, 32, light, 13, row.password, false, false);
        (*row.box)->Show();
        boxes_.Add(row.id, *row.box);
    }
    // Never shown: it only carries the use-for-internal-communications flag.
    components_ =
        CreateLabelledCheckBox(fields, Common::GetMessageText(kComponentsText), kComponentsCommand);
    components_->Hide();

    errorLabel_ = CreateErrorLabel(content, kPageWidth - 2 * 24);

    CreateBackAndConfirm(*this, kProxyDoneCommand, kDoneText);
    WizardPage* busy = busyPage(parent, Common::GetMessageText(kBusyText));
    if (busy) busy->Hide();
    batch_ = std::make_unique<SettingsBatch>(this, busy, this);
}

PageHttpProxySettings::~PageHttpProxySettings() {
    // The launcher joins its batch, whose callback is this page.
    batch_.reset();
}

void PageHttpProxySettings::EnableFields(bool enabled) {
    for (WTLWidgets::Object* widget :
         {static_cast<WTLWidgets::Object*>(host_), static_cast<WTLWidgets::Object*>(port_),
          static_cast<WTLWidgets::Object*>(login_), static_cast<WTLWidgets::Object*>(password_),
          static_cast<WTLWidgets::Object*>(components_)})
        widget->SetEnabled(enabled);
}

std::optional<Network::HttpProxySettings> PageHttpProxySettings::ReadSettings() const {
    Network::HttpProxySettings settings = NoProxy();
    if (!useProxy_->IsChecked()) return settings;
    const std::optional<std::uint16_t> port = ProxyPort();
    if (!port) return std::nullopt;
    settings.host = Core::ConvertToUtf8(Common::TrimSpacesW(host_->GetText()));
    settings.port = *port;
    settings.login = Core::ConvertToUtf8(Common::TrimSpacesW(login_->GetText()));
    // A password may begin or end with spaces: it is kept as typed.
    settings.password = Core::ConvertToUtf8(password_->GetText());
    return settings;
}

// The command line's rule for a port: decimal digits only (spaces around
// them aside), 1 to 65535. A box without a number, or holding "host:port",
// is no port.
std::optional<std::uint16_t> PageHttpProxySettings::ProxyPort() const {
    // A text this long is no port, spaces around it or not: it is not read
    // at each keystroke.
    constexpr std::size_t kLongestPortText = 64;
    if (port_->GetTextLength() > kLongestPortText) return std::nullopt;
    const std::u16string text = Common::TrimSpacesW(port_->GetText());
    if (!IsPortValue(text)) return std::nullopt;
    return ParseLeadingPort(text);
}

std::array<std::u16string, 4> PageHttpProxySettings::FieldTexts() const {
    return {host_->GetText(), port_->GetText(), login_->GetText(), password_->GetText()};
}

void PageHttpProxySettings::ShowError(const std::u16string& text) {
    // The same error shown again (a keystroke in a box that stays wrong)
    // changes nothing on the page.
    if (errorLabel_->IsVisible() && errorLabel_->GetText() == text) return;
    errorLabel_->SetText(text);
    errorLabel_->Show();
    OnChildLayoutChanged();
}

void PageHttpProxySettings::HideError() {
    if (!errorLabel_->IsVisible()) return;
    errorLabel_->Hide();
    OnChildLayoutChanged();
}

void PageHttpProxySettings::UpdateDoneButton() {
    // A failed check stays shown until the user changes something.
    if (checkFailed_) {
        EnableButton(kProxyDoneCommand, false);
        return;
    }
    const bool use = useProxy_->IsChecked();
    // An empty box is not yet shown as an error, but it is no port either.
    const bool portShown = port_->GetTextLength() != 0;
    const bool portValid = !use || ProxyPort().has_value();
    port_->SetErrorState(!portValid && portShown);
    if (!portValid && portShown)
        ShowError(Common::GetMessageText(kPortRangeText));
    else
        HideError();
    const bool filled = host_->GetTextLength() != 0 && port_->GetTextLength() != 0;
    EnableButton(kProxyDoneCommand, !use || (filled && portValid));
}

void PageHttpProxySettings::Show() {
    std::shared_ptr<HttpProxyManagement> proxy = logic_->GetHttpProxyManagement();
    const bool enabled = proxy->IsProxySet();
    useProxy_->SetChecked(enabled);
    EnableFields(enabled);
    if (enabled) {
        const Network::HttpProxySettings settings = *proxy->GetSettings();
        host_->SetText(Core::WidenUtf8String(settings.host));
        port_->SetText(Core::WidenUtf8String(std::to_string(settings.port)));
        login_->SetText(Core::WidenUtf8String(settings.login));
        password_->SetText(Core::WidenUtf8String(settings.password));
        components_->SetChecked(proxy->GetUseForInternalCommunications());
        savedSettings_ = settings;
    } else {
        savedSettings_ = NoProxy();
    }
    savedUseForInternal_ = proxy->GetUseForInternalCommunications();
    savedCheckResult_ = proxy->GetCheckResult();
    checkFailed_ = false;
    if (savedCheckResult_) {
        OnFailed(savedCheckResult_);
        return;
    }
    UpdateDoneButton();
    NavigationWizardPage::Show();
}

void PageHttpProxySettings::Reveal() {
    NavigationWizardPage::Show();
}

bool PageHttpProxySettings::HandleCommand(int id, int) {
    if (batch_->IsRunning()) return id == kProxyDoneCommand || id == kBackCommand;
    std::shared_ptr<HttpProxyManagement> proxy = logic_->GetHttpProxyManagement();
    switch (id) {
        case kUseProxyCommand:
            checkFailed_ = false;
            EnableFields(useProxy_->IsChecked());
            UpdateDoneButton();
            return true;
        case kProxyDoneCommand: {
            const std::optional<Network::HttpProxySettings> settings = ReadSettings();
            if (!settings) {
                UpdateDoneButton();
                return true;
            }
            HideError();
            checkFailed_ = false;
            proxy->SetSettings(*settings);
            proxy->SetUseForInternalCommunications(components_->IsChecked());
            proxy->SetCheckResult(Common::Error());
            batch_->Start({std::make_shared<CheckHttpProxyOperation>(logic_, true)});
            return true;
        }
        case kBackCommand:
            proxy->SetSettings(savedSettings_);
            proxy->SetUseForInternalCommunications(savedUseForInternal_);
            proxy->SetCheckResult(savedCheckResult_);
            return false;
        default:
            return false;
    }
}

void PageHttpProxySettings::OnControlsReset() {
    boxes_.ResetAll();
    UpdateDoneButton();
}

void PageHttpProxySettings::OnEditSetFocus(int controlId) {
    boxes_.SetFocus(controlId);
}

void PageHttpProxySettings::OnEditKillFocus(int controlId) {
    boxes_.KillFocus(controlId);
}

void PageHttpProxySettings::OnEditChange(int) {
    // Showing a hint or a value changes the control's text too; only a
    // changed value ends the failed check's state.
    if (checkFailed_ && FieldTexts() != failedTexts_) checkFailed_ = false;
    UpdateDoneButton();
}

void PageHttpProxySettings::OnEditCtlColor(int controlId, HDC dc) {
    boxes_.CtlColor(controlId, dc);
}

void PageHttpProxySettings::OnFailed(const Common::Error& error) {
    batch_->Finish([this] { Reveal(); });
    checkFailed_ = true;
    failedTexts_ = FieldTexts();
    ShowError(error.GetText());
    EnableButton(kProxyDoneCommand, false);
}

void PageHttpProxySettings::OnCancelled() {
    batch_->Finish([this] { Reveal(); });
}

void PageHttpProxySettings::OnSucceeded() {
    HideError();
    batch_->Finish(nullptr);
    // The wizard re-runs its checks or steps back to the settings page.
    if (GetParent()) GetParent()->OnCommand(kSettingsDoneCommand, 0);
}

}  // namespace TolvInstaller
