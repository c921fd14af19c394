// The lease keeper against the simulated disk manager: renewals at 45 % of
// the timeout on the virtual clock, a failed renewal in the holder's
// status, the expiry of a lease that a hung host leaves unrenewed, and
// releases at the host.
#include "vm/lease_keeper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "core/text.h"
#include "core/trace.h"
#include "support/vsphere/vsphere_fixture.h"
#include "vsphere/vix_supp.h"
#include "winsys/sync.h"
#include "winsys/testing.h"

using namespace NimbrelRaw;
using vsphere_fixture::Simulator;

namespace {

// The level and text of each trace, from any thread; installed before the
// keeper starts its thread and removed after it ended.
class TraceLevels : public Common::TraceSink {
public:
    TraceLevels() { Common::GetTraceSettings().sink = this; }
    ~TraceLevels() override { Common::GetTraceSettings().sink = nullptr; }
    void TraceText(const char*, int level, int, int, const char16_t* text) override {
        Add(level, text ? text : u"");
    }
    void TraceWithArgs(const char*, int, std::uint16_t, std::uint16_t, const char16_t*,
                       const Common::TraceArg*, std::size_t) override {}
    void TraceError(const char*, int level, const Common::Error& error) override {
        Add(level, error.GetText());
    }
    // The levels of the traces whose text holds `part`, in order.
    std::vector<int> LevelsOf(const std::string& part) {
        std::lock_guard<std::mutex> g(lock_);
        std::vector<int> out;
        for (const auto& [level, text] : traces_)
            if (Core::ConvertToUtf8(text).find(part) != std::string::npos) out.push_back(level);
        return out;
    }

private:
    void Add(int level, const std::u16string& text) {
        std::lock_guard<std::mutex> g(lock_);
        traces_.emplace_back(level, text);
    }
    std::mutex lock_;
    std::vector<std::pair<int, std::u16string>> traces_;
};

class LeaseKeeper : public vsphere_fixture::HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        sim_ = std::make_unique<Simulator>(std::vector<std::string>{"-esx"});
        supp_ = vsphere_fixture::Connect(*sim_);
    }
    void TearDown() override {
        supp_.reset();
        sim_.reset();
        HostTest::TearDown();
    }
    std::string Acquire() {
        ns1__ManagedObjectReference manager;
        manager.type_ = "HostDiskManager";
        manager.__item = "ha-blklist-service";
        ns1__ManagedObjectReference snapshot;
        snapshot.type_ = "VirtualMachineSnapshot";
        snapshot.__item = "snapshot-1";
        ns1__AcquireLeaseRequestType request;
        request._USCOREthis = &manager;
        request.snapshot = &snapshot;
        request.diskPath = "[LocalDS_0] vm/disk.vmdk";
        _ns1__AcquireLeaseResponse response;
        EXPECT_FALSE(supp_->Call(&soap_call___ns1__AcquireLease, "AcquireLease", request, response,
                                 nullptr));
        return response.returnval && response.returnval->lease ? response.returnval->lease->__item
                                                               : "";
    }

    std::unique_ptr<Simulator> sim_;
    std::unique_ptr<VixSupp> supp_;
};

}  // namespace

TEST(LeaseRenewal, FortyFivePercentOfTheTimeout) {
    EXPECT_EQ(LeaseRenewalPeriodMs(60), 27000u);
    EXPECT_EQ(LeaseRenewalPeriodMs(1), 450u);
    EXPECT_EQ(LeaseRenewalPeriodMs(0), 0u);
    EXPECT_EQ(LeaseRenewalPeriodMs(-5), 0u);
}

TEST_F(LeaseKeeper, RenewsOnTheVirtualClockAndReleasesAtTheHost) {
    const std::string id = Acquire();
    ASSERT_FALSE(id.empty());
    TraceLevels traces;
    auto keeper = CreateVixLeaseKeeper(*supp_);
    const ULONGLONG start = GetTickCount64();
    auto kept = keeper->KeepLease({id, 60});
    auto unknown = keeper->KeepLease({"lease-unknown", 60});
    sim_->Reset();

    // Nothing before 27 s of virtual time.
    ASSERT_TRUE(winsys::testing::AwaitTimedWaitUntil(start + 27000, 5000));
    winsys::testing::AdvanceClock(26999);
    ASSERT_TRUE(winsys::testing::AwaitTimedWaitUntil(start + 27000, 5000));
    EXPECT_EQ(sim_->Count("RenewLease"), 0);
    winsys::testing::AdvanceClock(1);
    ASSERT_TRUE(sim_->AwaitCount("RenewLease", 2));
    ASSERT_TRUE(winsys::testing::AwaitTimedWaitUntil(start + 54000, 5000));

    Common::Error status;
    kept->GetStatus(status);
    EXPECT_FALSE(status);
    unknown->GetStatus(status);
    EXPECT_EQ(status.GetCode(), kErrLeaseLost);
    EXPECT_TRUE(status.GetCause());

    // A renewal that fails later shows in the status; the next good one
    // clears it.
    sim_->Fault("RenewLease", "InvalidState", 1);
    winsys::testing::AdvanceClock(27000);
    ASSERT_TRUE(sim_->AwaitCount("RenewLease", 4));
    ASSERT_TRUE(winsys::testing::AwaitTimedWaitUntil(start + 81000, 5000));
    kept->GetStatus(status);
    EXPECT_EQ(status.GetCode(), kErrLeaseLost);
    EXPECT_TRUE(status.GetCause());
    winsys::testing::AdvanceClock(27000);
    ASSERT_TRUE(sim_->AwaitCount("RenewLease", 6));
    ASSERT_TRUE(winsys::testing::AwaitTimedWaitUntil(start + 108000, 5000));
    kept->GetStatus(status);
    EXPECT_FALSE(status);

    sim_->Reset();
    kept->Release();
    EXPECT_EQ(sim_->Count("ReleaseLease"), 1);
    EXPECT_NE(sim_->LastBody("ReleaseLease").find(">" + id + "<"), std::string::npos);
    kept->Release();
    EXPECT_EQ(sim_->Count("ReleaseLease"), 1);
    // A released lease is no longer kept.
    kept->GetStatus(status);
    EXPECT_EQ(status.GetCode(), kErrLeaseLost);
    // The host does not know the other lease: the destructor only traces.
    unknown.reset();
    EXPECT_EQ(sim_->Count("ReleaseLease"), 2);
    // Both failures leave a lease at the host: they are errors (level 4),
    // which the default threshold lets through.
    const std::vector<int> renewals = traces.LevelsOf("Failed to renew lease 'lease-unknown'");
    ASSERT_FALSE(renewals.empty());
    for (int level : renewals) EXPECT_EQ(level, 4);
    const std::vector<int> all = traces.LevelsOf("");
    EXPECT_EQ(std::count(all.begin(), all.end(), 4),
              static_cast<std::ptrdiff_t>(renewals.size() + 2))
        << "the failed renewal of " << id << " and the refused release";
    // Neither released lease is renewed when it would be due: a lease kept
    // from now on is due at the same tick, and the pass that renews it
    // renews it alone.
    const ULONGLONG released = GetTickCount64();
    auto marker = keeper->KeepLease({"lease-marker", 60});
    ASSERT_TRUE(winsys::testing::AwaitTimedWaitUntil(released + 27000, 5000));
    winsys::testing::AdvanceClock(27000);
    ASSERT_TRUE(sim_->AwaitCount("RenewLease", 1));
    ASSERT_TRUE(winsys::testing::AwaitTimedWaitUntil(released + 54000, 5000));
    EXPECT_EQ(sim_->Count("RenewLease"), 1);
    EXPECT_NE(sim_->LastBody("RenewLease").find(">lease-marker<"), std::string::npos);
}

TEST_F(LeaseKeeper, AWholeTimeoutWithoutARenewalIsAnError) {
    const std::string id = Acquire();
    ASSERT_FALSE(id.empty());
    auto keeper = CreateVixLeaseKeeper(*supp_);
    const ULONGLONG start = GetTickCount64();
    auto kept = keeper->KeepLease({id, 60});
    ASSERT_TRUE(winsys::testing::AwaitTimedWaitUntil(start + 27000, 5000));

    // The host hangs: the renewal due at 27 s is sent but never answered,
    // and no failure is known while the call waits.
    sim_->Pause();
    winsys::testing::AdvanceClock(59999);
    Common::Error status;
    kept->GetStatus(status);
    EXPECT_FALSE(status);
    winsys::testing::AdvanceClock(1);
    kept->GetStatus(status);
    EXPECT_EQ(status.GetCode(), kErrLeaseLost);
    EXPECT_FALSE(status.GetCause());
    EXPECT_EQ(Core::ConvertToUtf8(status.GetText()),
              "Failed to renew lease '" + id +
                  "'. Error is : The lease is no longer kept or has expired.");

    // The answer comes at last: the renewal counts from then on.
    sim_->Resume();
    for (int i = 0; i < 500 && status; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        kept->GetStatus(status);
    }
    EXPECT_FALSE(status);
    EXPECT_EQ(sim_->Count("RenewLease"), 1);
    kept->Release();
}
