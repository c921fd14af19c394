#include "wizard/framework/title_corner.h"

#include "core/format.h"
#include "core/messages.h"
#include "core/resource.h"
#include "scale.h"
#include "wizard/framework/page_elements.h"
#include "wizard/widgets/images.h"

namespace TolvInstaller {

namespace {

using FrameworkDetail::X;
using FrameworkDetail::Y;

constexpr float kWelcomeFontSize = 22;
constexpr float kVersionFontSize = 9;
constexpr float kLinkFontSize = 10;
constexpr int kMargin = 24;
constexpr int kLinkColumnPadding = 8;

// The image copied into a bitmap of its own pixel size, so that the corner
// draws it however long the branding keeps its own.
std::unique_ptr<Gdiplus::Bitmap> CopyImage(GpImage* source) {
    UINT width = 0;
    UINT height = 0;
    if (!source || GdipGetImageWidth(source, &width) != Gdiplus::Ok ||
        GdipGetImageHeight(source, &height) != Gdiplus::Ok || width == 0 || height == 0)
        return nullptr;
    auto copy =
        std::make_unique<Gdiplus::Bitmap>(static_cast<INT>(width), static_cast<INT>(height));
    GpGraphics* graphics = nullptr;
    if (!copy->Native() || GdipGetImageGraphicsContext(copy->Native(), &graphics) != Gdiplus::Ok)
        return nullptr;
    const GpStatus drawn = GdipDrawImageRect(graphics, source, 0, 0, static_cast<REAL>(width),
                                             static_cast<REAL>(height));
    GdipDeleteGraphics(graphics);
    return drawn == Gdiplus::Ok ? std::move(copy) : nullptr;
}

const BrandingImage* UsableImage(const BrandingImage* image) {
    return image && image->image && image->status == Gdiplus::Ok ? image : nullptr;
}

}  // namespace

TitleCorner::TitleCorner(WTLWidgets::Object* parent, Branding& branding,
                         const TitleCornerOptions& options, const Common::Version* version)
    : ObjectVerticalPacker(parent), version_(version) {
    const FontFamilies& families = GetFontFamilies();
    const std::uint32_t fontColor = GetBrandingColor("BrandFontColor");
    SetExpand(WTLWidgets::kExpandVertical);
    SetBackgroundColor(GetBrandingColor("MainBrandColor"));
    SetWidth(X(kWidth));
    SetPreferredWidth(X(kWidth));

    AddLogo(branding);

    const std::u16string welcome = Common::TrimSpacesW(Common::FormatW(
        Common::GetMessageText(kWelcomeText), {branding.GetProductName(), options.setupTitle}));
    welcome_ = new WTLWidgets::Label(this, welcome);
    welcome_->SetPadding(X(kMargin), X(kMargin), logo_ ? 0 : Y(kMargin), 0);
    welcome_->SetWidth(X(kWidth));
    welcome_->SetPreferredWidth(X(kWidth));
    welcome_->SetFontFamily(families.light);
    welcome_->SetFontSize(kWelcomeFontSize);
    welcome_->SetTextColor(fontColor);
    welcome_->SetTextAlignment(Gdiplus::StringAlignmentNear);
    welcome_->Show();

    AddSpacer(0, Y(16), 0);

    versionLabel_ = new WTLWidgets::Label(this, version_ ? FormatVersion(*version_) : u"");
    versionLabel_->SetPadding(X(kMargin), X(kMargin), 0, 0);
    versionLabel_->SetWidth(X(kWidth));
    versionLabel_->SetPreferredWidth(X(kWidth));
    versionLabel_->SetFontFamily(families.regular);
    versionLabel_->SetFontSize(kVersionFontSize);
    versionLabel_->SetTextColor(fontColor);
    versionLabel_->SetTextAlignment(Gdiplus::StringAlignmentNear);
    versionLabel_->Show();

    if (options.layoutKind != kNoLinksLayout) {
        AddSpacer(1, 1, WTLWidgets::kExpandVertical);
        auto* links = new WTLWidgets::ObjectVerticalPacker(this);
        links->SetPadding(X(kLinkColumnPadding), X(kLinkColumnPadding), Y(kLinkColumnPadding),
                          Y(kLinkColumnPadding));
        links->Show();
        if (options.localeCount > 1) {
            languageLink_ = CreateLinkButton(links, kLanguageImage, kLanguageCommand,
                                             Common::GetMessageText(kLanguageText));
        }
        helpLink_ =
            CreateLinkButton(links, kHelpImage, kHelpCommand, Common::GetMessageText(kHelpText));
    }
    Show();
}

TitleCorner::~TitleCorner() = default;

void TitleCorner::AddLogo(Branding& branding) {
    // The icon is drawn at its own pixel size, the logo scaled with the DPI.
    const BrandingImage* icon = UsableImage(branding.GetIcon());
    const BrandingImage* image = icon ? icon : UsableImage(branding.GetLogo());
    if (!image) return;
    logoImage_ = CopyImage(image->image);
    if (!logoImage_) return;
    auto* row = new WTLWidgets::ObjectHorizontalPacker(this);
    row->SetSize(X(kWidth), Y(kLogoHeight));
    row->SetPreferredWidth(X(kWidth));
    row->SetPreferredHeight(Y(kLogoHeight));
    logo_ = icon ? WTLWidgets::CreateOverlayImageWidget(row, logoImage_.get())
                 : WTLWidgets::CreateImageWidget(row, logoImage_.get());
    logo_->SetPreferredWidth(logo_->GetWidth());
    logo_->SetPreferredHeight(logo_->GetHeight());
    const int vertical = std::max((Y(kLogoHeight) - logo_->GetHeight()) / 2, 0);
    row->SetPadding(X(kMargin), std::max(X(kWidth - 16) - logo_->GetWidth(), 0), vertical,
                    vertical);
    row->Show();
}

WTLWidgets::Object* TitleCorner::CreateLinkButton(WTLWidgets::Object* parent, int imageId,
                                                  int commandId, const std::u16string& text) {
    const std::uint32_t fontColor = GetBrandingColor("BrandFontColor");
    auto* link = new WTLWidgets::ObjectHorizontalPacker(parent);
    link->SetPadding(X(16), X(16), 0, 0);
    const int width = X(kWidth - 2 * kLinkColumnPadding);
    link->SetSize(width, Y(kLinkHeight));
    link->SetPreferredWidth(width);
    link->SetPreferredHeight(Y(kLinkHeight));
    link->SetBackgroundColor(GetBrandingColor("MainBrandColor"));
    link->SetBorderColor(GetBrandingColor("HoverMainBrandColor"));
    link->SetButtonStyle(WTLWidgets::kButtonRect);
    link->SetCommandId(commandId);
    link->SetFocusMode(1);

    auto* iconRow = new WTLWidgets::ObjectVerticalPacker(link);
    WTLWidgets::Object* icon = iconRow->AddPngImage(imageId);
    icon->RecolorImage(kWhiteColor, fontColor);
    const int vertical = std::max((Y(kLinkHeight) - icon->GetHeight()) / 2, 0);
    iconRow->SetPadding(0, 0, vertical, vertical);
    iconRow->Show();
    link->AddSpacer(X(8), 0, 0);
    auto* label = new WTLWidgets::Label(link, text);
    label->SetTextColor(fontColor);
    label->SetFontSize(kLinkFontSize);
    label->SetTextAlignment(Gdiplus::StringAlignmentNear);
    label->Show();
    link->Show();
    return link;
}

void TitleCorner::OnLanguageChanged() {
    ObjectVerticalPacker::OnLanguageChanged();
    if (version_) versionLabel_->SetText(FormatVersion(*version_));
}

void TitleCorner::ShowOptionalControl() {
    if (languageLink_) languageLink_->Show();
}

void TitleCorner::HideOptionalControl() {
    if (languageLink_) languageLink_->Hide();
}

std::size_t TitleCorner::CountAvailableLocales() {
    return Common::GetAvailableLocales().size();
}

std::u16string TitleCorner::FormatVersion(const Common::Version& version) {
    return Common::FormatW(u"{0}.{1}.{2}",
                           {Core::WidenUtf8String(std::to_string(version.Major())),
                            Core::WidenUtf8String(std::to_string(version.Minor())),
                            Core::WidenUtf8String(std::to_string(version.Build()))});
}

}  // namespace TolvInstaller
