// The brand corner at the left of the wizard's title row: the branding's
// icon or logo, the welcome title, the wizard's version and, at the bottom,
// the "Setup language" link (only with more than one interface language)
// and the "Open help" link. A layout without links leaves both out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/text.h"
#include "operations/branding.h"
#include "wizard/widgets/label.h"
#include "wizard/widgets/packer.h"

namespace TolvInstaller {

// What the corner takes of the run's preset and resources.
struct TitleCornerOptions {
    // The preset's setup title, the second part of the welcome title.
    std::u16string setupTitle;
    // The preset's layout; kNoLinksLayout builds the corner without links.
    int layoutKind = 0;
    // How many interface languages are available.
    std::size_t localeCount = 0;
};

class TitleCorner : public WTLWidgets::ObjectVerticalPacker {
public:
    static constexpr int kWidth = 256;
    static constexpr int kLogoHeight = 64;
    static constexpr int kLinkHeight = 48;
    static constexpr int kNoLinksLayout = 3;
    static constexpr int kLanguageCommand = 139;
    static constexpr int kHelpCommand = 177;
    static constexpr int kLanguageImage = 2020;
    static constexpr int kHelpImage = 2023;
    static constexpr std::uint32_t kWelcomeText = 4011;
    static constexpr std::uint32_t kLanguageText = 4012;
    static constexpr std::uint32_t kHelpText = 4013;

    // `version` is the wizard's and must outlive the corner.
    TitleCorner(WTLWidgets::Object* parent, Branding& branding, const TitleCornerOptions& options,
                const Common::Version* version);
    ~TitleCorner() override;

    void OnLanguageChanged() override;
    // Show or hide the language link when there is one.
    void ShowOptionalControl();
    void HideOptionalControl();

    // The number of interface languages of the program's resources.
    static std::size_t CountAvailableLocales();
    static std::u16string FormatVersion(const Common::Version& version);

    WTLWidgets::Object* GetLogo() const { return logo_; }
    WTLWidgets::Label* GetWelcomeLabel() const { return welcome_; }
    WTLWidgets::Label* GetVersionLabel() const { return versionLabel_; }
    WTLWidgets::Object* GetLanguageLink() const { return languageLink_; }
    WTLWidgets::Object* GetHelpLink() const { return helpLink_; }

private:
    WTLWidgets::Object* CreateLinkButton(WTLWidgets::Object* parent, int imageId, int commandId,
                                         const std::u16string& text);
    void AddLogo(Branding& branding);

    const Common::Version* version_;
    WTLWidgets::Label* versionLabel_ = nullptr;
    WTLWidgets::Object* languageLink_ = nullptr;
    WTLWidgets::Object* helpLink_ = nullptr;
    WTLWidgets::Object* logo_ = nullptr;
    WTLWidgets::Label* welcome_ = nullptr;
    // The copy of the branding's image that the logo widget draws.
    std::unique_ptr<Gdiplus::Bitmap> logoImage_;
};

}  // namespace TolvInstaller
