#include "wizard/settings/mst_folder_page.h"

#include "core/messages.h"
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

constexpr char kFolderProperty[] = "settings.cacheDirectory";

}  // namespace

PageGenerateMstPath::PageGenerateMstPath(WTLWidgets::Object* parent,
                                         std::shared_ptr<InstallerLogicBase> logic,
                                         FolderChooser chooser)
    : NavigationWizardPage(parent), logic_(std::move(logic)), chooser_(std::move(chooser)) {
    CreateHeader(Common::GetMessageText(kTitleText));
    WTLWidgets::ObjectVerticalPacker* content = GetContentArea();
    content->SetPadding(X(24), X(24), Y(24), 0);
    WTLWidgets::Label* caption = CreateLabel(content, Common::GetMessageText(kSaveToText));
    caption->SetFontStyle(Gdiplus::FontStyleBold);
    caption->Show();
    content->AddSpacer(0, Y(6), 0);
    auto* row = new WTLWidgets::ObjectHorizontalPacker(content);
    row->Show();
    folder_ =
        CreateEditBox(row, kFolderId, 320, 32, GetFontFamilies().light, 13, false, false, false, 0);
    row->AddSpacer(X(8), 0, 0);
    const WTLWidgets::StateColors background(kWhiteColor, 0xFFEEF1F4, 0xFFE1E4E8, kWhiteColor);
    const WTLWidgets::StateColors text(kDarkTextColor, kDarkTextColor, kDarkTextColor,
                                       kDisabledTextColor);
    browse_ = CreateIconButton(row, 32, background, text, kBrowseImage, kBrowseImage,
                               kBrowseCommand, Common::GetMessageText(kBrowseText));
    browse_->SetWidth(X(144));
    browse_->SetPreferredWidth(X(144));
    browse_->Show();
    CreateBackAndConfirm(*this, kGenerateCommand, kGenerateText);
}

std::shared_ptr<EnterpriseInstaller::SpecificationUnit> PageGenerateMstPath::Unit() const {
    return logic_->GetSpecification()->Get(u"installationFiles");
}

void PageGenerateMstPath::UpdateGenerateButton() {
    EnableButton(kGenerateCommand, EnterpriseInstaller::IsValidFolderPath(folder_->GetText()));
}

void PageGenerateMstPath::Show() {
    auto unit = Unit();
    savedFolder_ =
        unit->HasProperty(kFolderProperty) ? unit->GetProperty(kFolderProperty) : std::u16string();
    folder_->SetText(savedFolder_);
    UpdateGenerateButton();
    NavigationWizardPage::Show();
}

bool PageGenerateMstPath::HandleCommand(int id, int) {
    switch (id) {
        case kGenerateCommand: {
            const std::u16string folder = folder_->GetText();
            // The button may be pressed before the box's change arrives.
            if (!folder.empty() && EnterpriseInstaller::IsValidFolderPath(folder)) {
                Unit()->SetProperty(kFolderProperty, folder);
                if (GetParent()) GetParent()->OnCommand(kStartInstallationCommand, 0);
            }
            return true;
        }
        case kBrowseCommand:
            if (chooser_) {
                if (std::optional<std::u16string> folder =
                        chooser_(GetRootWindow(), Common::GetMessageText(kBrowseTitleText))) {
                    folder_->SetText(*folder);
                    UpdateGenerateButton();
                }
            }
            return true;
        case kBackCommand:
            Unit()->SetProperty(kFolderProperty, savedFolder_);
            if (GetParent()) GetParent()->OnCommand(kSettingsDoneCommand, 0);
            return true;
        default:
            return false;
    }
}

}  // namespace TolvInstaller
