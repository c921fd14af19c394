// The overlay that darkens the wizard while a modal dialog is open: a
// layered tool window of class "TOLVInstallerOverlay", made on first use
// and kept, hidden between uses.
#pragma once

#include <cstdint>

#include "winsys/window.h"

namespace WTLWidgets {
class Object;
}

namespace TolvInstaller {

class OverlayWindow {
public:
    static constexpr const char16_t* kClassName = u"TOLVInstallerOverlay";
    static constexpr std::uint32_t kColor = 0x8000204D;

    OverlayWindow() = default;
    OverlayWindow(const OverlayWindow&) = delete;
    OverlayWindow& operator=(const OverlayWindow&) = delete;
    ~OverlayWindow();

    // Invalidates the widget root; then, with a wizard window, covers it
    // (show) or hides the overlay and brings the wizard to the front.
    void Show(HWND wizard, WTLWidgets::Object* root, bool show);
    HWND GetWindow() const { return window_; }

private:
    HWND window_ = nullptr;
};

}  // namespace TolvInstaller
