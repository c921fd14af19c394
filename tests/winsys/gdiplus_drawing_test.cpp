// GDI+ drawing: streams of PNGs, graphics on DCs and images, paths, clips,
// remapped images, text in the pinned fonts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/test_png.h"
#include "winsys/gdiplus.h"
#include "winsys/testing.h"
#include "winsys/testing_ui.h"
#include "winsys/windows.h"

namespace {

using namespace Gdiplus;

IStream* StreamOf(const std::string& bytes) {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
    if (!bytes.empty()) std::memcpy(GlobalLock(block), bytes.data(), bytes.size());
    GlobalUnlock(block);
    IStream* stream = nullptr;
    EXPECT_EQ(CreateStreamOnHGlobal(block, TRUE, &stream), S_OK);
    return stream;
}

TEST(DrawingGdiplus, StreamsReadSeekAndGrow) {
    IStream* s = StreamOf("abcdef");
    char buf[8] = {};
    ULONG got = 0;
    EXPECT_EQ(s->Read(buf, 4, &got), S_OK);
    EXPECT_EQ(std::string(buf, got), "abcd");
    EXPECT_EQ(s->Read(buf, 8, &got), S_OK);  // past the end: less
    EXPECT_EQ(std::string(buf, got), "ef");
    LARGE_INTEGER move{};
    move.QuadPart = -1;
    ULARGE_INTEGER at{};
    EXPECT_EQ(s->Seek(move, STREAM_SEEK_END, &at), S_OK);
    EXPECT_EQ(at.QuadPart, 5u);
    move.QuadPart = -10;
    EXPECT_EQ(s->Seek(move, STREAM_SEEK_CUR, &at), STG_E_INVALIDFUNCTION);
    ULONG wrote = 0;
    EXPECT_EQ(s->Write("XYZ", 3, &wrote), S_OK);  // grows from 6 to 8
    STATSTG stat{};
    EXPECT_EQ(s->Stat(&stat, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(stat.cbSize.QuadPart, 8u);
    move.QuadPart = 0;
    s->Seek(move, STREAM_SEEK_SET, nullptr);
    EXPECT_EQ(s->Read(buf, 8, &got), S_OK);
    EXPECT_EQ(std::string(buf, got), "abcdeXYZ");
    IUnknown* unknown = nullptr;
    EXPECT_EQ(s->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
    unknown->Release();
    EXPECT_EQ(s->Release(), 0u);
    EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, nullptr), E_INVALIDARG);
}

TEST(DrawingGdiplus, PngStreamsDecodeAndBrokenOnesFailWithoutThrowing) {
    IStream* good = StreamOf(testpng::kPng);
    GpBitmap* bitmap = nullptr;
    ASSERT_EQ(GdipCreateBitmapFromStream(good, &bitmap), Ok);
    UINT w = 0, h = 0;
    GdipGetImageWidth(bitmap, &w);
    GdipGetImageHeight(bitmap, &h);
    EXPECT_EQ(w, 3u);
    EXPECT_EQ(h, 2u);
    GdipDisposeImage(bitmap);
    good->Release();

    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"text", "not an image at all"},
        {"empty", ""},
        {"signature only", testpng::kPng.substr(0, 8)},
        {"cut in the data", testpng::kPng.substr(0, 50)},
        {"cut before the end", testpng::kPng.substr(0, testpng::kPng.size() - 12)},
        {"broken header", testpng::kPng.substr(0, 16) + std::string(57, '\xff')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        IStream* s = StreamOf(c.bytes);
        GpBitmap* none = reinterpret_cast<GpBitmap*>(1);
        const GpStatus status = GdipCreateBitmapFromStream(s, &none);
        EXPECT_TRUE(status == InvalidParameter || status == OutOfMemory) << status;
        EXPECT_EQ(none, nullptr);
        s->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
        Bitmap* wrapped = Bitmap::FromStream(s);
        EXPECT_NE(wrapped->GetLastStatus(), Ok);
        EXPECT_EQ(wrapped->GetWidth(), 0u);
        delete wrapped;
        s->Release();
    }
    EXPECT_EQ(GdipCreateBitmapFromStream(nullptr, &bitmap), InvalidParameter);
}

class DrawingGdiplusWindow : public ::testing::Test {
protected:
    void SetUp() override {
        window_ = CreateWindowExW(0, u"STATIC", u"", WS_POPUP | WS_VISIBLE, 0, 0, 200, 120, nullptr,
                                  nullptr, nullptr, nullptr);
        ASSERT_NE(window_, nullptr);
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
        dc_ = GetDC(window_);
    }
    void TearDown() override {
        ReleaseDC(window_, dc_);
        DestroyWindow(window_);
    }
    uint32_t Pixel(int x, int y) { return winsys::testing::CaptureWindow(window_).At(x, y); }
    HWND window_ = nullptr;
    HDC dc_ = nullptr;
};

TEST_F(DrawingGdiplusWindow, AStretchedImageWithARemapTableChangesOnlyTheMappedColour) {
    Bitmap image(4, 2);
    {
        Graphics g(&image);
        SolidBrush red(Color(255, 255, 0, 0)), blue(Color(255, 0, 0, 255));
        g.FillRectangle(&red, 0, 0, 2, 2);
        g.FillRectangle(&blue, 2, 0, 2, 2);
    }
    Color seen;
    ASSERT_EQ(image.GetPixel(0, 0, &seen), Ok);
    EXPECT_EQ(seen.GetValue(), 0xFFFF0000u);
    ImageAttributes attributes;
    ColorMap map{Color(255, 255, 0, 0), Color(255, 0, 255, 0)};
    ASSERT_EQ(attributes.SetRemapTable(1, &map, ColorAdjustTypeBitmap), Ok);
    Graphics g(dc_);
    ASSERT_EQ(g.GetLastStatus(), Ok);
    ASSERT_EQ(g.DrawImage(&image, Rect(10, 10, 40, 20), 0, 0, 4, 2, UnitPixel, &attributes), Ok);
    EXPECT_EQ(Pixel(15, 15), 0xFF00FF00u);  // red became green
    EXPECT_EQ(Pixel(45, 25), 0xFF0000FFu);  // blue stayed
    EXPECT_EQ(Pixel(60, 15), 0xFFFFFFFFu);  // outside
    // Without the table the image keeps its red; the source is untouched.
    g.DrawImage(&image, 100, 10);
    EXPECT_EQ(Pixel(100, 10), 0xFFFF0000u);
    EXPECT_EQ(g.DrawImage(&image, Rect(0, 0, 4, 2), 0, 0, 4, 2, UnitWorld), InvalidParameter);
    EXPECT_EQ(g.DrawImage(static_cast<Image*>(nullptr), 0, 0), InvalidParameter);
}

TEST_F(DrawingGdiplusWindow, PathsClipsAndTranslationsPlaceWhatIsDrawn) {
    Graphics g(dc_);
    g.SetSmoothingMode(SmoothingModeAntiAlias);
    EXPECT_EQ(g.GetSmoothingMode(), SmoothingModeAntiAlias);
    // A rounded rectangle of arcs and lines, radius 10.
    GraphicsPath path;
    const REAL x = 10, y = 10, w = 80, h = 60, d = 20;
    path.AddArc(x, y, d, d, 180, 90);
    path.AddLine(x + d / 2, y, x + w - d / 2, y);
    path.AddArc(x + w - d, y, d, d, 270, 90);
    path.AddArc(x + w - d, y + h - d, d, d, 0, 90);
    path.AddArc(x, y + h - d, d, d, 90, 90);
    path.CloseFigure();
    SolidBrush black(Color(255, 0, 0, 0));
    ASSERT_EQ(g.FillPath(&black, &path), Ok);
    EXPECT_EQ(Pixel(50, 40), 0xFF000000u);  // inside
    EXPECT_EQ(Pixel(10, 10), 0xFFFFFFFFu);  // the cut corner
    const uint32_t edge = Pixel(12, 12);    // on the arc: partly covered
    EXPECT_NE(edge, 0xFF000000u);
    EXPECT_NE(edge, 0xFFFFFFFFu);

    // A clip keeps a fill inside it; a translation moves the fill and the
    // clip set before it stays where it was.
    SolidBrush red(Color(255, 255, 0, 0));
    g.SetClip(RectF(120, 10, 20, 20));
    g.FillRectangle(&red, 100, 0, 100, 100);
    EXPECT_EQ(Pixel(125, 15), 0xFFFF0000u);
    EXPECT_EQ(Pixel(150, 15), 0xFFFFFFFFu);
    g.ResetClip();
    g.TranslateTransform(150, 50);
    g.FillRectangle(&red, 0, 0, 10, 10);
    EXPECT_EQ(Pixel(155, 55), 0xFFFF0000u);
    g.ResetTransform();
    Pen pen(Color(255, 0, 0, 255), 1);
    g.SetSmoothingMode(SmoothingModeNone);
    g.DrawLine(&pen, 0.0f, 100.5f, 200.0f, 100.5f);
    EXPECT_EQ(Pixel(30, 100), 0xFF0000FFu);
    winsys::testing::SaveWindowPng(window_, "snapshots/winsys/gdiplus-paths.png");
}

TEST_F(DrawingGdiplusWindow, TextMeasuresAsGdiDoesAndIsReportedWhereDrawn) {
    Graphics g(dc_);
    const int px = MulDiv(15, GetDeviceCaps(dc_, LOGPIXELSY), 96);
    for (const char16_t* face :
         {u"Segoe UI", u"Segoe UI Light", u"Open Sans", u"Tahoma", u"Calibri"}) {
        SCOPED_TRACE(std::string(face, face + std::char_traits<char16_t>::length(face)));
        FontFamily family(face);
        ASSERT_TRUE(family.IsAvailable());
        EXPECT_GT(family.GetCellDescent(FontStyleRegular), 0);
        EXPECT_GT(family.GetEmHeight(FontStyleRegular), family.GetCellDescent(FontStyleRegular));
        Font font(&family, static_cast<REAL>(px), FontStyleRegular, UnitPixel);
        RectF box;
        ASSERT_EQ(g.MeasureString(u"Install now", -1, &font, PointF(0, 0),
                                  StringFormat::GenericTypographic(), &box),
                  Ok);
        LOGFONTW lf{};
        lf.lfHeight = -px;
        std::u16string(face).copy(lf.lfFaceName, LF_FACESIZE - 1);
        HFONT gdiFont = CreateFontIndirectW(&lf);
        HGDIOBJ old = SelectObject(dc_, gdiFont);
        SIZE size;
        GetTextExtentPoint32W(dc_, u"Install now", 11, &size);
        SelectObject(dc_, old);
        DeleteObject(gdiFont);
        EXPECT_NEAR(box.Width, size.cx, 1.0);
        EXPECT_NEAR(box.Height, size.cy, 1.0);
        // The default format pads the text.
        RectF padded;
        g.MeasureString(u"Install now", -1, &font, PointF(0, 0), &padded);
        EXPECT_GT(padded.Width, box.Width);
    }
    Font font(u"Segoe UI", 9, FontStyleBold, UnitPoint);
    SolidBrush black(Color(255, 0, 0, 0));
    StringFormat* centred = StringFormat::GenericTypographic()->Clone();
    centred->SetAlignment(StringAlignmentCenter);
    ASSERT_EQ(g.DrawString(u"Install", -1, &font, RectF(0, 60, 200, 30), centred, &black), Ok);
    delete centred;
    const auto runs = winsys::testing::PaintedText(window_);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].text, u"Install");
    EXPECT_NEAR((runs[0].rect.left + runs[0].rect.right) / 2.0, 100, 2);
    EXPECT_GE(runs[0].rect.top, 60);

    // An unknown family fails by status, and so does what uses it.
    Font missing(u"No Such Face", 9);
    EXPECT_EQ(missing.GetLastStatus(), FontFamilyNotFound);
    EXPECT_FALSE(missing.IsAvailable());
    EXPECT_EQ(g.DrawString(u"x", -1, &missing, RectF(0, 0, 10, 10), nullptr, &black),
              InvalidParameter);
}

// A text measured again gives what it gave before, and what decides its
// layout (the width it wraps in, its alignment, the font's size and style)
// gives each its own.
TEST_F(DrawingGdiplusWindow, TheSameTextMeasuresAlikeAndEachLayoutOnItsOwn) {
    Graphics g(dc_);
    const char16_t* text = u"Install the agent on a machine to allow its users to store content";
    Font regular(u"Calibri", 12, FontStyleRegular, UnitPixel);
    Font bold(u"Calibri", 12, FontStyleBold, UnitPixel);
    Font larger(u"Calibri", 16, FontStyleRegular, UnitPixel);
    auto measure = [&](const Font& font, REAL width, StringAlignment align = StringAlignmentNear) {
        StringFormat format;
        format.SetAlignment(align);
        RectF box;
        EXPECT_EQ(g.MeasureString(text, -1, &font, RectF(0, 0, width, 400), &format, &box), Ok);
        return box;
    };
    const RectF narrow = measure(regular, 120), wide = measure(regular, 400);
    EXPECT_GT(narrow.Height, wide.Height);
    EXPECT_EQ(measure(regular, 120).Height, narrow.Height);
    EXPECT_EQ(measure(regular, 400).Width, wide.Width);
    EXPECT_GT(measure(bold, 400).Width, wide.Width);
    EXPECT_GT(measure(larger, 400).Height, wide.Height);
    EXPECT_GT(measure(regular, 400, StringAlignmentCenter).X, wide.X);
}

TEST(DrawingGdiplus, APremultipliedHalfBlackLayerDarkensWhiteToGrey) {
    HWND white = CreateWindowExW(0, u"STATIC", u"", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100, nullptr,
                                 nullptr, nullptr, nullptr);
    HWND layer = CreateWindowExW(WS_EX_LAYERED, u"STATIC", u"", WS_POPUP | WS_VISIBLE, 0, 0, 100,
                                 100, nullptr, nullptr, nullptr, nullptr);
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    HDC screen = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screen);
    HBITMAP bits = CreateCompatibleBitmap(screen, 100, 100);
    HGDIOBJ old = SelectObject(mem, bits);
    {
        Graphics g(mem);
        g.Clear(Color(0x80, 0, 0, 0));
    }
    POINT from{0, 0};
    SIZE size{100, 100};
    BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    ASSERT_TRUE(
        UpdateLayeredWindow(layer, screen, nullptr, &size, mem, &from, 0, &blend, ULW_ALPHA));
    const uint32_t v = winsys::testing::CaptureWindow(nullptr).At(50, 50);
    EXPECT_EQ(v >> 24, 0xFFu);
    for (int shift : {0, 8, 16})
        EXPECT_NEAR(static_cast<int>((v >> shift) & 0xFF), 0x7F, 1) << shift;
    SelectObject(mem, old);
    DeleteObject(bits);
    DeleteDC(mem);
    ReleaseDC(nullptr, screen);
    DestroyWindow(layer);
    DestroyWindow(white);
}

}  // namespace
