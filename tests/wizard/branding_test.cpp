// The neutral and the custom branding: the product name, the colour table,
// the logo and the help address, with a double of the branding service.
#include "wizard/branding.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "cloud/branding_api.h"
#include "core/error.h"
#include "fs/file_utils.h"
#include "support/test_png.h"
#include "winsys/testing.h"

WI_SOURCE_FILE("tests/wizard/branding_test");

namespace {

using TolvInstaller::BrandingColorTable;
using TolvInstaller::CustomBranding;
using TolvInstaller::NeutralBranding;

using testpng::kPng;

struct Answers {
    std::u16string name = u"Partner Backup";
    std::uint32_t color = 0xFF171721;
    std::string logo = kPng;
    std::u16string help = u"https://help.partner.example/[Version]/[Type]/[Language]/[Article ID]";
    bool fail = false;  // the logo getter raises
};

class Api : public EnterpriseInstaller::BrandingApi {
public:
    explicit Api(Answers answers) : answers_(std::move(answers)) {}
    std::u16string GetAgentName() override { return answers_.name; }
    std::uint32_t GetMainBrandColor() override { return answers_.color; }
    std::vector<std::uint8_t> GetLogo() override {
        if (answers_.fail)
            throw Common::Error::ErrorWithTextFromLocation(WI_LOCATION_AT("Api::GetLogo", __LINE__),
                                                           0x02F10005, u"no logo");
        return std::vector<std::uint8_t>(answers_.logo.begin(), answers_.logo.end());
    }
    std::u16string GetHelpUrl() override { return answers_.help; }

private:
    Answers answers_;
};

std::unique_ptr<CustomBranding> Custom(Answers answers = {}) {
    return std::make_unique<CustomBranding>(std::make_unique<Api>(std::move(answers)));
}

const BrandingColorTable kNeutral = {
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

TEST(NeutralBranding, TheInstallersOwnLook) {
    NeutralBranding branding;
    EXPECT_EQ(branding.GetProductName(), u"Morvi Protect");
    EXPECT_EQ(branding.GetColors(), kNeutral);
    EXPECT_EQ(branding.GetLogo(), nullptr);
    EXPECT_EQ(branding.GetIcon(), nullptr);
    EXPECT_EQ(branding.GetHelpUrl(u"42"),
              u"https://help.morvi.example/u/tolv/help/25.01/user/en-US/index.html#42");
}

TEST(CustomBranding, SchemeColoursDecideTheBrandTextAndHover) {
    winsys::testing::CreateMachine();
    const struct {
        const char* scheme;
        std::uint32_t font;
        std::uint32_t hover;
    } cases[] = {
        {"dark", 0xFFFFFFFF, 0x4DFFFFFF},
        {"yellow", 0xFF243143, 0x4D000000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scheme);
        Answers answers;
        answers.color = EnterpriseInstaller::ColorSchemes().at(c.scheme);
        auto branding = Custom(answers);
        BrandingColorTable expected = kNeutral;
        expected["MainBrandColor"] = answers.color;
        expected["InstallButtonColor"] = answers.color;
        expected["BrandFontColor"] = c.font;
        expected["HoverMainBrandColor"] = c.hover;
        EXPECT_EQ(branding->GetColors(), expected);
        EXPECT_EQ(branding->GetProductName(), u"Partner Backup");
        EXPECT_EQ(branding->GetIcon(), nullptr);
    }
}

TEST(CustomBranding, TheLogoFileGoesWithTheBranding) {
    winsys::testing::CreateMachine();
    auto branding = Custom();
    const TolvInstaller::BrandingImage* logo = branding->GetLogo();
    ASSERT_NE(logo, nullptr);
    ASSERT_EQ(logo->status, Gdiplus::Ok);
    UINT width = 0;
    EXPECT_EQ(GdipGetImageWidth(logo->image, &width), Gdiplus::Ok);
    EXPECT_EQ(width, 3u);

    std::u16string logoPath;
    const std::u16string temp = u"C:\\ProgramData\\Vudozud\\Temp";
    FileUtils::EnumerateFilesInDirectory(
        temp,
        [&](const std::u16string& name, const std::u16string& full) {
            if (name == u"logo.png") logoPath = full;
            return false;
        },
        true, false);
    ASSERT_FALSE(logoPath.empty());
    EXPECT_TRUE(FileUtils::FileExist(logoPath));
    branding.reset();
    EXPECT_FALSE(FileUtils::FileExist(logoPath));
}

TEST(CustomBranding, ALogoThatIsNoImageKeepsItsFailureStatus) {
    winsys::testing::CreateMachine();
    Answers answers;
    answers.logo = "<svg/>";
    auto branding = Custom(answers);
    ASSERT_NE(branding->GetLogo(), nullptr);
    EXPECT_NE(branding->GetLogo()->status, Gdiplus::Ok);
    EXPECT_EQ(branding->GetLogo()->image, nullptr);
}

TEST(CustomBranding, AFailingGetterLeavesTheConstructor) {
    winsys::testing::CreateMachine();
    Answers answers;
    answers.fail = true;
    try {
        Custom(answers);
        FAIL();
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.GetCode(), 0x02F10005u);
    }
}

TEST(CustomBranding, HelpTemplatePlaceholdersAreReplacedOnce) {
    winsys::testing::CreateMachine();
    const struct {
        const char16_t* help;
        const char16_t* url;
    } cases[] = {
        {u"https://h.example/[Version]/[Type]/[Language]/[Article ID]",
         u"https://h.example/25.01/user/en-US/7"},
        {u"https://h.example/[Version]/[Version]#[Article ID]",
         u"https://h.example/25.01/[Version]#7"},
        {u"https://h.example/fixed", u"https://h.example/fixed"},
        {u"https://h.example/{0}/{0}", u"https://h.example/7/7"},
    };
    for (const auto& c : cases) {
        Answers answers;
        answers.help = c.help;
        EXPECT_EQ(Custom(answers)->GetHelpUrl(u"7"), c.url);
    }
}

TEST(IsDarkColor, PerceivedBrightnessBelow179) {
    const struct {
        std::uint32_t color;
        bool dark;
    } cases[] = {
        {0xFF171721, true},  {0xFFFADB1F, false}, {0xFFFFFFFF, false}, {0xFF000000, true},
        {0xFFB3B3B3, false}, {0xFFB2B2B2, true},  {0x00B2B2B2, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WTLWidgets::IsDarkColor(c.color), c.dark) << std::hex << c.color;
}

}  // namespace
