// Starts, stops or reads a service from a second process of the machine:
//   start NAME | stop NAME    exits 0 when the call succeeded
//   query NAME                prints the current state and the controls
//                             accepted ("4 1")
#include <cstdio>
#include <string>

#include "winsys/service.h"
#include "winsys/windows.h"

int wmain(int argc, WCHAR** argv) {
    if (argc < 3) return 2;
    std::u16string command = argv[1];
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service = OpenServiceW(manager, argv[2], SERVICE_ALL_ACCESS);
    if (!service) return 3;
    SERVICE_STATUS status{};
    if (command == u"start") return StartServiceW(service, 0, nullptr) ? 0 : 1;
    if (command == u"stop") return ControlService(service, SERVICE_CONTROL_STOP, &status) ? 0 : 1;
    if (command != u"query" || !QueryServiceStatus(service, &status)) return 1;
    std::printf("%lu %lu\n", static_cast<unsigned long>(status.dwCurrentState),
                static_cast<unsigned long>(status.dwControlsAccepted));
    return 0;
}
