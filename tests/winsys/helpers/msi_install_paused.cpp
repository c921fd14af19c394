// Installs a package (argument 1) and stops at the action data of its first
// file: sets event "Global\msi-paused", then waits for event
// "Global\msi-go-on" before the installation goes on. Exits with the
// result of MsiInstallProductW.
#include <string>

#include "winsys/msi.h"
#include "winsys/windows.h"

namespace {

bool g_paused = false;

int WINAPI OnMessage(LPVOID, UINT type, LPCWSTR text) {
    if ((type >> 24) == 0x09 && text && std::u16string(text).rfind(u"File: ", 0) == 0 &&
        !g_paused) {
        g_paused = true;
        HANDLE goOn = CreateEventW(nullptr, TRUE, FALSE, u"Global\\msi-go-on");
        HANDLE paused = CreateEventW(nullptr, TRUE, FALSE, u"Global\\msi-paused");
        SetEvent(paused);
        WaitForSingleObject(goOn, INFINITE);
        CloseHandle(paused);
        CloseHandle(goOn);
    }
    return 1;
}

}  // namespace

int wmain(int argc, WCHAR** argv) {
    if (argc < 2) return 2;
    MsiSetInternalUI(INSTALLUILEVEL_NONE, nullptr);
    MsiSetExternalUIW(OnMessage, 0x7FFD, nullptr);
    return static_cast<int>(MsiInstallProductW(argv[1], u""));
}
