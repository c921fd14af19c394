// GDI+ images from files of the machine: a PNG gives its size, anything
// else a failure status and no image.
#include "winsys/gdiplus.h"

#include <gtest/gtest.h>

#include <string>

#include "support/check_result.h"
#include "support/test_png.h"
#include "winsys/file.h"
#include "winsys/testing.h"

namespace {

using testpng::kPng;

[[nodiscard]] ::testing::AssertionResult Write(const char16_t* path, const std::string& bytes) {
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    CHECK_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    CHECK_TRUE(WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    CloseHandle(file);
    return ::testing::AssertionSuccess();
}

TEST(Gdiplus, APngHasItsSize) {
    winsys::testing::CreateMachine();
    ASSERT_TRUE(Write(u"C:\\logo.png", kPng));
    GpImage* image = nullptr;
    ASSERT_EQ(GdipLoadImageFromFile(u"C:\\logo.png", &image), Gdiplus::Ok);
    ASSERT_NE(image, nullptr);
    UINT width = 0, height = 0;
    EXPECT_EQ(GdipGetImageWidth(image, &width), Gdiplus::Ok);
    EXPECT_EQ(GdipGetImageHeight(image, &height), Gdiplus::Ok);
    EXPECT_EQ(width, 3u);
    EXPECT_EQ(height, 2u);
    EXPECT_EQ(GdipDisposeImage(image), Gdiplus::Ok);
}

TEST(Gdiplus, WhatIsNoImageFailsWithoutAnImage) {
    winsys::testing::CreateMachine();
    const struct {
        const char* what;
        std::string bytes;
        GpStatus status;
    } cases[] = {
        {"text", "not an image at all", Gdiplus::UnknownImageFormat},
        {"empty", "", Gdiplus::UnknownImageFormat},
        {"signature only", kPng.substr(0, 8), Gdiplus::UnknownImageFormat},
        {"cut in the data", kPng.substr(0, 50), Gdiplus::UnknownImageFormat},
        {"broken header", kPng.substr(0, 16) + std::string(57, '\xff'),
         Gdiplus::UnknownImageFormat},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(Write(u"C:\\bad.png", c.bytes));
        GpImage* image = reinterpret_cast<GpImage*>(1);
        EXPECT_EQ(GdipLoadImageFromFile(u"C:\\bad.png", &image), c.status);
        EXPECT_EQ(image, nullptr);
    }
    GpImage* image = nullptr;
    EXPECT_EQ(GdipLoadImageFromFile(u"C:\\absent.png", &image), Gdiplus::FileNotFound);
    EXPECT_EQ(GdipLoadImageFromFile(nullptr, &image), Gdiplus::InvalidParameter);
    EXPECT_EQ(GdipDisposeImage(nullptr), Gdiplus::InvalidParameter);
    UINT width = 0;
    EXPECT_EQ(GdipGetImageWidth(nullptr, &width), Gdiplus::InvalidParameter);
}

}  // namespace

// A font answers its style and a family of its own face, which measures as
// the family the font was made from.
TEST(Gdiplus, AFontGivesItsStyleAndFamily) {
    winsys::testing::CreateMachine();
    Gdiplus::FontFamily made(u"Segoe UI");
    Gdiplus::Font font(&made, 10.0f, Gdiplus::FontStyleBold, Gdiplus::UnitPoint);
    ASSERT_TRUE(font.IsAvailable());
    EXPECT_EQ(font.GetStyle(), Gdiplus::FontStyleBold);
    Gdiplus::FontFamily family;
    ASSERT_EQ(font.GetFamily(&family), Gdiplus::Ok);
    ASSERT_TRUE(family.IsAvailable());
    EXPECT_EQ(family.GetCellDescent(Gdiplus::FontStyleBold),
              made.GetCellDescent(Gdiplus::FontStyleBold));
    EXPECT_EQ(family.GetEmHeight(0), made.GetEmHeight(0));
    INT style = 0;
    GpFontFamily* none = nullptr;
    EXPECT_EQ(GdipGetFontStyle(nullptr, &style), Gdiplus::InvalidParameter);
    EXPECT_EQ(GdipGetFamily(font.Native(), nullptr), Gdiplus::InvalidParameter);
    EXPECT_EQ(GdipGetFamily(nullptr, &none), Gdiplus::InvalidParameter);
}
