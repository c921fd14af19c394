#include "wizard/settings/installation_path_page.h"

#include "core/format.h"
#include "core/messages.h"
#include "flow/byte_size.h"
#include "logic/installer_logic_base.h"
#include "operations/plan_disk_usage.h"
#include "settings_panel_detail.h"
#include "wizard/framework/page_elements.h"
#include "wizard/settings/browse_folder.h"
#include "wizard/settings/disk_space_page.h"
#include "wizard/settings/settings_panel.h"
#include "wizard/widgets/images.h"

namespace TolvInstaller {

namespace {

using SettingsDetail::Text;
using SettingsDetail::X;
using SettingsDetail::Y;

std::u16string Size(std::uint64_t bytes) {
    return FormatByteSize(static_cast<std::int64_t>(bytes));
}

constexpr int kMargin = 24;
constexpr int kBrowseWidth = 144;
constexpr int kBoxHeight = 32;

WTLWidgets::Label* DiskLabel(WTLWidgets::Object* parent, const std::u16string& text) {
    WTLWidgets::Label* label = CreateLabel(parent, text);
    label->SetTextColor(PageInstallationPath::kDiskTextColor);
    label->Hide();
    return label;
}

}  // namespace

PageInstallationPath::PageInstallationPath(WTLWidgets::Object* parent,
                                           std::shared_ptr<InstallerLogicBase> logic)
    : NavigationWizardPage(parent), logic_(std::move(logic)) {
    CreateHeader(Text(SettingsTexts::kInstallationPath));
    WTLWidgets::ObjectVerticalPacker* content = GetContentArea();
    content->SetPadding(X(kMargin), X(kMargin), Y(kMargin), 0);

    WTLWidgets::Label* installTo = CreateLabel(content, Text(SettingsTexts::kInstallTo));
    installTo->SetFontStyle(Gdiplus::FontStyleBold);
    content->AddSpacer(0, Y(6), 0);

    auto* row = new WTLWidgets::ObjectHorizontalPacker(content);
    row->Show();
    const bool modern = GetFontFamilies().regular != u"Tahoma";
    folder_ =
        CreateEditBox(row, kFolderControlId, kPageWidth - 2 * kMargin - kBrowseWidth, kBoxHeight,
                      modern ? u"Segoe UI Light" : u"Tahoma", 13, false, false, false, 0);
    browse_ = CreateIconButton(
        row, kBoxHeight, WTLWidgets::StateColors(kWhiteColor, 0xFFD6E7FF, 0xFFD1DCEC, kWhiteColor),
        WTLWidgets::StateColors(kLinkColor, kLinkColor, kLinkColor, kDisabledTextColor),
        kBrowseImage, kBrowseImage, kBrowseCommand, Text(SettingsTexts::kBrowse));
    browse_->SetWidth(X(kBrowseWidth));
    browse_->SetPreferredWidth(X(kBrowseWidth));
    browse_->Show();

    content->AddSpacer(0, Y(6), 0);
    const std::u16string noDrive;
    for (int n = 0; n < kDrives; ++n) {
        required_[n] = DiskLabel(
            content, InstSupp::Format(Text(SettingsTexts::kDiskRequired), noDrive, Size(0)));
        available_[n] = DiskLabel(
            content, InstSupp::Format(Text(SettingsTexts::kDiskAvailable), noDrive, Size(0)));
        content->AddSpacer(0, Y(8), 0);
    }

    AddButton(kBackCommand, Text(SettingsTexts::kBack), kDeclineStyle);
    AddButton(kDoneCommand, Text(SettingsTexts::kDone), kConfirmStyle);
    CreateFooter();

    busy_ = new PageInfiniteProgress(parent, Text(SettingsTexts::kCalculatingSpace));
    busy_->Hide();
}

void PageInstallationPath::UpdateDoneButton() {
    // No folder path is MAX_PATH long: a longer text is not read at each
    // keystroke.
    EnableButton(kDoneCommand, folder_->GetTextLength() < MAX_PATH &&
                                   EnterpriseInstaller::IsValidFolderPath(folder_->GetText()));
}

void PageInstallationPath::UpdateDiskTexts() {
    for (int n = 0; n < kDrives; ++n) {
        required_[n]->Hide();
        available_[n]->Hide();
    }
    if (logic_->IsMstMode()) return;
    int filled = 0;
    for (const DiskUsageRecord& record : logic_->GetDiskUsageManagement()->GetDiskUsage()) {
        if (filled == kDrives) break;
        if (record.requiredWithTemp == 0) continue;
        const std::u16string required =
            record.requiredWithTemp == record.required
                ? InstSupp::Format(Text(SettingsTexts::kDiskRequired), record.drive,
                                   Size(record.requiredWithTemp))
                : Common::FormatW(
                      Text(SettingsTexts::kDiskRequiredAfter),
                      {record.drive, Size(record.requiredWithTemp), Size(record.required)});
        required_[filled]->SetText(required);
        available_[filled]->SetText(InstSupp::Format(Text(SettingsTexts::kDiskAvailable),
                                                     record.drive, Size(record.available)));
        required_[filled]->Show();
        available_[filled]->Show();
        ++filled;
    }
    OnChildLayoutChanged();
}

void PageInstallationPath::UpdateDiskColors() {
    const std::uint32_t color =
        logic_->GetDiskUsageManagement()->IsEnoughSpace() ? kDiskTextColor : kShortOfSpaceColor;
    for (int n = 0; n < kDrives; ++n) {
        required_[n]->SetTextColor(color);
        available_[n]->SetTextColor(color);
    }
}

void PageInstallationPath::Show() {
    entryFolder_ = logic_->GetSettings()->GetTargetDir();
    folder_->SetText(entryFolder_);
    UpdateDiskTexts();
    UpdateDiskColors();
    NavigationWizardPage::Show();
    UpdateDoneButton();
}

void PageInstallationPath::StartEstimate() {
    Hide();
    busy_->Show();
    StartDiskUsageEstimate(launcher_, this, logic_);
}

bool PageInstallationPath::HandleCommand(int id, int) {
    auto settings = logic_->GetSettings();
    switch (id) {
        case kDoneCommand: {
            const std::u16string text = folder_->GetText();
            if (text.empty()) return true;
            // A box that no valid folder path is in keeps Done disabled;
            // a command that arrives anyway starts nothing.
            if (!EnterpriseInstaller::IsValidFolderPath(text)) return true;
            if (text == settings->GetTargetDir() &&
                logic_->GetDiskUsageManagement()->IsEnoughSpace()) {
                OnCommand(kSettledCommand, 0);
                return true;
            }
            settings->SetTargetDir(text);
            if (logic_->IsMstMode())
                OnCommand(kSettledCommand, 0);
            else
                StartEstimate();
            return true;
        }
        case kBrowseCommand: {
            std::u16string picked;
            if (!BrowseForFolder(GetRootWindow(), Text(SettingsTexts::kBrowseTitle), picked))
                return true;
            folder_->SetText(picked);
            settings->SetTargetDir(picked);
            UpdateDoneButton();
            if (logic_->IsMstMode()) return true;
            browsePending_ = true;
            StartEstimate();
            return true;
        }
        case kBackCommand:
            if (settings->GetTargetDir() == entryFolder_) {
                OnCommand(kStepBackCommand, 0);
                return true;
            }
            settings->SetTargetDir(entryFolder_);
            if (logic_->IsMstMode()) {
                OnCommand(kStepBackCommand, 0);
                return true;
            }
            backPending_ = true;
            StartEstimate();
            return true;
        default:
            return false;
    }
}

void PageInstallationPath::ShowAgain() {
    busy_->Hide();
    UpdateDiskTexts();
    UpdateDiskColors();
    NavigationWizardPage::Show();
}

void PageInstallationPath::OnFailed(const Common::Error&) {
    ShowAgain();
}

void PageInstallationPath::OnCancelled() {
    ShowAgain();
}

void PageInstallationPath::OnSucceeded() {
    ShowAgain();
    if (browsePending_) {
        browsePending_ = false;
        return;
    }
    if (backPending_) {
        backPending_ = false;
        OnCommand(kStepBackCommand, 0);
        return;
    }
    if (logic_->GetDiskUsageManagement()->IsEnoughSpace()) OnCommand(kSettledCommand, 0);
}

}  // namespace TolvInstaller
