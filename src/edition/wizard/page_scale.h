// Lengths of the edition pages' 96-DPI layout scaled to the screen's DPI.
#pragma once

#include "wizard/widgets/images.h"

namespace TolvInstaller::EditionPagesDetail {

inline int X(int v) {
    return WTLWidgets::DpiScaler::Instance().ScaleX(v);
}
inline int Y(int v) {
    return WTLWidgets::DpiScaler::Instance().ScaleY(v);
}

}  // namespace TolvInstaller::EditionPagesDetail
