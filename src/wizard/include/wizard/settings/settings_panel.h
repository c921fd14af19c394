// One row of the installation-settings page: a group's title, its value in
// words (or, when the group needs attention, a note in warning colours),
// and a text button that opens the page where the group is edited. All it
// shows comes from the group's traits, re-read by Refresh.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "wizard/settings/delimiter.h"
#include "wizard/settings/settings_wizard.h"
#include "wizard/widgets/label.h"
#include "wizard/widgets/packer.h"

namespace TolvInstaller {

class WizardPage;

// Catalogue numbers of the texts of the settings summary and its pages.
namespace SettingsTexts {
constexpr std::uint32_t kInstallationSettings = 4140;
constexpr std::uint32_t kMstNotice = 4141;
constexpr std::uint32_t kBack = 4142;
constexpr std::uint32_t kInstall = 4143;
constexpr std::uint32_t kProceed = 4144;
constexpr std::uint32_t kChange = 4145;
constexpr std::uint32_t kSpecify = 4146;
constexpr std::uint32_t kShow = 4147;
constexpr std::uint32_t kRequired = 4148;
constexpr std::uint32_t kEsxTitle = 4149;
constexpr std::uint32_t kInstallationPath = 4150;
constexpr std::uint32_t kNotEnoughSpace = 4151;
constexpr std::uint32_t kHostAndPort = 4152;
constexpr std::uint32_t kDisabled = 4153;
constexpr std::uint32_t kEnabled = 4154;
constexpr std::uint32_t kPersistentCache = 4155;
constexpr std::uint32_t kFips = 4156;
constexpr std::uint32_t kWhatToInstall = 4157;
constexpr std::uint32_t kDone = 4158;
constexpr std::uint32_t kCannotBeInstalled = 4159;
constexpr std::uint32_t kShowDetails = 4160;
constexpr std::uint32_t kHideDetails = 4161;
constexpr std::uint32_t kInstallTo = 4162;
constexpr std::uint32_t kBrowse = 4163;
constexpr std::uint32_t kDiskRequired = 4164;
constexpr std::uint32_t kDiskRequiredAfter = 4165;
constexpr std::uint32_t kDiskAvailable = 4166;
constexpr std::uint32_t kCalculatingSpace = 4167;
constexpr std::uint32_t kBrowseTitle = 4168;
constexpr std::uint32_t kTrustFailedTitle = 4169;
constexpr std::uint32_t kDisableVerification = 4170;
constexpr std::uint32_t kRetry = 4171;
constexpr std::uint32_t kTrustFailedExplanation = 4172;
constexpr std::uint32_t kHttpProxy = 4835;
constexpr std::uint32_t kRequiredOnDrive = 4761;
constexpr std::uint32_t kAndMore = 5203;
}  // namespace SettingsTexts

class SettingsPanelTraits {
public:
    SettingsPanelTraits() = default;
    SettingsPanelTraits(const SettingsPanelTraits&) = delete;
    SettingsPanelTraits& operator=(const SettingsPanelTraits&) = delete;
    virtual ~SettingsPanelTraits() = default;

    virtual std::u16string GetTitle() = 0;
    // Shown while the row is not highlighted.
    virtual std::u16string GetValue() = 0;
    // Shown in place of the value while the row is highlighted.
    virtual std::u16string GetWarning() = 0;
    // The group needs the user's attention.
    virtual bool IsHighlighted() = 0;
    // The row and its two lines are shown at all.
    virtual bool IsApplicable() = 0;
    // The button reads "Change" (true) or "Show" (false) when not highlighted.
    virtual bool IsChangeable() = 0;
    virtual WizardPage* GetPage() = 0;
};

class SettingsPanel : public WTLWidgets::ObjectHorizontalPacker {
public:
    static constexpr int kChangeCommand = 22;
    static constexpr std::uint32_t kTitleColor = 0xFF2D3138;
    static constexpr std::uint32_t kValueColor = 0xFF6C7075;
    static constexpr std::uint32_t kNoteColor = 0xFFFB7F1B;
    static constexpr std::uint32_t kHighlightedBackground = 0xFFFFF9E6;
    static constexpr std::uint32_t kHighlightedLineColor = 0xFFFFC107;
    static constexpr int kMarginX = 24;
    static constexpr int kMarginY = 8;
    static constexpr int kTextColumnWidth = 384;
    static constexpr int kButtonColumnWidth = 80;

    SettingsPanel(WTLWidgets::Object* parent, std::shared_ptr<SettingsPanelTraits> traits,
                  SettingsWizard* wizard);

    // Command 22 opens the group's page through the wizard.
    bool HandleCommand(int id, int code) override;

    // Re-reads applicability, highlight, value and note from the traits.
    void Refresh();
    void SetHighlighted(bool highlighted);
    bool IsHighlighted() const { return highlighted_; }
    bool IsApplicable() const { return applicable_; }
    WizardPage* GetPage() const { return traits_->GetPage(); }
    void SetLineAbove(Delimiter* line) { lineAbove_ = line; }
    Delimiter* GetLineAbove() const { return lineAbove_; }
    void SetLineBelow(Delimiter* line) { lineBelow_ = line; }
    Delimiter* GetLineBelow() const { return lineBelow_; }
    void UpdateButtonText();

    WTLWidgets::Label* GetTitleLabel() const { return title_; }
    WTLWidgets::Label* GetValueLabel() const { return value_; }
    WTLWidgets::Label* GetNoteLabel() const { return note_; }
    WTLWidgets::Label* GetButton() const { return button_; }

private:
    void SetLinesVisible(bool visible);

    std::shared_ptr<SettingsPanelTraits> traits_;
    SettingsWizard* wizard_;
    Delimiter* lineAbove_ = nullptr;
    Delimiter* lineBelow_ = nullptr;
    WTLWidgets::Label* title_ = nullptr;
    WTLWidgets::Label* value_ = nullptr;
    WTLWidgets::Label* note_ = nullptr;
    WTLWidgets::Label* button_ = nullptr;
    bool applicable_ = false;
    bool highlighted_ = false;
};

}  // namespace TolvInstaller
