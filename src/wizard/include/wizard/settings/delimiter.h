// The line between two rows of the installation-settings page: 512 x 1 at
// 96 DPI (scaled), in the branding colour "DelimiterColor".
#pragma once

#include "wizard/widgets/object.h"

namespace TolvInstaller {

class Delimiter : public WTLWidgets::Object {
public:
    static constexpr int kWidth = 512;
    static constexpr int kHeight = 1;

    explicit Delimiter(WTLWidgets::Object* parent);
    // Back to "DelimiterColor" after a highlighted row coloured the line.
    void ResetLineColor();
};

}  // namespace TolvInstaller
