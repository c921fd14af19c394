// The brand corner: its links by the number of languages and the layout,
// the welcome title's place with and without a logo, the version text, the
// optional language link, and a click on a link raising its command; PNGs
// of the corner go to snapshots/framework/ in the build folder.
#include "wizard/framework/title_corner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/wizard/hosted_test_dialog.h"
#include "support/wizard/image_bounds.h"
#include "support/wizard/interaction_test_host.h"
#include "wizard/framework/page_elements.h"
#include "wizard/widgets/images.h"

namespace {

using namespace TolvInstaller;
using interaction_test::X;
using interaction_test::Y;

// A branding with a product name and, when asked, a logo or an icon of
// the size given.
class TestBranding : public Branding {
public:
    TestBranding(int logoWidth, int logoHeight, bool asIcon) : asIcon_(asIcon) {
        if (logoWidth > 0) {
            GpBitmap* bitmap = nullptr;
            GdipCreateBitmapFromScan0(logoWidth, logoHeight, 0, PixelFormat32bppARGB, nullptr,
                                      &bitmap);
            image_.image = bitmap;
        }
    }
    ~TestBranding() override {
        if (image_.image) GdipDisposeImage(image_.image);
    }
    std::u16string GetProductName() override { return u"Tolv Protect"; }
    const BrandingImage* GetLogo() override { return image_.image && !asIcon_ ? &image_ : nullptr; }
    const BrandingImage* GetIcon() override { return image_.image && asIcon_ ? &image_ : nullptr; }
    const BrandingColorTable& GetColors() override { return colors_; }
    std::u16string GetHelpUrl(const std::u16string&) override { return u""; }

private:
    BrandingImage image_;
    bool asIcon_;
    BrandingColorTable colors_;
};

class FrameworkTitleCorner : public hosted_test::HostedWidgets {
protected:
    void SetUp() override {
        HostedWidgets::SetUp();
        SetBrandingColors({{"MainBrandColor", 0xFF1E2A4A},
                           {"BrandFontColor", 0xFFFFFFFF},
                           {"HoverMainBrandColor", 0xFF32406A}});
        version_.Set(16, 4, 3210, 7);
    }
    void TearDown() override { SetBrandingColors({}); }

    Common::Version version_;
};

TEST_F(FrameworkTitleCorner, LinksFollowTheLanguagesAndTheLayout) {
    struct Case {
        int layoutKind;
        std::size_t locales;
        bool languageLink;
        bool helpLink;
    };
    const Case cases[] = {
        {0, 1, false, true},
        {0, 0, false, true},
        {1, 2, true, true},
        {TitleCorner::kNoLinksLayout, 5, false, false},
    };
    for (const Case& c : cases) {
        TestBranding branding(0, 0, false);
        WTLWidgets::ObjectVerticalPacker root(nullptr);
        root.Show();
        auto* corner =
            new TitleCorner(&root, branding, {u"Setup", c.layoutKind, c.locales}, &version_);
        EXPECT_EQ(corner->GetLanguageLink() != nullptr, c.languageLink) << c.layoutKind;
        EXPECT_EQ(corner->GetHelpLink() != nullptr, c.helpLink) << c.layoutKind;
        // Without a language link both calls leave the corner as it is.
        corner->HideOptionalControl();
        corner->ShowOptionalControl();
        if (WTLWidgets::Object* language = corner->GetLanguageLink()) {
            EXPECT_TRUE(language->IsVisible());
            corner->HideOptionalControl();
            EXPECT_FALSE(language->IsVisible());
            corner->ShowOptionalControl();
            EXPECT_TRUE(language->IsVisible());
            EXPECT_EQ(language->GetCommandId(), TitleCorner::kLanguageCommand);
        }
        if (WTLWidgets::Object* help = corner->GetHelpLink()) {
            EXPECT_EQ(help->GetCommandId(), TitleCorner::kHelpCommand);
            EXPECT_EQ(help->GetPreferredWidth(), X(240));
            EXPECT_EQ(help->GetPreferredHeight(X(240)), Y(48));
        }
    }
}

TEST_F(FrameworkTitleCorner, TheWelcomeTitleStartsLowerWithoutALogoAndTheVersionHasThreeParts) {
    struct Case {
        int width;
        int height;
        bool asIcon;
        int welcomeTop;
    };
    const Case cases[] = {
        {0, 0, false, 24},
        {120, 40, false, 0},  // the logo, scaled
        {32, 32, true, 0},    // the icon, at its own size
    };
    for (const Case& c : cases) {
        TestBranding branding(c.width, c.height, c.asIcon);
        WTLWidgets::ObjectVerticalPacker root(nullptr);
        root.Show();
        auto* corner = new TitleCorner(&root, branding, {u"  ", 0, 1}, &version_);
        EXPECT_EQ(corner->GetWelcomeLabel()->GetPaddingTop(), Y(c.welcomeTop)) << c.width;
        EXPECT_EQ(corner->GetLogo() != nullptr, c.width > 0);
        if (WTLWidgets::Object* logo = corner->GetLogo()) {
            EXPECT_EQ(logo->GetWidth(), c.asIcon ? c.width : X(c.width));
            EXPECT_EQ(logo->GetHeight(), c.asIcon ? c.height : Y(c.height));
            EXPECT_EQ(logo->GetParent()->GetPreferredHeight(X(256)), Y(64));
        }
        // An empty setup title leaves no blank at the end.
        EXPECT_EQ(corner->GetWelcomeLabel()->GetText(), u"Welcome to Tolv Protect");
        EXPECT_EQ(corner->GetVersionLabel()->GetText(), u"16.4.3210");
        EXPECT_EQ(corner->GetPreferredWidth(), X(256));
    }
    EXPECT_EQ(TitleCorner::FormatVersion(Common::Version::FromString("1.2.3.4")), u"1.2.3");
}

TEST_F(FrameworkTitleCorner, AClickOnALinkRaisesItsCommand) {
    TestBranding branding(120, 40, false);
    TitleCorner* corner = nullptr;
    hosted_test::HostedDialog dialog(
        X(256), Y(512),
        [&](hosted_test::HostedDialog& d) {
            corner = new TitleCorner(&d, branding, {u"Setup", 0, 2}, &version_);
        },
        {[&](hosted_test::HostedDialog& d) {
            d.Layout();
            for (WTLWidgets::Object* link : {corner->GetHelpLink(), corner->GetLanguageLink()}) {
                d.Click(link->GetX() + link->GetWidth() / 2, link->GetY() + link->GetHeight() / 2);
            }
            // The links sit at the bottom of the corner.
            WTLWidgets::Object* help = corner->GetHelpLink();
            EXPECT_EQ(help->GetY() + help->GetHeight() + Y(8), Y(512));
            d.Repaint();
            interaction_test::SnapshotFramework(d.Window(), "title-corner");
            image_bounds::ExpectImagesInBounds(d, "title-corner");
        }});
    EXPECT_EQ(dialog.DoModal(nullptr), 99);
    EXPECT_EQ(dialog.commands,
              (std::vector<int>{TitleCorner::kHelpCommand, TitleCorner::kLanguageCommand}));
}

}  // namespace
