// The Service Control Manager: services in the registry, two-call sizing,
// scripted pending states, dependents, rights, deletion and the filter
// manager.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "winsys/testing.h"
#include "winsys/testing_registry.h"
#include "winsys/testing_service.h"
#include "winsys/windows.h"

namespace {

const char* kProfile = R"(
services:
  - name: Base
    state: running
    start: {pending_polls: 2, wait_hint: 3000}
  - name: Middle
    dependencies: [Base]
    state: running
  - name: Top
    dependencies: [Middle]
    state: running
    process_id: 777
  - name: Stuck
    start: {pending_polls: 1000, checkpoint: stuck, wait_hint: 0}
  - name: Broken
    start: {pending_polls: 1, state: stopped, exit_code: 1067}
  - name: Off
    start_type: disabled
  - name: zflt
    type: file_system_driver
    start_type: demand
)";

struct Scm {
    SC_HANDLE h;
    explicit Scm(DWORD access = SC_MANAGER_ALL_ACCESS)
        : h(OpenSCManagerW(nullptr, nullptr, access)) {}
    ~Scm() {
        if (h) CloseServiceHandle(h);
    }
};

struct Svc {
    SC_HANDLE h;
    Svc(SC_HANDLE m, const char16_t* name, DWORD access = SERVICE_ALL_ACCESS)
        : h(OpenServiceW(m, name, access)) {}
    ~Svc() {
        if (h) CloseServiceHandle(h);
    }
};

SERVICE_STATUS_PROCESS Status(SC_HANDLE h) {
    SERVICE_STATUS_PROCESS s{};
    DWORD needed = 0;
    EXPECT_TRUE(QueryServiceStatusEx(h, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&s),
                                     sizeof(s), &needed));
    return s;
}

class ScmTest : public ::testing::Test {
protected:
    void SetUp() override { winsys::testing::LoadProfile(kProfile); }
    void TearDown() override { winsys::testing::LoadProfile(""); }
};

}  // namespace

TEST_F(ScmTest, CreateConfigureQueryAndDelete) {
    Scm m;
    ASSERT_NE(m.h, nullptr);
    SC_HANDLE s = CreateServiceW(m.h, u"Agent", u"The Agent", SERVICE_ALL_ACCESS,
                                 SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                                 SERVICE_ERROR_NORMAL, u"C:\\Program Files\\Agent\\agent.exe -s",
                                 u"", nullptr, u"Base\0Middle\0", nullptr, u"");
    ASSERT_NE(s, nullptr) << GetLastError();
    EXPECT_EQ(CreateServiceW(m.h, u"agent", nullptr, 0, SERVICE_WIN32_OWN_PROCESS, 2, 1, u"x",
                             nullptr, nullptr, nullptr, nullptr, nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_EXISTS));

    DWORD needed = 0;
    EXPECT_FALSE(QueryServiceConfigW(s, nullptr, 0, &needed));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    std::vector<BYTE> buffer(needed);
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    ASSERT_TRUE(QueryServiceConfigW(s, config, needed, &needed));
    EXPECT_EQ(config->dwStartType, static_cast<DWORD>(SERVICE_AUTO_START));
    EXPECT_EQ(std::u16string(config->lpBinaryPathName), u"C:\\Program Files\\Agent\\agent.exe -s");
    EXPECT_EQ(std::u16string(config->lpServiceStartName), u"LocalSystem");
    EXPECT_EQ(std::u16string(config->lpDependencies, 12), std::u16string(u"Base\0Middle\0", 12));

    ASSERT_TRUE(ChangeServiceConfigW(s, SERVICE_NO_CHANGE, SERVICE_DEMAND_START, SERVICE_NO_CHANGE,
                                     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                     u"Shown"));
    SERVICE_DESCRIPTIONW d{const_cast<LPWSTR>(u"Does things")};
    ASSERT_TRUE(ChangeServiceConfig2W(s, SERVICE_CONFIG_DESCRIPTION, &d));
    SC_ACTION actions[] = {{SC_ACTION_RESTART, 60000}, {SC_ACTION_NONE, 0}};
    SERVICE_FAILURE_ACTIONSW fa{86400, nullptr, const_cast<LPWSTR>(u"cmd"), 2, actions};
    ASSERT_TRUE(ChangeServiceConfig2W(s, SERVICE_CONFIG_FAILURE_ACTIONS, &fa));

    EXPECT_FALSE(QueryServiceConfig2W(s, SERVICE_CONFIG_FAILURE_ACTIONS, nullptr, 0, &needed));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    std::vector<BYTE> fb(needed);
    ASSERT_TRUE(
        QueryServiceConfig2W(s, SERVICE_CONFIG_FAILURE_ACTIONS, fb.data(), needed, &needed));
    auto* got = reinterpret_cast<SERVICE_FAILURE_ACTIONSW*>(fb.data());
    EXPECT_EQ(got->dwResetPeriod, 86400u);
    ASSERT_EQ(got->cActions, 2u);
    EXPECT_EQ(got->lpsaActions[0].Type, SC_ACTION_RESTART);
    EXPECT_EQ(got->lpsaActions[0].Delay, 60000u);
    EXPECT_EQ(std::u16string(got->lpCommand), u"cmd");
    EXPECT_EQ(got->lpRebootMsg, nullptr);

    // Stored where Windows keeps services.
    std::string reg = winsys::testing::ExportRegistryText(
        HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\Agent");
    EXPECT_NE(reg.find("\"Description\"=\"Does things\""), std::string::npos) << reg;
    EXPECT_NE(reg.find("\"DisplayName\"=\"Shown\""), std::string::npos) << reg;

    ASSERT_TRUE(DeleteService(s));
    EXPECT_FALSE(DeleteService(s));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_MARKED_FOR_DELETE));
    CloseServiceHandle(s);
    EXPECT_EQ(OpenServiceW(m.h, u"Agent", SERVICE_QUERY_STATUS), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
}

// A value that cannot be written fails the call with the registry's error:
// a service made without all of its values is taken away again, and a
// change that did not reach the registry is not reported as made.
TEST_F(ScmTest, FailedRegistryWritesAreReported) {
    Scm m;
    ASSERT_NE(m.h, nullptr);
    winsys::testing::FailNextCalls("RegSetValueExW", 1, ERROR_DISK_FULL);
    EXPECT_EQ(CreateServiceW(m.h, u"Half", nullptr, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                             SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, u"C:\\half.exe", nullptr,
                             nullptr, nullptr, nullptr, nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
    EXPECT_EQ(OpenServiceW(m.h, u"Half", SERVICE_QUERY_STATUS), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\Half", 0,
                            KEY_READ, &key),
              static_cast<LONG>(ERROR_FILE_NOT_FOUND));

    Svc s(m.h, u"Base");
    ASSERT_NE(s.h, nullptr);
    winsys::testing::FailNextCalls("RegSetValueExW", 1, ERROR_DISK_FULL);
    EXPECT_FALSE(ChangeServiceConfigW(s.h, SERVICE_NO_CHANGE, SERVICE_AUTO_START, SERVICE_NO_CHANGE,
                                      nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                      nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
    SERVICE_DESCRIPTIONW d{const_cast<LPWSTR>(u"Does things")};
    winsys::testing::FailNextCalls("RegSetValueExW", 1, ERROR_DISK_FULL);
    EXPECT_FALSE(ChangeServiceConfig2W(s.h, SERVICE_CONFIG_DESCRIPTION, &d));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
    // Removing a description that is not there is no failure.
    SERVICE_DESCRIPTIONW none{const_cast<LPWSTR>(u"")};
    EXPECT_TRUE(ChangeServiceConfig2W(s.h, SERVICE_CONFIG_DESCRIPTION, &none)) << GetLastError();
}

TEST_F(ScmTest, ScriptedStartWithCheckpoints) {
    Scm m;
    Svc base(m.h, u"Base");
    SERVICE_STATUS st{};
    // Stop it first (dependents are running: refused).
    EXPECT_FALSE(ControlService(base.h, SERVICE_CONTROL_STOP, &st));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEPENDENT_SERVICES_RUNNING));
    for (const char16_t* name : {u"Top", u"Middle", u"Base"}) {
        Svc s(m.h, name);
        ASSERT_TRUE(ControlService(s.h, SERVICE_CONTROL_STOP, &st)) << GetLastError();
        EXPECT_EQ(st.dwCurrentState, static_cast<DWORD>(SERVICE_STOP_PENDING));
        while (Status(s.h).dwCurrentState != SERVICE_STOPPED) {
        }
    }
    EXPECT_FALSE(ControlService(base.h, SERVICE_CONTROL_STOP, &st));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_NOT_ACTIVE));

    ASSERT_TRUE(StartServiceW(base.h, 0, nullptr));
    EXPECT_FALSE(StartServiceW(base.h, 0, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_ALREADY_RUNNING));
    auto s1 = Status(base.h);
    EXPECT_EQ(s1.dwCurrentState, static_cast<DWORD>(SERVICE_START_PENDING));
    EXPECT_EQ(s1.dwCheckPoint, 1u);
    EXPECT_EQ(s1.dwWaitHint, 3000u);
    EXPECT_EQ(Status(base.h).dwCheckPoint, 2u);
    auto s3 = Status(base.h);
    EXPECT_EQ(s3.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
    EXPECT_EQ(s3.dwControlsAccepted, static_cast<DWORD>(SERVICE_ACCEPT_STOP));
    EXPECT_NE(s3.dwProcessId, 0u);
}

TEST_F(ScmTest, FailedStartStuckStartAndDisabled) {
    Scm m;
    Svc broken(m.h, u"Broken");
    ASSERT_TRUE(StartServiceW(broken.h, 0, nullptr));
    Status(broken.h);
    auto s = Status(broken.h);
    EXPECT_EQ(s.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
    EXPECT_EQ(s.dwWin32ExitCode, 1067u);

    Svc stuck(m.h, u"Stuck");
    ASSERT_TRUE(StartServiceW(stuck.h, 0, nullptr));
    for (int i = 0; i < 5; ++i) {
        s = Status(stuck.h);
        EXPECT_EQ(s.dwCurrentState, static_cast<DWORD>(SERVICE_START_PENDING));
        EXPECT_EQ(s.dwCheckPoint, 0u);
        EXPECT_EQ(s.dwWaitHint, 0u);
    }
    SERVICE_STATUS st{};
    EXPECT_FALSE(ControlService(stuck.h, SERVICE_CONTROL_STOP, &st));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_CANNOT_ACCEPT_CTRL));

    Svc off(m.h, u"Off");
    EXPECT_FALSE(StartServiceW(off.h, 0, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DISABLED));
}

TEST_F(ScmTest, DependentsSizingAndOrder) {
    Scm m;
    Svc base(m.h, u"Base");
    DWORD needed = 0, count = 0;
    EXPECT_FALSE(EnumDependentServicesW(base.h, SERVICE_ACTIVE, nullptr, 0, &needed, &count));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
    std::vector<BYTE> buffer(needed);
    auto* list = reinterpret_cast<ENUM_SERVICE_STATUSW*>(buffer.data());
    ASSERT_TRUE(EnumDependentServicesW(base.h, SERVICE_ACTIVE, list, needed, &needed, &count));
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(std::u16string(list[0].lpServiceName), u"Top");
    EXPECT_EQ(std::u16string(list[1].lpServiceName), u"Middle");

    Svc top(m.h, u"Top");
    EXPECT_TRUE(EnumDependentServicesW(top.h, SERVICE_ACTIVE, nullptr, 0, &needed, &count));
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(Status(top.h).dwProcessId, 777u);
}

TEST_F(ScmTest, RightsHandlesRemoteAndForcedFailures) {
    Scm readOnly(GENERIC_READ);
    ASSERT_NE(readOnly.h, nullptr);
    EXPECT_EQ(
        CreateServiceW(readOnly.h, u"X", nullptr, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, 2,
                       1, u"x", nullptr, nullptr, nullptr, nullptr, nullptr),
        nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    Svc query(readOnly.h, u"Base", GENERIC_READ);
    ASSERT_NE(query.h, nullptr);
    EXPECT_FALSE(StartServiceW(query.h, 0, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(DeleteService(query.h));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

    EXPECT_EQ(OpenSCManagerW(u"\\\\FARAWAY", nullptr, GENERIC_READ), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(RPC_S_SERVER_UNAVAILABLE));
    EXPECT_EQ(OpenServiceW(readOnly.h, u"Nope", GENERIC_READ), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
    int notAHandle = 0;
    EXPECT_FALSE(CloseServiceHandle(reinterpret_cast<SC_HANDLE>(&notAHandle)));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

    winsys::testing::FailNextCalls("StartServiceW", 1, ERROR_SERVICE_LOGON_FAILED);
    Scm m;
    Svc stuck(m.h, u"Stuck");
    EXPECT_FALSE(StartServiceW(stuck.h, 0, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_LOGON_FAILED));

    winsys::testing::ClearServiceCalls();
    Status(stuck.h);
    EXPECT_EQ(winsys::testing::ServiceCalls(), (std::vector<std::string>{"QueryServiceStatusEx"}));
}

TEST_F(ScmTest, FilterLoadAndUnload) {
    using winsys::testing::FilterCalls;
    EXPECT_EQ(FilterLoad(u"zflt"), HRESULT_FROM_WIN32(ERROR_PRIVILEGE_NOT_HELD));
    HANDLE token = nullptr;
    ASSERT_TRUE(
        OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token));
    TOKEN_PRIVILEGES tp{};
    tp.PrivilegeCount = 1;
    ASSERT_TRUE(LookupPrivilegeValueW(nullptr, u"SeLoadDriverPrivilege", &tp.Privileges[0].Luid));
    tp.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    ASSERT_TRUE(AdjustTokenPrivileges(token, FALSE, &tp, 0, nullptr, nullptr));
    CloseHandle(token);

    EXPECT_EQ(FilterLoad(u"zflt"), S_OK);
    EXPECT_TRUE(winsys::testing::FilterLoaded(u"ZFLT"));
    EXPECT_EQ(FilterLoad(u"zflt"), HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(FilterLoad(u"Base"), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(FilterUnload(u"zflt"), S_OK);
    EXPECT_EQ(FilterUnload(u"zflt"), static_cast<HRESULT>(0x801F0013));
    auto calls = FilterCalls();
    ASSERT_EQ(calls.size(), 6u);
    EXPECT_EQ(calls[1].function, "FilterLoad");
    EXPECT_EQ(calls[1].result, S_OK);
    EXPECT_EQ(calls[4].function, "FilterUnload");

    HMODULE flt = LoadLibraryW(u"FltLib.dll");
    ASSERT_NE(flt, nullptr);
    EXPECT_NE(GetProcAddress(flt, "FilterLoad"), nullptr);
    FreeLibrary(flt);
}
