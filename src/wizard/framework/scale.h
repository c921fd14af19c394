// Lengths of the wizard's 96-DPI layout scaled to the screen's DPI, for the
// framework's own sources.
#pragma once

#include "wizard/widgets/images.h"

namespace TolvInstaller::FrameworkDetail {

inline int X(int v) {
    return WTLWidgets::DpiScaler::Instance().ScaleX(v);
}
inline int Y(int v) {
    return WTLWidgets::DpiScaler::Instance().ScaleY(v);
}

}  // namespace TolvInstaller::FrameworkDetail
