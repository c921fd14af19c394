// One installation at a time on a machine: while a process installs, it
// owns "Global\_MSIExecute" and the Windows Installer service runs and
// refuses to stop; an installation in another process returns 1618 and
// changes nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "helpers/run_helper.h"
#include "winsys/msi.h"
#include "winsys/registry.h"
#include "winsys/service.h"
#include "winsys/windows.h"

namespace fs = std::filesystem;

namespace {

fs::path Drive() {
    return fs::path(std::getenv("WINSYS_ROOT")) / "drive_c";
}

SERVICE_STATUS InstallerService() {
    SERVICE_STATUS status{};
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service = OpenServiceW(manager, u"msiserver", SERVICE_QUERY_STATUS);
    EXPECT_TRUE(service && QueryServiceStatus(service, &status));
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return status;
}

class MsiMachineLock : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(Drive() / "Windows" / "Installer");
        HKEY key = nullptr;
        RegCreateKeyExW(HKEY_LOCAL_MACHINE,
                        u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer", 0, nullptr, 0,
                        KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &key, nullptr);
        RegCloseKey(key);
        fs::create_directories(Drive() / "Packages");
        for (auto& e : fs::directory_iterator(WI_SAMPLE_PACKAGES_DIR)) {
            auto ext = e.path().extension();
            if (ext == ".msi" || ext == ".cab")
                fs::copy_file(e.path(), Drive() / "Packages" / e.path().filename(),
                              fs::copy_options::overwrite_existing);
        }
        MsiSetInternalUI(INSTALLUILEVEL_NONE, nullptr);
    }
};

TEST_F(MsiMachineLock, ASecondInstallationInAnotherProcessGets1618AndChangesNothing) {
    HANDLE paused = CreateEventW(nullptr, TRUE, FALSE, u"Global\\msi-paused");
    HANDLE goOn = CreateEventW(nullptr, TRUE, FALSE, u"Global\\msi-go-on");
    ASSERT_TRUE(paused && goOn);
    EXPECT_EQ(InstallerService().dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
    winsys_test::RunResult first;
    std::thread installer([&] {
        first = winsys_test::RunHelper("msi_install_paused", {"C:\\Packages\\Harvil64.msi"});
    });
    ASSERT_EQ(WaitForSingleObject(paused, 60000), WAIT_OBJECT_0);

    // The first installation holds the machine.
    SERVICE_STATUS busy = InstallerService();
    EXPECT_EQ(busy.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
    EXPECT_EQ(busy.dwControlsAccepted & SERVICE_ACCEPT_STOP, 0u);
    HANDLE execute = OpenMutexW(SYNCHRONIZE, FALSE, u"Global\\_MSIExecute");
    ASSERT_NE(execute, nullptr);
    EXPECT_EQ(WaitForSingleObject(execute, 0), WAIT_TIMEOUT);
    EXPECT_EQ(MsiInstallProductW(u"C:\\Packages\\Harvil.msi", u""),
              static_cast<UINT>(ERROR_INSTALL_ALREADY_RUNNING));
    EXPECT_FALSE(fs::exists(Drive() / "Program Files (x86)" / "Vudozud"));

    ASSERT_TRUE(SetEvent(goOn));
    installer.join();
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_TRUE(fs::exists(Drive() / "Program Files" / "Harvil"));
    // Released: the service may stop now, and the mutex is free.
    SERVICE_STATUS after = InstallerService();
    EXPECT_EQ(after.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
    EXPECT_NE(after.dwControlsAccepted & SERVICE_ACCEPT_STOP, 0u);
    EXPECT_EQ(WaitForSingleObject(execute, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(execute));
    for (HANDLE h : {execute, paused, goOn}) CloseHandle(h);
}

TEST_F(MsiMachineLock, AKilledInstallationLeavesTheMutexAbandonedAndTheServiceFreeToStop) {
    HANDLE execute = CreateMutexW(nullptr, FALSE, u"Global\\_MSIExecute");
    ASSERT_NE(execute, nullptr);
    auto killed = winsys_test::RunHelper("msi_install_killed", {"C:\\Packages\\Harvil64.msi", "2"});
    EXPECT_EQ(killed.status, -1) << killed.err;
    EXPECT_EQ(WaitForSingleObject(execute, 0), WAIT_ABANDONED_0);
    EXPECT_TRUE(ReleaseMutex(execute));
    SERVICE_STATUS after = InstallerService();
    EXPECT_EQ(after.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
    EXPECT_NE(after.dwControlsAccepted & SERVICE_ACCEPT_STOP, 0u);
    CloseHandle(execute);
}

}  // namespace
