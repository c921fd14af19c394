#include "wizard/widgets/images.h"

#include <cmath>
#include <cstring>

#include "app/services/installer_services.h"
#include "winsys/windows.h"
#include "wizard/widgets/object.h"

namespace WTLUtils {

GdiPlusPNGResourceHolder::GdiPlusPNGResourceHolder(int id, const char16_t* type, HMODULE module) {
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), type);
    if (!found) return;
    const DWORD size = SizeofResource(module, found);
    const void* data = LockResource(LoadResource(module, found));
    if (size == 0 || !data) return;
    block_ = GlobalAlloc(GMEM_MOVEABLE, size);
    if (!block_) return;
    if (void* copy = GlobalLock(block_)) {
        std::memcpy(copy, data, size);
        GlobalUnlock(block_);
    }
    IStream* stream = nullptr;
    if (CreateStreamOnHGlobal(block_, FALSE, &stream) != S_OK || !stream) return;
    auto image = std::make_unique<Gdiplus::Image>(stream);
    stream->Release();
    if (image->GetLastStatus() == Gdiplus::Ok && image->Native()) image_ = std::move(image);
}

GdiPlusPNGResourceHolder::~GdiPlusPNGResourceHolder() {
    image_.reset();
    if (block_) GlobalFree(block_);
}

}  // namespace WTLUtils

namespace WTLWidgets {
namespace {

std::unique_ptr<ImageCache>& CacheSlot() {
    static std::unique_ptr<ImageCache> cache;
    return cache;
}

}  // namespace

ImageCache& ImageCache::Instance() {
    auto& slot = CacheSlot();
    if (!slot) {
        slot.reset(new ImageCache());
        TolvInstaller::SetImageCacheReleaser(&ImageCache::Release);
    }
    return *slot;
}

void ImageCache::Release() {
    CacheSlot().reset();
}

ImageCache::~ImageCache() {
    if (prefetch_.joinable()) prefetch_.join();
}

void ImageCache::PrefetchPngImages(int first, int last) {
    if (prefetch_.joinable() || first > last) return;
    prefetch_ = std::thread([this, first, last] {
        for (int id = first; id <= last; ++id)
            prefetched_.emplace(id, std::make_unique<WTLUtils::GdiPlusPNGResourceHolder>(
                                        id, u"PNG_IMAGE", nullptr));
    });
}

void ImageCache::TakePrefetched() {
    prefetch_.join();
    for (auto& [id, holder] : prefetched_) images_.emplace(id, std::move(holder));
    prefetched_.clear();
}

Gdiplus::Image* ImageCache::GetImage(int id, const char16_t* type) {
    if (prefetch_.joinable()) TakePrefetched();
    auto it = images_.find(id);
    if (it == images_.end()) {
        std::unique_ptr<WTLUtils::GdiPlusResource<Gdiplus::Image>> holder;
        if (std::u16string_view(type) == u"PNG_IMAGE")
            holder = std::make_unique<WTLUtils::GdiPlusPNGResourceHolder>(id, type, nullptr);
        else
            holder = std::make_unique<WTLUtils::GdiPlusResource<Gdiplus::Image>>();
        it = images_.emplace(id, std::move(holder)).first;
    }
    return it->second->Get();
}

DpiScaler& DpiScaler::Instance() {
    static DpiScaler scaler;
    return scaler;
}

DpiScaler::DpiScaler() {
    using SetAware = BOOL(WINAPI*)();
    if (HMODULE user32 = GetModuleHandleW(u"user32.dll")) {
        if (auto aware = reinterpret_cast<SetAware>(GetProcAddress(user32, "SetProcessDPIAware")))
            aware();
    }
    if (HDC screen = GetDC(nullptr)) {
        dpiX_ = GetDeviceCaps(screen, LOGPIXELSX);
        dpiY_ = GetDeviceCaps(screen, LOGPIXELSY);
        ReleaseDC(nullptr, screen);
    }
}

int DpiScaler::ScaleX(int v) const {
    return MulDiv(v, dpiX_, 96);
}

int DpiScaler::ScaleY(int v) const {
    return MulDiv(v, dpiY_, 96);
}

std::uint32_t StateColors::Select(const Object& widget, const StateColors& colours) {
    if (!widget.IsEnabled()) return colours.disabled;
    if (widget.IsPressed()) return colours.pressed;
    if (widget.IsHovered() || widget.IsFocused()) return colours.hover;
    return colours.normal;
}

void SetImageColorRemap(Object* widget, std::uint32_t source, std::uint32_t target) {
    Gdiplus::ColorMap map[256];
    for (std::uint32_t i = 0; i < 256; ++i) {
        map[i].oldColor = Gdiplus::Color((source & 0x00FFFFFFu) | (i << 24));
        map[i].newColor = Gdiplus::Color((target & 0x00FFFFFFu) | (i << 24));
    }
    widget->GetImageAttributes()->SetRemapTable(256, map, Gdiplus::ColorAdjustTypeBitmap);
}

namespace {

// A GDI+ graphics over a memory device context compatible with the screen.
class ScreenMeasure {
public:
    ScreenMeasure() : dc_(CreateCompatibleDC(nullptr)), graphics_(dc_) {}
    ~ScreenMeasure() { DeleteDC(dc_); }
    Gdiplus::Graphics& Graphics() { return graphics_; }

private:
    HDC dc_;
    Gdiplus::Graphics graphics_;
};

}  // namespace

int MeasureTextWidth(const Gdiplus::Font* font, const std::u16string& text) {
    ScreenMeasure measure;
    Gdiplus::StringFormat format;
    format.SetAlignment(Gdiplus::StringAlignmentNear);
    format.SetLineAlignment(Gdiplus::StringAlignmentCenter);
    Gdiplus::RectF box;
    measure.Graphics().MeasureString(text.c_str(), static_cast<INT>(text.size()), font,
                                     Gdiplus::RectF(0, 0, 0, 0), &format, &box);
    return static_cast<int>(box.Width + 1.0f);
}

int MeasureTextHeight(const Gdiplus::Font* font, const std::u16string& text, int width) {
    ScreenMeasure measure;
    std::unique_ptr<Gdiplus::StringFormat> format(
        Gdiplus::StringFormat::GenericTypographic()->Clone());
    Gdiplus::RectF box;
    measure.Graphics().MeasureString(text.c_str(), -1, font,
                                     Gdiplus::RectF(0, 0, static_cast<Gdiplus::REAL>(width), 0),
                                     format.get(), &box);
    float descent = 0;
    if (font) {
        Gdiplus::FontFamily family;
        const INT style = font->GetStyle();
        if (font->GetFamily(&family) == Gdiplus::Ok && family.IsAvailable()) {
            const UINT16 em = family.GetEmHeight(style);
            if (em != 0)
                descent = static_cast<float>(family.GetCellDescent(style)) * font->GetSize() / em;
        }
    }
    return static_cast<int>(descent + box.Height + 1.0f);
}

LayeredWindowBuffer::LayeredWindowBuffer(HDC dc, const RECT& rect, HWND window)
    : window_(window), dc_(dc) {
    origin_ = POINT{rect.left, rect.top};
    size_ = SIZE{rect.right - rect.left, rect.bottom - rect.top};
    if (size_.cx == 0 || size_.cy == 0) return;
    memory_ = CreateCompatibleDC(dc_);
    bitmap_ = CreateCompatibleBitmap(dc_, size_.cx, size_.cy);
    previous_ = SelectObject(memory_, bitmap_);
    SetViewportOrgEx(memory_, 0, 0, nullptr);
}

LayeredWindowBuffer::~LayeredWindowBuffer() {
    if (size_.cx == 0 || size_.cy == 0) return;
    HDC screen = ::GetDC(nullptr);
    POINT source{0, 0};
    BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    UpdateLayeredWindow(window_, screen, &origin_, &size_, memory_, &source, 0, &blend, ULW_ALPHA);
    ::ReleaseDC(nullptr, screen);
    SelectObject(memory_, previous_);
    DeleteObject(bitmap_);
    DeleteDC(memory_);
}

}  // namespace WTLWidgets
