#include "edition/wizard/page_install.h"

#include "app/preset.h"
#include "cloud/vumo_management.h"
#include "core/messages.h"
#include "edition/installer_logic.h"
#include "page_scale.h"
#include "wizard/framework/page_elements.h"
#include "wizard/registration/device_flow_page.h"
#include "wizard/widgets/images.h"

namespace TolvInstaller {

namespace {

using EditionPagesDetail::X;
using EditionPagesDetail::Y;

constexpr int kSideMargin = 48;
constexpr int kSpacer = 24;
constexpr int kLinkSpacer = 8;

}  // namespace

PageInstall::PageInstall(WTLWidgets::Object* parent, std::shared_ptr<InstallerLogic> logic,
                         const std::u16string& caption, bool showDescription, int imageId, int kind)
    : WizardPage(parent), logic_(std::move(logic)), kind_(kind) {
    SetExpand(WTLWidgets::kExpandHorizontal);
    SetSize(X(kPageWidth), Y(kPageHeight));
    (new WindowButtons(this))->Show();
    AddSpacer(0, Y(kSideMargin), 0);
    CreateCenteredImage(this, imageId);
    AddSpacer(0, Y(kSpacer), 0);
    if (showDescription) {
        auto* column = new WTLWidgets::ObjectVerticalPacker(this);
        column->SetPadding(X(kSideMargin), X(kSideMargin), 0, 0);
        column->Show();
        const std::shared_ptr<Preset> preset = logic_->GetPreset();
        WTLWidgets::Label* description =
            CreateLabel(column, preset ? preset->GetDescription() : std::u16string());
        description->SetFontSize(10);
        description->SetTextAlignment(Gdiplus::StringAlignmentCenter);
        description->Show();
        description_ = description;
    }
    AddSpacer(0, Y(kSpacer), 0);

    auto* row = new WTLWidgets::ObjectHorizontalPacker(this);
    row->SetPadding(X(kSideMargin), X(kSideMargin), 0, 0);
    row->Show();
    const int buttonWidth = kPageWidth - 2 * kSideMargin;
    startButton_ = CreateInstallButton(row, caption, kStartScenarioCommand, buttonWidth,
                                       buttonWidth, 48, 13, u"Tahoma");
    startButton_->Show();
    AddSpacer(0, Y(kSpacer), 0);

    struct Link {
        std::uint32_t text;
        int command;
    };
    std::vector<Link> links;
    if (kind_ == kInstall)
        links.push_back({kMsgCustomizeSettings, kCustomizeSettingsCommand});
    else
        links.push_back({kMsgModifyComponents, kModifyComponentsCommand});
    links.push_back({kMsgCreateMstFiles, kGenerateMstCommand});
    if (kind_ == kRepair) links.push_back({kMsgRegisterWorkloadButton, kRegisterWorkloadCommand});
    for (const Link& link : links) {
        WTLWidgets::Button* button =
            CreateButton(this, Common::GetMessageText(link.text), link.command, false);
        button->Show();
        links_.push_back(button);
        AddSpacer(0, Y(kLinkSpacer), 0);
    }
    if (kind_ == kRepair) registerWorkloadButton_ = links_.back();
}

PageInstall::~PageInstall() = default;

void PageInstall::Show() {
    WizardPage::Show();
    if (!registerWorkloadButton_) return;
    const std::shared_ptr<VumoManagement> model = logic_->GetVumoManagement();
    if (model && model->GetMode() == DeviceFlow)
        registerWorkloadButton_->Show();
    else
        registerWorkloadButton_->Hide();
}

}  // namespace TolvInstaller
