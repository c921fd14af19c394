// The Windows Installer service that every machine has, and the states a
// profile gives it; the WMI service of the default machine.
#include <gtest/gtest.h>

#include "winsys/testing.h"
#include "winsys/windows.h"

namespace {

SERVICE_STATUS Status() {
    SERVICE_STATUS status{};
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    EXPECT_NE(manager, nullptr);
    SC_HANDLE service = OpenServiceW(manager, u"MsiServer", SERVICE_QUERY_STATUS);
    EXPECT_NE(service, nullptr);
    if (service) {
        EXPECT_TRUE(QueryServiceStatus(service, &status));
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
    return status;
}

TEST(MsiServer, StoppedByDefaultAndAsTheProfileSays) {
    struct Case {
        const char* profile;
        DWORD state;
        DWORD controls;
    } cases[] = {
        {"", SERVICE_STOPPED, 0},
        {"services: [{name: Other}]\n", SERVICE_STOPPED, 0},
        // Running between installations: it accepts the stop control.
        {"services: [{name: msiserver, state: running}]\n", SERVICE_RUNNING, SERVICE_ACCEPT_STOP},
        // Running an installation: it refuses to stop.
        {"services: [{name: msiserver, state: running, controls_accepted: 0}]\n", SERVICE_RUNNING,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile);
        winsys::testing::LoadProfile(c.profile);
        const SERVICE_STATUS status = Status();
        EXPECT_EQ(status.dwCurrentState, c.state);
        EXPECT_EQ(status.dwControlsAccepted, c.controls);
    }
}

// The default machine runs the WMI service, started with the system.
TEST(DefaultServices, TheDefaultMachineRunsTheWmiService) {
    winsys::testing::LoadProfile("");
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    ASSERT_NE(manager, nullptr);
    SC_HANDLE service =
        OpenServiceW(manager, u"winmgmt", SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG);
    ASSERT_NE(service, nullptr);
    SERVICE_STATUS status{};
    EXPECT_TRUE(QueryServiceStatus(service, &status));
    EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
    alignas(QUERY_SERVICE_CONFIGW) unsigned char buffer[8192];
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer);
    DWORD needed = 0;
    EXPECT_TRUE(QueryServiceConfigW(service, config, sizeof buffer, &needed));
    EXPECT_EQ(config->dwStartType, static_cast<DWORD>(SERVICE_AUTO_START));
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
}

}  // namespace
