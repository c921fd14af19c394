#include "msi/engine/ui_state.h"

#include <mutex>

#include "internal/hooks.h"
#include "internal/paths.h"

namespace winsys::msi::engine {
namespace {

struct State {
    std::mutex lock;
    INSTALLUILEVEL level = INSTALLUILEVEL_DEFAULT;
    HWND window = nullptr;
    UiHandlers handlers;
    LogSettings log;
};

State& Global() {
    static auto* s = new State;
    return *s;
}

void Reset() {
    auto& s = Global();
    std::lock_guard<std::mutex> g(s.lock);
    s.level = INSTALLUILEVEL_DEFAULT;
    s.window = nullptr;
    s.handlers = UiHandlers{};
    s.log = LogSettings{};
}

[[maybe_unused]] const bool kRegistered = (AddResetHook(&Reset), true);

bool ValidLevel(INSTALLUILEVEL level) {
    int base = level & 0x0F;
    int flags = level & ~0x0F;
    constexpr int kFlags = INSTALLUILEVEL_HIDECANCEL | INSTALLUILEVEL_PROGRESSONLY |
                           INSTALLUILEVEL_ENDDIALOG | INSTALLUILEVEL_SOURCERESONLY |
                           INSTALLUILEVEL_UACONLY;
    return base >= INSTALLUILEVEL_DEFAULT && base <= INSTALLUILEVEL_FULL && (flags & ~kFlags) == 0;
}

}  // namespace

UiHandlers CurrentHandlers() {
    auto& s = Global();
    std::lock_guard<std::mutex> g(s.lock);
    return s.handlers;
}

LogSettings CurrentLog() {
    auto& s = Global();
    std::lock_guard<std::mutex> g(s.lock);
    return s.log;
}

INSTALLUILEVEL CurrentUILevel() {
    auto& s = Global();
    std::lock_guard<std::mutex> g(s.lock);
    return s.level;
}

}  // namespace winsys::msi::engine

using winsys::msi::engine::Global;

INSTALLUILEVEL WINAPI MsiSetInternalUI(INSTALLUILEVEL dwUILevel, HWND* phWnd) {
    auto& s = Global();
    std::lock_guard<std::mutex> g(s.lock);
    INSTALLUILEVEL previous = s.level;
    if (dwUILevel != INSTALLUILEVEL_NOCHANGE && !winsys::msi::engine::ValidLevel(dwUILevel))
        return INSTALLUILEVEL_NOCHANGE;
    if (dwUILevel != INSTALLUILEVEL_NOCHANGE) s.level = dwUILevel;
    if (phWnd) std::swap(*phWnd, s.window);
    return previous;
}

UINT WINAPI MsiEnableLogW(DWORD dwLogMode, LPCWSTR szLogFile, DWORD dwLogAttributes) {
    winsys::msi::engine::LogSettings log;
    if (szLogFile && *szLogFile && dwLogMode != 0) {
        winsys::MappedPath m;
        if (!winsys::MapPath(szLogFile, &m) || m.isDirectory || !(m.exists || m.parentExists))
            return ERROR_PATH_NOT_FOUND;
        log.mode = dwLogMode;
        log.attributes = dwLogAttributes;
        log.hostPath = m.hostPath;
    }
    auto& s = Global();
    std::lock_guard<std::mutex> g(s.lock);
    s.log = log;
    return ERROR_SUCCESS;
}

INSTALLUI_HANDLERW WINAPI MsiSetExternalUIW(INSTALLUI_HANDLERW puiHandler, DWORD dwMessageFilter,
                                            LPVOID pvContext) {
    auto& s = Global();
    std::lock_guard<std::mutex> g(s.lock);
    INSTALLUI_HANDLERW previous = s.handlers.stringHandler;
    s.handlers.stringHandler = puiHandler;
    s.handlers.stringFilter = puiHandler ? dwMessageFilter : 0;
    s.handlers.stringContext = puiHandler ? pvContext : nullptr;
    return previous;
}

UINT WINAPI MsiSetExternalUIRecord(INSTALLUI_HANDLER_RECORD puiHandler, DWORD dwMessageFilter,
                                   LPVOID pvContext, PINSTALLUI_HANDLER_RECORD ppuiPrevHandler) {
    auto& s = Global();
    std::lock_guard<std::mutex> g(s.lock);
    if (ppuiPrevHandler) *ppuiPrevHandler = s.handlers.recordHandler;
    s.handlers.recordHandler = puiHandler;
    s.handlers.recordFilter = puiHandler ? dwMessageFilter : 0;
    s.handlers.recordContext = puiHandler ? pvContext : nullptr;
    return ERROR_SUCCESS;
}
