#include "wizard/branding.h"

#include <cmath>
#include <utility>

#include "app/system_utilities.h"
#include "cloud/branding_api.h"
#include "core/format.h"
#include "core/messages.h"
#include "core/text.h"
#include "domain/temporary_directory.h"
#include "fs/file_utils.h"

namespace WTLWidgets {

bool IsDarkColor(std::uint32_t argb) {
    const double r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF, b = argb & 0xFF;
    return std::sqrt(0.299 * r * r + 0.587 * g * g + 0.114 * b * b) < 179.0;
}

}  // namespace WTLWidgets

namespace TolvInstaller {

namespace {

constexpr std::uint32_t kMsgProductName = 4740;
constexpr std::uint32_t kMsgHelpTemplate = 4741;
constexpr std::uint32_t kMsgHelpVersion = 4742;
constexpr std::uint32_t kMsgHelpLanguage = 4743;

// Replaces the first occurrence only; a missing placeholder is skipped.
void ReplaceFirst(std::u16string& text, const std::u16string& what, const std::u16string& with) {
    const std::size_t at = text.find(what);
    if (at != std::u16string::npos) text.replace(at, what.size(), with);
}

}  // namespace

NeutralBranding::NeutralBranding() {
    const std::pair<const char*, std::uint32_t> defaults[] = {
        {"MainBrandColor", 0xFF44515E},
        {"HoverMainBrandColor", 0x4D000000},
        {"BrandFontColor", 0xFFFFFFFF},
        {"PageBackgroundColor", 0xFFF6F6F7},
        {"DelimiterColor", 0x1A44515E},
        {"HighlightColor", 0x1A44515E},
        {"ProgressBarColor", 0xFF44515E},
        {"InstallButtonColor", 0xFF44515E},
        {"FooterConfirmButtonColor", 0xFF44515E},
        {"FooterConfirmButtonHoverColor", 0xFF353F49},
        {"FooterConfirmButtonPressedColor", 0xFF2A323A},
        {"FooterDeclineButtonBorderColor", 0xFF44515E},
        {"FooterDeclineButtonHoverColor", 0x1A44515E},
        {"FooterDeclineButtonPressedColor", 0x3344515E},
    };
    for (const auto& [name, color] : defaults) colors_.emplace(name, color);
}

std::u16string NeutralBranding::GetProductName() {
    return Common::GetMessageText(kMsgProductName);
}

std::u16string NeutralBranding::GetHelpUrl(const std::u16string& article) {
    return Common::FormatMessage(std::u16string(Common::GetMessageText(kMsgHelpTemplate)), article);
}

void CustomBranding::ImageDisposer::operator()(GpImage* image) const {
    GdipDisposeImage(image);
}

CustomBranding::CustomBranding(std::unique_ptr<EnterpriseInstaller::BrandingApi> api)
    : api_(std::move(api)),
      directory_(std::make_unique<EnterpriseInstaller::TemporaryDirectory>(true)) {
    productName_ = api_->GetAgentName();

    const std::vector<std::uint8_t> logo = api_->GetLogo();
    const std::u16string path = JoinPath(directory_->GetPath(), u"logo.png");
    FileUtils::WriteBinaryFile(path, logo.data(), static_cast<std::uint32_t>(logo.size()));
    GpImage* image = nullptr;
    logo_.status = GdipLoadImageFromFile(path.c_str(), &image);
    image_.reset(image);
    logo_.image = image;

    const std::uint32_t main = api_->GetMainBrandColor();
    const bool dark = WTLWidgets::IsDarkColor(main);
    colors_["MainBrandColor"] = main;
    colors_["HoverMainBrandColor"] = dark ? 0x4DFFFFFF : 0x4D000000;
    colors_["BrandFontColor"] = dark ? 0xFFFFFFFF : 0xFF243143;
    colors_["InstallButtonColor"] = main;

    helpTemplate_ = api_->GetHelpUrl();
    ReplaceFirst(helpTemplate_, u"[Version]", Common::GetMessageText(kMsgHelpVersion));
    ReplaceFirst(helpTemplate_, u"[Type]", u"user");
    ReplaceFirst(helpTemplate_, u"[Language]", Common::GetMessageText(kMsgHelpLanguage));
    ReplaceFirst(helpTemplate_, u"[Article ID]", u"{0}");
}

CustomBranding::~CustomBranding() = default;

std::u16string CustomBranding::GetHelpUrl(const std::u16string& article) {
    return Common::FormatMessage(helpTemplate_, article);
}

namespace {

std::shared_ptr<Branding> MakeCustomBranding(
    std::unique_ptr<EnterpriseInstaller::BrandingApi> api) {
    return std::make_shared<CustomBranding>(std::move(api));
}

std::shared_ptr<Branding> MakeNeutralBranding() {
    return std::make_shared<NeutralBranding>();
}

}  // namespace

void InstallBrandingCreators() {
    BrandingCreators creators;
    creators.custom = &MakeCustomBranding;
    creators.neutral = &MakeNeutralBranding;
    SetBrandingCreators(creators);
}

}  // namespace TolvInstaller
