// The widget library without a window: packers, images, DPI scaling, state
// colours, recolouring, labels and buttons, check boxes and radio buttons,
// command routing. Widgets paint into GDI+ bitmaps that the tests read.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/services/installer_services.h"
#include "program_resources.h"
#include "winsys/testing.h"
#include "winsys/windows.h"
#include "wizard/widgets/checkable.h"
#include "wizard/widgets/images.h"
#include "wizard/widgets/label.h"
#include "wizard/widgets/packer.h"

namespace {

using namespace WTLWidgets;

class Widgets : public ::testing::Test {
protected:
    void SetUp() override {
        winsys::testing::CreateMachine();
        ASSERT_TRUE(
            winsys::RegisterProgramResources(ProgramResourceBytes(), ProgramResourceSize()));
    }
};

// A root that counts the commands that reach it.
class CountingRoot : public ObjectVerticalPacker {
public:
    CountingRoot() : ObjectVerticalPacker(nullptr) { Show(); }
    bool HandleCommand(int id, int) override {
        commands.push_back(id);
        return true;
    }
    std::vector<int> commands;
};

Object* Child(Object* parent, int preferredHeight, int expand) {
    auto* child = new Object(parent);
    child->SetPreferredHeight(preferredHeight);
    child->SetExpand(expand);
    child->Show();
    return child;
}

// --- Packers -----------------------------------------------------------------

TEST_F(Widgets, AVerticalPackerSharesItsSpareHeightAmongExpandingChildren) {
    const struct {
        const char* what;
        int height;
        std::vector<int> preferred;
        std::vector<int> expected;
    } cases[] = {
        {"two expanding children", 100, {20, 30}, {45, 55}},
        {"three share 10 spare pixels", 40, {10, 10, 10}, {13, 13, 13}},
        {"too small: no negative share", 30, {20, 30}, {20, 30}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ObjectVerticalPacker packer(nullptr);
        packer.Show();
        std::vector<Object*> children;
        for (int h : c.preferred) children.push_back(Child(&packer, h, kExpandVertical));
        packer.SetWidth(50);
        packer.SetHeight(c.height);
        packer.Layout();
        int y = 0;
        for (size_t i = 0; i < children.size(); ++i) {
            EXPECT_EQ(children[i]->GetHeight(), c.expected[i]) << i;
            EXPECT_EQ(children[i]->GetY(), y) << i;
            EXPECT_EQ(children[i]->GetWidth(), 50) << i;  // zero-width children get the width
            y += c.expected[i];
        }
    }
}

// A packer of fixed size (as pages and dialog roots are) still shares its
// spare room: the spare is measured against the children.
TEST_F(Widgets, AFixedSizePackerSharesItsSpareRoom) {
    ObjectVerticalPacker column(nullptr);
    column.Show();
    Object* top = Child(&column, 20, 0);
    Object* gap = column.AddSpacer(0, 0, kExpandVertical);
    Object* footer = Child(&column, 30, 0);
    column.SetSize(60, 100);
    EXPECT_EQ(column.GetPreferredHeight(60), 100);
    EXPECT_EQ(top->GetY(), 0);
    EXPECT_EQ(gap->GetHeight(), 50);
    EXPECT_EQ(footer->GetY(), 70);

    ObjectHorizontalPacker row(nullptr);
    row.Show();
    Object* fill = row.AddSpacer(0, 0, kExpandHorizontal);
    auto* right = new Object(&row);
    right->SetPreferredWidth(15);
    right->Show();
    row.SetSize(100, 10);
    EXPECT_EQ(fill->GetWidth(), 85);
    EXPECT_EQ(right->GetX(), 85);
}

TEST_F(Widgets, AHiddenChildTakesNoRoomAndKeepsItsPlace) {
    ObjectVerticalPacker packer(nullptr);
    packer.Show();
    Object* first = Child(&packer, 20, 0);
    Object* hidden = Child(&packer, 30, 0);
    Object* last = Child(&packer, 10, 0);
    hidden->SetPosition(7, 7);
    hidden->Hide();
    packer.SetWidth(40);
    packer.SetHeight(100);
    packer.Layout();
    EXPECT_EQ(first->GetY(), 0);
    EXPECT_EQ(last->GetY(), 20);
    EXPECT_EQ(hidden->GetY(), 7);
    EXPECT_EQ(packer.GetPreferredHeight(40), 30);
    hidden->Show();  // showing invalidates the packer's layout
    packer.Layout();
    EXPECT_EQ(hidden->GetY(), 20);
    EXPECT_EQ(last->GetY(), 50);
    EXPECT_EQ(packer.GetPreferredHeight(40), 60);
}

TEST_F(Widgets, PreferredSizesOfPackersFollowTheirChildrenAndPaddings) {
    ObjectVerticalPacker column(nullptr);
    column.Show();
    column.SetPadding(1, 2, 3, 4);
    auto* row = new ObjectHorizontalPacker(&column);
    row->Show();
    for (int w : {10, 20}) {
        Object* c = Child(row, w / 2, 0);
        c->SetPreferredWidth(w);
    }
    Object* wide = Child(&column, 5, 0);
    wide->SetPreferredWidth(25);
    EXPECT_EQ(row->GetPreferredWidth(), 30);
    EXPECT_EQ(row->GetPreferredHeight(0), 10);
    EXPECT_EQ(column.GetPreferredWidth(), 30 + 1 + 2);
    EXPECT_EQ(column.GetPreferredHeight(0), 10 + 5 + 3 + 4);
    column.SetPreferredWidth(99);  // fixed sizes win
    EXPECT_EQ(column.GetPreferredWidth(), 99);
    column.Hide();  // a hidden packer answers 0 for both
    EXPECT_EQ(row->GetPreferredWidth(), 0);
    EXPECT_EQ(column.GetPreferredWidth(), 0);
    EXPECT_EQ(column.GetPreferredHeight(0), 0);
}

TEST_F(Widgets, AHorizontalPackerSharesWidthAndGivesEveryChildTheInnerHeight) {
    ObjectHorizontalPacker row(nullptr);
    row.Show();
    row.SetPadding(0, 0, 2, 3);
    auto* fixed = new Object(&row);
    fixed->SetPreferredWidth(10);
    fixed->Show();
    Object* spacer = row.AddSpacer(5, 0, kExpandHorizontal);
    auto* keeps = new Object(&row);
    keeps->SetPreferredWidth(10);
    keeps->SetExpand(kExpandHorizontal);
    keeps->Show();
    row.SetHeight(25);
    row.SetWidth(45);
    row.Layout();
    EXPECT_EQ(fixed->GetWidth(), 10);
    EXPECT_EQ(spacer->GetWidth(), 5 + 10);  // 20 spare, two expanding children
    EXPECT_EQ(keeps->GetWidth(), 10 + 10);
    EXPECT_EQ(keeps->GetX(), 25);
    for (Object* c : {fixed, spacer, keeps}) {
        EXPECT_EQ(c->GetHeight(), 20);
        EXPECT_EQ(c->GetY(), 2);
    }
}

TEST_F(Widgets, AVerticalPackerKeepsTheWidthOfAChildThatHasOne) {
    ObjectVerticalPacker packer(nullptr);
    packer.Show();
    Object* sized = Child(&packer, 10, 0);
    sized->SetWidth(33);
    Object* open = Child(&packer, 10, 0);
    packer.SetHeight(50);
    packer.SetWidth(80);
    packer.Layout();
    EXPECT_EQ(sized->GetWidth(), 33);
    EXPECT_EQ(open->GetWidth(), 80);
    packer.SetWidth(120);
    packer.Layout();
    EXPECT_EQ(sized->GetWidth(), 33);
    EXPECT_EQ(open->GetWidth(), 80);  // it has a width now
}

// A column without a width of its own, holding a text that wraps: the first
// layout already gives the column the wrapped height, so a later layout
// moves nothing below it.
TEST_F(Widgets, AColumnWithoutAWidthIsMeasuredAtTheWidthItWillGet) {
    ObjectVerticalPacker page(nullptr);
    page.Show();
    auto* column = new ObjectVerticalPacker(&page);
    column->SetPadding(20, 20, 0, 0);
    column->Show();
    auto* label = new Label(column, u"alpha beta gamma delta epsilon zeta eta theta iota kappa");
    Object* below = Child(&page, 10, 0);
    page.SetHeight(400);
    page.SetWidth(140);
    page.Layout();
    const int wrapped = MeasureTextHeight(label->GetFont(), label->GetText(), 100);
    ASSERT_GT(wrapped, MeasureTextHeight(label->GetFont(), label->GetText(), 100000));
    EXPECT_EQ(column->GetWidth(), 140);
    EXPECT_EQ(label->GetWidth(), 100);
    EXPECT_EQ(column->GetHeight(), wrapped);
    EXPECT_EQ(below->GetY(), wrapped);

    page.InvalidateLayout();
    page.Layout();
    EXPECT_EQ(column->GetHeight(), wrapped);
    EXPECT_EQ(below->GetY(), wrapped);
}

// --- Images and animation -------------------------------------------------------

TEST_F(Widgets, AddImageCyclesThroughConsecutiveResources) {
    ObjectVerticalPacker packer(nullptr);
    packer.Show();
    Object* spinner = PageObjectPacker::AddImage(&packer, 1831, 72);
    ImageCache& cache = ImageCache::Instance();
    ASSERT_EQ(spinner->GetAnimationFrames().size(), 72u);
    for (int i = 0; i < 72; ++i) {
        ASSERT_NE(cache.GetPngImage(1831 + i), nullptr) << i;
        EXPECT_EQ(spinner->GetAnimationFrames()[i], cache.GetPngImage(1831 + i)) << i;
    }
    const DpiScaler& dpi = DpiScaler::Instance();
    EXPECT_EQ(spinner->GetWidth(), dpi.ScaleX(128));
    EXPECT_EQ(spinner->GetPreferredHeight(0), dpi.ScaleY(128));
    std::vector<size_t> seen;
    for (int tick = 0; tick < 73; ++tick) {
        packer.OnAnimationTimer();
        seen.push_back(spinner->GetCurrentFrame());
    }
    EXPECT_EQ(seen[0], 1u);
    EXPECT_EQ(seen[70], 71u);
    EXPECT_EQ(seen[71], 0u);  // wraps
    EXPECT_EQ(seen[72], 1u);

    Object* still = PageObjectPacker::AddImage(&packer, 1929, 1);
    EXPECT_EQ(still->GetAnimationFrames().size(), 1u);
    EXPECT_EQ(still->GetWidth(), dpi.ScaleX(64));
}

TEST_F(Widgets, TheCacheAnswersOneImagePerIdAndRemembersAFailure) {
    ImageCache& cache = ImageCache::Instance();
    Gdiplus::Image* first = cache.GetPngImage(1948);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetWidth(), 24u);
    EXPECT_EQ(cache.GetPngImage(1948), first);
    EXPECT_EQ(cache.GetPngImage(1830), nullptr);  // no such resource
    EXPECT_EQ(cache.GetPngImage(1830), nullptr);
    EXPECT_EQ(cache.GetImage(1948, u"OTHER"), first);  // the id is the key
}

// Where an image is opaque (alpha of half or more): its shape.
std::vector<bool> Mask(int id) {
    Gdiplus::Image* image = ImageCache::Instance().GetPngImage(id);
    std::vector<bool> mask;
    if (!image) return mask;
    for (UINT y = 0; y < image->GetHeight(); ++y)
        for (UINT x = 0; x < image->GetWidth(); ++x) {
            Gdiplus::ARGB argb = 0;
            GdipBitmapGetPixel(image->Native(), static_cast<INT>(x), static_cast<INT>(y), &argb);
            mask.push_back((argb >> 24) >= 0x80);
        }
    return mask;
}

// The faces of the states of one control, and the pictures and signs that
// stand for different things, differ in shape: one is opaque where the
// other is not in a fifth as many pixels as the larger of them covers (and
// in 3 at least), whatever their colours.
TEST_F(Widgets, EachStateOfAControlAndEachSignHasAShapeOfItsOwn) {
    const struct {
        const char* what;
        std::vector<int> ids;
    } groups[] = {
        // Off (normal, hover and pressed, disabled), then on, as the page
        // elements give them to check boxes and radio buttons.
        {"check box", {2000, 2001, 1998, 2002, 2003, 1999}},
        {"radio button", {2006, 2007, 2004, 2008, 2009, 2005}},
        // Normal, hover, pressed, disabled.
        {"minimise button", {1936, 1937, 1938, 1939}},
        {"close button", {1940, 1941, 1942, 1943}},
        {"window buttons", {1936, 1940}},
        {"validation: valid, error", {2025, 2024}},
        {"password eye: revealed, masked", {2026, 2027}},
        {"warning, information", {1948, 1992}},
        {"pictures: install, update, repair, success", {1929, 1993, 1994, 1933}},
    };
    for (const auto& group : groups) {
        SCOPED_TRACE(group.what);
        for (std::size_t a = 0; a < group.ids.size(); ++a) {
            const std::vector<bool> first = Mask(group.ids[a]);
            ASSERT_FALSE(first.empty()) << group.ids[a];
            for (std::size_t b = a + 1; b < group.ids.size(); ++b) {
                const std::vector<bool> second = Mask(group.ids[b]);
                ASSERT_EQ(second.size(), first.size()) << group.ids[a] << " " << group.ids[b];
                std::size_t differing = 0, opaque = 0, otherOpaque = 0;
                for (std::size_t i = 0; i < first.size(); ++i) {
                    differing += first[i] != second[i];
                    opaque += first[i];
                    otherOpaque += second[i];
                }
                EXPECT_GE(differing, 3u) << group.ids[a] << " and " << group.ids[b];
                EXPECT_GE(differing * 5, std::max(opaque, otherOpaque))
                    << group.ids[a] << " and " << group.ids[b] << " have nearly one shape";
            }
        }
    }
}

// Each image has the size (at 96 DPI) of the place its widget gives it.
TEST_F(Widgets, ImagesHaveTheSizesOfTheirPlaces) {
    const struct {
        std::vector<int> ids;
        UINT width, height;
    } sizes[] = {
        {{1998, 1999, 2000, 2001, 2002, 2003, 2004, 2005, 2006, 2007, 2008, 2009}, 16, 16},
        {{1936, 1937, 1938, 1939, 1940, 1941, 1942, 1943}, 32, 32},
        // The title corner's link icons fit their 48-pixel rows.
        {{2020, 2023}, 24, 24},
        {{1948, 1992}, 24, 24},
        {{1997, 2024, 2025, 2026, 2027, 2029}, 16, 16},
        {{1929, 1933, 1993, 1994}, 64, 64},
    };
    for (const auto& size : sizes)
        for (int id : size.ids) {
            Gdiplus::Image* image = ImageCache::Instance().GetPngImage(id);
            ASSERT_NE(image, nullptr) << id;
            EXPECT_EQ(image->GetWidth(), size.width) << id;
            EXPECT_EQ(image->GetHeight(), size.height) << id;
        }
}

// The application's exit releases the cache through the releaser it
// installs; a later request loads the image again.
TEST_F(Widgets, TheCacheIsReleasedThroughTheInstallersReleaser) {
    ASSERT_NE(ImageCache::Instance().GetPngImage(1997), nullptr);
    TolvInstaller::ReleaseImageCache();
    Gdiplus::Image* again = ImageCache::Instance().GetPngImage(1997);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->GetWidth(), 16u);
}

// The image's bytes stay with it: drawing long after loading reads them.
TEST_F(Widgets, ACachedImageStaysDrawable) {
    // The folder of the Browse buttons: opaque in its middle.
    Gdiplus::Image* image = ImageCache::Instance().GetPngImage(1997);
    ASSERT_NE(image, nullptr);
    for (int round = 0; round < 3; ++round) {
        Gdiplus::Bitmap target(160, 160);
        Gdiplus::Graphics g(&target);
        ASSERT_EQ(g.DrawImage(image, Gdiplus::RectF(0, 0, 160, 160)), Gdiplus::Ok);
        Gdiplus::Color c;
        ASSERT_EQ(target.GetPixel(80, 110, &c), Gdiplus::Ok);
        EXPECT_EQ(c.GetValue() >> 24, 0xFFu) << round;
    }
}

TEST_F(Widgets, TwoFramesTickedThreeTimesShowSecondFirstSecond) {
    Gdiplus::Image* a = ImageCache::Instance().GetPngImage(1955);
    Gdiplus::Image* b = ImageCache::Instance().GetPngImage(1956);
    Object w(nullptr);
    w.Show();
    w.SetImage(kImageAnimationFrame, a);
    w.SetImage(kImageAnimation, b);
    std::vector<size_t> seen;
    for (int i = 0; i < 3; ++i) {
        w.OnAnimationTimer();
        seen.push_back(w.GetCurrentFrame());
    }
    EXPECT_EQ(seen, (std::vector<size_t>{1, 0, 1}));
}

// --- DPI and colours -----------------------------------------------------------

TEST_F(Widgets, TheScalerRoundsToTheNearestPixelAtTheScreensDpi) {
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
    ReleaseDC(nullptr, screen);
    const DpiScaler& scaler = DpiScaler::Instance();
    ASSERT_EQ(scaler.GetDpiX(), dpi);
    const struct {
        int dpi, in, out;
    } cases[] = {{96, 10, 10}, {96, 1, 1}, {144, 10, 15}, {144, 1, 2}, {144, 0, 0}, {144, -3, -5}};
    int checked = 0;
    for (const auto& c : cases) {
        if (c.dpi != dpi) continue;
        EXPECT_EQ(scaler.ScaleX(c.in), c.out) << c.in;
        EXPECT_EQ(scaler.ScaleY(c.in), c.out) << c.in;
        ++checked;
    }
    EXPECT_GT(checked, 0) << "no cases for " << dpi << " DPI";
}

TEST_F(Widgets, StateColorsPickDisabledThenPressedThenHoverOrFocus) {
    const StateColors colours(1, 2, 3, 4);
    Object w(nullptr);
    EXPECT_EQ(StateColors::Select(w, colours), 1u);
    w.SetFocused(true);
    EXPECT_EQ(StateColors::Select(w, colours), 2u);  // focused, not hovered: hover colour
    w.SetPressed(true);
    EXPECT_EQ(StateColors::Select(w, colours), 3u);
    w.SetHovered(true);
    w.SetEnabled(false);
    EXPECT_EQ(StateColors::Select(w, colours), 4u);  // disabled wins over all
    EXPECT_EQ(StateColors::Select(w, StateColors(7, 8)), 7u);
    EXPECT_EQ(StateColors::Select(w, StateColors(9)), 9u);
}

TEST_F(Widgets, ARemapKeepsTheAlphaOfEveryPixel) {
    // A black square with half-transparent edges and one white pixel.
    Gdiplus::Bitmap icon(6, 6);
    {
        Gdiplus::Graphics g(&icon);
        Gdiplus::SolidBrush edge{Gdiplus::Color(0x80000000u)};
        Gdiplus::SolidBrush core{Gdiplus::Color(0xFF000000u)};
        Gdiplus::SolidBrush white{Gdiplus::Color(0xFFFFFFFFu)};
        g.FillRectangle(&edge, 0, 0, 6, 6);
        g.FillRectangle(&core, 1, 1, 4, 4);
        g.FillRectangle(&white, 2, 2, 1, 1);
    }
    Object w(nullptr);
    w.Show();
    w.SetImage(kImageNormal, &icon);
    w.SetSize(6, 6);
    SetImageColorRemap(&w, 0xFF000000u, 0xFFD92C33u);
    Gdiplus::Bitmap target(6, 6);
    {
        Gdiplus::Graphics g(&target);
        w.Paint(&g);
    }
    for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 6; ++x) {
            Gdiplus::Color in, out;
            icon.GetPixel(x, y, &in);
            target.GetPixel(x, y, &out);
            SCOPED_TRACE(testing::Message() << x << "," << y);
            EXPECT_EQ(out.GetValue() >> 24, in.GetValue() >> 24);
            // The colour within one step per channel (premultiplied storage
            // rounds at half alpha).
            const std::uint32_t rgb = (x == 2 && y == 2) ? 0xFFFFFFu : 0xD92C33u;
            for (int shift : {0, 8, 16}) {
                const int got = static_cast<int>((out.GetValue() >> shift) & 0xFF);
                const int want = static_cast<int>((rgb >> shift) & 0xFF);
                EXPECT_NEAR(got, want, 1) << std::hex << out.GetValue();
            }
        }
    }
}

TEST_F(Widgets, TextMeasurementUsesTheFontAndWraps) {
    Gdiplus::Font small(u"Segoe UI", 9.0f);
    Gdiplus::Font large(u"Segoe UI", 18.0f);
    const std::u16string word = u"Installation";
    EXPECT_GT(MeasureTextWidth(&small, word), 0);
    EXPECT_GT(MeasureTextWidth(&large, word), MeasureTextWidth(&small, word));
    EXPECT_GT(MeasureTextWidth(&small, word + word), MeasureTextWidth(&small, word));
    // The pinned font ("Segoe UI" is drawn with Open Sans) gives these exact
    // numbers at each DPI.
    const struct { int dpi, width, height; } pinned[] = {{96, 66, 19}, {144, 99, 28}};
    for (const auto& p : pinned) {
        if (p.dpi != DpiScaler::Instance().GetDpiY()) continue;
        EXPECT_EQ(MeasureTextWidth(&small, word), p.width);
        EXPECT_EQ(MeasureTextHeight(&small, word, 1000), p.height);
    }
    const std::u16string text = u"one two three four five six seven eight nine ten";
    const int line = MeasureTextHeight(&small, u"one", 1000);
    EXPECT_GT(line, 0);
    EXPECT_EQ(MeasureTextHeight(&small, text, 10000), line);
    EXPECT_GE(MeasureTextHeight(&small, text, 60), 3 * (line - 2));
}

// --- Labels and buttons ------------------------------------------------------------

TEST_F(Widgets, ALabelKeepsItsMeasurementsUntilTextFontOrWidthChange) {
    ObjectVerticalPacker root(nullptr);
    root.Show();
    auto* label = new Label(&root, u"alpha beta gamma delta epsilon zeta eta theta");
    EXPECT_TRUE(label->IsVisible());
    const int width = label->GetPreferredWidth();
    EXPECT_EQ(width, MeasureTextWidth(label->GetFont(), label->GetText()));
    const int wrapped = label->GetPreferredHeight(80);
    // The cache does not remember the width it was measured for.
    EXPECT_EQ(label->GetPreferredHeight(5000), wrapped);
    label->SetWidth(400);  // drops the height, keeps the width
    const int oneLine = label->GetPreferredHeight(5000);
    EXPECT_LT(oneLine, wrapped);
    EXPECT_EQ(label->GetPreferredWidth(), width);
    label->SetText(u"alpha");
    EXPECT_LT(label->GetPreferredWidth(), width);
    const int shortWidth = label->GetPreferredWidth();
    label->SetFontSize(24.0f);
    EXPECT_GT(label->GetPreferredWidth(), shortWidth);
    label->SetPadding(3, 4, 0, 0);
    label->SetText(u"alpha beta");
    EXPECT_EQ(label->GetPreferredWidth(), MeasureTextWidth(label->GetFont(), u"alpha beta") + 7);
}

ColorButton* MakeColorButton(Object* parent, const std::u16string& text, bool borderless,
                             int radius = 0) {
    return new ColorButton(parent, text, 21, 80, 160, 30, 8, 10.0f, u"Segoe UI",
                           StateColors(0xFF102030u, 0xFF203040u, 0xFF304050u, 0xFF405060u),
                           StateColors(0xFFAA0000u), StateColors(0xFFFFFFFFu), 2, borderless,
                           radius);
}

TEST_F(Widgets, AColourButtonIsAsWideAsItsTextWithinItsLimits) {
    ObjectVerticalPacker root(nullptr);
    root.Show();
    EXPECT_EQ(MakeColorButton(&root, u"OK", false)->GetWidth(), 80);
    ColorButton* long_ = MakeColorButton(&root, std::u16string(200, u'W'), false);
    EXPECT_EQ(long_->GetWidth(), 160);
    EXPECT_EQ(long_->GetPreferredWidth(), 160);
    ColorButton* middle = MakeColorButton(&root, u"Next step", false);
    const int expected = MeasureTextWidth(middle->GetFont(), u"Next step") +
                         2 * (8 + DpiScaler::Instance().ScaleY(2));
    ASSERT_GT(expected, 80);
    ASSERT_LT(expected, 160);
    EXPECT_EQ(middle->GetWidth(), expected);
    EXPECT_EQ(middle->GetHeight(), 30);
    EXPECT_EQ(middle->GetFocusMode(), 1);
}

std::uint32_t PixelAt(Gdiplus::Bitmap& bitmap, int x, int y) {
    Gdiplus::Color c;
    bitmap.GetPixel(x, y, &c);
    return c.GetValue();
}

TEST_F(Widgets, AColourButtonFillsInItsStateColour) {
    ObjectVerticalPacker root(nullptr);
    root.Show();
    ColorButton* square = MakeColorButton(&root, u"", true);
    square->SetPosition(0, 0);
    const int bw = DpiScaler::Instance().ScaleY(2);
    const struct {
        const char* what;
        bool enabled, hovered;
        std::uint32_t fill;
    } cases[] = {
        {"normal", true, false, 0xFF102030u},
        {"hovered", true, true, 0xFF203040u},
        {"disabled", false, true, 0xFF405060u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        square->SetEnabled(c.enabled);
        square->SetHovered(c.hovered);
        Gdiplus::Bitmap target(100, 40);
        {
            Gdiplus::Graphics g(&target);
            root.Paint(&g);
        }
        EXPECT_EQ(PixelAt(target, 40, 15), c.fill);
        // Borderless: only the inner rectangle is filled, no border.
        EXPECT_EQ(PixelAt(target, 0, 0) >> 24, bw / 2 > 0 ? 0u : 0xFFu);
        EXPECT_EQ(PixelAt(target, 79, 29) >> 24, 0u);
    }
}

TEST_F(Widgets, ASquareColourButtonWithABorderDrawsItInTheBorderColour) {
    ObjectVerticalPacker root(nullptr);
    root.Show();
    ColorButton* framed = MakeColorButton(&root, u"", false);
    ASSERT_EQ(framed->GetWidth(), 80);
    Gdiplus::Bitmap target(100, 40);
    {
        Gdiplus::Graphics g(&target);
        root.Paint(&g);
    }
    EXPECT_EQ(PixelAt(target, 40, 0), 0xFFAA0000u);
    EXPECT_EQ(PixelAt(target, 40, 15), 0xFF102030u);
}

// --- Commands and mouse --------------------------------------------------------

TEST_F(Widgets, ACommandStopsAtADisabledWidgetOnItsWay) {
    CountingRoot root;
    root.SetSize(200, 100);
    auto* panel = new ObjectVerticalPacker(&root);
    panel->Show();
    auto* button = new Object(panel);  // button mode 0: fires on press
    button->SetCommandId(7);
    button->SetSize(200, 20);
    button->Show();
    root.Layout();
    ASSERT_EQ(panel->GetHeight(), 20);
    root.OnMouseDown(5, 5, 0);
    EXPECT_EQ(root.commands, std::vector<int>{7});
    panel->SetEnabled(false);  // an enabled button in a disabled panel
    root.OnMouseDown(5, 5, 0);
    EXPECT_EQ(root.commands, std::vector<int>{7});
    panel->SetEnabled(true);
    button->SetEnabled(false);  // a disabled button still routes the press, silently
    EXPECT_EQ(root.OnMouseDown(5, 5, 0), 7);
    EXPECT_EQ(root.commands, std::vector<int>{7});
}

// A root that counts what reaches it, as a dialog root would turn it into
// a repaint or a relayout.
class ListeningRoot : public ObjectVerticalPacker {
public:
    ListeningRoot() : ObjectVerticalPacker(nullptr) { Show(); }
    void Invalidate() override { ++repaints; }
    void OnChildLayoutChanged() override { ++relayouts; }
    int repaints = 0;
    int relayouts = 0;
};

TEST_F(Widgets, InvalidationClimbsToTheRootUnlessLockedOrHidden) {
    ListeningRoot root;
    auto* panel = new ObjectVerticalPacker(&root);
    panel->Show();
    auto* child = new Object(panel);
    child->Show();
    root.repaints = root.relayouts = 0;
    child->Invalidate();
    EXPECT_EQ(root.repaints, 1);
    panel->SetUpdatesLocked(true);
    EXPECT_TRUE(child->AreUpdatesLocked());
    child->Invalidate();
    EXPECT_EQ(root.repaints, 1);  // stops at the locked panel
    panel->SetUpdatesLocked(false);
    child->Invalidate();
    EXPECT_EQ(root.repaints, 2);
    const int relayouts = root.relayouts;
    child->Show();  // already visible: no layout, no repaint
    EXPECT_EQ(root.relayouts, relayouts);
    EXPECT_EQ(root.repaints, 2);
    child->Hide();
    EXPECT_EQ(root.relayouts, relayouts + 1);
    child->Invalidate();
    EXPECT_EQ(root.repaints, 2);  // a hidden widget asks for nothing
}

TEST_F(Widgets, HidingAHoveredPressedWidgetClearsBoth) {
    Object w(nullptr);
    w.Show();
    w.SetHovered(true);
    w.SetPressed(true);
    w.Hide();
    EXPECT_FALSE(w.IsHovered());
    EXPECT_FALSE(w.IsPressed());
    EXPECT_FALSE(w.HitTest(0, 0));
}

TEST_F(Widgets, ATabStopSearchSkipsHiddenAndDisabledSubtrees) {
    ObjectVerticalPacker root(nullptr);
    root.Show();
    auto* hidden = new ObjectVerticalPacker(&root);
    auto* inHidden = new Button(hidden, u"A", 1);
    inHidden->SetButtonMode(kButtonRect | kButtonDefault);
    auto* off = new ObjectVerticalPacker(&root);
    off->Show();
    off->SetEnabled(false);
    auto* inOff = new Button(off, u"B", 2);
    inOff->SetButtonMode(kButtonRect | kButtonDefault);
    auto* plain = new Button(&root, u"C", 3);
    auto* def = new Button(&root, u"D", 4);
    def->SetButtonMode(kButtonRect | kButtonDefault);
    EXPECT_EQ(root.FindFirstTabStop(), def);
    EXPECT_NE(plain, nullptr);
}

TEST_F(Widgets, HighlightPaintsOverTheBackgroundWhileHoveredOrFocused) {
    Object w(nullptr);
    w.Show();
    w.SetSize(10, 10);
    const auto paint = [&] {
        Gdiplus::Bitmap target(10, 10);
        {
            Gdiplus::Graphics g(&target);
            w.Paint(&g);
        }
        return PixelAt(target, 5, 5);
    };
    EXPECT_EQ(paint() >> 24, 0u);  // neither colour set, no text: nothing
    w.SetBackgroundColor(0xFF112233u);
    w.SetBorderColor(0xFF445566u);
    EXPECT_EQ(paint(), 0xFF112233u);
    w.SetHovered(true);
    EXPECT_EQ(paint(), 0xFF445566u);
    w.SetHovered(false);
    w.SetFocused(true);
    EXPECT_EQ(paint(), 0xFF445566u);
}

TEST_F(Widgets, ATextButtonIsHitOnlyOnItsMeasuredText) {
    ObjectVerticalPacker root(nullptr);
    root.Show();
    auto* link = new Label(&root, u"Show proxy settings");
    link->SetButtonMode(kButtonText);
    link->SetSize(400, 30);
    const int textWidth = MeasureTextWidth(link->GetFont(), link->GetText());
    ASSERT_LT(textWidth + 10, 400);
    EXPECT_TRUE(link->HitTest(2, 15));
    EXPECT_TRUE(link->HitTest(textWidth / 2, 15));
    EXPECT_FALSE(link->HitTest(textWidth + 10, 15));
    link->SetButtonMode(kButtonRect);
    EXPECT_TRUE(link->HitTest(textWidth + 10, 15));
    link->Hide();
    EXPECT_FALSE(link->HitTest(2, 15));
}

// A page left by a click on one of its buttons and shown again later shows
// that button as the pointer finds it, not hovered as it was left.
TEST_F(Widgets, NothingUnderAHiddenWidgetStaysHoveredOrPressed) {
    CountingRoot root;
    root.SetSize(300, 100);
    auto* page = new ObjectVerticalPacker(&root);
    page->SetExpand(kExpandVertical);
    page->Show();
    auto* row = new ObjectHorizontalPacker(page);
    row->Show();
    auto* button = new Button(row, u"Change", 22);
    button->SetSize(80, 30);
    button->Show();
    root.Layout();
    root.OnMouseMove(button->GetX() + 2, button->GetY() + 2, 0);
    root.OnMouseDown(button->GetX() + 2, button->GetY() + 2, 0);
    ASSERT_TRUE(button->IsHovered());
    ASSERT_TRUE(button->IsPressed());
    page->Hide();
    page->Show();
    EXPECT_FALSE(button->IsHovered());
    EXPECT_FALSE(button->IsPressed());
    EXPECT_FALSE(row->IsHovered());
}

TEST_F(Widgets, PerformClickPressesAndReleasesAtTheTextAnchor) {
    class Dialogish : public CountingRoot {
    public:
        HWND GetDialogWindow() override { return reinterpret_cast<HWND>(1); }
    } root;
    root.SetSize(300, 100);
    auto* button = new Button(&root, u"OK", 13);
    button->SetSize(80, 30);
    root.Layout();
    button->PerformClick();
    EXPECT_EQ(root.commands, std::vector<int>{13});
    EXPECT_FALSE(button->IsPressed());
}

TEST_F(Widgets, HoveringAButtonWithIconSwitchesIconAndTextTogether) {
    CountingRoot root;
    root.SetSize(300, 100);
    auto* button =
        new ButtonWithIcon(&root, 32, StateColors(0xFF101010u, 0xFF202020u),
                           StateColors(0xFFFFFFFFu, 0xFFFFFF00u, 0xFF00FF00u, 0xFF808080u), 1997,
                           1998, 71, u"Browse", 10.0f, u"Segoe UI", 8, 6, 8);
    root.Layout();
    // Never lower than its icon (16 pixels, scaled).
    EXPECT_EQ(button->GetHeight(), std::max(32, DpiScaler::Instance().ScaleY(16)));
    EXPECT_EQ(button->GetWidth(), 8 + MeasureTextWidth(button->GetFont(), u"Browse") +
                                      button->GetIcon()->GetWidth() + 6 + 8);
    root.OnMouseMove(button->GetX() + 2, button->GetY() + 2, 0);
    EXPECT_TRUE(button->IsHovered());
    EXPECT_TRUE(button->GetIcon()->IsHovered());
    EXPECT_TRUE(button->GetTextWidget()->IsHovered());
    EXPECT_EQ(StateColors::Select(*button, StateColors(0xFF101010u, 0xFF202020u)), 0xFF202020u);
    EXPECT_EQ(button->GetTextWidget()->GetStateTextColor(), 0xFFFFFF00u);
    root.OnMouseMove(299, 99, 0);
    EXPECT_FALSE(button->GetIcon()->IsHovered());
    button->SetEnabled(false);
    EXPECT_EQ(button->GetIcon()->GetStateImage(), ImageCache::Instance().GetPngImage(1998));
    EXPECT_EQ(button->GetTextWidget()->GetStateTextColor(), 0xFF808080u);
}

TEST_F(Widgets, AValidationLabelCentresItsIconAgainstAWrappedText) {
    ObjectVerticalPacker root(nullptr);
    root.Show();
    root.SetSize(120, 300);
    const std::u16string text = u"The folder cannot be written by the service account";
    auto* label = new ValidationLabel(&root, text, 0xFFD92C33u, u"Segoe UI", 9.0f, 6, 1934, 1935);
    Gdiplus::Font font(u"Segoe UI", 9.0f);
    const int icon = DpiScaler::Instance().ScaleY(16);
    const int textHeight =
        MeasureTextHeight(&font, text, 120 - (DpiScaler::Instance().ScaleX(16) + 6));
    ASSERT_GT(textHeight, 2 * icon);  // several lines
    Object* iconPacker = label->GetChildren().front();
    EXPECT_EQ(iconPacker->GetPaddingTop(), (textHeight - icon) / 2);
    EXPECT_EQ(label->GetIcon()->GetStateImage(), ImageCache::Instance().GetPngImage(1935));
    label->SetValid(true);
    EXPECT_EQ(label->GetIcon()->GetStateImage(), ImageCache::Instance().GetPngImage(1934));
}

TEST_F(Widgets, ALayeredBufferForAnEmptyRectangleDoesNothing) {
    HDC screen = GetDC(nullptr);
    {
        LayeredWindowBuffer buffer(screen, RECT{5, 5, 5, 40}, nullptr);
        EXPECT_EQ(buffer.GetDC(), nullptr);
    }
    ReleaseDC(nullptr, screen);
}

// --- Check boxes and radio buttons ------------------------------------------------

TEST_F(Widgets, ClickingACheckBoxRaisesItsCommandTwiceAndSpaceOnce) {
    CountingRoot root;
    root.SetSize(100, 100);
    auto* box = new CheckBox(&root, 31, 16, 16);
    box->SetUncheckedImages(1920, 1920, 1920, 1920);
    box->SetCheckedImages(1921, 1921, 1921, 1921);
    box->SetPosition(10, 10);
    root.OnMouseDown(12, 12, 0);
    EXPECT_TRUE(box->IsChecked());
    EXPECT_EQ(root.commands.size(), 1u);
    root.OnMouseUp(12, 12);
    EXPECT_EQ(root.commands, (std::vector<int>{31, 31}));
    EXPECT_EQ(box->GetStateImage(), ImageCache::Instance().GetPngImage(1921));
    box->FireCommand();  // Return or Space on its focus helper
    EXPECT_FALSE(box->IsChecked());
    EXPECT_EQ(root.commands.size(), 3u);
    box->SetEnabled(false);
    EXPECT_EQ(root.OnMouseDown(12, 12, 0), 0);
    EXPECT_FALSE(box->IsChecked());
}

TEST_F(Widgets, ARadioGroupKeepsOneMemberChecked) {
    CountingRoot root;
    root.SetSize(100, 100);
    auto group = std::make_shared<RadioButtonGroup>();
    auto* a = new RadioButton(&root, 41, 16, 16, group);
    auto* b = new RadioButton(&root, 42, 16, 16, group);
    a->SetPosition(0, 0);
    b->SetPosition(0, 20);
    root.OnMouseDown(2, 2, 0);
    root.OnMouseUp(2, 2);
    EXPECT_TRUE(a->IsChecked());
    EXPECT_EQ(root.commands, (std::vector<int>{41, 41}));
    root.commands.clear();
    root.OnMouseDown(2, 2, 0);  // a checked button changes nothing, fires on release
    EXPECT_TRUE(root.commands.empty());
    root.OnMouseUp(2, 2);
    EXPECT_EQ(root.commands, std::vector<int>{41});
    root.OnMouseDown(2, 22, 0);
    root.OnMouseUp(2, 22);
    EXPECT_FALSE(a->IsChecked());
    EXPECT_TRUE(b->IsChecked());
    a->SetChecked(true);  // Select of a checked button still unchecks the others
    group->Select(a);
    EXPECT_TRUE(a->IsChecked());
    EXPECT_FALSE(b->IsChecked());
}

// A destroyed radio button leaves its group, so selecting another member
// never reaches it (ASan reports the use after free otherwise).
TEST_F(Widgets, ADestroyedRadioButtonLeavesItsGroup) {
    CountingRoot root;
    auto group = std::make_shared<RadioButtonGroup>();
    auto* a = new RadioButton(&root, 1, 16, 16, group);
    auto* gone = new RadioButton(&root, 2, 16, 16, group);
    EXPECT_EQ(group->Members().size(), 2u);
    delete gone;
    EXPECT_EQ(group->Members().size(), 1u);
    group->Select(a);
    EXPECT_TRUE(a->IsChecked());
    EXPECT_EQ(root.GetChildren().size(), 1u);
}

TEST_F(Widgets, AClickOnTheLabelOfALabelledCheckBoxCountsAsAClickOnTheBox) {
    CountingRoot root;
    root.SetSize(400, 200);
    auto* labelled = new LabelledCheckBox(&root, u"Keep the logs", u"described below", 51, 20, 8);
    root.Layout();
    Label* text = labelled->GetLabel();
    Label* description = labelled->GetDescriptionLabel();
    ASSERT_GT(text->GetHeight(), 0);
    const int tx = text->GetX() + 2;
    const int ty = text->GetY() + text->GetHeight() / 2;
    ASSERT_TRUE(text->HitTest(tx, ty));
    root.OnMouseDown(tx, ty, 0);
    EXPECT_TRUE(labelled->IsChecked());
    root.OnMouseUp(tx, ty);
    EXPECT_EQ(root.commands, (std::vector<int>{51, 51}));
    const int dy = description->GetY() + description->GetHeight() / 2;
    root.OnMouseDown(description->GetX() + 2, dy, 0);
    root.OnMouseUp(description->GetX() + 2, dy);
    EXPECT_TRUE(labelled->IsChecked());  // the description does not count
    labelled->SetEnabled(false);
    root.commands.clear();
    root.OnMouseDown(tx, ty, 0);
    CheckableWidget* box = labelled->GetBox();
    root.OnMouseDown(box->GetX() + 1, box->GetY() + 1, 0);
    EXPECT_TRUE(labelled->IsChecked());
    EXPECT_TRUE(root.commands.empty());
    EXPECT_TRUE(box->IsEnabled());  // the box keeps its own flag
    EXPECT_FALSE(text->IsEnabled());
}

TEST_F(Widgets, ALabelledRadioButtonIsSelectedByItsText) {
    CountingRoot root;
    root.SetSize(400, 200);
    auto group = std::make_shared<RadioButtonGroup>();
    auto* first = new LabelledRadioButton(&root, u"First", u"", 61, 20, group, 8);
    auto* second = new LabelledRadioButton(&root, u"Second", u"", 62, 20, group, 8);
    root.Layout();
    first->Select();
    EXPECT_TRUE(first->IsChecked());
    Label* text = second->GetLabel();
    const int tx = text->GetX() + 2, ty = text->GetY() + text->GetHeight() / 2;
    root.OnMouseDown(tx, ty, 0);
    root.OnMouseUp(tx, ty);
    EXPECT_TRUE(second->IsChecked());
    EXPECT_FALSE(first->IsChecked());
    EXPECT_EQ(second->GetCommandId(), 62);
    EXPECT_EQ(second->GetPreferredHeight(400),
              std::max(20, MeasureTextHeight(text->GetFont(), u"Second", 400 - 8 - 20)));
}

}  // namespace
