// Installs a package (argument 1) and kills itself with SIGKILL when the
// InstallFiles action has sent the action data of its Nth file (argument
// 2), as a machine that loses the installer process in mid-copy.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "winsys/msi.h"

namespace {

int g_files = 0;
int g_killAt = 1;

int WINAPI OnMessage(LPVOID, UINT type, LPCWSTR text) {
    if ((type >> 24) == 0x09 && text && std::u16string(text).rfind(u"File: ", 0) == 0 &&
        ++g_files == g_killAt)
        kill(getpid(), SIGKILL);
    return 1;
}

}  // namespace

int wmain(int argc, WCHAR** argv) {
    if (argc < 3) return 2;
    std::u16string n = argv[2];
    g_killAt = std::atoi(std::string(n.begin(), n.end()).c_str());
    MsiSetInternalUI(INSTALLUILEVEL_NONE, nullptr);
    MsiSetExternalUIW(OnMessage, 0x7FFD, nullptr);
    return static_cast<int>(MsiInstallProductW(argv[1], u""));
}
