// A check of every image a widget tree draws: an image stays inside the
// rectangle its widget has (one drawn at its natural size fits in it, and
// the widget lies inside its parent's rectangle), and one stretched to its
// widget keeps its shape (the widget has the image's width to height, a
// pixel either way). Snapshot helpers run it over what they save.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <typeinfo>

#include "wizard/widgets/object.h"

namespace image_bounds {

inline std::string Describe(const WTLWidgets::Object& w) {
    return std::string(typeid(w).name()) + " at (" + std::to_string(w.GetX()) + ", " +
           std::to_string(w.GetY()) + ") " + std::to_string(w.GetWidth()) + "x" +
           std::to_string(w.GetHeight());
}

// Failures of one widget's images, added to `failures`.
inline void CheckWidget(const WTLWidgets::Object& w, std::string& failures) {
    const int width = w.GetWidth(), height = w.GetHeight();
    auto natural = [&](Gdiplus::Image* image, const char* what) {
        if (!image) return;
        if (static_cast<int>(image->GetWidth()) > width ||
            static_cast<int>(image->GetHeight()) > height)
            failures += std::string(what) + " image " + std::to_string(image->GetWidth()) + "x" +
                        std::to_string(image->GetHeight()) + " past " + Describe(w) + "\n";
    };
    auto stretched = [&](Gdiplus::Image* image, const char* what) {
        if (!image || image->GetHeight() == 0 || height <= 0) return;
        // The width the widget's height asks for at the image's shape.
        const double shaped = static_cast<double>(height) * image->GetWidth() / image->GetHeight();
        if (std::fabs(shaped - width) > 1.5)
            failures += std::string(what) + " image " + std::to_string(image->GetWidth()) + "x" +
                        std::to_string(image->GetHeight()) + " out of shape in " + Describe(w) +
                        "\n";
    };
    bool drawsImage = false;
    for (std::uint32_t state :
         {WTLWidgets::kImageBase, WTLWidgets::kImageBaseHover, WTLWidgets::kImageOverlay}) {
        drawsImage = drawsImage || w.FindImage(state) != nullptr;
        natural(w.FindImage(state), "a natural-size");
    }
    for (std::uint32_t state : {WTLWidgets::kImageNormal, WTLWidgets::kImageHover,
                                WTLWidgets::kImagePressed, WTLWidgets::kImageDisabled}) {
        drawsImage = drawsImage || w.FindImage(state) != nullptr;
        stretched(w.FindImage(state), "a stretched");
    }
    for (Gdiplus::Image* frame : w.GetAnimationFrames()) {
        drawsImage = true;
        if (w.IsAnimationStretched())
            stretched(frame, "a stretched frame");
        else
            natural(frame, "a frame");
    }
    const WTLWidgets::Object* parent = w.GetParent();
    if (drawsImage && parent &&
        (w.GetX() < parent->GetX() || w.GetY() < parent->GetY() ||
         w.GetX() + width > parent->GetX() + parent->GetWidth() ||
         w.GetY() + height > parent->GetY() + parent->GetHeight()))
        failures += Describe(w) + " past its parent " + Describe(*parent) + "\n";
}

inline void Collect(const WTLWidgets::Object& w, std::string& failures) {
    if (!w.IsVisibleInTree()) return;
    CheckWidget(w, failures);
    for (const WTLWidgets::Object* child : w.GetChildren()) Collect(*child, failures);
}

// Adds a test failure that lists every image of the shown tree drawn
// outside its widget or out of its shape.
inline void ExpectImagesInBounds(const WTLWidgets::Object& root, const std::string& where) {
    std::string failures;
    Collect(root, failures);
    EXPECT_EQ(failures, "") << where;
}

}  // namespace image_bounds
