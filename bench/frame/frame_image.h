// The frame's image as a GDI+ bitmap of the stand-in, for the benchmarks
// that paint the frame through winsys.
#pragma once

#include <cstring>
#include <string>

#include "frame/direct_frame.h"
#include "winsys/gdiplus.h"
#include "winsys/windows.h"

namespace bench_frame {

inline Gdiplus::Bitmap* LoadImageBitmap() {
    const std::string png = ImagePng();
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, png.size());
    std::memcpy(GlobalLock(block), png.data(), png.size());
    GlobalUnlock(block);
    IStream* stream = nullptr;
    CreateStreamOnHGlobal(block, TRUE, &stream);
    Gdiplus::Bitmap* image = Gdiplus::Bitmap::FromStream(stream);
    stream->Release();
    return image;
}

}  // namespace bench_frame
