#include "wizard/settings/esx_host_page.h"

#include <array>

#include "core/messages.h"
#include "operations/check_operations.h"
#include "settings_support.h"
#include "wizard/framework/page_elements.h"
#include "wizard/widgets/images.h"

namespace TolvInstaller {

using SettingsDetail::CreateBackAndConfirm;
using SettingsDetail::CreateErrorLabel;
using SettingsDetail::X;
using SettingsDetail::Y;

namespace {}  // namespace

PageEsxHost::PageEsxHost(WTLWidgets::Object* parent, std::shared_ptr<InstallerLogicBase> logic)
    : NavigationWizardPage(parent), logic_(std::move(logic)) {
    CreateHeader(Common::GetMessageText(kTitleText));
    WTLWidgets::ObjectVerticalPacker* content = GetContentArea();

    auto* fields = new WTLWidgets::ObjectVerticalPacker(content);
    fields->SetPadding(X(24), X(kPageWidth - 272 - 24), Y(24), 0);
    fields->Show();
    const std::u16string& light = GetFontFamilies().light;
    const struct {
        int id;
        std::uint32_t hint;
        bool password;
        WTLWidgets::HintEditBoxWidget** box;
    } rows[] = {{kHostId, kHostHint, false, &host_},
                {kUserId, kUserHint, false, &user_},
                {kPasswordId, kPasswordHint, true, &password_}};
    for (const auto& row : rows) {
        if (row.id != kHostId) fields->AddSpacer(0, Y(16), 0);
        *row.box = CreateHintEditBox(fields, Common::GetMessageText(row.hint), row.id, 272, 32,
                                     light, 13, row.password, false, false);
        (*row.box)->Show();
        boxes_.Add(row.id, *row.box);
    }

    auto* status = new WTLWidgets::ObjectVerticalPacker(content);
    status->SetPadding(X(24), X(24), Y(16), 0);
    status->Show();
    errorLabel_ = CreateErrorLabel(status, kPageWidth - 2 * 24);
    connectingRow_ = new WTLWidgets::ObjectHorizontalPacker(status);
    WTLWidgets::Label* connecting =
        CreateLabel(connectingRow_, Common::GetMessageText(kConnectingText));
    connecting->SetFontFamily(GetFontFamilies().regular);
    connecting->SetFontSize(9);
    connecting->SetTextColor(kDarkTextColor);
    connecting->SetWidth(X(kPageWidth - 2 * 24));
    connecting->Show();
    connectingRow_->Hide();

    auto* note = new WTLWidgets::ObjectVerticalPacker(content);
    note->SetPadding(X(24), X(24), Y(16), 0);
    note->Show();
    WTLWidgets::Label* noteText = CreateLabel(note, Common::GetMessageText(kNoteText));
    noteText->SetTextColor(kDescriptionColor);
    noteText->SetWidth(X(kPageWidth - 2 * 24));
    noteText->Show();

    CreateBackAndConfirm(*this, kEsxDoneCommand, kDoneText);
    EnableAllButtons(true);
}

PageEsxHost::~PageEsxHost() {
    // The launcher joins its batch, whose callback is this page.
    launcher_.reset();
}

std::u16string PageEsxHost::ErrorText(const Common::Error& error) {
    if (Common::Error credentials = error.Find(kErrEsxWrongCredentials))
        return credentials.GetText();
    return error ? error.GetText() : std::u16string();
}

std::array<std::u16string, 3> PageEsxHost::FieldTexts() const {
    return {host_->GetText(), user_->GetText(), password_->GetText()};
}

void PageEsxHost::ShowError(const Common::Error& error) {
    errorTexts_ = FieldTexts();
    errorLabel_->SetText(ErrorText(error));
    errorLabel_->Show();
    OnChildLayoutChanged();
}

void PageEsxHost::UpdateDoneButton() {
    // Showing a hint or a value changes the control's text too: only a
    // changed value hides the error.
    if (errorLabel_->IsVisible() && FieldTexts() != errorTexts_) {
        errorLabel_->Hide();
        OnChildLayoutChanged();
    }
    EnableButton(kEsxDoneCommand, host_->GetTextLength() != 0 && user_->GetTextLength() != 0 &&
                                      password_->GetTextLength() != 0);
}

void PageEsxHost::Show() {
    std::shared_ptr<ESXServerSettings> esx = logic_->GetEsxServerSettings();
    savedHost_ = esx->GetHost();
    savedUser_ = esx->GetUser();
    savedPassword_ = esx->GetPassword();
    savedError_ = esx->GetError();
    host_->SetText(savedHost_);
    user_->SetText(savedUser_);
    password_->SetText(savedPassword_);
    connectingRow_->Hide();
    if (savedError_) ShowError(savedError_);
    EnableAllButtons(true);
    NavigationWizardPage::Show();
}

void PageEsxHost::Hide() {
    errorLabel_->Hide();
    NavigationWizardPage::Hide();
}

bool PageEsxHost::HandleCommand(int id, int) {
    if (checking_) return id == kEsxDoneCommand || id == kBackCommand;
    std::shared_ptr<ESXServerSettings> esx = logic_->GetEsxServerSettings();
    if (id == kEsxDoneCommand) {
        if (host_->GetText().empty() || user_->GetText().empty() || password_->GetText().empty())
            return true;
        EnableAllButtons(false);
        errorLabel_->Hide();
        connectingRow_->Show();
        OnChildLayoutChanged();
        esx->Set(host_->GetText(), user_->GetText(), password_->GetText());
        esx->SetError(Common::Error());
        checking_ = true;
        launcher_.reset();
        launcher_ = std::make_unique<OperationLauncher>(this);
        launcher_->Add(std::make_shared<CheckEsxServerOperation>(logic_, true));
        launcher_->Start();
        return true;
    }
    if (id == kBackCommand) {
        esx->Set(savedHost_, savedUser_, savedPassword_);
        esx->SetError(savedError_);
        return false;
    }
    return false;
}

void PageEsxHost::OnControlsReset() {
    boxes_.ResetAll();
    UpdateDoneButton();
}

void PageEsxHost::OnEditSetFocus(int controlId) {
    boxes_.SetFocus(controlId);
}

void PageEsxHost::OnEditKillFocus(int controlId) {
    boxes_.KillFocus(controlId);
}

void PageEsxHost::OnEditChange(int) {
    if (!checking_) UpdateDoneButton();
}

void PageEsxHost::OnEditCtlColor(int controlId, HDC dc) {
    boxes_.CtlColor(controlId, dc);
}

void PageEsxHost::OnFailed(const Common::Error& error) {
    checking_ = false;
    connectingRow_->Hide();
    if (error) ShowError(error);
    EnableAllButtons(true);
    OnChildLayoutChanged();
}

void PageEsxHost::OnCancelled() {
    // The wizard cancels a running check only when it closes.
    checking_ = false;
}

void PageEsxHost::OnSucceeded() {
    checking_ = false;
    connectingRow_->Hide();
    EnableAllButtons(true);
    OnChildLayoutChanged();
    // The wizard re-runs its checks or steps back to the settings page.
    if (GetParent()) GetParent()->OnCommand(kSettingsDoneCommand, 0);
}

}  // namespace TolvInstaller
