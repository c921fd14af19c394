// The services every widget draws on: the process-wide cache of the
// program's PNG resources, the scaling of 96-DPI design sizes to the
// screen's DPI, four-state colours, recolouring of single-colour images,
// text measurement and the back buffer of per-pixel-alpha layered windows.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "winsys/gdi.h"
#include "winsys/gdiplus_classes.h"
#include "winsys/window.h"

namespace WTLWidgets {
class Object;
}

namespace WTLUtils {

// Owns one GDI+ image, or none when loading failed.
template <class T>
class GdiPlusResource {
public:
    GdiPlusResource() = default;
    GdiPlusResource(const GdiPlusResource&) = delete;
    GdiPlusResource& operator=(const GdiPlusResource&) = delete;
    virtual ~GdiPlusResource() = default;
    T* Get() const { return image_.get(); }

protected:
    std::unique_ptr<T> image_;
};

// Loads a resource of the module (null: the program) as a GDI+ image. The
// resource's bytes are copied into a global block that is freed only after
// the image, since GDI+ may read the stream again after loading.
class GdiPlusPNGResourceHolder : public GdiPlusResource<Gdiplus::Image> {
public:
    GdiPlusPNGResourceHolder(int id, const char16_t* type, HMODULE module);
    ~GdiPlusPNGResourceHolder() override;

private:
    HGLOBAL block_ = nullptr;
};

}  // namespace WTLUtils

namespace WTLWidgets {

// Images by resource id, loaded on first request and kept until the
// process ends; a failed load is kept as null.
class ImageCache {
public:
    static ImageCache& Instance();
    ~ImageCache();
    Gdiplus::Image* GetImage(int id, const char16_t* type);
    Gdiplus::Image* GetPngImage(int id) { return GetImage(id, u"PNG_IMAGE"); }
    // Drops every image (the application's exit clean-up).
    static void Release();
    // Decodes the "PNG_IMAGE" resources of the ids first to last on a
    // worker thread, ahead of the pages that show them (ids the program
    // does not carry are remembered as failures, as GetImage remembers
    // them). The first GetImage after the start waits for the worker and
    // takes what it decoded; an id the cache holds already keeps its image.
    // Does nothing while an earlier prefetch has not been taken.
    void PrefetchPngImages(int first, int last);

private:
    using Holder = std::unique_ptr<WTLUtils::GdiPlusResource<Gdiplus::Image>>;
    ImageCache() = default;
    void TakePrefetched();

    std::map<int, Holder> images_;
    // Written by the worker only, read after it was joined.
    std::map<int, Holder> prefetched_;
    std::thread prefetch_;
};

// The screen's DPI, read once per process.
class DpiScaler {
public:
    static DpiScaler& Instance();
    int ScaleX(int v) const;
    int ScaleY(int v) const;
    int GetDpiX() const { return dpiX_; }
    int GetDpiY() const { return dpiY_; }

private:
    DpiScaler();
    int dpiX_ = 96;
    int dpiY_ = 96;
};

// Colours for the states normal, hover, pressed and disabled.
struct StateColors {
    StateColors(std::uint32_t normal, std::uint32_t hover, std::uint32_t pressed,
                std::uint32_t disabled)
        : normal(normal), hover(hover), pressed(pressed), disabled(disabled) {}
    StateColors(std::uint32_t normal, std::uint32_t hover)
        : StateColors(normal, hover, normal, normal) {}
    explicit StateColors(std::uint32_t colour) : StateColors(colour, colour, colour, colour) {}
    // Disabled, else pressed, else hovered or focused, else normal.
    static std::uint32_t Select(const Object& widget, const StateColors& colours);

    std::uint32_t normal;
    std::uint32_t hover;
    std::uint32_t pressed;
    std::uint32_t disabled;
};

// True when the perceived brightness sqrt(0.299 R² + 0.587 G² + 0.114 B²)
// of the colour is below 179.
bool IsDarkColor(std::uint32_t argb);

// Draws the widget's state image with every pixel of the source colour in
// the target colour, keeping each pixel's alpha.
void SetImageColorRemap(Object* widget, std::uint32_t source, std::uint32_t target);

// The width of the text on one line, in pixels.
int MeasureTextWidth(const Gdiplus::Font* font, const std::u16string& text);
// The height of the text wrapped to the width, in pixels.
int MeasureTextHeight(const Gdiplus::Font* font, const std::u16string& text, int width);

// A memory device context covering a rectangle of a layered window; at its
// end the window is updated from it with per-pixel alpha.
class LayeredWindowBuffer {
public:
    LayeredWindowBuffer(HDC dc, const RECT& rect, HWND window);
    ~LayeredWindowBuffer();
    LayeredWindowBuffer(const LayeredWindowBuffer&) = delete;
    LayeredWindowBuffer& operator=(const LayeredWindowBuffer&) = delete;
    HDC GetDC() const { return memory_; }

private:
    HWND window_;
    HDC dc_;
    POINT origin_{};
    SIZE size_{};
    HDC memory_ = nullptr;
    HBITMAP bitmap_ = nullptr;
    HGDIOBJ previous_ = nullptr;
};

}  // namespace WTLWidgets
