// The page elements' look: colour buttons in the branding's colours (a
// missing name paints black), their widths and tab stops, the rich text's
// inherited background, the radio row whose text selects its button, the
// centred image, the fonts by Windows version; and the password meter.
#include "wizard/framework/page_elements.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "program_resources.h"
#include "winsys/testing.h"
#include "winsys/windows.h"
#include "wizard/framework/password_meter.h"
#include "wizard/widgets/images.h"
#include "wizard/widgets/packer.h"

namespace {

using namespace WTLWidgets;
using namespace TolvInstaller;

class PageElements : public ::testing::Test {
protected:
    void SetUp() override {
        winsys::testing::CreateMachine();
        ASSERT_TRUE(
            winsys::RegisterProgramResources(ProgramResourceBytes(), ProgramResourceSize()));
        SetBrandingColors({{"FooterConfirmButtonColor", 0xFF1060C0},
                           {"FooterConfirmButtonHoverColor", 0xFF2070D0},
                           {"FooterConfirmButtonPressedColor", 0xFF3080E0},
                           {"FooterDeclineButtonBorderColor", 0xFF406080},
                           {"InstallButtonColor", 0xFF20A040},
                           {"BrandFontColor", 0xFFFFFFFF},
                           {"DelimiterColor", 0xFFE0E4E7}});
    }
    void TearDown() override { SetBrandingColors({}); }
};

int X(int v) {
    return DpiScaler::Instance().ScaleX(v);
}
int Y(int v) {
    return DpiScaler::Instance().ScaleY(v);
}

std::uint32_t PixelAt(Gdiplus::Bitmap& bitmap, int x, int y) {
    Gdiplus::Color c;
    bitmap.GetPixel(x, y, &c);
    return c.GetValue();
}

// Colours painted with an alpha below 0xFF come back from the bitmap to
// within rounding of their channels.
::testing::AssertionResult NearColor(std::uint32_t got, std::uint32_t want) {
    if ((got >> 24) != (want >> 24)) return ::testing::AssertionFailure() << std::hex << got;
    for (int shift : {0, 8, 16}) {
        const int a = static_cast<int>((got >> shift) & 0xFF);
        const int b = static_cast<int>((want >> shift) & 0xFF);
        if (a - b > 4 || b - a > 4) return ::testing::AssertionFailure() << std::hex << got;
    }
    return ::testing::AssertionSuccess();
}

// The colour at the middle of the widget, painted alone.
std::uint32_t MiddlePixel(Object& root, Object* widget) {
    Gdiplus::Bitmap target(X(700), Y(60));
    {
        Gdiplus::Graphics g(&target);
        root.Paint(&g);
    }
    return PixelAt(target, widget->GetX() + widget->GetWidth() / 2,
                   widget->GetY() + widget->GetHeight() / 2);
}

TEST_F(PageElements, ColourNamesLookedUpInTheBrandingTableAndBlackWhenMissing) {
    EXPECT_EQ(GetBrandingColor("InstallButtonColor"), 0xFF20A040u);
    EXPECT_EQ(GetBrandingColor("NoSuchColor"), kMissingColor);
    EXPECT_EQ(LookUpColor({{"a", 0x12345678}}, "a"), 0x12345678u);
    EXPECT_EQ(LookUpColor({{"a", 0x12345678}}, "A"), 0xFF000000u);

    SetBrandingColors({});
    ObjectVerticalPacker root(nullptr);
    root.Show();
    ColorButton* install =
        CreateInstallButton(&root, u"", 1, 100, 512, 32, 10, GetFontFamilies().regular);
    install->SetPosition(0, 0);
    EXPECT_EQ(MiddlePixel(root, install), 0xFF000000u);
}

TEST_F(PageElements, FooterButtonsFollowTheirCaptionUpTo512) {
    ObjectVerticalPacker root(nullptr);
    root.Show();
    const std::u16string family = GetFontFamilies().regular;
    ColorButton* wide =
        CreateFooterConfirmButton(&root, std::u16string(300, u'W'), 1, 0, 512, 32, 10, family);
    EXPECT_EQ(wide->GetWidth(), X(512));
    EXPECT_EQ(wide->GetHeight(), Y(32));
    ColorButton* decline =
        CreateFooterDeclineButton(&root, std::u16string(300, u'W'), 2, 0, 512, 32, 10, family);
    EXPECT_EQ(decline->GetWidth(), X(512));
    ColorButton* next = CreateFooterConfirmButton(&root, u"NEXT", 3, 0, 512, 32, 10, family);
    const int caption = MeasureTextWidth(next->GetFont(), u"NEXT");
    EXPECT_EQ(next->GetWidth(), caption + 2 * (Y(2) + X(8)));
    // The confirm and install buttons are tab stops, the others not.
    EXPECT_TRUE(next->GetButtonStyle() & kButtonDefault);
    EXPECT_FALSE(decline->GetButtonStyle() & kButtonDefault);
    EXPECT_TRUE(CreateInstallButton(&root, u"GO", 4, 0, 512, 32, 10, family)->GetButtonStyle() &
                kButtonDefault);
    EXPECT_FALSE(CreateColorButton(&root, u"GO", 5, 0, 512, 32, 10, family)->GetButtonStyle() &
                 kButtonDefault);
}

TEST_F(PageElements, DisabledButtonsKeepTheirColourAtAlpha4D) {
    const std::u16string family = GetFontFamilies().regular;
    const struct {
        const char* what;
        ColorButton* (*create)(Object*, const std::u16string&, int, int, int, int, float,
                               const std::u16string&);
        std::uint32_t normal;
        std::uint32_t hovered;
        std::uint32_t disabled;
    } cases[] = {
        {"confirm", CreateFooterConfirmButton, 0xFF1060C0, 0xFF2070D0, 0x4D1060C0},
        {"install", CreateInstallButton, 0xFF20A040, 0xB320A040, 0x4D20A040},
        {"decline", CreateFooterDeclineButton, 0xFFFFFFFF, 0xFF000000, 0xFFFFFFFF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ObjectVerticalPacker root(nullptr);
        root.Show();
        ColorButton* button = c.create(&root, u"", 1, 100, 512, 32, 10, family);
        button->SetPosition(0, 0);
        EXPECT_EQ(MiddlePixel(root, button), c.normal);
        button->SetHovered(true);
        // The decline button's hover colour is not in the table: black.
        EXPECT_TRUE(NearColor(MiddlePixel(root, button), c.hovered));
        button->SetEnabled(false);
        EXPECT_TRUE(NearColor(MiddlePixel(root, button), c.disabled));
    }
}

TEST_F(PageElements, RichTextTakesTheNearestOpaqueAncestorsBackground) {
    ObjectVerticalPacker root(nullptr);
    root.SetBackgroundColor(0xFFF0F4F8);
    auto* clear = new ObjectVerticalPacker(&root);
    clear->SetBackgroundColor(0x00FFFFFF);
    EXPECT_EQ(CreateRichText(clear, 200, 40)->GetBackgroundColor(), 0xFFF0F4F8u);
    clear->SetBackgroundColor(0x80102030);
    EXPECT_EQ(CreateRichText(clear, 200, 40)->GetBackgroundColor(), 0x80102030u);
    ObjectVerticalPacker bare(nullptr);
    ObjectCStaticEx* text = CreateRichText(&bare, 200, 40);
    EXPECT_EQ(text->GetBackgroundColor(), 0u);
    EXPECT_EQ(text->GetStateTextColor(), kDarkTextColor);
}

TEST_F(PageElements, ARadioRowsTextSelectsItsButton) {
    ObjectVerticalPacker page(nullptr);
    page.Show();
    page.SetPadding(X(10), X(20), 0, 0);
    page.SetSize(X(400), Y(200));
    auto group = std::make_shared<RadioButtonGroup>();
    RadioButton* first = CreateRadioButtonPanel(&page, 31, group, u"Install now");
    RadioButton* second = CreateRadioButtonPanel(&page, 32, group, u"Install later");
    page.Layout();
    ASSERT_EQ(first->GetWidth(), X(16));
    Object* row = second->GetParent()->GetParent();
    EXPECT_EQ(row->GetCommandId(), 32);
    Object* label = row->GetChildren().back();
    EXPECT_EQ(label->GetWidth(), X(400) - X(8) - X(30) - X(16));
    EXPECT_EQ(label->GetText(), u"Install later");
    EXPECT_EQ(second->GetY(), row->GetY() + Y(3));
    // A press on the text reaches the radio button.
    first->SetChecked(true);
    label->OnMouseDown(label->GetX() + 2, label->GetY() + 2, 0);
    label->OnMouseUp(label->GetX() + 2, label->GetY() + 2);
    EXPECT_TRUE(second->IsChecked());
    EXPECT_FALSE(first->IsChecked());
}

TEST_F(PageElements, BoxesImagesAndFonts) {
    ObjectVerticalPacker page(nullptr);
    page.Show();
    page.SetSize(X(500), Y(300));
    Object* image = CreateCenteredImage(&page, 2000);
    Object* column = image->GetParent();
    EXPECT_EQ(column->GetPaddingLeft(), (X(500) - image->GetWidth()) / 2);
    EXPECT_EQ(column->GetPaddingRight(), column->GetPaddingLeft());
    EXPECT_TRUE(column->IsVisible());

    Object* box = CreateFilledBox(&page, 40, 2, 0xFF112233);
    EXPECT_FALSE(box->IsVisible());
    EXPECT_EQ(box->GetWidth(), X(40));
    EXPECT_EQ(box->GetHeight(), Y(2));
    Object* line = CreateDelimiter(&page, 40, 1);
    EXPECT_TRUE(line->IsVisible());
    EXPECT_EQ(line->GetBackgroundColor(), 0xFFE0E4E7u);
    EXPECT_EQ(line->GetFixedPreferredHeight(), Y(1));

    CheckBox* check = CreateCheckBox(&page, 9);
    EXPECT_EQ(check->GetWidth(), X(16));
    EXPECT_EQ(check->GetHeight(), Y(16));
    Button* bold = CreateButton(&page, u"Details", 10, true);
    EXPECT_EQ(bold->GetHeight(), Y(32));
    EXPECT_EQ(bold->GetButtonStyle(), kButtonText);
    EXPECT_TRUE(bold->IsVisible());

    EXPECT_EQ(FontFamiliesFor(true).regular, u"Segoe UI");
    EXPECT_EQ(FontFamiliesFor(true).light, u"Segoe UI Light");
    EXPECT_EQ(FontFamiliesFor(false).regular, u"Tahoma");
    EXPECT_EQ(FontFamiliesFor(false).light, u"Tahoma");
    EXPECT_EQ(GetFontFamilies().regular, u"Segoe UI");  // the test machine's Windows 10
    EXPECT_EQ(CreateValidationLabel(&page, u"ok")->GetLabel()->GetFontFamily(), u"Segoe UI Light");
}

// --- Password meter ------------------------------------------------------------

class ListeningRoot : public ObjectVerticalPacker {
public:
    ListeningRoot() : ObjectVerticalPacker(nullptr) { Show(); }
    void Invalidate() override { ++repaints; }
    int repaints = 0;
};

std::vector<std::uint32_t> BarColors(const PasswordComplexityMeter& meter) {
    std::vector<std::uint32_t> colors;
    for (const RoundedRectangleFiller* bar : meter.GetBars()) colors.push_back(bar->GetColor());
    return colors;
}

TEST_F(PageElements, PasswordMeterShowsItsLevelInThreeBars) {
    constexpr std::uint32_t unlit = 0x192668C5, red = 0xFFD92C33, orange = 0xFFFFA310,
                            green = 0xFF9BC225;
    ListeningRoot root;
    root.SetPadding(X(4), X(6), 0, 0);
    root.SetSize(X(300), Y(40));
    auto* meter = new PasswordComplexityMeter(&root);
    meter->Show();
    root.Layout();
    EXPECT_EQ(meter->GetLevel(), 0);
    EXPECT_EQ(BarColors(*meter), (std::vector<std::uint32_t>{red, unlit, unlit}));
    const int width = (X(300) - 2 * X(8) - X(10)) / 3;
    for (const RoundedRectangleFiller* bar : meter->GetBars()) {
        EXPECT_EQ(bar->GetWidth(), width);
        EXPECT_EQ(bar->GetHeight(), 4);
    }
    EXPECT_EQ(meter->GetBars()[1]->GetX() - meter->GetBars()[0]->GetX(), width + X(8));

    const struct {
        int level;
        std::vector<std::uint32_t> colors;
        int repaints;
    } cases[] = {
        {1, {orange, orange, unlit}, 3},
        {1, {orange, orange, unlit}, 0},  // the same level repaints nothing
        {2, {green, green, green}, 3},
        {7, {green, green, green}, 0},  // beyond the top: the top level
        {-3, {red, unlit, unlit}, 3},
        {0, {red, unlit, unlit}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        root.repaints = 0;
        meter->SetLevel(c.level);
        EXPECT_EQ(BarColors(*meter), c.colors);
        EXPECT_EQ(root.repaints, c.repaints);
    }

    // The bars are painted in their colours; a later width leaves them.
    meter->SetLevel(2);
    Gdiplus::Bitmap target(X(300), Y(40));
    {
        Gdiplus::Graphics g(&target);
        root.Paint(&g);
    }
    const RoundedRectangleFiller* last = meter->GetBars()[2];
    EXPECT_EQ(PixelAt(target, last->GetX() + width / 2, last->GetY() + 2), green);
    root.SetSize(X(600), Y(40));
    root.Layout();
    EXPECT_EQ(meter->GetBars()[0]->GetWidth(), width);
}

}  // namespace
