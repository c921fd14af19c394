// The Gdiplus:: classes: thin owners of the flat API's objects. Every
// call keeps its status for GetLastStatus; a constructor that fails leaves
// an object whose calls answer that status.
#pragma once

#include "winsys/gdiplus.h"

namespace Gdiplus {

// Wraps the flat GDI+ functions in C++ objects that each create one native handle, delete it in
// the destructor and record the outcome of their calls. A constructor passes the address of its
// null handle to a flat create function, and methods pass that handle on with their arguments.
// Drawing goes through Graphics, which borrows the handles of images, brushes, pens, paths, fonts
// and formats by Native() and leaves them with their owners. Nothing throws, so callers check the
// returned Status, or call GetLastStatus() after a constructor or a getter that returns a plain
// value.
class Graphics;

// The status an object keeps: the first failure sticks until read.
class GdiplusBase {
public:
    GdiplusBase() = default;
    // A copy would hold the same native handle, and both destructors would delete it. With copying
    // deleted there is no implicit move either, which is why the factories return pointers made
    // with new.
    GdiplusBase(const GdiplusBase&) = delete;
    GdiplusBase& operator=(const GdiplusBase&) = delete;
    // Reading clears the status, so a second call answers Ok unless something failed in between.
    // It is const because last_ is mutable.
    Status GetLastStatus() const {
        const Status s = last_;
        last_ = Ok;
        return s;
    }

protected:
    // Returns the status of this call, not the stored one. A success leaves an earlier failure
    // stored, and a later failure replaces it: after InvalidParameter (2) and then Ok, the second
    // call returns 0 but GetLastStatus() still answers 2.
    Status Keep(Status s) const {
        if (s != Ok) last_ = s;
        return s;
    }
    // Mutable so that const getters can record a failure too.
    mutable Status last_ = Ok;
};

class Image : public GdiplusBase {
public:
    // The unnamed BOOL is accepted for callers that pass it and has no effect.
    explicit Image(const WCHAR* filename, BOOL = FALSE) {
        Keep(GdipLoadImageFromFile(filename, &image_));
    }
    explicit Image(IStream* stream, BOOL = FALSE) {
        Keep(GdipLoadImageFromStream(stream, &image_));
    }
    // Virtual because a Bitmap may be deleted through an Image pointer. The handle is still null
    // when loading gave no image, and then there is nothing to dispose of.
    virtual ~Image() {
        if (image_) GdipDisposeImage(image_);
    }
    // Starts from 0, so a width of 0 can mean that the call failed; GetLastStatus() tells the two
    // apart.
    UINT GetWidth() const {
        UINT w = 0;
        Keep(GdipGetImageWidth(image_, &w));
        return w;
    }
    UINT GetHeight() const {
        UINT h = 0;
        Keep(GdipGetImageHeight(image_, &h));
        return h;
    }
    // Returns a non-null object even when the stream holds no image, so test GetLastStatus()
    // rather than the pointer. The caller deletes it.
    static Image* FromStream(IStream* stream, BOOL = FALSE) { return new Image(stream); }
    GpImage* Native() const { return image_; }

protected:
    // Lets Bitmap start with an empty handle and fill it by its own create call, without loading
    // anything here first.
    Image() = default;
    GpImage* image_ = nullptr;
};

// Adds no handle of its own: GpBitmap and GpImage name the same struct, so image_ serves both and
// the base destructor disposes of it.
class Bitmap : public Image {
public:
    Bitmap(INT width, INT height, INT format = PixelFormat32bppARGB) {
        // Stride 0 and a null scan0 mean that no caller's pixel buffer is handed over.
        Keep(GdipCreateBitmapFromScan0(width, height, 0, format, nullptr, &image_));
    }
    explicit Bitmap(IStream* stream, BOOL = FALSE) {
        Keep(GdipCreateBitmapFromStream(stream, &image_));
    }
    // Hides Image::FromStream, so Bitmap::FromStream gives a Bitmap with GetPixel. The caller
    // deletes it.
    static Bitmap* FromStream(IStream* stream, BOOL = FALSE) { return new Bitmap(stream); }
    Status GetPixel(INT x, INT y, Color* color) const {
        ARGB v = 0;
        const Status s = Keep(GdipBitmapGetPixel(image_, x, y, &v));
        // The caller's colour is written only on success and keeps its old value otherwise; a null
        // pointer just drops the result.
        if (s == Ok && color) color->SetValue(v);
        return s;
    }
};

class Brush : public GdiplusBase {
public:
    // Virtual so that a SolidBrush deleted through a Brush pointer is destroyed properly.
    virtual ~Brush() {
        if (brush_) GdipDeleteBrush(brush_);
    }
    GpBrush* Native() const { return brush_; }

protected:
    // Filled in by the derived class's constructor. A bare Brush keeps null, which Graphics passes
    // on as a null brush.
    GpBrush* brush_ = nullptr;
};

class SolidBrush : public Brush {
public:
    explicit SolidBrush(const Color& color) {
        Keep(GdipCreateSolidFill(color.GetValue(), &brush_));
    }
    Status SetColor(const Color& color) {
        return Keep(GdipSetSolidFillColor(brush_, color.GetValue()));
    }
    Status GetColor(Color* color) const {
        ARGB v = 0;
        const Status s = Keep(GdipGetSolidFillColor(brush_, &v));
        if (s == Ok && color) color->SetValue(v);
        return s;
    }
};

class Pen : public GdiplusBase {
public:
    explicit Pen(const Color& color, REAL width = 1.0f) {
        // The unit is fixed to UnitWorld, so the width is given in the same units as the drawing
        // coordinates.
        Keep(GdipCreatePen1(color.GetValue(), width, UnitWorld, &pen_));
    }
    ~Pen() {
        if (pen_) GdipDeletePen(pen_);
    }
    GpPen* Native() const { return pen_; }

private:
    GpPen* pen_ = nullptr;
};

class GraphicsPath : public GdiplusBase {
public:
    explicit GraphicsPath(FillMode mode = FillModeAlternate) { Keep(GdipCreatePath(mode, &path_)); }
    ~GraphicsPath() {
        if (path_) GdipDeletePath(path_);
    }
    Status AddLine(REAL x1, REAL y1, REAL x2, REAL y2) {
        return Keep(GdipAddPathLine(path_, x1, y1, x2, y2));
    }
    Status AddLine(const PointF& a, const PointF& b) { return AddLine(a.X, a.Y, b.X, b.Y); }
    // Angles are in degrees. In a 20 x 20 rectangle at (0, 0), start 180 and sweep 90 run from (0,
    // 10) to (10, 0), the rounded top-left corner of a box.
    Status AddArc(REAL x, REAL y, REAL w, REAL h, REAL start, REAL sweep) {
        return Keep(GdipAddPathArc(path_, x, y, w, h, start, sweep));
    }
    Status AddArc(const RectF& r, REAL start, REAL sweep) {
        return AddArc(r.X, r.Y, r.Width, r.Height, start, sweep);
    }
    Status AddRectangle(const RectF& r) {
        return Keep(GdipAddPathRectangle(path_, r.X, r.Y, r.Width, r.Height));
    }
    Status CloseFigure() { return Keep(GdipClosePathFigure(path_)); }
    GpPath* Native() const { return path_; }

private:
    GpPath* path_ = nullptr;
};

class FontFamily : public GdiplusBase {
public:
    // An empty family, meant as a target for Font::GetFamily.
    FontFamily() = default;
    explicit FontFamily(const WCHAR* name, const void* = nullptr) {
        Keep(GdipCreateFontFamilyFromName(name, nullptr, &family_));
    }
    ~FontFamily() {
        if (family_) GdipDeleteFontFamily(family_);
    }
    BOOL IsAvailable() const { return family_ != nullptr; }
    // This and the three metrics below are in the font's design units. Divide by the em height and
    // multiply by the font size to get a length: 2472 units at an em height of 2048 and size 12
    // are about 14.5.
    UINT16 GetEmHeight(INT style) const {
        UINT16 v = 0;
        Keep(GdipGetEmHeight(family_, style, &v));
        return v;
    }
    UINT16 GetCellAscent(INT style) const {
        UINT16 v = 0;
        Keep(GdipGetCellAscent(family_, style, &v));
        return v;
    }
    UINT16 GetCellDescent(INT style) const {
        UINT16 v = 0;
        Keep(GdipGetCellDescent(family_, style, &v));
        return v;
    }
    UINT16 GetLineSpacing(INT style) const {
        UINT16 v = 0;
        Keep(GdipGetLineSpacing(family_, style, &v));
        return v;
    }
    GpFontFamily* Native() const { return family_; }

private:
    // Font::GetFamily replaces family_ directly.
    friend class Font;
    GpFontFamily* family_ = nullptr;
};

class Font : public GdiplusBase {
public:
    Font(const FontFamily* family, REAL emSize, INT style = FontStyleRegular,
         Unit unit = UnitPoint) {
        Keep(family ? GdipCreateFont(family->Native(), emSize, style, unit, &font_)
                    : InvalidParameter);
    }
    Font(const WCHAR* familyName, REAL emSize, INT style = FontStyleRegular,
         Unit unit = UnitPoint) {
        // The temporary family is deleted when this constructor ends, so the new font must not
        // depend on it.
        FontFamily family(familyName);
        // Takes over the family's failure, since the temporary's own status is lost with it.
        // Without a family no font is created and font_ stays null.
        Keep(family.GetLastStatus());
        if (family.IsAvailable())
            Keep(GdipCreateFont(family.Native(), emSize, style, unit, &font_));
    }
    ~Font() {
        if (font_) GdipDeleteFont(font_);
    }
    BOOL IsAvailable() const { return font_ != nullptr; }
    REAL GetSize() const {
        REAL v = 0;
        Keep(GdipGetFontSize(font_, &v));
        return v;
    }
    INT GetStyle() const {
        INT v = 0;
        Keep(GdipGetFontStyle(font_, &v));
        return v;
    }
    Status GetFamily(FontFamily* family) const {
        if (!family) return Keep(InvalidParameter);
        // The old handle is deleted before the new one overwrites it, as it would leak otherwise.
        if (family->family_) GdipDeleteFontFamily(family->family_);
        // Cleared so that, if the next call writes nothing, the family's destructor does not
        // delete the old handle a second time. A failure is recorded on this Font, not on the
        // family.
        family->family_ = nullptr;
        return Keep(GdipGetFamily(font_, &family->family_));
    }
    GpFont* Native() const { return font_; }

private:
    GpFont* font_ = nullptr;
};

class StringFormat : public GdiplusBase {
public:
    explicit StringFormat(INT flags = 0, LANGID language = 0) {
        Keep(GdipCreateStringFormat(flags, language, &format_));
    }
    ~StringFormat() {
        if (format_) GdipDeleteStringFormat(format_);
    }
    // Shared formats that the caller never deletes (Clone makes an own one).
    static const StringFormat* GenericDefault();
    static const StringFormat* GenericTypographic();
    StringFormat* Clone() const {
        // The typed null selects the adopting constructor, so no format is created that the clone
        // would then overwrite.
        auto* copy = new StringFormat(static_cast<GpStringFormat*>(nullptr));
        // A failed clone is recorded on the copy, not on this object. The caller owns the copy
        // either way.
        copy->Keep(GdipCloneStringFormat(format_, &copy->format_));
        return copy;
    }
    Status SetAlignment(StringAlignment a) { return Keep(GdipSetStringFormatAlign(format_, a)); }
    Status SetLineAlignment(StringAlignment a) {
        return Keep(GdipSetStringFormatLineAlign(format_, a));
    }
    Status SetFormatFlags(INT flags) { return Keep(GdipSetStringFormatFlags(format_, flags)); }
    INT GetFormatFlags() const {
        INT v = 0;
        Keep(GdipGetStringFormatFlags(format_, &v));
        return v;
    }
    GpStringFormat* Native() const { return format_; }
    // Takes ownership: the destructor deletes the format, so the caller must not. A literal 0
    // selects the flags constructor instead of this one.
    explicit StringFormat(GpStringFormat* adopted) : format_(adopted) {}

private:
    GpStringFormat* format_ = nullptr;
};

inline const StringFormat* StringFormat::GenericDefault() {
    // Built once, on the first call, and kept for the life of the process. As its destructor never
    // runs, the pointer stays valid even while other static objects are being destroyed.
    static StringFormat* shared = [] {
        GpStringFormat* f = nullptr;
        GdipStringFormatGetGenericDefault(&f);
        GpStringFormat* own = nullptr;
        // The wrapper adopts a clone rather than the format that the generic getter handed out, so
        // it owns what it holds.
        GdipCloneStringFormat(f, &own);
        return new StringFormat(own);
    }();
    return shared;
}

inline const StringFormat* StringFormat::GenericTypographic() {
    static StringFormat* shared = [] {
        GpStringFormat* f = nullptr;
        GdipStringFormatGetGenericTypographic(&f);
        GpStringFormat* own = nullptr;
        GdipCloneStringFormat(f, &own);
        return new StringFormat(own);
    }();
    return shared;
}

class ImageAttributes : public GdiplusBase {
public:
    ImageAttributes() { Keep(GdipCreateImageAttributes(&attributes_)); }
    ~ImageAttributes() {
        if (attributes_) GdipDisposeImageAttributes(attributes_);
    }
    Status SetRemapTable(UINT mapSize, const ColorMap* map,
                         ColorAdjustType type = ColorAdjustTypeDefault) {
        return Keep(GdipSetImageAttributesRemapTable(attributes_, type, TRUE, mapSize, map));
    }
    Status ClearRemapTable(ColorAdjustType type = ColorAdjustTypeDefault) {
        // FALSE with an empty map switches the table off. A caller who set a table for another
        // type passes that type here too.
        return Keep(GdipSetImageAttributesRemapTable(attributes_, type, FALSE, 0, nullptr));
    }
    GpImageAttributes* Native() const { return attributes_; }

private:
    GpImageAttributes* attributes_ = nullptr;
};

class Graphics : public GdiplusBase {
public:
    // The DC stays the caller's: the destructor deletes the GpGraphics and does not release the
    // DC.
    explicit Graphics(HDC hdc) { Keep(GdipCreateFromHDC(hdc, &graphics_)); }
    explicit Graphics(Image* image) {
        Keep(image ? GdipGetImageGraphicsContext(image->Native(), &graphics_) : InvalidParameter);
    }
    ~Graphics() {
        if (graphics_) GdipDeleteGraphics(graphics_);
    }
    static Graphics* FromHDC(HDC hdc) { return new Graphics(hdc); }
    static Graphics* FromImage(Image* image) { return new Graphics(image); }

    Status SetSmoothingMode(SmoothingMode mode) {
        return Keep(GdipSetSmoothingMode(graphics_, mode));
    }
    SmoothingMode GetSmoothingMode() const {
        // The value a caller sees if the flat call fails without writing one.
        SmoothingMode m = SmoothingModeInvalid;
        Keep(GdipGetSmoothingMode(graphics_, &m));
        return m;
    }
    Status TranslateTransform(REAL dx, REAL dy, MatrixOrder order = MatrixOrderPrepend) {
        return Keep(GdipTranslateWorldTransform(graphics_, dx, dy, order));
    }
    Status ResetTransform() { return Keep(GdipResetWorldTransform(graphics_)); }
    Status SetClip(const RectF& r, CombineMode mode = CombineModeReplace) {
        return Keep(GdipSetClipRect(graphics_, r.X, r.Y, r.Width, r.Height, mode));
    }
    Status SetClip(const Rect& r, CombineMode mode = CombineModeReplace) {
        // Converts to REAL, which is exact for whole numbers up to 16777216; 16777217 would become
        // 16777216.
        return SetClip(RectF(static_cast<REAL>(r.X), static_cast<REAL>(r.Y),
                             static_cast<REAL>(r.Width), static_cast<REAL>(r.Height)),
                       mode);
    }
    Status SetClip(const GraphicsPath* path, CombineMode mode = CombineModeReplace) {
        // A null path is refused here, whereas FillPath and DrawPath pass null on to the flat call
        // and return its answer.
        return Keep(path ? GdipSetClipPath(graphics_, path->Native(), mode) : InvalidParameter);
    }
    Status ResetClip() { return Keep(GdipResetClip(graphics_)); }
    REAL GetDpiX() const {
        REAL v = 0;
        Keep(GdipGetDpiX(graphics_, &v));
        return v;
    }
    REAL GetDpiY() const {
        REAL v = 0;
        Keep(GdipGetDpiY(graphics_, &v));
        return v;
    }
    Status Clear(const Color& color) {
        return Keep(GdipGraphicsClear(graphics_, color.GetValue()));
    }

    Status FillRectangle(const Brush* brush, REAL x, REAL y, REAL w, REAL h) {
        return Keep(GdipFillRectangle(graphics_, NativeOf(brush), x, y, w, h));
    }
    Status FillRectangle(const Brush* brush, const RectF& r) {
        // No Keep here, as the overload it calls has already recorded the status. The other
        // forwarding overloads do the same.
        return FillRectangle(brush, r.X, r.Y, r.Width, r.Height);
    }
    // Whole numbers go to the integer call without passing through float. Arguments that mix INT
    // and REAL match neither overload better and do not compile.
    Status FillRectangle(const Brush* brush, INT x, INT y, INT w, INT h) {
        return Keep(GdipFillRectangleI(graphics_, NativeOf(brush), x, y, w, h));
    }
    Status FillRectangle(const Brush* brush, const Rect& r) {
        return FillRectangle(brush, r.X, r.Y, r.Width, r.Height);
    }
    Status DrawRectangle(const Pen* pen, REAL x, REAL y, REAL w, REAL h) {
        return Keep(GdipDrawRectangle(graphics_, pen ? pen->Native() : nullptr, x, y, w, h));
    }
    Status DrawRectangle(const Pen* pen, const RectF& r) {
        return DrawRectangle(pen, r.X, r.Y, r.Width, r.Height);
    }
    Status DrawLine(const Pen* pen, REAL x1, REAL y1, REAL x2, REAL y2) {
        return Keep(GdipDrawLine(graphics_, pen ? pen->Native() : nullptr, x1, y1, x2, y2));
    }
    Status DrawLine(const Pen* pen, const PointF& a, const PointF& b) {
        return DrawLine(pen, a.X, a.Y, b.X, b.Y);
    }
    Status FillPath(const Brush* brush, const GraphicsPath* path) {
        return Keep(GdipFillPath(graphics_, NativeOf(brush), path ? path->Native() : nullptr));
    }
    Status DrawPath(const Pen* pen, const GraphicsPath* path) {
        return Keep(GdipDrawPath(graphics_, pen ? pen->Native() : nullptr,
                                 path ? path->Native() : nullptr));
    }
    Status DrawImage(Image* image, REAL x, REAL y) {
        return Keep(GdipDrawImage(graphics_, image ? image->Native() : nullptr, x, y));
    }
    Status DrawImage(Image* image, INT x, INT y) {
        return DrawImage(image, static_cast<REAL>(x), static_cast<REAL>(y));
    }
    Status DrawImage(Image* image, const RectF& r) {
        return Keep(GdipDrawImageRect(graphics_, image ? image->Native() : nullptr, r.X, r.Y,
                                      r.Width, r.Height));
    }
    Status DrawImage(Image* image, REAL x, REAL y, REAL w, REAL h) {
        return DrawImage(image, RectF(x, y, w, h));
    }
    Status DrawImage(Image* image, const RectF& dest, REAL srcx, REAL srcy, REAL srcwidth,
                     REAL srcheight, Unit srcUnit, const ImageAttributes* attributes = nullptr,
                     DrawImageAbort callback = nullptr, void* callbackData = nullptr) {
        return Keep(GdipDrawImageRectRect(
            graphics_, image ? image->Native() : nullptr, dest.X, dest.Y, dest.Width, dest.Height,
            srcx, srcy, srcwidth, srcheight, srcUnit, attributes ? attributes->Native() : nullptr,
            callback, callbackData));
    }
    Status DrawImage(Image* image, const Rect& dest, INT srcx, INT srcy, INT srcwidth,
                     INT srcheight, Unit srcUnit, const ImageAttributes* attributes = nullptr,
                     DrawImageAbort callback = nullptr, void* callbackData = nullptr) {
        return DrawImage(image,
                         RectF(static_cast<REAL>(dest.X), static_cast<REAL>(dest.Y),
                               static_cast<REAL>(dest.Width), static_cast<REAL>(dest.Height)),
                         static_cast<REAL>(srcx), static_cast<REAL>(srcy),
                         static_cast<REAL>(srcwidth), static_cast<REAL>(srcheight), srcUnit,
                         attributes, callback, callbackData);
    }
    Status DrawString(const WCHAR* text, INT length, const Font* font, const RectF& layout,
                      const StringFormat* format, const Brush* brush) {
        return Keep(GdipDrawString(graphics_, text, length, font ? font->Native() : nullptr,
                                   &layout, format ? format->Native() : nullptr, NativeOf(brush)));
    }
    Status DrawString(const WCHAR* text, INT length, const Font* font, const PointF& origin,
                      const Brush* brush) {
        // A point becomes a layout rectangle without size, so (10, 20) gives (10, 20, 0, 0) and
        // the text is not wrapped. The null format leaves the choice to GdipDrawString.
        return DrawString(text, length, font, RectF(origin.X, origin.Y, 0, 0), nullptr, brush);
    }
    Status MeasureString(const WCHAR* text, INT length, const Font* font, const RectF& layout,
                         const StringFormat* format, RectF* box, INT* codepointsFitted = nullptr,
                         INT* linesFilled = nullptr) const {
        // The two counts are optional and go on as null when the caller leaves them out.
        return Keep(GdipMeasureString(graphics_, text, length, font ? font->Native() : nullptr,
                                      &layout, format ? format->Native() : nullptr, box,
                                      codepointsFitted, linesFilled));
    }
    Status MeasureString(const WCHAR* text, INT length, const Font* font, const PointF& origin,
                         RectF* box) const {
        return MeasureString(text, length, font, RectF(origin.X, origin.Y, 0, 0), nullptr, box);
    }
    Status MeasureString(const WCHAR* text, INT length, const Font* font, const PointF& origin,
                         const StringFormat* format, RectF* box) const {
        return MeasureString(text, length, font, RectF(origin.X, origin.Y, 0, 0), format, box);
    }
    GpGraphics* Native() const { return graphics_; }

private:
    // Lets a null Brush pointer reach the flat API as a null handle instead of being dereferenced
    // here.
    static GpBrush* NativeOf(const Brush* brush) { return brush ? brush->Native() : nullptr; }
    GpGraphics* graphics_ = nullptr;
};

}  // namespace Gdiplus
