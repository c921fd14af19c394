// What the sources of the settings pages share: lengths of the 96-DPI
// layout scaled to the screen's DPI, and the catalogue's texts.
#pragma once

#include <cstdint>
#include <string>

#include "core/messages.h"
#include "wizard/widgets/images.h"

namespace TolvInstaller::SettingsDetail {

inline int X(int v) {
    return WTLWidgets::DpiScaler::Instance().ScaleX(v);
}
inline int Y(int v) {
    return WTLWidgets::DpiScaler::Instance().ScaleY(v);
}
inline std::u16string Text(std::uint32_t number) {
    return Common::GetMessageText(number);
}

}  // namespace TolvInstaller::SettingsDetail
