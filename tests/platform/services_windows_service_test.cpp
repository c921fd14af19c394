// Windows services through the Service Control Manager on scripted
// profile services: create, configure, start and stop with checkpoint
// waits (under the virtual clock), dependents, failures and filters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/windows_service.h"
#include "support/thrown.h"
#include "winsys/testing.h"
#include "winsys/testing_service.h"

using namespace ServiceSupp;

namespace {

const char* kProfile = R"(
names: {computer: HOST01, dns_host: host01}
services:
  - name: Base
    state: running
  - name: Middle
    dependencies: [Base]
    state: running
    stop: {pending_polls: 3, wait_hint: 2000}
  - name: Top
    dependencies: [Middle]
    state: running
  - name: Stuck
    start: {pending_polls: 100000, checkpoint: stuck, wait_hint: 0}
  - name: Slow
    start: {pending_polls: 100000, checkpoint: stuck, wait_hint: 60000}
  - name: Broken
    start: {pending_polls: 2, state: stopped, exit_code: 1067}
  - name: NoStop
    state: running
    controls_accepted: 0
  - name: zflt
    type: file_system_driver
)";

using wi_test::Thrown;

std::uint64_t CauseCode(const Common::Error& e) {
    return e.Find(0xFFF0).GetNumber("code");
}

class ServicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        winsys::testing::LoadProfile(kProfile);
        winsys::testing::UseVirtualClock(true);
    }
    void TearDown() override {
        winsys::testing::UseVirtualClock(false);
        winsys::testing::LoadProfile("");
    }
};

}  // namespace

TEST_F(ServicesTest, CreateConfigureAndReadBack) {
    WindowsService agent(u"Agent");
    EXPECT_FALSE(agent.Exists());
    ServiceConfig config;
    config.name = u"Agent";
    config.binaryPath = u"C:\\Program Files\\Agent\\agent.exe";
    config.dependencies = {u"Base", u"Middle"};
    config.account = u"HOST01\\Administrator";
    config.displayName = u"The Agent";
    agent.Create(config);
    EXPECT_TRUE(agent.Exists());
    EXPECT_EQ(Thrown([&] { agent.Create(config); }).GetCode(), kErrCreate);

    ServiceConfig got = agent.GetConfig();
    EXPECT_EQ(got.name, u"Agent");
    EXPECT_EQ(got.serviceType, static_cast<std::uint32_t>(SERVICE_WIN32_OWN_PROCESS));
    EXPECT_EQ(got.startType, static_cast<std::uint32_t>(SERVICE_AUTO_START));
    EXPECT_EQ(got.errorControl, static_cast<std::uint32_t>(SERVICE_ERROR_NORMAL));
    EXPECT_EQ(got.dependencies, (std::vector<std::u16string>{u"Base", u"Middle"}));
    EXPECT_EQ(got.account, u".\\administrator");  // normalised
    EXPECT_TRUE(got.password.empty());

    // An all-unset record with empty strings changes nothing.
    ServiceConfig nothing;
    agent.SetConfig(nothing);
    ServiceConfig same = agent.GetConfig();
    EXPECT_EQ(same.binaryPath, got.binaryPath);
    EXPECT_EQ(same.displayName, u"The Agent");
    EXPECT_EQ(same.dependencies, got.dependencies);

    ServiceConfig demand;
    demand.startType = SERVICE_DEMAND_START;
    agent.SetConfig(demand);
    EXPECT_EQ(agent.GetConfig().startType, static_cast<std::uint32_t>(SERVICE_DEMAND_START));

    EXPECT_EQ(agent.GetDescription(), u"");
    agent.SetDescription(u"Backs up");
    agent.SetDescription(u"");
    EXPECT_EQ(agent.GetDescription(), u"Backs up");

    agent.SetRecoveryPolicy(ServiceRecoveryPolicy());
    auto policy = agent.GetRecoveryPolicy();
    ASSERT_EQ(policy->actions.size(), 1u);
    EXPECT_EQ(policy->actions[0].type, 0u);
    EXPECT_EQ(policy->actions[0].delay, 0u);
    ServiceRecoveryPolicy restart;
    restart.actions = {{SC_ACTION_RESTART, 60000}, {SC_ACTION_RUN_COMMAND, 1000}};
    restart.resetPeriod = 86400;
    restart.command = u"notify.exe";
    restart.failureActionsOnNonCrashFailures = true;
    agent.SetRecoveryPolicy(restart);
    policy = agent.GetRecoveryPolicy();
    ASSERT_EQ(policy->actions.size(), 2u);
    EXPECT_EQ(policy->actions[0].delay, 60000u);
    EXPECT_EQ(policy->resetPeriod, 86400u);
    EXPECT_EQ(policy->command, u"notify.exe");
    EXPECT_TRUE(policy->failureActionsOnNonCrashFailures);

    EXPECT_FALSE(agent.IsDelayedAutoStart());
    agent.SetDelayedAutoStart(true);
    EXPECT_TRUE(agent.IsDelayedAutoStart());
    EXPECT_FALSE(agent.IsLaunchProtected());
    agent.SetLaunchProtected();
    EXPECT_TRUE(agent.IsLaunchProtected());

    agent.Delete();
    EXPECT_FALSE(agent.Exists());
}

TEST_F(ServicesTest, LaunchProtectionBelow63MakesNoCall) {
    winsys::testing::LoadProfile(std::string(kProfile) +
                                 "windows: {major: 6, minor: 2, build: 9200}\n");
    WindowsService base(u"Base");
    winsys::testing::ClearServiceCalls();
    EXPECT_FALSE(base.IsLaunchProtected());
    base.SetLaunchProtected();
    EXPECT_TRUE(winsys::testing::ServiceCalls().empty());
    EXPECT_TRUE(base.IsDelayedAutoStart() == false);
    EXPECT_FALSE(winsys::testing::ServiceCalls().empty());
}

TEST_F(ServicesTest, StopStopsDependentsFirstAndStartWaits) {
    WindowsService base(u"Base");
    EXPECT_EQ(base.GetDependencies(SERVICE_ACTIVE),
              (std::vector<std::u16string>{u"Top", u"Middle"}));
    winsys::testing::ClearServiceCalls();
    base.Stop();
    EXPECT_TRUE(base.IsStopped());
    EXPECT_TRUE(WindowsService(u"Middle").IsStopped());
    EXPECT_TRUE(WindowsService(u"Top").IsStopped());

    // A stopped service: nothing is sent.
    winsys::testing::ClearServiceCalls();
    base.Stop();
    for (const auto& call : winsys::testing::ServiceCalls()) EXPECT_NE(call, "ControlService");

    ULONGLONG before = GetTickCount64();
    base.Start();
    EXPECT_TRUE(base.IsRunning());
    EXPECT_TRUE(base.CanStop());
    EXPECT_NE(base.GetProcessId(), 0u);
    EXPECT_GE(GetTickCount64() - before, 1000u);  // waited a poll

    // Already running: returns at once.
    winsys::testing::ClearServiceCalls();
    base.Start();
    for (const auto& call : winsys::testing::ServiceCalls())
        EXPECT_NE(call, "QueryServiceStatusEx");
}

TEST_F(ServicesTest, WaitTimeOutsAndFailedStart) {
    ULONGLONG before = GetTickCount64();
    Common::Error e = Thrown([] { WindowsService(u"Stuck").Start(); });
    EXPECT_EQ(e.GetCode(), kErrWait);
    EXPECT_EQ(CauseCode(e), 0x80070000u | ERROR_SERVICE_REQUEST_TIMEOUT);
    ULONGLONG waited = GetTickCount64() - before;
    EXPECT_GT(waited, 30000u);
    EXPECT_LE(waited, 32000u);  // one-second polls

    before = GetTickCount64();
    e = Thrown([] { WindowsService(u"Slow").Start(); });
    EXPECT_EQ(CauseCode(e), 0x80070000u | ERROR_SERVICE_REQUEST_TIMEOUT);
    waited = GetTickCount64() - before;
    EXPECT_GT(waited, 60000u);
    EXPECT_LE(waited, 70000u);  // ten-second polls

    e = Thrown([] { WindowsService(u"Broken").Start(); });
    EXPECT_EQ(e.GetCode(), kErrWait);
    EXPECT_EQ(e.GetText(), u"Failed to wait for the status change of service 'Broken'.");
    EXPECT_EQ(CauseCode(e), 0x80070000u | 1067u);
}

TEST_F(ServicesTest, EachFailureCode) {
    struct Case {
        const char* function;
        DWORD error;
        std::uint32_t code;
        void (*call)();
    } cases[] = {
        {"OpenSCManagerW", ERROR_ACCESS_DENIED, kErrOpenManager,
         [] { WindowsService(u"Base").IsRunning(); }},
        {"OpenServiceW", ERROR_ACCESS_DENIED, kErrOpenService,
         [] { WindowsService(u"Base").IsRunning(); }},
        {"QueryServiceStatusEx", ERROR_ACCESS_DENIED, kErrQueryStatus,
         [] { WindowsService(u"Base").IsRunning(); }},
        {"CreateServiceW", ERROR_ACCESS_DENIED, kErrCreate,
         [] {
             ServiceConfig c;
             c.name = u"New";
             c.binaryPath = u"x.exe";
             WindowsService(u"New").Create(c);
         }},
        {"DeleteService", ERROR_ACCESS_DENIED, kErrDelete,
         [] { WindowsService(u"Base").Delete(); }},
        {"StartServiceW", ERROR_SERVICE_LOGON_FAILED, kErrStart,
         [] { WindowsService(u"Stuck").Start(); }},
        {"EnumDependentServicesW", ERROR_ACCESS_DENIED, kErrDependents,
         [] { WindowsService(u"Base").Stop(); }},
        {"ControlService", ERROR_ACCESS_DENIED, kErrStop, [] { WindowsService(u"Top").Stop(); }},
        {"QueryServiceConfigW", ERROR_ACCESS_DENIED, kErrGetConfig,
         [] { WindowsService(u"Base").GetConfig(); }},
        {"QueryServiceConfig2W", ERROR_ACCESS_DENIED, kErrGetConfig,
         [] { WindowsService(u"Base").GetDescription(); }},
        {"ChangeServiceConfigW", ERROR_ACCESS_DENIED, kErrSetConfig,
         [] {
             ServiceConfig c;
             c.startType = 3;
             WindowsService(u"Base").SetConfig(c);
         }},
        {"ChangeServiceConfig2W", ERROR_ACCESS_DENIED, kErrSetConfig,
         [] { WindowsService(u"Base").SetDescription(u"d"); }},
        {"GetTokenInformation", ERROR_ACCESS_DENIED, kErrPrivilege,
         [] { WindowsService(u"zflt").EnableDriverPrivilege(); }},
    };
    for (const Case& c : cases) {
        winsys::testing::LoadProfile(kProfile);
        winsys::testing::FailNextCalls(c.function, 1, c.error);
        Common::Error e = Thrown(c.call);
        EXPECT_EQ(e.GetCode(), c.code) << c.function;
        EXPECT_EQ(CauseCode(e), 0x80070000u | c.error) << c.function;
        winsys::testing::ClearFailures();
    }
    Common::Error e = Thrown([] { WindowsService(u"NoStop").Stop(); });
    EXPECT_EQ(e.GetCode(), kErrStop);
    EXPECT_EQ(CauseCode(e), 0x80070000u | ERROR_INVALID_SERVICE_CONTROL);
    e = Thrown([] { WindowsService(u"Base", u"\\\\FARAWAY").IsRunning(); });
    EXPECT_EQ(e.GetText(), u"Failed to open Service Control Manager on machine '\\\\FARAWAY'.");
}

TEST_F(ServicesTest, ExistsReportsOnlyMissingServicesAsAbsent) {
    EXPECT_TRUE(WindowsService(u"Base").Exists());
    EXPECT_FALSE(WindowsService(u"Nope").Exists());
    winsys::testing::FailNextCalls("OpenServiceW", 1, ERROR_ACCESS_DENIED);
    EXPECT_EQ(Thrown([] { WindowsService(u"Base").Exists(); }).GetCode(), kErrOpenService);
}

TEST_F(ServicesTest, FilterDrivers) {
    WindowsService filter(u"zflt");
    filter.StartAsFilterDriver();
    EXPECT_TRUE(winsys::testing::FilterLoaded(u"zflt"));
    filter.StartAsFilterDriver();  // already loaded: success
    filter.StopAsFilterDriver();
    EXPECT_FALSE(winsys::testing::FilterLoaded(u"zflt"));
    Common::Error e = Thrown([] { WindowsService(u"nosuch").StartAsFilterDriver(); });
    EXPECT_EQ(e.GetCode(), kErrStart);
    EXPECT_EQ(e.Find(0xFFF0).GetNumber("code"), 0x80070002u);
    e = Thrown([] { WindowsService(u"zflt").StopAsFilterDriver(); });
    EXPECT_EQ(e.GetCode(), kErrStop);
    auto calls = winsys::testing::FilterCalls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[1].result, static_cast<HRESULT>(0x800700B7));
    winsys::testing::SetModuleAbsent("fltlib.dll");
    EXPECT_EQ(Thrown([] { WindowsService(u"zflt").StartAsFilterDriver(); }).GetCode(), kErrStart);
}
