// Installs a package (argument 1) and kills itself with SIGKILL when the
// InstallFiles action has sent the action data of its Nth file (argument
// 2), as a machine that loses the installer process in mid-copy. With a
// command line (argument 3) and an action's name (argument 4) it runs that
// command line and is killed as the action starts instead; "NAME#N" is the
// Nth start of the action (a removal inside the installation runs its own
// sequence first).
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "winsys/msi.h"

namespace {

int g_files = 0;
int g_killAt = 1;
std::u16string g_action;
int g_starts = 0;
int g_killAtStart = 1;

int WINAPI OnMessage(LPVOID, UINT type, LPCWSTR text) {
    if (!text) return 1;
    const std::u16string t(text);
    if (g_action.empty() && (type >> 24) == 0x09 && t.rfind(u"File: ", 0) == 0 &&
        ++g_files == g_killAt)
        kill(getpid(), SIGKILL);
    if (!g_action.empty() && (type >> 24) == 0x08 &&
        t.find(u": " + g_action + u".") != std::u16string::npos && ++g_starts == g_killAtStart)
        kill(getpid(), SIGKILL);
    return 1;
}

}  // namespace

int wmain(int argc, WCHAR** argv) {
    if (argc < 3) return 2;
    std::u16string n = argv[2];
    g_killAt = std::atoi(std::string(n.begin(), n.end()).c_str());
    std::u16string commandLine = argc >= 5 ? argv[3] : u"";
    if (argc >= 5) g_action = argv[4];
    if (size_t hash = g_action.find(u'#'); hash != std::u16string::npos) {
        std::u16string count = g_action.substr(hash + 1);
        g_killAtStart = std::atoi(std::string(count.begin(), count.end()).c_str());
        g_action.resize(hash);
    }
    MsiSetInternalUI(INSTALLUILEVEL_NONE, nullptr);
    MsiSetExternalUIW(OnMessage, 0x7FFD, nullptr);
    return static_cast<int>(MsiInstallProductW(argv[1], commandLine.c_str()));
}
