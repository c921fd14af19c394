#include "wizard/settings/persistent_cache_page.h"

#include <string>

#include "core/format.h"
#include "core/messages.h"
#include "core/text.h"
#include "core/tokens.h"
#include "flow/byte_size.h"
#include "operations/check_operations.h"
#include "operations/plan_disk_usage.h"
#include "settings_support.h"
#include "wizard/framework/page_elements.h"
#include "wizard/widgets/images.h"

namespace TolvInstaller {

using SettingsDetail::CreateBackAndConfirm;
using SettingsDetail::CreateErrorLabel;
using SettingsDetail::X;
using SettingsDetail::Y;

namespace {

std::u16string Decimal(std::uint64_t number) {
    return Core::WidenUtf8String(std::to_string(number));
}

// A size box: digits only, right-aligned.
WTLWidgets::EditBoxWidget* CreateSizeRow(WTLWidgets::Object* parent, std::uint32_t unitText) {
    auto* row = new WTLWidgets::ObjectHorizontalPacker(parent);
    row->Show();
    WTLWidgets::EditBoxWidget* box =
        CreateEditBox(row, PagePersistentCacheSettings::kBoxId, 104, 32, GetFontFamilies().light,
                      13, false, true, true, 0);
    row->AddSpacer(X(6), 0, 0);
    CreateLabel(row, Common::GetMessageText(unitText))->Show();
    return box;
}

}  // namespace

PagePersistentCacheSettings::PagePersistentCacheSettings(WTLWidgets::Object* parent,
                                                         std::shared_ptr<InstallerLogicBase> logic,
                                                         FolderChooser chooser,
                                                         const BusyPageFactory& busyPage)
    : NavigationWizardPage(parent), logic_(std::move(logic)), chooser_(std::move(chooser)) {
    WizardPage* busy = busyPage(parent, Common::GetMessageText(kBusyText));
    if (busy) busy->Hide();
    batch_ = std::make_unique<SettingsBatch>(this, busy, this);

    CreateHeader(Common::GetMessageText(kTitleText));
    WTLWidgets::ObjectVerticalPacker* content = GetContentArea();
    content->SetPadding(X(24), X(24), Y(24), Y(24));
    const int width = kPageWidth - 2 * 24;
    enable_ = CreateLabelledCheckBox(content, Common::GetMessageText(kEnableText), kEnableCommand);
    enable_->Show();
    content->AddSpacer(0, Y(8), 0);

    auto* row = new WTLWidgets::ObjectHorizontalPacker(content);
    row->Show();
    folder_ = CreateEditBox(row, kBoxId, width - 144, 32, GetFontFamilies().light, 13, false, false,
                            false, 0);
    const WTLWidgets::StateColors background(kTransparentColor);
    const WTLWidgets::StateColors text(0xFF6181A9, 0xFF599EFF, 0xFF6181A9, kDisabledTextColor);
    browse_ = CreateIconButton(row, 32, background, text, kBrowseImage, kBrowseImage,
                               kBrowseCommand, Common::GetMessageText(kBrowseText));
    browse_->SetWidth(X(144));
    browse_->SetPreferredWidth(X(144));
    browse_->Show();
    content->AddSpacer(0, Y(6), 0);

    // Fixed height: the layout stays put when the label's text changes.
    auto* freeSpaceRow = new WTLWidgets::ObjectVerticalPacker(content);
    freeSpaceRow->Show();
    const std::u16string sample = Common::FormatMessage(
        std::u16string(Common::GetMessageText(kAvailableText)), std::u16string(), std::u16string());
    freeSpaceLabel_ = CreateLabel(freeSpaceRow, sample);
    freeSpaceLabel_->SetWidth(X(width));
    const std::u16string& family = GetFontFamilies().regular;
    Gdiplus::Font font(family.c_str(), freeSpaceLabel_->GetFontSize(), Gdiplus::FontStyleRegular,
                       Gdiplus::UnitPoint);
    const int height = WTLWidgets::MeasureTextHeight(&font, sample, X(width));
    freeSpaceRow->SetHeight(height);
    freeSpaceRow->SetPreferredHeight(height);
    content->AddSpacer(0, Y(8), 0);

    CreateLabel(content, Common::GetMessageText(kMaxSizeText))->Show();
    maxSize_ = CreateSizeRow(content, kGigabytesText);
    content->AddSpacer(0, Y(8), 0);
    CreateLabel(content, Common::GetMessageText(kFreeSpaceText))->Show();
    freeSpace_ = CreateSizeRow(content, kGigabytesText);
    content->AddSpacer(0, Y(8), 0);

    errorLabel_ = CreateErrorLabel(content, width);

    CreateBackAndConfirm(*this, kCacheDoneCommand, kDoneText);
}

PagePersistentCacheSettings::~PagePersistentCacheSettings() {
    // The launcher joins its batch, whose callback is this page.
    batch_.reset();
}

void PagePersistentCacheSettings::EnableFields(bool enabled) {
    for (WTLWidgets::Object* widget :
         {static_cast<WTLWidgets::Object*>(folder_), browse_,
          static_cast<WTLWidgets::Object*>(maxSize_), static_cast<WTLWidgets::Object*>(freeSpace_)})
        widget->SetEnabled(enabled);
    if (enabled)
        freeSpaceLabel_->Show();
    else
        freeSpaceLabel_->Hide();
}

void PagePersistentCacheSettings::UpdateFreeSpaceLabel() {
    const std::u16string path = folder_->GetText();
    if (!path.empty() && EnterpriseInstaller::IsValidFolderPath(path)) {
        char16_t letter = path[0];
        if (letter >= u'a' && letter <= u'z') letter = static_cast<char16_t>(letter - u'a' + u'A');
        const std::u16string drive(1, letter);
        for (const DiskUsageRecord& record : logic_->GetDiskUsageManagement()->GetDiskUsage()) {
            if (record.drive != drive) continue;
            const std::int64_t left = static_cast<std::int64_t>(record.available) -
                                      static_cast<std::int64_t>(record.required);
            freeSpaceLabel_->SetText(
                Common::FormatMessage(std::u16string(Common::GetMessageText(kAvailableText)), drive,
                                      FormatByteSize(left)));
            freeSpaceLabel_->SetTextColor(kFreeSpaceColor);
            return;
        }
    }
    freeSpaceLabel_->SetText(u"");
    freeSpaceLabel_->SetTextColor(kErrorColor);
}

void PagePersistentCacheSettings::UpdateDoneButton() {
    if (checkFailed_) {
        EnableButton(kCacheDoneCommand, false);
        return;
    }
    if (errorLabel_->IsVisible()) {
        errorLabel_->Hide();
        OnChildLayoutChanged();
    }
    const std::u16string path = folder_->GetText();
    const bool complete = !path.empty() && maxSize_->GetTextLength() != 0 &&
                          freeSpace_->GetTextLength() != 0 &&
                          EnterpriseInstaller::IsValidFolderPath(path);
    EnableButton(kCacheDoneCommand, !enable_->IsChecked() || complete);
}

void PagePersistentCacheSettings::Show() {
    std::shared_ptr<PersistentCacheManagement> cache = logic_->GetPersistentCacheManagement();
    const bool enabled = cache->IsEnabled();
    enable_->SetChecked(enabled);
    EnableFields(enabled);
    folder_->SetText(cache->GetPath());
    maxSize_->SetText(Decimal(cache->GetMaxSize()));
    freeSpace_->SetText(Decimal(cache->GetFreeSpace()));
    UpdateFreeSpaceLabel();
    checkFailed_ = false;
    savedEnabled_ = enabled;
    savedPath_ = cache->GetPath();
    savedMaxSize_ = cache->GetMaxSize();
    savedFreeSpace_ = cache->GetFreeSpace();
    savedError_ = cache->GetError();
    if (savedError_ && savedError_.GetCode() != 0) {
        OnFailed(savedError_);
        return;
    }
    UpdateDoneButton();
    NavigationWizardPage::Show();
}

void PagePersistentCacheSettings::Reveal() {
    NavigationWizardPage::Show();
}

bool PagePersistentCacheSettings::HandleCommand(int id, int) {
    if (batch_->IsRunning()) return id == kCacheDoneCommand || id == kBackCommand;
    std::shared_ptr<PersistentCacheManagement> cache = logic_->GetPersistentCacheManagement();
    switch (id) {
        case kEnableCommand:
            checkFailed_ = false;
            EnableFields(enable_->IsChecked());
            UpdateDoneButton();
            OnChildLayoutChanged();
            return true;
        case kBrowseCommand:
            if (chooser_) {
                if (std::optional<std::u16string> folder =
                        chooser_(GetRootWindow(), Common::GetMessageText(kBrowseTitleText)))
                    folder_->SetText(*folder);
            }
            return true;
        case kCacheDoneCommand:
            cache->SetEnabled(enable_->IsChecked());
            cache->SetPath(folder_->GetText());
            cache->SetMaxSize(Core::ParseUInt64W(maxSize_->GetText()));
            cache->SetFreeSpace(Core::ParseUInt64W(freeSpace_->GetText()));
            cache->SetError(Common::Error());
            batch_->Start({std::make_shared<CheckPersistentCacheOperation>(logic_, true, true)});
            return true;
        case kBackCommand:
            cache->SetEnabled(savedEnabled_);
            cache->SetPath(savedPath_);
            cache->SetMaxSize(savedMaxSize_);
            cache->SetFreeSpace(savedFreeSpace_);
            cache->SetError(savedError_);
            return false;
        default:
            return false;
    }
}

void PagePersistentCacheSettings::OnEditChange(int) {
    checkFailed_ = false;
    UpdateFreeSpaceLabel();
    UpdateDoneButton();
}

void PagePersistentCacheSettings::OnFailed(const Common::Error& error) {
    checkFailed_ = true;
    errorLabel_->SetText(error.GetText());
    errorLabel_->Show();
    EnableButton(kCacheDoneCommand, false);
    batch_->Finish([this] { Reveal(); });
    OnChildLayoutChanged();
}

void PagePersistentCacheSettings::OnCancelled() {
    batch_->Finish([this] { Reveal(); });
}

void PagePersistentCacheSettings::OnSucceeded() {
    errorLabel_->Hide();
    batch_->Finish(nullptr);
    // The wizard re-runs its checks or steps back to the settings page.
    if (GetParent()) GetParent()->OnCommand(kSettingsDoneCommand, 0);
}

}  // namespace TolvInstaller
