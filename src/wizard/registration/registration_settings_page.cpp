#include "wizard/registration/registration_settings_page.h"

#include <algorithm>

#include "app/option_checks.h"
#include "cloud/registration_operations.h"
#include "core/format.h"
#include "core/messages.h"
#include "core/text.h"
#include "settings/installer_settings.h"
#include "settings/settings_support.h"
#include "wizard/framework/page_elements.h"
#include "wizard/pages/links.h"
#include "wizard/widgets/images.h"

namespace TolvInstaller {

using SettingsDetail::CreateBackAndConfirm;
using SettingsDetail::CreateErrorLabel;
using SettingsDetail::X;
using SettingsDetail::Y;

namespace {

constexpr int kMargin = 24;
constexpr int kContentWidth = WizardPage::kPageWidth - 2 * kMargin;
constexpr int kGap = 8;
constexpr int kBoxHeight = 32;
constexpr std::uint32_t kCancelledCode = 0x00627539;

std::u16string Text(std::uint32_t number) {
    return Common::GetMessageText(number);
}

std::string Utf8(const std::u16string& text) {
    return Core::ConvertToUtf8(text);
}

bool IsHostCharacter(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
           c == u'-' || c == u'.' || c == u'_' || c >= 0x80;
}

// The authority of an http(s) address that IsPlainWebAddress passed: what
// lies between "://" and the first '/', '?' or '#'.
std::u16string AuthorityOf(const std::u16string& url) {
    const std::size_t start = url.find(u"://") + 3;
    const std::size_t end = url.find_first_of(u"/?#", start);
    return url.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start);
}

}  // namespace

bool IsUsableRegistrationAddress(const std::u16string& address) {
    if (address.empty()) return true;
    for (char16_t c : address)
        if (c < 0x20 || c == 0x7F) return false;
    std::u16string url = address;
    if (url.find(u"://") == std::u16string::npos) url.insert(0, u"https://");
    if (!IsPlainWebAddress(url)) return false;
    const std::u16string authority = AuthorityOf(url);
    // No user information: an account belongs in the page's own boxes, and
    // an address that carries one would show it wherever it is shown.
    if (authority.find(u'@') != std::u16string::npos) return false;
    std::size_t hostEnd = authority.size();
    if (!authority.empty() && authority[0] == u'[') {
        // An IPv6 literal.
        hostEnd = authority.find(u']');
        if (hostEnd == std::u16string::npos || hostEnd == 1) return false;
        for (std::size_t i = 1; i < hostEnd; ++i) {
            const char16_t c = authority[i];
            if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') ||
                  (c >= u'A' && c <= u'F') || c == u':' || c == u'.'))
                return false;
        }
        ++hostEnd;
    } else {
        hostEnd = std::min(authority.find(u':'), authority.size());
        if (hostEnd == 0) return false;
        for (std::size_t i = 0; i < hostEnd; ++i)
            if (!IsHostCharacter(authority[i])) return false;
    }
    if (hostEnd == authority.size()) return true;
    // A port, as the command line takes one: digits, 1 to 65535. A text
    // without a scheme such as "javascript:alert(1)" ends here.
    return authority[hostEnd] == u':' && IsPortValue(authority.substr(hostEnd + 1));
}

std::u16string ShownRegistrationAddress(const std::u16string& address) {
    std::u16string shown = address;
    // User information ("user:password@" before the host) shows masked.
    const std::size_t scheme = shown.find(u"://");
    const std::size_t start = scheme == std::u16string::npos ? 0 : scheme + 3;
    const std::size_t end = std::min(shown.find_first_of(u"/?#", start), shown.size());
    const std::size_t at = shown.rfind(u'@', end == 0 ? 0 : end - 1);
    if (at != std::u16string::npos && at >= start && at < end)
        shown.replace(start, at - start, u"*****");
    // Control characters show as what they are not: a question mark each.
    for (char16_t& c : shown)
        if (c < 0x20 || c == 0x7F) c = u'?';
    return shown;
}

RegistrationSettingsSnapshot RegistrationSettingsSnapshot::Take(VumoManagement& model) {
    RegistrationSettingsSnapshot s;
    s.mode = model.GetMode();
    s.address = model.GetAddress();
    s.dcAddress = model.GetDcAddress();
    s.credentials = model.GetCredentials();
    s.registrationToken = model.GetRegistrationToken();
    s.validationError = model.GetValidationError();
    return s;
}

void RegistrationSettingsSnapshot::Restore(VumoManagement& model) const {
    model.SetMode(mode);
    model.SetAddress(address);
    model.SetDcAddress(dcAddress);
    model.SetCredentials(credentials);
    model.SetRegistrationToken(registrationToken);
    model.SetValidationError(validationError);
}

PageRegistrationSettings::PageRegistrationSettings(WTLWidgets::Object* parent,
                                                   std::shared_ptr<InstallerLogicBase> logic,
                                                   std::shared_ptr<RegistrationLogic> registration,
                                                   const BusyPageFactory& busyPage)
    : NavigationWizardPage(parent),
      logic_(std::move(logic)),
      registration_(std::move(registration)),
      accessWord_(Settings::GetAddressModePassphrase()),
      group_(std::make_shared<WTLWidgets::RadioButtonGroup>()),
      groups_{{DeviceFlow, kConsoleCommand},
              {ByCredentials, kCredentialsCommand},
              {ByToken, kTokenCommand},
              {ByRefreshToken, kRefreshTokenCommand},
              {Skip, kSkipCommand}} {
    CreateHeader(Text(kTitleText));
    WTLWidgets::ObjectVerticalPacker* content = GetContentArea();
    content->SetPadding(X(kMargin), X(kMargin), Y(16), Y(12));

    subtitle_ = CreateLabel(content, Text(kSubtitleText));
    subtitle_->SetWidth(X(kContentWidth));
    subtitle_->SetPreferredWidth(X(kContentWidth));
    subtitle_->Show();

    for (ModeGroup& g : groups_) {
        g.button = CreateLabelledRadioButton(content, g.command, ModeText(g.mode), u"", group_);
        g.button->SetPadding(0, 0, Y(kGap), 0);
        g.button->SetWidth(X(kContentWidth));
        g.button->Show();
    }
    content->AddSpacer(0, Y(kGap), 0);
    CreateDelimiter(content, kContentWidth, 1)->Show();
    content->AddSpacer(0, Y(kGap), 0);

    const std::u16string& light = GetFontFamilies().light;
    const std::u16string hint = Text(kAddressHintText);
    auto addBox = [&](WTLWidgets::ObjectVerticalPacker* fields, const std::u16string& boxHint,
                      int id, bool password) {
        if (!fields->GetChildren().empty()) fields->AddSpacer(0, Y(kGap), 0);
        WTLWidgets::HintEditBoxWidget* box = CreateHintEditBox(
            fields, boxHint, id, kContentWidth, kBoxHeight, light, 13, password, false, false);
        boxes_.Add(id, box);
        return box;
    };
    const struct {
        RegistrationMode mode;
        int addressId;
    } addresses[] = {{DeviceFlow, kConsoleAddressId},
                     {ByCredentials, kCredentialsAddressId},
                     {ByToken, kTokenAddressId},
                     {ByRefreshToken, kRefreshTokenAddressId}};
    for (const auto& a : addresses) {
        ModeGroup& g = *FindGroup(a.mode);
        g.fields = new WTLWidgets::ObjectVerticalPacker(content);
        g.fields->Hide();
        g.address = addBox(g.fields, hint, a.addressId, false);
        if (a.mode == ByCredentials) {
            login_ = addBox(g.fields, Text(kLoginText), kLoginId, false);
            password_ = addBox(g.fields, Text(kPasswordText), kPasswordId, true);
        } else if (a.mode == ByToken) {
            token_ = addBox(g.fields, Text(kTokenText), kTokenId, true);
        }
    }

    auto* errors = new WTLWidgets::ObjectVerticalPacker(content);
    errors->SetPadding(0, 0, Y(kGap), 0);
    errors->Show();
    errorLabel_ = CreateErrorLabel(errors, kContentWidth);

    // The rest of the content's height, so that the notes end at its bottom.
    content->AddSpacer(0, 0, WTLWidgets::kExpandVertical);
    WTLWidgets::ObjectCStaticEx* text = nullptr;
    networkRow_ = CreateInfoRow(content, Text(kNetworkRequirementsText), &text);
    refreshNoteRow_ = CreateInfoRow(content, Text(kRefreshTokenNoteText), &text);
    refreshNoteRow_->Hide();

    CreateBackAndConfirm(*this, kRegistrationDoneCommand, kDoneText);
    WizardPage* busy = busyPage(parent, Text(kBusyText));
    if (busy) busy->Hide();
    batch_ = std::make_unique<SettingsBatch>(this, busy, this);
}

PageRegistrationSettings::~PageRegistrationSettings() {
    // The launcher joins its batch, whose callback is this page.
    batch_.reset();
}

std::u16string PageRegistrationSettings::ModeText(RegistrationMode mode) {
    switch (mode) {
        case Skip:
            return Text(kSkipText);
        case ByCredentials:
            return Text(kCredentialsText);
        case ByToken:
            return Text(kTokenModeText);
        case ByRefreshToken:
            return Text(kRefreshTokenText);
        case DeviceFlow:
            return Text(kConsoleText);
        default:
            return std::u16string();
    }
}

WTLWidgets::Object* PageRegistrationSettings::CreateInfoRow(WTLWidgets::Object* parent,
                                                            const std::u16string& text,
                                                            WTLWidgets::ObjectCStaticEx** rich) {
    auto* row = new WTLWidgets::ObjectHorizontalPacker(parent);
    row->SetPadding(0, 0, Y(kGap), 0);
    row->Show();
    // In a column of its own, so that the icon keeps its size beside a
    // text of several lines.
    auto* column = new WTLWidgets::ObjectVerticalPacker(row);
    column->Show();
    WTLWidgets::Object* icon = column->AddPngImage(kInfoIcon);
    if (icon) column->SetPreferredWidth(icon->GetWidth());
    row->AddSpacer(X(kGap), 0, 0);
    const int width = X(kContentWidth) - X(kGap) - (icon ? icon->GetWidth() : 0);
    *rich = CreateRichText(row, kContentWidth, 1);
    (*rich)->SetWidth(width);
    (*rich)->SetPreferredWidth(width);
    (*rich)->SetText(text);
    (*rich)->Show();
    return row;
}

PageRegistrationSettings::ModeGroup* PageRegistrationSettings::FindGroup(RegistrationMode mode) {
    for (ModeGroup& g : groups_)
        if (g.mode == mode) return &g;
    return nullptr;
}

PageRegistrationSettings::ModeGroup* PageRegistrationSettings::FindGroupByCommand(int command) {
    for (ModeGroup& g : groups_)
        if (g.command == command) return &g;
    return nullptr;
}

WTLWidgets::LabelledRadioButton* PageRegistrationSettings::GetModeButton(
    RegistrationMode mode) const {
    for (const ModeGroup& g : groups_)
        if (g.mode == mode) return g.button;
    return nullptr;
}

void PageRegistrationSettings::Show() {
    std::shared_ptr<VumoManagement> model = Model();
    const bool mst = logic_->IsMstMode();
    const std::u16string dc = Core::WidenUtf8String(model->GetDcAddress());
    FindGroup(Skip)->button->SetVisible(mst);
    FindGroup(DeviceFlow)->button->SetVisible(!mst && !dc.empty());
    FindGroup(ByToken)->button->SetVisible(!dc.empty());
    FindGroup(ByRefreshToken)
        ->button->SetVisible(!dc.empty() && !model->GetRefreshToken().empty() &&
                             !model->GetClientId().empty());
    FindGroup(ByCredentials)->button->Show();

    for (ModeGroup& g : groups_) {
        if (!g.address) continue;
        g.address->SetText(g.mode == ByCredentials ? Core::WidenUtf8String(model->GetAddress())
                                                   : dc);
        g.address->SetErrorState(false);
        g.address->Hide();
    }
    addressMode_ = false;
    const Credentials credentials = model->GetCredentials();
    login_->SetText(credentials.first);
    password_->SetText(credentials.second);
    token_->SetText(Core::WidenUtf8String(model->GetRegistrationToken()));

    SelectMode(model->GetMode());
    snapshot_ = RegistrationSettingsSnapshot::Take(*model);
    if (WizardPage* busy = batch_->GetBusyPage()) busy->Hide();
    NavigationWizardPage::Show();
    RecalculateLayout();
}

void PageRegistrationSettings::Reveal() {
    NavigationWizardPage::Show();
}

void PageRegistrationSettings::SelectMode(RegistrationMode mode) {
    SetUpdatesLocked(true);
    HideError();
    for (ModeGroup& g : groups_)
        if (g.fields) g.fields->Hide();
    selected_ = Script;
    group_->Select(nullptr);
    if (ModeGroup* g = FindGroup(mode)) {
        selected_ = mode;
        g->button->Select();
        if (g->fields) g->fields->Show();
    }
    FocusFirstField();
    UpdateDoneButton();
    SetUpdatesLocked(false);
    RecalculateLayout();
}

void PageRegistrationSettings::FocusFirstField() {
    WTLWidgets::HintEditBoxWidget* first = nullptr;
    ModeGroup* g = FindGroup(selected_);
    if (!g || !g->fields) return;
    if (addressMode_)
        first = g->address;
    else if (selected_ == ByCredentials)
        first = login_;
    else if (selected_ == ByToken)
        first = token_;
    if (first && first->IsVisibleInTree()) first->SetFocused(true);
}

bool PageRegistrationSettings::IsAccessWordEntered() const {
    if (addressMode_) return false;
    // A box whose text is not as long as the word cannot hold it and is not
    // read, so a keystroke in a long text costs no pass over it. Texts of
    // the word's length are both compared in full, whatever the first
    // answers.
    if (accessWord_.empty() || login_->GetTextLength() != accessWord_.size() ||
        password_->GetTextLength() != accessWord_.size())
        return false;
    const bool login = Settings::IsSameSecret(login_->GetText(), accessWord_);
    const bool password = Settings::IsSameSecret(password_->GetText(), accessWord_);
    return login && password;
}

void PageRegistrationSettings::UpdateDoneButton() {
    auto filled = [](WTLWidgets::HintEditBoxWidget* box) { return box->GetTextLength() != 0; };
    ModeGroup* g = FindGroup(selected_);
    bool enabled = false;
    switch (selected_) {
        case Skip:
            enabled = true;
            break;
        case DeviceFlow:
        case ByRefreshToken:
            enabled = filled(g->address);
            break;
        case ByCredentials:
            // The passphrase opens the addresses also while the hidden
            // address box is empty.
            enabled = (filled(g->address) && filled(login_) && filled(password_)) ||
                      IsAccessWordEntered();
            break;
        case ByToken:
            enabled = filled(g->address) && filled(token_);
            break;
        default:
            break;
    }
    EnableButton(kRegistrationDoneCommand, enabled);
}

void PageRegistrationSettings::RevealAddressFields() {
    addressMode_ = true;
    login_->SetText(u"");
    password_->SetText(u"");
    FindGroup(DeviceFlow)->button->SetVisible(!logic_->IsMstMode());
    FindGroup(ByToken)->button->Show();
    for (ModeGroup& g : groups_)
        if (g.address) g.address->Show();
    FocusFirstField();
    UpdateDoneButton();
}

void PageRegistrationSettings::ShowError(const std::u16string& text) {
    errorLabel_->SetText(text);
    errorLabel_->Show();
}

void PageRegistrationSettings::HideError() {
    for (ModeGroup& g : groups_)
        if (g.address) g.address->SetErrorState(false);
    errorLabel_->Hide();
}

void PageRegistrationSettings::SaveAndCheck() {
    ModeGroup* g = FindGroup(selected_);
    if (!g) return;
    HideError();
    const std::u16string address =
        g->address ? Common::TrimSpacesW(g->address->GetText()) : std::u16string();
    if (!IsUsableRegistrationAddress(address)) {
        g->address->SetErrorState(true);
        ShowError(
            Common::FormatMessage(Text(kInvalidAddressText), ShownRegistrationAddress(address)));
        return;
    }
    std::shared_ptr<VumoManagement> model = Model();
    model->SetMode(selected_);
    switch (selected_) {
        case DeviceFlow:
        case ByRefreshToken:
            model->SetDcAddress(Utf8(address));
            break;
        case ByCredentials:
            model->SetAddress(Utf8(address));
            model->SetCredentials({login_->GetText(), password_->GetText()});
            break;
        case ByToken:
            model->SetDcAddress(Utf8(address));
            model->SetRegistrationToken(Utf8(token_->GetText()));
            break;
        default:
            break;
    }
    if (logic_->IsMstMode()) {
        // Nothing is checked for a transform; the wizard leaves the page.
        if (GetParent()) GetParent()->OnCommand(kSettingsDoneCommand, 0);
        return;
    }
    batch_->Start({std::make_shared<CheckCloudRegistrationOperation>(registration_, true)});
}

void PageRegistrationSettings::RecalculateLayout() {
    SetUpdatesLocked(true);
    const bool refresh = selected_ == ByRefreshToken;
    refreshNoteRow_->SetVisible(refresh);
    networkRow_->SetVisible(!refresh);
    SetUpdatesLocked(false);
    OnChildLayoutChanged();
}

bool PageRegistrationSettings::HandleCommand(int id, int) {
    if (batch_->IsRunning()) return id == kRegistrationDoneCommand || id == kBackCommand;
    if (id == kRegistrationDoneCommand) {
        if (IsAccessWordEntered())
            RevealAddressFields();
        else
            SaveAndCheck();
        RecalculateLayout();
        return true;
    }
    if (id == kBackCommand) {
        snapshot_.Restore(*Model());
        return false;
    }
    if (ModeGroup* g = FindGroupByCommand(id)) {
        SelectMode(g->mode);
        return true;
    }
    return false;
}

void PageRegistrationSettings::OnControlsReset() {
    UpdateDoneButton();
    boxes_.ResetAll();
}

void PageRegistrationSettings::OnEditSetFocus(int controlId) {
    boxes_.SetFocus(controlId);
}

void PageRegistrationSettings::OnEditKillFocus(int controlId) {
    boxes_.KillFocus(controlId);
}

void PageRegistrationSettings::OnEditChange(int) {
    UpdateDoneButton();
}

void PageRegistrationSettings::OnEditCtlColor(int controlId, HDC dc) {
    boxes_.CtlColor(controlId, dc);
}

void PageRegistrationSettings::OnFailed(const Common::Error& error) {
    batch_->Finish([this] { Reveal(); });
    // The fields keep what the user typed.
    if (error.GetCode() != kCancelledCode) ShowError(error.GetText());
    RecalculateLayout();
}

void PageRegistrationSettings::OnCancelled() {
    batch_->Finish([this] { Reveal(); });
    RecalculateLayout();
}

void PageRegistrationSettings::OnSucceeded() {
    HideError();
    batch_->Finish(nullptr);
    RecalculateLayout();
    if (GetParent()) GetParent()->OnCommand(kSettingsDoneCommand, 0);
}

}  // namespace TolvInstaller
