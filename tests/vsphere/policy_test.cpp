// The fault policies of the session's calls, task waits and the task
// status object, against the simulated host with faults and scripted
// replies on its control path.
#include <gtest/gtest.h>

#include <vector>

#include "support/check_result.h"
#include "support/vsphere/vsphere_fixture.h"
#include "vsphere/vix_faults.h"
#include "vsphere/vix_supp.h"
#include "vsphere/vix_task_status.h"
#include "winsys/sync.h"
#include "winsys/testing.h"

using namespace NimbrelRaw;
using vsphere_fixture::Simulator;

namespace {

std::string Narrow(const std::u16string& s) {
    return std::string(s.begin(), s.end());
}

using vsphere_fixture::TaskInfoReply;

class Policy : public ::testing::Test {
protected:
    void SetUp() override {
        cert_fixture::ClearStores();
        vsphere_fixture::TrustTestAuthority();
        winsys::testing::UseVirtualClock(true);
    }
    void TearDown() override {
        winsys::testing::UseVirtualClock(false);
        cert_fixture::ClearStores();
    }
    std::unique_ptr<VixSupp> Connect(Simulator& sim) { return vsphere_fixture::Connect(sim); }
    // A second session ends the first one's (TerminateSession).
    [[nodiscard]] ::testing::AssertionResult EndSessionFromAnother(Simulator& sim, VixSupp& first) {
        auto second = Connect(sim);
        ns1__TerminateSessionRequestType request;
        request._USCOREthis = second->GetServiceContent().sessionManager;
        request.sessionId.push_back(first.GetSessionKey());
        _ns1__TerminateSessionResponse response;
        CHECK_FALSE(second->Call(&soap_call___ns1__TerminateSession, "TerminateSession", request,
                                 response, nullptr));
        return ::testing::AssertionSuccess();
    }
    Common::Error CreateFolder(VixSupp& supp, const std::string& name,
                               std::shared_ptr<SoapFaultControl> policy) {
        ns1__CreateFolderRequestType request;
        request._USCOREthis = supp.GetServiceContent().rootFolder;
        request.name = name;
        _ns1__CreateFolderResponse response;
        return supp.Call(&soap_call___ns1__CreateFolder, "CreateFolder", request, response,
                         std::move(policy));
    }
};

// Records the notifications of GetStatus in order.
class Receiver : public TaskStatusReceiver {
public:
    void OnProgress(std::int32_t percent) override {
        calls.push_back("progress " + std::to_string(percent));
    }
    void OnState(TaskState state) override {
        calls.push_back("state " + std::to_string(static_cast<int>(state)));
    }
    void OnError(const Common::Error& error) override {
        calls.push_back("error " + Narrow(error.GetText()));
    }
    std::vector<std::string> calls;
};

}  // namespace

TEST_F(Policy, AVimFaultIsReattemptedFiveTimesWithPauses) {
    Simulator sim({});
    auto supp = Connect(sim);
    sim.Reset();
    sim.Fault("CreateFolder", "InvalidArgument", -1);
    const ULONGLONG start = GetTickCount64();
    Common::Error e = CreateFolder(*supp, "f", CreateSoapFaultControl(5, 1));
    EXPECT_TRUE(HasVimFault(e, "InvalidArgument"));
    EXPECT_EQ(sim.Count("CreateFolder"), 6);
    EXPECT_EQ(sim.Methods().size(), 6u);
    EXPECT_EQ(GetTickCount64() - start, 5u * kFaultPauseMs);
    // Without reattempts the call is made once; a non-vim25 failure is
    // never repeated.
    sim.Reset();
    sim.Fault("CreateFolder", "InvalidArgument", -1);
    EXPECT_TRUE(HasVimFault(CreateFolder(*supp, "f", CreateSoapFaultControl(0, 1)), ""));
    EXPECT_EQ(sim.Count("CreateFolder"), 1);
}

TEST_F(Policy, AnEndedSessionLogsOnOnceAgain) {
    Simulator sim({});
    auto first = Connect(sim);
    ASSERT_TRUE(EndSessionFromAnother(sim, *first));
    sim.Reset();
    // The session's first log-on was before the reset: one more log-on and
    // the call made twice.
    EXPECT_FALSE(CreateFolder(*first, "after", CreateSoapFaultControl(0, 1)));
    EXPECT_EQ(sim.Count("Login"), 1);
    EXPECT_EQ(sim.Count("CreateFolder"), 2);
    // Without a reconnect the fault comes back.
    ASSERT_TRUE(EndSessionFromAnother(sim, *first));
    EXPECT_TRUE(HasVimFault(CreateFolder(*first, "again", CreateSoapFaultControl(5, 0)),
                            "NotAuthenticated"));
}

TEST_F(Policy, ANewLogOnCarriesOnlyTheNewSessionsCookie) {
    Simulator sim({});
    auto first = Connect(sim);
    const std::string old = first->GetBinding().Cookie();
    ASSERT_FALSE(old.empty());
    ASSERT_TRUE(EndSessionFromAnother(sim, *first));
    sim.Reset();
    EXPECT_FALSE(CreateFolder(*first, "after", CreateSoapFaultControl(0, 1)));
    const std::string now = first->GetBinding().Cookie();
    EXPECT_NE(now, old);
    using Cookies = std::vector<std::vector<std::string>>;
    // The refused call carried the old session's cookie once, the log-on
    // none, the repeated call the new one once.
    EXPECT_EQ(sim.CookiesOf("CreateFolder"), (Cookies{{old}, {now}}));
    EXPECT_EQ(sim.CookiesOf("Login"), Cookies{{}});
    // The property-collector binding changes with it.
    EXPECT_NE(first->GetDynamicProperty(*first->GetServiceContent().rootFolder, "name"), nullptr);
    EXPECT_EQ(sim.CookiesOf("RetrievePropertiesEx"), (Cookies{{now}}));
}

TEST_F(Policy, TaskInProgressWaitsForTheNamedTask) {
    Simulator sim({});
    auto supp = Connect(sim);
    sim.Reset();
    sim.Fault("CreateFolder", "TaskInProgress", 1, "&task=task-77");
    sim.Reply("RetrievePropertiesEx", TaskInfoReply("task-77", "success"));
    const ULONGLONG start = GetTickCount64();
    EXPECT_FALSE(CreateFolder(*supp, "f", CreateSoapFaultControl(5, 1)));
    std::vector<std::string> methods = sim.Methods();
    EXPECT_EQ(methods,
              (std::vector<std::string>{"CreateFolder", "RetrievePropertiesEx", "CreateFolder"}));
    EXPECT_NE(sim.RequestsJson().find("task-77"), std::string::npos);
    EXPECT_EQ(GetTickCount64() - start, 0u);
}

TEST_F(Policy, TaskStatusReportsProgressErrorAndState) {
    Simulator sim({});
    std::shared_ptr<VixSupp> supp = Connect(sim);
    const std::string failed =
        "<error><fault xsi:type=\"InvalidArgument\"></fault>"
        "<localizedMessage>The disk is full.</localizedMessage></error><progress>70</progress>";
    struct Case {
        std::string state;
        std::string inner;
        std::vector<std::string> calls;
    } cases[] = {
        {"queued", "", {"state 1"}},
        {"running", "<progress>40</progress>", {"progress 40", "state 2"}},
        {"success", "", {"state 3"}},
        {"error", failed, {"progress 70", "error The disk is full.", "state 5"}},
        {"paused", "", {"state 0"}},
    };
    auto status = CreateVixTaskStatus(supp, "task-5");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        sim.Reply("RetrievePropertiesEx", TaskInfoReply("task-5", c.state, c.inner));
        Receiver receiver;
        EXPECT_TRUE(status->GetStatus(receiver));
        EXPECT_EQ(receiver.calls, c.calls);
    }
    // A task the host does not know.
    Receiver receiver;
    auto unknown = CreateVixTaskStatus(supp, "task-404");
    try {
        unknown->GetStatus(receiver);
        FAIL();
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.GetCode(), kErrTaskNotFound);
        EXPECT_EQ(e.GetText(), u"Failed to resolve a task by ID 'task-404'.");
    }
    EXPECT_TRUE(receiver.calls.empty());
}

TEST_F(Policy, AFailedTaskThrowsWithItsReason) {
    Simulator sim({});
    auto supp = Connect(sim);
    sim.Reply("RetrievePropertiesEx",
              TaskInfoReply("task-9", "error",
                            "<error><fault xsi:type=\"InvalidArgument\"></fault>"
                            "<localizedMessage>The disk is full.</localizedMessage></error>"));
    try {
        supp->WaitForTaskResult("CopyDisk", "task-9", 0x7FFFFFFF);
        FAIL();
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.GetCode(), kErrTaskFailed);
        EXPECT_EQ(e.GetText(), u"Awaiting task 'CopyDisk' has failed. Reason: The disk is full..");
        EXPECT_TRUE(HasVimFault(e, "InvalidArgument"));
    }
    // Running until the time-out: polls through the virtual clock.
    sim.Reply("RetrievePropertiesEx", TaskInfoReply("task-9", "running"), -1);
    try {
        supp->WaitForTaskResult("CopyDisk", "task-9", 2 * kTaskPollMs);
        FAIL();
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.GetCode(), kErrResponseTimedOut);
        EXPECT_EQ(e.GetText(), u"Response has timed out.");
    }
}
