// GDI+: the flat API over winsys drawing, and the Gdiplus:: classes over
// it. Images are PNGs (from files or streams); graphics draw on a DC or an
// image with antialiasing, clipping, translation, paths of lines and arcs,
// solid brushes and pens, images stretched with a colour remap table, and
// text in the fonts the stand-in carries. Nothing throws: every call
// answers a Status, and every object keeps the status of its last call
// (GetLastStatus). A file or stream that is no PNG gives no image.
#pragma once

#include "winsys/base.h"
#include "winsys/com.h"
#include "winsys/gdi.h"

#define WINGDIPAPI WINAPI
typedef WORD UINT16;

namespace Gdiplus {

enum Status {
    Ok = 0,
    GenericError = 1,
    InvalidParameter = 2,
    OutOfMemory = 3,
    ObjectBusy = 4,
    InsufficientBuffer = 5,
    NotImplemented = 6,
    Win32Error = 7,
    WrongState = 8,
    Aborted = 9,
    FileNotFound = 10,
    ValueOverflow = 11,
    AccessDenied = 12,
    UnknownImageFormat = 13,
    FontFamilyNotFound = 14,
    FontStyleNotFound = 15,
    NotTrueTypeFont = 16,
    UnsupportedGdiplusVersion = 17,
    GdiplusNotInitialized = 18,
    PropertyNotFound = 19,
    PropertyNotSupported = 20,
    ProfileNotFound = 21
};

typedef float REAL;
typedef DWORD ARGB;

enum Unit {
    UnitWorld = 0,
    UnitDisplay = 1,
    UnitPixel = 2,
    UnitPoint = 3,
    UnitInch = 4,
    UnitDocument = 5,
    UnitMillimeter = 6
};
enum SmoothingMode {
    SmoothingModeInvalid = -1,
    SmoothingModeDefault = 0,
    SmoothingModeHighSpeed = 1,
    SmoothingModeHighQuality = 2,
    SmoothingModeNone = 3,
    SmoothingModeAntiAlias = 4
};
enum FontStyle {
    FontStyleRegular = 0,
    FontStyleBold = 1,
    FontStyleItalic = 2,
    FontStyleBoldItalic = 3,
    FontStyleUnderline = 4,
    FontStyleStrikeout = 8
};
enum StringAlignment { StringAlignmentNear = 0, StringAlignmentCenter = 1, StringAlignmentFar = 2 };
enum StringFormatFlags {
    StringFormatFlagsMeasureTrailingSpaces = 0x00000800,
    StringFormatFlagsNoWrap = 0x00001000,
    StringFormatFlagsLineLimit = 0x00002000,
    StringFormatFlagsNoClip = 0x00004000
};
enum CombineMode {
    CombineModeReplace = 0,
    CombineModeIntersect = 1,
    CombineModeUnion = 2,
    CombineModeXor = 3,
    CombineModeExclude = 4,
    CombineModeComplement = 5
};
enum MatrixOrder { MatrixOrderPrepend = 0, MatrixOrderAppend = 1 };
enum FillMode { FillModeAlternate = 0, FillModeWinding = 1 };
enum ColorAdjustType {
    ColorAdjustTypeDefault = 0,
    ColorAdjustTypeBitmap = 1,
    ColorAdjustTypeBrush = 2,
    ColorAdjustTypePen = 3,
    ColorAdjustTypeText = 4
};

struct PointF {
    REAL X = 0, Y = 0;
    PointF() = default;
    PointF(REAL x, REAL y) : X(x), Y(y) {}
};
struct SizeF {
    REAL Width = 0, Height = 0;
    SizeF() = default;
    SizeF(REAL w, REAL h) : Width(w), Height(h) {}
};
struct RectF {
    REAL X = 0, Y = 0, Width = 0, Height = 0;
    RectF() = default;
    RectF(REAL x, REAL y, REAL w, REAL h) : X(x), Y(y), Width(w), Height(h) {}
    REAL GetLeft() const { return X; }
    REAL GetTop() const { return Y; }
    REAL GetRight() const { return X + Width; }
    REAL GetBottom() const { return Y + Height; }
};
struct Rect {
    INT X = 0, Y = 0, Width = 0, Height = 0;
    Rect() = default;
    Rect(INT x, INT y, INT w, INT h) : X(x), Y(y), Width(w), Height(h) {}
};

class Color {
public:
    Color() = default;
    Color(BYTE r, BYTE g, BYTE b) : argb_(MakeARGB(255, r, g, b)) {}
    Color(BYTE a, BYTE r, BYTE g, BYTE b) : argb_(MakeARGB(a, r, g, b)) {}
    Color(ARGB argb) : argb_(argb) {}  // NOLINT: as GDI+ converts
    ARGB GetValue() const { return argb_; }
    void SetValue(ARGB argb) { argb_ = argb; }
    BYTE GetA() const { return static_cast<BYTE>(argb_ >> 24); }
    BYTE GetR() const { return static_cast<BYTE>(argb_ >> 16); }
    BYTE GetG() const { return static_cast<BYTE>(argb_ >> 8); }
    BYTE GetB() const { return static_cast<BYTE>(argb_); }
    COLORREF ToCOLORREF() const { return RGB(GetR(), GetG(), GetB()); }
    static ARGB MakeARGB(BYTE a, BYTE r, BYTE g, BYTE b) {
        return (static_cast<ARGB>(a) << 24) | (static_cast<ARGB>(r) << 16) |
               (static_cast<ARGB>(g) << 8) | b;
    }

private:
    ARGB argb_ = 0xFF000000u;
};

struct ColorMap {
    Color oldColor;
    Color newColor;
};

}  // namespace Gdiplus

typedef Gdiplus::Status GpStatus;
typedef Gdiplus::REAL REAL;

typedef struct GpImage GpImage;
typedef struct GpImage GpBitmap;
typedef struct GpGraphics GpGraphics;
typedef struct GpBrush GpBrush;
typedef struct GpBrush GpSolidFill;
typedef struct GpPen GpPen;
typedef struct GpPath GpPath;
typedef struct GpFontFamily GpFontFamily;
typedef struct GpFont GpFont;
typedef struct GpFontCollection GpFontCollection;
typedef struct GpStringFormat GpStringFormat;
typedef struct GpImageAttributes GpImageAttributes;
typedef BOOL(CALLBACK* DrawImageAbort)(void*);

// Images: PNG files by their Windows path, PNG streams (read from the
// stream's current position to its end).
GpStatus WINGDIPAPI GdipLoadImageFromFile(const WCHAR* filename, GpImage** image);
GpStatus WINGDIPAPI GdipLoadImageFromStream(IStream* stream, GpImage** image);
GpStatus WINGDIPAPI GdipCreateBitmapFromStream(IStream* stream, GpBitmap** bitmap);
// A new transparent 32-bit image.
GpStatus WINGDIPAPI GdipCreateBitmapFromScan0(INT width, INT height, INT stride, INT format,
                                              BYTE* scan0, GpBitmap** bitmap);
GpStatus WINGDIPAPI GdipDisposeImage(GpImage* image);
GpStatus WINGDIPAPI GdipGetImageWidth(GpImage* image, UINT* width);
GpStatus WINGDIPAPI GdipGetImageHeight(GpImage* image, UINT* height);
// The pixel (straight, not premultiplied, alpha).
GpStatus WINGDIPAPI GdipBitmapGetPixel(GpBitmap* bitmap, INT x, INT y, Gdiplus::ARGB* color);
#define PixelFormat32bppARGB 0x0026200A

// Graphics on a DC (what it draws goes where the DC's drawing goes) or on
// an image.
GpStatus WINGDIPAPI GdipCreateFromHDC(HDC hdc, GpGraphics** graphics);
GpStatus WINGDIPAPI GdipGetImageGraphicsContext(GpImage* image, GpGraphics** graphics);
GpStatus WINGDIPAPI GdipDeleteGraphics(GpGraphics* graphics);
GpStatus WINGDIPAPI GdipSetSmoothingMode(GpGraphics* graphics, Gdiplus::SmoothingMode mode);
GpStatus WINGDIPAPI GdipGetSmoothingMode(GpGraphics* graphics, Gdiplus::SmoothingMode* mode);
GpStatus WINGDIPAPI GdipTranslateWorldTransform(GpGraphics* graphics, REAL dx, REAL dy,
                                                Gdiplus::MatrixOrder order);
GpStatus WINGDIPAPI GdipResetWorldTransform(GpGraphics* graphics);
// Replace and Intersect (in the transformation of the time of the call).
GpStatus WINGDIPAPI GdipSetClipRect(GpGraphics* graphics, REAL x, REAL y, REAL width, REAL height,
                                    Gdiplus::CombineMode mode);
GpStatus WINGDIPAPI GdipSetClipPath(GpGraphics* graphics, GpPath* path, Gdiplus::CombineMode mode);
GpStatus WINGDIPAPI GdipResetClip(GpGraphics* graphics);
GpStatus WINGDIPAPI GdipGetDpiX(GpGraphics* graphics, REAL* dpi);
GpStatus WINGDIPAPI GdipGetDpiY(GpGraphics* graphics, REAL* dpi);
GpStatus WINGDIPAPI GdipGraphicsClear(GpGraphics* graphics, Gdiplus::ARGB color);

GpStatus WINGDIPAPI GdipCreateSolidFill(Gdiplus::ARGB color, GpSolidFill** brush);
GpStatus WINGDIPAPI GdipSetSolidFillColor(GpSolidFill* brush, Gdiplus::ARGB color);
GpStatus WINGDIPAPI GdipGetSolidFillColor(GpSolidFill* brush, Gdiplus::ARGB* color);
GpStatus WINGDIPAPI GdipDeleteBrush(GpBrush* brush);
GpStatus WINGDIPAPI GdipCreatePen1(Gdiplus::ARGB color, REAL width, Gdiplus::Unit unit,
                                   GpPen** pen);
GpStatus WINGDIPAPI GdipDeletePen(GpPen* pen);

GpStatus WINGDIPAPI GdipCreatePath(Gdiplus::FillMode mode, GpPath** path);
GpStatus WINGDIPAPI GdipDeletePath(GpPath* path);
GpStatus WINGDIPAPI GdipAddPathLine(GpPath* path, REAL x1, REAL y1, REAL x2, REAL y2);
// An arc of the ellipse in the rectangle, angles in degrees clockwise from
// the x axis.
GpStatus WINGDIPAPI GdipAddPathArc(GpPath* path, REAL x, REAL y, REAL width, REAL height,
                                   REAL startAngle, REAL sweepAngle);
GpStatus WINGDIPAPI GdipAddPathRectangle(GpPath* path, REAL x, REAL y, REAL width, REAL height);
GpStatus WINGDIPAPI GdipClosePathFigure(GpPath* path);

GpStatus WINGDIPAPI GdipFillRectangle(GpGraphics* graphics, GpBrush* brush, REAL x, REAL y,
                                      REAL width, REAL height);
GpStatus WINGDIPAPI GdipFillRectangleI(GpGraphics* graphics, GpBrush* brush, INT x, INT y,
                                       INT width, INT height);
GpStatus WINGDIPAPI GdipDrawRectangle(GpGraphics* graphics, GpPen* pen, REAL x, REAL y, REAL width,
                                      REAL height);
GpStatus WINGDIPAPI GdipDrawLine(GpGraphics* graphics, GpPen* pen, REAL x1, REAL y1, REAL x2,
                                 REAL y2);
GpStatus WINGDIPAPI GdipFillPath(GpGraphics* graphics, GpBrush* brush, GpPath* path);
GpStatus WINGDIPAPI GdipDrawPath(GpGraphics* graphics, GpPen* pen, GpPath* path);

GpStatus WINGDIPAPI GdipDrawImage(GpGraphics* graphics, GpImage* image, REAL x, REAL y);
GpStatus WINGDIPAPI GdipDrawImageRect(GpGraphics* graphics, GpImage* image, REAL x, REAL y,
                                      REAL width, REAL height);
// The source rectangle (UnitPixel only) stretched onto the destination;
// the attributes' remap table replaces its colours exactly.
GpStatus WINGDIPAPI GdipDrawImageRectRect(GpGraphics* graphics, GpImage* image, REAL dstx,
                                          REAL dsty, REAL dstwidth, REAL dstheight, REAL srcx,
                                          REAL srcy, REAL srcwidth, REAL srcheight,
                                          Gdiplus::Unit srcUnit,
                                          const GpImageAttributes* imageAttributes,
                                          DrawImageAbort callback, void* callbackData);
GpStatus WINGDIPAPI GdipCreateImageAttributes(GpImageAttributes** attributes);
GpStatus WINGDIPAPI GdipDisposeImageAttributes(GpImageAttributes* attributes);
GpStatus WINGDIPAPI GdipSetImageAttributesRemapTable(GpImageAttributes* attributes,
                                                     Gdiplus::ColorAdjustType type, BOOL enableFlag,
                                                     UINT mapSize, const Gdiplus::ColorMap* map);

// Families are the pinned faces (FontFamilyNotFound for any other name);
// design units are those of the font file.
GpStatus WINGDIPAPI GdipCreateFontFamilyFromName(const WCHAR* name,
                                                 GpFontCollection* fontCollection,
                                                 GpFontFamily** fontFamily);
GpStatus WINGDIPAPI GdipDeleteFontFamily(GpFontFamily* fontFamily);
GpStatus WINGDIPAPI GdipGetEmHeight(const GpFontFamily* family, INT style, UINT16* emHeight);
GpStatus WINGDIPAPI GdipGetCellAscent(const GpFontFamily* family, INT style, UINT16* cellAscent);
GpStatus WINGDIPAPI GdipGetCellDescent(const GpFontFamily* family, INT style, UINT16* cellDescent);
GpStatus WINGDIPAPI GdipGetLineSpacing(const GpFontFamily* family, INT style, UINT16* lineSpacing);
// UnitPixel, UnitPoint (at the graphics' DPI) and UnitWorld (= pixels).
GpStatus WINGDIPAPI GdipCreateFont(const GpFontFamily* fontFamily, REAL emSize, INT style,
                                   Gdiplus::Unit unit, GpFont** font);
GpStatus WINGDIPAPI GdipDeleteFont(GpFont* font);
GpStatus WINGDIPAPI GdipGetFontSize(GpFont* font, REAL* size);
// The font's style bits; a new family object of the font's face, which the
// caller deletes with GdipDeleteFontFamily.
GpStatus WINGDIPAPI GdipGetFontStyle(GpFont* font, INT* style);
GpStatus WINGDIPAPI GdipGetFamily(GpFont* font, GpFontFamily** family);

// The default format pads text (1/6 em each side, as GDI+ does); the
// typographic one does not, and measures tight.
GpStatus WINGDIPAPI GdipStringFormatGetGenericDefault(GpStringFormat** format);
GpStatus WINGDIPAPI GdipStringFormatGetGenericTypographic(GpStringFormat** format);
GpStatus WINGDIPAPI GdipCreateStringFormat(INT formatAttributes, LANGID language,
                                           GpStringFormat** format);
GpStatus WINGDIPAPI GdipCloneStringFormat(const GpStringFormat* format, GpStringFormat** newFormat);
GpStatus WINGDIPAPI GdipDeleteStringFormat(GpStringFormat* format);
GpStatus WINGDIPAPI GdipSetStringFormatAlign(GpStringFormat* format,
                                             Gdiplus::StringAlignment align);
GpStatus WINGDIPAPI GdipSetStringFormatLineAlign(GpStringFormat* format,
                                                 Gdiplus::StringAlignment align);
GpStatus WINGDIPAPI GdipSetStringFormatFlags(GpStringFormat* format, INT flags);
GpStatus WINGDIPAPI GdipGetStringFormatFlags(const GpStringFormat* format, INT* flags);

// Text wraps at word breaks to the layout rectangle's width (a width of 0:
// no wrapping); a length of -1 is up to the NUL.
GpStatus WINGDIPAPI GdipDrawString(GpGraphics* graphics, const WCHAR* string, INT length,
                                   const GpFont* font, const Gdiplus::RectF* layoutRect,
                                   const GpStringFormat* stringFormat, const GpBrush* brush);
GpStatus WINGDIPAPI GdipMeasureString(GpGraphics* graphics, const WCHAR* string, INT length,
                                      const GpFont* font, const Gdiplus::RectF* layoutRect,
                                      const GpStringFormat* stringFormat,
                                      Gdiplus::RectF* boundingBox, INT* codepointsFitted,
                                      INT* linesFilled);

#include "winsys/gdiplus_classes.h"
