// The process-wide settings of Windows Installer's user interface and log:
// the internal UI level, the external handlers and the log file, read by
// each installation when it starts.
#pragma once

#include <string>

#include "winsys/msi.h"

namespace winsys::msi::engine {

struct UiHandlers {
    INSTALLUI_HANDLERW stringHandler = nullptr;
    DWORD stringFilter = 0;
    LPVOID stringContext = nullptr;
    INSTALLUI_HANDLER_RECORD recordHandler = nullptr;
    DWORD recordFilter = 0;
    LPVOID recordContext = nullptr;
};

struct LogSettings {
    DWORD mode = 0;
    DWORD attributes = 0;
    std::string hostPath;  // empty: no log
};

UiHandlers CurrentHandlers();
LogSettings CurrentLog();
INSTALLUILEVEL CurrentUILevel();

}  // namespace winsys::msi::engine
