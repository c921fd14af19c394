#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "gdi/fonts.h"
#include "helpers/paint_text.h"
#include "winsys/testing.h"
#include "winsys/testing_ui.h"
#include "winsys/windows.h"

namespace {

int Dpi() {
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
    ReleaseDC(nullptr, screen);
    return dpi;
}

int Scale(int at96) {
    return MulDiv(at96, Dpi(), 96);
}

// Where the tests leave their PNGs for a person to look at.
std::string SnapshotPath(const std::string& name) {
    std::filesystem::create_directories("snapshots/winsys");
    return "snapshots/winsys/" + name + "-" + std::to_string(Dpi()) + "dpi.png";
}

struct PaintLog {
    std::vector<UINT> messages;
    std::vector<RECT> paintRects;
    COLORREF fill = RGB(0xE0, 0xE4, 0xE7);  // 0xFFE0E4E7 as ARGB
    const char16_t* text = nullptr;
};
PaintLog* g_log = nullptr;

LRESULT CALLBACK PaintingProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (g_log && (msg == WM_PAINT || msg == WM_ERASEBKGND)) g_log->messages.push_back(msg);
    if (msg == WM_PAINT && g_log) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        g_log->paintRects.push_back(ps.rcPaint);
        HBRUSH brush = CreateSolidBrush(g_log->fill);
        RECT all;
        GetClientRect(hwnd, &all);
        FillRect(dc, &all, brush);
        DeleteObject(brush);
        if (g_log->text && GetParent(hwnd) == nullptr) {
            LOGFONTW lf{};
            lf.lfHeight = -MulDiv(11, GetDeviceCaps(dc, LOGPIXELSY), 72);
            std::u16string face = u"Segoe UI";
            face.copy(lf.lfFaceName, face.size());
            HFONT font = CreateFontIndirectW(&lf);
            HGDIOBJ old = SelectObject(dc, font);
            SetBkMode(dc, TRANSPARENT);
            SetTextColor(dc, RGB(0x20, 0x20, 0x20));
            TextOutW(dc, Scale(100), Scale(40), g_log->text,
                     static_cast<int>(std::u16string(g_log->text).size()));
            SelectObject(dc, old);
            DeleteObject(font);
        }
        EndPaint(hwnd, &ps);
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

// Dispatches every message waiting, WM_PAINT included.
int Pump() {
    int n = 0;
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        DispatchMessageW(&m);
        ++n;
    }
    return n;
}

class DrawingTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_log = &log_;
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = PaintingProc;
        wc.lpszClassName = u"DrawingTestClass";
        wc.hbrBackground = GetSysColorBrush(COLOR_WINDOW);
        ASSERT_NE(RegisterClassExW(&wc), 0);
    }
    void TearDown() override {
        for (HWND w : made_) DestroyWindow(w);
        UnregisterClassW(u"DrawingTestClass", nullptr);
        g_log = nullptr;
    }
    HWND Make(DWORD style, int x, int y, int cx, int cy, HWND parent = nullptr, DWORD exStyle = 0) {
        HWND w = CreateWindowExW(exStyle, u"DrawingTestClass", u"", style, x, y, cx, cy, parent,
                                 nullptr, nullptr, nullptr);
        if (!parent) made_.push_back(w);
        return w;
    }
    PaintLog log_;
    std::vector<HWND> made_;
};

TEST_F(DrawingTest, AShownWindowPaintsOnceAndSavesAtItsPixelSize) {
    HWND w = Make(WS_POPUP | WS_VISIBLE, 0, 0, Scale(768), Scale(512));
    ASSERT_NE(w, nullptr);
    RECT update;
    EXPECT_TRUE(GetUpdateRect(w, &update, FALSE));
    Pump();
    // WM_PAINT, erased first, then no more: BeginPaint validated it.
    ASSERT_EQ(log_.messages, (std::vector<UINT>{WM_PAINT, WM_ERASEBKGND}));
    EXPECT_EQ(log_.paintRects[0].right, Scale(768));
    EXPECT_FALSE(GetUpdateRect(w, &update, FALSE));
    EXPECT_EQ(Pump(), 0);

    const auto pixels = winsys::testing::CaptureWindow(w);
    ASSERT_EQ(pixels.width, Dpi() == 144 ? 1152 : Scale(768));
    ASSERT_EQ(pixels.height, Dpi() == 144 ? 768 : Scale(512));
    EXPECT_EQ(pixels.At(0, 0), 0xFFE0E4E7u);
    EXPECT_EQ(pixels.At(pixels.width - 1, pixels.height - 1), 0xFFE0E4E7u);
    const std::string path = SnapshotPath("fill");
    ASSERT_TRUE(winsys::testing::SaveWindowPng(w, path));
    EXPECT_GT(std::filesystem::file_size(path), 0u);
}

TEST_F(DrawingTest, InvalidationGrowsOneRectangleAndReachesChildrenUnlessClipped) {
    HWND parent = Make(WS_POPUP | WS_VISIBLE, 0, 0, 300, 200);
    HWND child = Make(WS_CHILD | WS_VISIBLE, 50, 50, 100, 100, parent);
    Pump();
    log_.messages.clear();
    log_.paintRects.clear();

    RECT a{10, 10, 20, 20}, b{60, 70, 80, 90};
    InvalidateRect(parent, &a, FALSE);
    InvalidateRect(parent, &b, FALSE);
    RECT update;
    ASSERT_TRUE(GetUpdateRect(parent, &update, FALSE));
    EXPECT_EQ(update.left, 10);
    EXPECT_EQ(update.top, 10);
    EXPECT_EQ(update.right, 80);
    EXPECT_EQ(update.bottom, 90);
    // b lies over the child, in its coordinates (10, 20)-(30, 40).
    ASSERT_TRUE(GetUpdateRect(child, &update, FALSE));
    EXPECT_EQ(update.left, 10);
    EXPECT_EQ(update.top, 20);
    Pump();
    // The parent first, without erasing (not asked for); then the child.
    ASSERT_EQ(log_.paintRects.size(), 2u);
    EXPECT_EQ(log_.messages, (std::vector<UINT>{WM_PAINT, WM_PAINT}));

    SetWindowLongPtrW(parent, GWL_STYLE, WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN);
    InvalidateRect(parent, nullptr, TRUE);
    EXPECT_FALSE(GetUpdateRect(child, &update, FALSE));
    log_.fill = RGB(255, 0, 0);
    Pump();
    // The parent's red stays out of the child.
    const auto pixels = winsys::testing::CaptureWindow(parent);
    EXPECT_EQ(pixels.At(10, 10), 0xFFFF0000u);
    EXPECT_EQ(pixels.At(60, 60), 0xFFE0E4E7u);
    // ValidateRect of a part keeps the rest; of all of it ends it.
    InvalidateRect(parent, &a, FALSE);
    RECT part{10, 10, 15, 15};
    ValidateRect(parent, &part);
    EXPECT_TRUE(GetUpdateRect(parent, &update, FALSE));
    ValidateRect(parent, nullptr);
    EXPECT_FALSE(GetUpdateRect(parent, &update, FALSE));
}

TEST_F(DrawingTest, PaintedTextIsReportedWhereItWasDrawn) {
    log_.text = u"Install";
    HWND w = Make(WS_POPUP | WS_VISIBLE, Scale(20), Scale(10), Scale(400), Scale(200));
    Pump();
    const auto runs = winsys::testing::PaintedText(w);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].text, u"Install");
    EXPECT_EQ(runs[0].window, w);
    const POINT at{Scale(20) + Scale(100) + 1, Scale(10) + Scale(40) + 1};
    EXPECT_TRUE(at.x >= runs[0].rect.left && at.x < runs[0].rect.right &&
                at.y >= runs[0].rect.top && at.y < runs[0].rect.bottom);
    // The run is as large as the text measures.
    HDC dc = GetDC(w);
    LOGFONTW lf{};
    lf.lfHeight = -MulDiv(11, GetDeviceCaps(dc, LOGPIXELSY), 72);
    std::u16string face = u"Segoe UI";
    face.copy(lf.lfFaceName, face.size());
    HFONT font = CreateFontIndirectW(&lf);
    SelectObject(dc, font);
    SIZE size;
    ASSERT_TRUE(GetTextExtentPoint32W(dc, u"Install", 7, &size));
    EXPECT_EQ(runs[0].rect.right - runs[0].rect.left, size.cx);
    EXPECT_EQ(runs[0].rect.bottom - runs[0].rect.top, size.cy);
    EXPECT_GT(size.cx, Scale(30));
    SIZE empty;
    ASSERT_TRUE(GetTextExtentPoint32W(dc, u"", 0, &empty));
    EXPECT_EQ(empty.cx, 0);
    ReleaseDC(w, dc);
    DeleteObject(font);
    // Some of the text's pixels are dark.
    const auto pixels = winsys::testing::CaptureWindow(w);
    int dark = 0;
    for (int y = runs[0].rect.top - Scale(10); y < runs[0].rect.bottom - Scale(10); ++y)
        for (int x = runs[0].rect.left - Scale(20); x < runs[0].rect.right - Scale(20); ++x)
            if ((pixels.At(x, y) & 0xFF) < 0x80) ++dark;
    EXPECT_GT(dark, 20);
    winsys::testing::SaveWindowPng(w, SnapshotPath("text"));
    // Painting over the text drops its run.
    log_.text = nullptr;
    InvalidateRect(w, nullptr, TRUE);
    Pump();
    EXPECT_TRUE(winsys::testing::PaintedText(w).empty());
}

LRESULT CALLBACK ChildTextProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg != WM_PAINT) return DefWindowProcW(hwnd, msg, wp, lp);
    winsys_test::PaintTextOnWhite(hwnd, 4, 4, u"Child");
    return 0;
}

// Painting hides the texts only where it reaches: a repaint of part of a
// window keeps the texts elsewhere, and a parent that clips its children
// keeps the texts they painted.
TEST_F(DrawingTest, PaintingCoversOnlyTheTextsItsClipReaches) {
    auto texts = [](HWND w) {
        std::vector<std::u16string> out;
        for (const auto& r : winsys::testing::PaintedText(w)) out.push_back(r.text);
        std::sort(out.begin(), out.end());
        return out;
    };
    log_.text = u"Install";
    HWND w = Make(WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0, Scale(400), Scale(200));
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = ChildTextProc;
    wc.lpszClassName = u"DrawingTestChildText";
    ASSERT_NE(RegisterClassExW(&wc), 0);
    HWND child = CreateWindowExW(0, u"DrawingTestChildText", u"", WS_CHILD | WS_VISIBLE, 10,
                                 Scale(120), 120, 40, w, nullptr, nullptr, nullptr);
    ASSERT_NE(child, nullptr);
    Pump();
    EXPECT_EQ(texts(w), (std::vector<std::u16string>{u"Child", u"Install"}));

    // The whole client repainted: its children's areas are cut out.
    InvalidateRect(w, nullptr, TRUE);
    Pump();
    EXPECT_EQ(texts(w), (std::vector<std::u16string>{u"Child", u"Install"}));
    // A corner repainted (the window's paint fills all of its client): the
    // texts elsewhere stay.
    log_.text = nullptr;
    RECT corner{0, 0, 8, 8};
    InvalidateRect(w, &corner, TRUE);
    Pump();
    EXPECT_EQ(texts(w), (std::vector<std::u16string>{u"Child", u"Install"}));
    // The text's own place repainted without it: it goes.
    InvalidateRect(w, nullptr, TRUE);
    Pump();
    EXPECT_EQ(texts(w), (std::vector<std::u16string>{u"Child"}));
    // A child that is gone shows its text no more, also before its parent
    // paints over its place.
    DestroyWindow(child);
    EXPECT_TRUE(texts(w).empty());
    UnregisterClassW(u"DrawingTestChildText", nullptr);
}

// A window that shrinks no longer shows the texts its smaller bitmap
// lacks (a dialog whose panel closes lays its buttons out higher up: their
// old texts below its new edge are gone), nor do they come back when it
// grows again.
TEST_F(DrawingTest, TextsAWindowNoLongerHoldsAfterItShrinksAreGone) {
    log_.text = u"Install";
    HWND w = Make(WS_POPUP | WS_VISIBLE, 0, 0, Scale(400), Scale(200));
    Pump();
    ASSERT_EQ(winsys::testing::PaintedText(w).size(), 1u);
    log_.text = nullptr;
    auto texts = [&] {
        std::vector<std::u16string> out;
        for (const auto& r : winsys::testing::PaintedText(w)) out.push_back(r.text);
        return out;
    };
    // Cut through the text's lower half: its middle stays, its box is cut.
    const auto before = winsys::testing::PaintedText(w)[0].rect;
    const int middle = (before.top + before.bottom) / 2;
    ASSERT_TRUE(SetWindowPos(w, nullptr, 0, 0, Scale(400), middle + 1,
                             SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOREDRAW));
    HDC dc = GetDC(w);  // the bitmap takes the new size when drawn into
    ReleaseDC(w, dc);
    auto runs = winsys::testing::PaintedText(w);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].rect.bottom, middle + 1);
    for (int height : {Scale(30), Scale(200)}) {
        ASSERT_TRUE(
            SetWindowPos(w, nullptr, 0, 0, Scale(400), height, SWP_NOZORDER | SWP_NOACTIVATE));
        Pump();
        EXPECT_TRUE(texts().empty()) << height;
    }
}

TEST_F(DrawingTest, MemoryBitmapsKeepTheirFormatAndCopyPixelsAndText) {
    HDC fresh = CreateCompatibleDC(nullptr);
    HBITMAP mono = CreateCompatibleBitmap(fresh, 8, 8);
    BITMAP info{};
    ASSERT_EQ(GetObjectW(mono, sizeof info, &info), static_cast<int>(sizeof info));
    EXPECT_EQ(info.bmBitsPixel, 1);

    HDC screen = GetDC(nullptr);
    HBITMAP color = CreateCompatibleBitmap(screen, 40, 30);
    ASSERT_EQ(GetObjectW(color, sizeof info, &info), static_cast<int>(sizeof info));
    EXPECT_EQ(info.bmBitsPixel, 32);
    EXPECT_EQ(info.bmWidth, 40);
    HDC mem = CreateCompatibleDC(screen);
    HGDIOBJ old = SelectObject(mem, color);
    ASSERT_NE(old, nullptr);
    // A bitmap in a DC is neither deleted nor selected elsewhere.
    EXPECT_FALSE(DeleteObject(color));
    EXPECT_EQ(SelectObject(fresh, color), nullptr);
    HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
    RECT all{0, 0, 40, 30};
    FillRect(mem, &all, blue);
    SetBkMode(mem, TRANSPARENT);
    TextOutW(mem, 2, 2, u"OK", 2);

    HWND w = Make(WS_POPUP | WS_VISIBLE, 0, 0, 200, 100);
    Pump();
    HDC dc = GetDC(w);
    EXPECT_TRUE(BitBlt(dc, 100, 50, 40, 30, mem, 0, 0, SRCCOPY));
    EXPECT_FALSE(BitBlt(dc, 0, 0, 4, 4, mem, 0, 0, 0x00EE0086));  // SRCPAINT
    ReleaseDC(w, dc);
    const auto pixels = winsys::testing::CaptureWindow(w);
    EXPECT_EQ(pixels.At(139, 79), 0xFF0000FFu);
    EXPECT_EQ(pixels.At(99, 49), 0xFFE0E4E7u);
    const auto runs = winsys::testing::PaintedText(w);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].text, u"OK");
    EXPECT_EQ(runs[0].rect.left, 102);
    EXPECT_EQ(runs[0].rect.top, 52);

    // A text a little taller than its bitmap is still copied, its box
    // clipped to the bitmap; one whose middle lies outside is not.
    HBITMAP strip = CreateCompatibleBitmap(screen, 60, 10);
    HDC stripDc = CreateCompatibleDC(screen);
    HGDIOBJ oldStrip = SelectObject(stripDc, strip);
    SetBkMode(stripDc, TRANSPARENT);
    TextOutW(stripDc, 0, -1, u"Tall", 4);
    TextOutW(stripDc, 55, 0, u"Out", 3);
    dc = GetDC(w);
    EXPECT_TRUE(BitBlt(dc, 10, 10, 60, 10, stripDc, 0, 0, SRCCOPY));
    ReleaseDC(w, dc);
    std::vector<std::u16string> copied;
    for (const auto& r : winsys::testing::PaintedText(w)) {
        copied.push_back(r.text);
        if (r.text != u"Tall") continue;
        EXPECT_EQ(r.rect.top, 10);
        EXPECT_EQ(r.rect.bottom, 20);
        EXPECT_EQ(r.rect.left, 10);
    }
    EXPECT_EQ(copied, (std::vector<std::u16string>{u"OK", u"Tall"}));
    SelectObject(stripDc, oldStrip);
    EXPECT_TRUE(DeleteObject(strip));
    EXPECT_TRUE(DeleteDC(stripDc));

    // Stock objects survive DeleteObject.
    HGDIOBJ stock = GetStockObject(BLACK_BRUSH);
    EXPECT_TRUE(DeleteObject(stock));
    EXPECT_EQ(FillRect(mem, &all, static_cast<HBRUSH>(stock)), 1);
    EXPECT_EQ(GetStockObject(BLACK_BRUSH), stock);
    EXPECT_FALSE(DeleteObject(reinterpret_cast<HGDIOBJ>(0x1234)));
    EXPECT_EQ(SelectObject(mem, old), color);
    EXPECT_TRUE(DeleteObject(color));
    EXPECT_TRUE(DeleteObject(blue));
    EXPECT_TRUE(DeleteObject(mono));
    EXPECT_TRUE(DeleteDC(mem));
    EXPECT_TRUE(DeleteDC(fresh));
    EXPECT_FALSE(DeleteDC(fresh));
    ReleaseDC(nullptr, screen);
}

HBRUSH g_editBrush = nullptr;

LRESULT CALLBACK EditHostProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_CTLCOLOREDIT) {
        SetTextColor(reinterpret_cast<HDC>(wp), RGB(200, 0, 0));
        return reinterpret_cast<LRESULT>(g_editBrush);
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

int CountColor(const winsys::testing::Pixels& p, uint32_t argb) {
    int n = 0;
    for (uint32_t v : p.argb) n += v == argb;
    return n;
}

int CountReddish(const winsys::testing::Pixels& p) {
    int n = 0;
    for (uint32_t v : p.argb) n += ((v >> 16) & 0xFF) > 0x80 && ((v >> 8) & 0xFF) < 0x80;
    return n;
}

// A new bitmap is black, also where the pixels of one deleted before it
// are used again; a copy within one window moves what was there before it,
// parts that overlap included.
TEST_F(DrawingTest, NewBitmapsAreBlackAndACopyWithinAWindowMovesThePixelsAsTheyWere) {
    HDC screen = GetDC(nullptr);
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    HBRUSH green = CreateSolidBrush(RGB(0, 255, 0));
    RECT all{0, 0, 64, 48};
    for (int round = 0; round < 2; ++round) {
        HBITMAP bitmap = CreateCompatibleBitmap(screen, 64, 48);
        HDC mem = CreateCompatibleDC(screen);
        HGDIOBJ old = SelectObject(mem, bitmap);
        HWND w = Make(WS_POPUP | WS_VISIBLE, 0, 0, 64, 48);
        Pump();
        HDC dc = GetDC(w);
        ASSERT_TRUE(BitBlt(dc, 0, 0, 64, 48, mem, 0, 0, SRCCOPY));
        ReleaseDC(w, dc);
        const auto shown = winsys::testing::CaptureWindow(w);
        int black = 0;
        for (uint32_t v : shown.argb) black += (v & 0xFFFFFF) == 0;
        EXPECT_EQ(black, 64 * 48) << "round " << round;
        FillRect(mem, &all, red);
        dc = GetDC(w);
        FillRect(dc, &all, green);
        ReleaseDC(w, dc);
        SelectObject(mem, old);
        DeleteDC(mem);
        DeleteObject(bitmap);
        DestroyWindow(w);
    }
    HWND w = Make(WS_POPUP | WS_VISIBLE, 0, 0, 64, 48);
    Pump();
    HDC dc = GetDC(w);
    RECT left{0, 0, 32, 48}, right{32, 0, 64, 48};
    FillRect(dc, &left, red);
    FillRect(dc, &right, green);
    ASSERT_TRUE(BitBlt(dc, 16, 0, 48, 48, dc, 0, 0, SRCCOPY));
    ReleaseDC(w, dc);
    const auto moved = winsys::testing::CaptureWindow(w);
    EXPECT_EQ(moved.At(10, 10), 0xFFFF0000u);
    EXPECT_EQ(moved.At(40, 10), 0xFFFF0000u);
    EXPECT_EQ(moved.At(50, 10), 0xFF00FF00u);
    DestroyWindow(w);
    DeleteObject(red);
    DeleteObject(green);
    ReleaseDC(nullptr, screen);
}

TEST_F(DrawingTest, AChildDrawsOnlyInsideItsRegionAndItsParentsClientArea) {
    HWND top = Make(WS_POPUP | WS_VISIBLE, 0, 0, 200, 100);
    HWND child = Make(WS_CHILD | WS_VISIBLE, 20, 20, 60, 40, top);
    // A grandchild that reaches past its parent's right edge.
    HWND grandchild = Make(WS_CHILD | WS_VISIBLE, 40, 10, 60, 20, child);
    SetWindowRgn(child, CreateRectRgn(0, 0, 50, 30), FALSE);
    Pump();
    auto fill = [](HWND w, COLORREF colour) {
        HDC dc = GetDC(w);
        RECT all{0, 0, 500, 500};
        HBRUSH brush = CreateSolidBrush(colour);
        FillRect(dc, &all, brush);
        DeleteObject(brush);
        ReleaseDC(w, dc);
    };
    fill(top, RGB(255, 255, 255));
    fill(child, RGB(255, 0, 0));
    fill(grandchild, RGB(0, 0, 255));
    const auto pixels = winsys::testing::CaptureWindow(top);
    EXPECT_EQ(pixels.At(25, 25), 0xFFFF0000u);
    EXPECT_EQ(pixels.At(69, 25), 0xFFFF0000u);  // the region's last column
    EXPECT_EQ(pixels.At(21, 49), 0xFFFF0000u);  // and its last row
    EXPECT_EQ(pixels.At(70, 25), 0xFFFFFFFFu);  // right of the region
    EXPECT_EQ(pixels.At(25, 50), 0xFFFFFFFFu);  // below it
    EXPECT_EQ(pixels.At(65, 35), 0xFF0000FFu);  // the grandchild inside the region
    EXPECT_EQ(pixels.At(75, 35), 0xFFFFFFFFu);  // and cut at the region's edge
    SetWindowRgn(child, nullptr, FALSE);
    fill(grandchild, RGB(0, 0, 255));
    const auto after = winsys::testing::CaptureWindow(top);
    EXPECT_EQ(after.At(75, 35), 0xFF0000FFu);  // inside the child's client area now
    EXPECT_EQ(after.At(85, 35), 0xFFFFFFFFu);  // past it: cut

    // A parent that clips its children draws where a child's region leaves
    // the child's rectangle uncovered.
    HWND clipping = Make(WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0, 200, 100);
    HWND cut = Make(WS_CHILD | WS_VISIBLE, 20, 20, 60, 40, clipping);
    SetWindowRgn(cut, CreateRectRgn(0, 0, 30, 40), FALSE);
    Pump();
    fill(clipping, RGB(0, 255, 0));
    const auto parent = winsys::testing::CaptureWindow(clipping);
    EXPECT_NE(parent.At(25, 25), 0xFF00FF00u);  // under the child's region
    EXPECT_EQ(parent.At(60, 25), 0xFF00FF00u);  // in its rectangle, outside its region
}

TEST_F(DrawingTest, UnderlinedAndStruckOutFontsDrawTheirLinesAtTheSameSize) {
    HWND w = Make(WS_POPUP | WS_VISIBLE, 0, 0, 200, 100);
    Pump();
    // The lowest and the highest row with ink in a column band, for "mmm"
    // drawn at (10, 10) with the given decoration.
    auto inkRows = [&](bool underline, bool strike, SIZE* size) {
        HDC dc = GetDC(w);
        RECT all{0, 0, 200, 100};
        HBRUSH white = CreateSolidBrush(RGB(255, 255, 255));
        FillRect(dc, &all, white);
        DeleteObject(white);
        LOGFONTW lf{};
        lf.lfHeight = -20;
        lf.lfUnderline = underline ? 1 : 0;
        lf.lfStrikeOut = strike ? 1 : 0;
        std::u16string(u"Segoe UI").copy(lf.lfFaceName, 8);
        HFONT font = CreateFontIndirectW(&lf);
        HGDIOBJ old = SelectObject(dc, font);
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, RGB(0, 0, 0));
        TextOutW(dc, 10, 10, u"mmm", 3);
        GetTextExtentPoint32W(dc, u"mmm", 3, size);
        SelectObject(dc, old);
        DeleteObject(font);
        ReleaseDC(w, dc);
        const auto pixels = winsys::testing::CaptureWindow(w);
        int top = -1, bottom = -1, inked = 0;
        for (int y = 0; y < 100; ++y) {
            bool ink = false;
            for (int x = 10; x < 10 + size->cx; ++x) ink = ink || (pixels.At(x, y) & 0xFF) < 0x80;
            if (!ink) continue;
            if (top < 0) top = y;
            bottom = y;
            ++inked;
        }
        return std::array<int, 3>{top, bottom, inked};
    };
    SIZE plainSize{}, underSize{}, strikeSize{};
    const auto plain = inkRows(false, false, &plainSize);
    const auto under = inkRows(true, false, &underSize);
    const auto strike = inkRows(false, true, &strikeSize);
    EXPECT_EQ(underSize.cx, plainSize.cx);
    EXPECT_EQ(underSize.cy, plainSize.cy);
    EXPECT_EQ(strikeSize.cx, plainSize.cx);
    // The underline lies below the letters; the strike-out line inside them
    // (no row more or less at either edge).
    EXPECT_EQ(under[0], plain[0]);
    EXPECT_GT(under[1], plain[1]);
    EXPECT_EQ(strike[0], plain[0]);
    EXPECT_EQ(strike[1], plain[1]);
}

TEST(DrawingEdit, BoxesDrawInTheParentsColoursWithCaretSelectionAndPasswordCharacters) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = EditHostProc;
    wc.lpszClassName = u"EditHost";
    ASSERT_NE(RegisterClassExW(&wc), 0);
    g_editBrush = CreateSolidBrush(RGB(0, 255, 0));
    HWND host = CreateWindowExW(0, u"EditHost", u"", WS_POPUP | WS_VISIBLE, 0, 0, 300, 100, nullptr,
                                nullptr, nullptr, nullptr);
    HWND box = CreateWindowExW(0, u"EDIT", u"secret", WS_CHILD | WS_VISIBLE | ES_PASSWORD, 10, 10,
                               200, 30, host, nullptr, nullptr, nullptr);
    ASSERT_NE(box, nullptr);
    Pump();
    auto pixels = winsys::testing::CaptureWindow(box);
    EXPECT_EQ(pixels.At(1, 1), 0xFF00FF00u);  // the parent's brush
    EXPECT_GT(CountReddish(pixels), 10);      // the text in the parent's colour
    auto runs = winsys::testing::PaintedText(host);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].text, u"******");  // never the password itself
    EXPECT_EQ(runs[0].window, box);

    // Focused: a caret; with everything selected, the highlight.
    const int before = CountReddish(pixels);
    SetFocus(box);
    Pump();
    pixels = winsys::testing::CaptureWindow(box);
    EXPECT_GT(CountReddish(pixels), before);
    SendMessageW(box, EM_SETSEL, 0, -1);
    Pump();
    pixels = winsys::testing::CaptureWindow(box);
    EXPECT_GT(CountColor(pixels, 0xFF0078D7u), 50);
    winsys::testing::SaveWindowPng(host, SnapshotPath("edit"));
    // Away from the focus the selection is not shown.
    SetFocus(host);
    Pump();
    EXPECT_EQ(CountColor(winsys::testing::CaptureWindow(box), 0xFF0078D7u), 0);

    DestroyWindow(host);
    UnregisterClassW(u"EditHost", nullptr);
    DeleteObject(g_editBrush);
}

// The text the box painted, its runs in order.
std::u16string PaintedBy(HWND host, HWND box) {
    std::u16string text;
    for (const auto& run : winsys::testing::PaintedText(host))
        if (run.window == box) text += run.text;
    return text;
}

TEST(DrawingEdit, ALongLinePaintsOnlyThePartAroundTheCaretAndKeepsTheCaretInView) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = EditHostProc;
    wc.lpszClassName = u"EditHost";
    ASSERT_NE(RegisterClassExW(&wc), 0);
    g_editBrush = CreateSolidBrush(RGB(0, 255, 0));
    HWND host = CreateWindowExW(0, u"EditHost", u"", WS_POPUP | WS_VISIBLE, 0, 0, 300, 100, nullptr,
                                nullptr, nullptr, nullptr);
    std::u16string text;
    for (int i = 0; i < 500; ++i) text += u"0123456789";
    HWND box = CreateWindowExW(0, u"EDIT", text.c_str(), WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL, 10,
                               10, 200, 30, host, nullptr, nullptr, nullptr);
    ASSERT_NE(box, nullptr);
    SetFocus(box);
    struct Case {
        const char* name;
        WPARAM caret;
        bool suffix;  // else a prefix of the text
    } cases[] = {{"caret at the end", text.size(), true}, {"caret at the start", 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SendMessageW(box, EM_SETSEL, c.caret, static_cast<LPARAM>(c.caret));
        Pump();
        const std::u16string shown = PaintedBy(host, box);
        // Some characters past the box's width at most, never the whole line.
        ASSERT_GT(shown.size(), 10u);
        EXPECT_LT(shown.size(), 300u);
        if (c.suffix)
            EXPECT_EQ(text.substr(text.size() - shown.size()), shown);
        else
            EXPECT_EQ(text.substr(0, shown.size()), shown);
        // What it shows lies inside the box: a click on its middle hits it.
        RECT boxRect{};
        GetWindowRect(box, &boxRect);
        for (const auto& run : winsys::testing::PaintedText(host)) {
            if (run.window != box) continue;
            EXPECT_GE(run.rect.left, boxRect.left);
            EXPECT_LE(run.rect.right, boxRect.right);
        }
        // The caret (the text colour) stands at the box's edge it is near.
        const auto pixels = winsys::testing::CaptureWindow(box);
        const int from = c.suffix ? pixels.width - 6 : 0, to = c.suffix ? pixels.width : 4;
        int caret = 0;
        for (int x = from; x < to; ++x)
            for (int y = 0; y < pixels.height; ++y)
                caret += ((pixels.At(x, y) >> 16) & 0xFF) > 0x80 &&
                         ((pixels.At(x, y) >> 8) & 0xFF) < 0x80;
        EXPECT_GT(caret, 5);
    }
    // A character typed at the end shows at once, at the end.
    SendMessageW(box, EM_SETSEL, text.size(), static_cast<LPARAM>(text.size()));
    SendMessageW(box, WM_CHAR, u'x', 0);
    Pump();
    const std::u16string shown = PaintedBy(host, box);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back(), u'x');
    EXPECT_EQ(GetWindowTextLengthW(box), static_cast<int>(text.size() + 1));
    winsys::testing::SaveWindowPng(host, SnapshotPath("edit-long"));

    DestroyWindow(host);
    UnregisterClassW(u"EditHost", nullptr);
    DeleteObject(g_editBrush);
}

TEST(Drawing, MulDivRoundsHalfAwayFromZeroAndReportsOverflow) {
    struct Case {
        int number, numerator, denominator, expected;
    } cases[] = {
        {1, 144, 96, 2},        {3, 144, 96, 5},
        {-3, 144, 96, -5},      {768, 144, 96, 1152},
        {5, 1, 2, 3},           {-5, 1, 2, -3},
        {5, 1, -2, -3},         {7, 3, 0, -1},
        {0x7FFFFFFF, 2, 1, -1}, {0x7FFFFFFF, 2, 2, 0x7FFFFFFF},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MulDiv(c.number, c.numerator, c.denominator), c.expected)
            << c.number << " * " << c.numerator << " / " << c.denominator;
}

TEST(Drawing, DeviceCapsFollowTheDisplay) {
    HDC screen = GetDC(nullptr);
    EXPECT_EQ(GetDeviceCaps(screen, LOGPIXELSX), static_cast<int>(GetDpiForSystem()));
    EXPECT_EQ(GetDeviceCaps(screen, LOGPIXELSY), static_cast<int>(GetDpiForSystem()));
    EXPECT_EQ(GetDeviceCaps(screen, HORZRES), GetSystemMetrics(SM_CXSCREEN));
    EXPECT_TRUE(SetProcessDPIAware());
    EXPECT_EQ(reinterpret_cast<void*>(
                  GetProcAddress(GetModuleHandleW(u"user32.dll"), "SetProcessDPIAware")),
              reinterpret_cast<void*>(&SetProcessDPIAware));
    ReleaseDC(nullptr, screen);
    EXPECT_EQ(GetDeviceCaps(screen, LOGPIXELSX), 0);  // released
}

TEST_F(DrawingTest, ALayeredWindowBlendsOverTheWindowBelowOnTheScreen) {
    HWND below = Make(WS_POPUP | WS_VISIBLE, 0, 0, 200, 200);
    log_.fill = RGB(255, 255, 255);
    Pump();
    HWND shade = Make(WS_POPUP | WS_VISIBLE, 0, 0, 10, 10, nullptr, WS_EX_LAYERED);
    Pump();
    HDC screen = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screen);
    HBITMAP bits = CreateCompatibleBitmap(screen, 100, 100);
    SelectObject(mem, bits);
    HBRUSH black = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    RECT all{0, 0, 100, 100};
    FillRect(mem, &all, black);
    // Half-transparent black, premultiplied: 0x80000000.
    HDC dc = GetDC(shade);
    ReleaseDC(shade, dc);
    POINT to{50, 50}, from{0, 0};
    SIZE size{100, 100};
    BLENDFUNCTION blend{AC_SRC_OVER, 0, 128, AC_SRC_ALPHA};
    ASSERT_TRUE(UpdateLayeredWindow(shade, screen, &to, &size, mem, &from, 0, &blend, ULW_ALPHA));
    const auto pixels = winsys::testing::CaptureWindow(nullptr);
    const uint32_t v = pixels.At(100, 100);
    EXPECT_EQ(v >> 24, 0xFFu);
    for (int shift : {0, 8, 16}) EXPECT_NEAR(static_cast<int>((v >> shift) & 0xFF), 0x7F, 1);
    EXPECT_EQ(pixels.At(20, 20), 0xFFFFFFFFu);
    winsys::testing::SaveWindowPng(nullptr, SnapshotPath("layered"));
    // A part of the screen is that part of the whole composite, cut to the
    // screen.
    const int cx = GetSystemMetrics(SM_CXSCREEN), cy = GetSystemMetrics(SM_CYSCREEN);
    for (const RECT& area : {RECT{40, 40, 160, 170}, RECT{-30, -20, 70, 60},
                             RECT{cx - 50, cy - 40, cx + 30, cy + 20}, RECT{90, 90, 90, 120}}) {
        const auto part = winsys::testing::CaptureScreenArea(area);
        const RECT cut{std::max<LONG>(area.left, 0), std::max<LONG>(area.top, 0),
                       std::min<LONG>(area.right, cx), std::min<LONG>(area.bottom, cy)};
        const bool none = cut.right <= cut.left || cut.bottom <= cut.top;
        ASSERT_EQ(part.width, none ? 0 : cut.right - cut.left) << area.left;
        ASSERT_EQ(part.height, none ? 0 : cut.bottom - cut.top) << area.left;
        int differ = 0;
        for (int y = 0; y < part.height; ++y)
            for (int x = 0; x < part.width; ++x)
                if (part.At(x, y) != pixels.At(cut.left + x, cut.top + y)) ++differ;
        EXPECT_EQ(differ, 0) << area.left << "," << area.top;
    }
    // Only layered windows take this.
    EXPECT_FALSE(UpdateLayeredWindow(below, screen, &to, &size, mem, &from, 0, &blend, ULW_ALPHA));
    DeleteDC(mem);
    DeleteObject(bits);
    ReleaseDC(nullptr, screen);
}

TEST(Drawing, FontsComeFromThePinnedFilesAndAMissingOneIsNamed) {
    bool known = false;
    EXPECT_STREQ(winsys::gdi::FamilyForFace(u"segoe ui", &known), "Open Sans");
    EXPECT_TRUE(known);
    EXPECT_STREQ(winsys::gdi::FamilyForFace(u"Segoe UI Light"), "Open Sans Light");
    EXPECT_STREQ(winsys::gdi::FamilyForFace(u"Calibri"), "Carlito");
    EXPECT_STREQ(winsys::gdi::FamilyForFace(u"Malgun Gothic", &known), "Noto Sans CJK KR");
    EXPECT_TRUE(known);
    EXPECT_STREQ(winsys::gdi::FamilyForFace(u"simsun"), "Noto Serif CJK SC");
    EXPECT_STREQ(winsys::gdi::FamilyForFace(u"Yu Gothic"), "Noto Sans CJK JP");
    EXPECT_STREQ(winsys::gdi::FamilyForFace(u"Wingdings", &known), "DejaVu Sans");
    EXPECT_FALSE(known);
    EXPECT_EQ(winsys::gdi::MissingFontFile(winsys::gdi::PinnedFonts()), "");
    std::vector<winsys::gdi::PinnedFont> broken = winsys::gdi::PinnedFonts();
    broken.push_back({"Nowhere", "Nowhere", "/nonexistent/Nowhere.ttf"});
    EXPECT_EQ(winsys::gdi::MissingFontFile(broken), "/nonexistent/Nowhere.ttf");
}

}  // namespace
