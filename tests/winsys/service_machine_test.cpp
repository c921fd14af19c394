// The running states of services are the machine's: a start or stop made
// by one process is what another reads, and a scripted transition runs once
// whichever process polls it.
#include <gtest/gtest.h>

#include <string>

#include "helpers/run_helper.h"
#include "winsys/service.h"
#include "winsys/windows.h"

namespace {

std::string QueryElsewhere() {
    auto run = winsys_test::RunHelper("services", {"query", "msiserver"});
    EXPECT_EQ(run.status, 0) << run.err;
    return run.out;
}

TEST(ServicesMachineWide, AStartOrStopInOneProcessIsSeenInAnother) {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service = OpenServiceW(manager, u"msiserver", SERVICE_ALL_ACCESS);
    ASSERT_NE(service, nullptr);
    SERVICE_STATUS status{};
    ASSERT_TRUE(QueryServiceStatus(service, &status));
    EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));

    // Started elsewhere: its one pending read happens here, then it runs;
    // the other process reads it running, not pending again.
    EXPECT_EQ(winsys_test::RunHelper("services", {"start", "msiserver"}).status, 0);
    ASSERT_TRUE(QueryServiceStatus(service, &status));
    EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_START_PENDING));
    ASSERT_TRUE(QueryServiceStatus(service, &status));
    EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
    EXPECT_EQ(QueryElsewhere(), "4 1\n");
    EXPECT_EQ(winsys_test::RunHelper("services", {"start", "msiserver"}).status, 1);

    // Stopped here: the other process takes the pending read, this one
    // sees it stopped.
    ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status));
    EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_STOP_PENDING));
    EXPECT_EQ(QueryElsewhere().substr(0, 2), "3 ");
    ASSERT_TRUE(QueryServiceStatus(service, &status));
    EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
    EXPECT_EQ(QueryElsewhere().substr(0, 2), "1 ");
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
}

}  // namespace
