// The lease keeper against the simulated disk manager: renewals at 45 % of
// the timeout on the virtual clock, a failed renewal in the holder's
// status, the expiry of a lease that a hung host leaves unrenewed, and
// releases at the host.
#include "vm/lease_keeper.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/text.h"
#include "vsphere/vix_supp.h"
#include "vsphere/vsphere_fixture.h"
#include "winsys/sync.h"
#include "winsys/testing.h"

using namespace NimbrelRaw;
using vsphere_fixture::Simulator;

namespace {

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
    winsys::testing::AdvanceClock(27000);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(sim_->Count("RenewLease"), 0);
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
