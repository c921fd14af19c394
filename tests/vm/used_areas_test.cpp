// Used disk areas mapped onto their storage: the choice of the storage a
// block-map element names, the layout header, the composite lease holder,
// and whole queries against the simulated host (an NFS disk, a delta disk
// on VMFS over iSCSI with its leases kept on the virtual clock).
#include "vm/used_areas.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/core/core_assert_capture.h"
#include "support/logging/logging_test_util.h"
#include "support/vsphere/vsphere_fixture.h"
#include "vm/device_objects.h"
#include "vm/machine.h"
#include "vm_test_util.h"
#include "vsphere/property_collector.h"
#include "vsphere/vix_supp.h"
#include "winsys/sync.h"
#include "winsys/testing.h"

WI_SOURCE_FILE("tests/vm/used_areas_test");

using namespace NimbrelRaw;
using vsphere_fixture::Simulator;

namespace {

// A held lease with a given status and release outcome.
class FakeHolder : public VixLeaseHolder {
public:
    FakeHolder(std::vector<int>& released, int n, std::uint32_t status, bool failRelease = false)
        : Released(released), N(n), Status(status), FailRelease(failRelease) {}
    void Release() override {
        Released.push_back(N);
        if (FailRelease) throw Common::Error(WI_LOCATION_AT("FakeHolder", 1), 0x00530001);
    }
    void GetStatus(Common::Error& status) override {
        status = Status ? Common::Error(WI_LOCATION_AT("FakeHolder", 2), Status) : Common::Error();
    }
    std::vector<int>& Released;
    int N;
    std::uint32_t Status;
    bool FailRelease;
};

}  // namespace

TEST(UsedAreas, TheStorageOfABlockMapElement) {
    struct Case {
        std::int32_t type;
        std::set<std::string> ids;
        const char* element;
        const char* chosen;  // nullptr: refused
        std::size_t assertions;
    } cases[] = {
        {StorageIscsiVmfs, {"NAA.aBc"}, "naa.AbC", "NAA.aBc", 0},
        {StorageIscsiVmfs, {"naa.AbD"}, "naa.AbC", nullptr, 1},
        {StorageIscsiVmfs, {"t10:xyz", "naa.AbC"}, "eui:AbC", "naa.AbC", 0},
        {StorageIscsiVmfs, {"naa.AbC"}, "naaAbC", nullptr, 2},
        {StorageIscsiVmfs, {"naa.", "naa.x"}, "naa.x", "naa.x", 1},
        {StorageNfsVolume, {"nas:/export"}, "ignored", "nas:/export", 0},
        {StorageNfsVolume, {}, "ignored", nullptr, 1},
        {StorageLocalVmfs, {}, "mpx.vmhba0", "", 0},
        {7, {"naa.1"}, "naa.1", nullptr, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.element);
        coretest::AssertionCapture asserts;
        std::string got;
        Common::Error e = vmtest::Thrown([&] { got = ChooseStorageId(c.type, c.ids, c.element); });
        if (c.chosen) {
            EXPECT_FALSE(e);
            EXPECT_EQ(got, c.chosen);
        } else {
            EXPECT_EQ(e.GetCode(), kErrUsedAreas);
            EXPECT_EQ(vmtest::Narrow(e.GetText()), "An internal error.");
        }
        EXPECT_EQ(asserts.Expressions().size(), c.assertions);
    }

    EXPECT_EQ(DatastoreNameOfPath("[ds1] vm/disk.vmdk"), "ds1");
    EXPECT_EQ(DatastoreNameOfPath("vm/disk.vmdk"), "");
    EXPECT_EQ(DatastoreNameOfPath("a] [b"), "");
    EXPECT_EQ(DatastoreNameOfPath("[] x"), "");
}

TEST(UsedAreas, TheLayoutHeader) {
    Virtualization::DiskLayout layout;
    FillLayoutHeader(layout, "[ds] a.vmdk", 1048576, DiskGeometry{7, 256, 319});
    EXPECT_EQ(layout.Path, u"[ds] a.vmdk");
    EXPECT_EQ(layout.LastSector, 2047u);
    EXPECT_EQ(layout.SectorSize, 512u);
    EXPECT_EQ(layout.Heads, 0);
    EXPECT_EQ(layout.SectorsPerTrack, 63);
    EXPECT_EQ(layout.Cylinders, 7u);
    FillLayoutHeader(layout, "[ds] a.vmdk", 0, DiskGeometry{});
    EXPECT_EQ(layout.LastSector, 0u);
}

TEST(UsedAreas, TheCompositeReportsTheFirstLeaseInTrouble) {
    std::vector<int> released;
    auto composite = CreateVixLeaseCompositeHolder();
    Common::Error status(WI_LOCATION_AT("test", 3), 0x00530002);
    composite->GetStatus(status);
    EXPECT_FALSE(status);
    composite->Add(std::make_unique<FakeHolder>(released, 1, 0));
    composite->Add(std::make_unique<FakeHolder>(released, 2, 0x00530148, true));
    composite->Add(std::make_unique<FakeHolder>(released, 3, 0x00530149));
    {
        coretest::AssertionCapture asserts;
        composite->Add(nullptr);
        EXPECT_EQ(asserts.Expressions().size(), 1u);
    }
    composite->GetStatus(status);
    EXPECT_EQ(status.GetCode(), 0x00530148u);
    // The second release fails: the walk stops there.
    EXPECT_EQ(vmtest::Thrown([&] { composite->Release(); }).GetCode(), 0x00530001u);
    EXPECT_EQ(released, (std::vector<int>{1, 2}));
}

namespace {

class UsedAreasOnHost : public vsphere_fixture::HostTest {
protected:
    void TearDown() override {
        disk_.reset();
        vm_.reset();
        provider_.reset();
        supp_.reset();
        sim_.reset();
        HostTest::TearDown();
    }
    void Start(std::vector<std::string> args, bool snapshot = true) {
        sim_ = std::make_unique<Simulator>(std::move(args));
        supp_ = vsphere_fixture::Connect(*sim_);
        provider_ = CreateVixLeaseKeeperProvider(*supp_);
        std::string id;
        PropertyCollectorSession(*supp_).RetrieveContents(
            MakeInventoryObjectSpec(*supp_), MakePropertySpec("VirtualMachine", false, {"name"}),
            MakeContentsHandler({{"VirtualMachine", [&](const ns1__ObjectContent& c) {
                                      if (id.empty()) id = c.obj->__item;
                                  }}}));
        vm_ = OpenVixVirtualMachine(id, supp_.get(), provider_.get(), VirtualMachine(),
                                    supp_->GetApiVersion());
        if (snapshot) vm_->CreateSnapshot(u"backup", u"", false);
        auto disks = vm_->EnumerateHardDisks();
        ASSERT_TRUE(disks->Next(disk_));
        sim_->Reset();
    }

    std::unique_ptr<Simulator> sim_;
    std::unique_ptr<VixSupp> supp_;
    std::unique_ptr<VixLeaseKeeperProvider> provider_;
    std::unique_ptr<VixVirtualMachineEx> vm_;
    std::unique_ptr<VixDisk> disk_;
};

}  // namespace

TEST_F(UsedAreasOnHost, AnNfsDiskIsOneExtentOfTheExportWithoutLease) {
    Start({"-esx", "-vm", "1", "-nas", "NFS", "-disk-ds", "nfs0", "-disk-kb", "10240"});
    Virtualization::DiskLayout layout;
    std::unique_ptr<VixLeaseHolder> holder;
    disk_->QueryUsedAreas(layout, holder);
    ASSERT_EQ(layout.Extents.size(), 1u);
    const auto& x = layout.Extents[0];
    EXPECT_EQ(x.Storage.Type, StorageNfsVolume);
    EXPECT_EQ(x.Storage.Id, u"nas0.example:/export/vol0");
    EXPECT_EQ(x.LogicalExtent.Start, 0u);
    EXPECT_EQ(x.LogicalExtent.Length, 10485760u);
    EXPECT_EQ(x.PhysicalStart, 0u);
    EXPECT_EQ(layout.LastSector, 20479u);
    EXPECT_EQ(layout.SectorSize, 512u);
    EXPECT_EQ(layout.CapacityInBytes, 10485760u);
    EXPECT_EQ(layout.Heads, 255);
    EXPECT_EQ(layout.SectorsPerTrack, 63);
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(dynamic_cast<VixLeaseCompositeHolder&>(*holder).Size(), 0u);
    EXPECT_EQ(sim_->Count("AcquireLease"), 0);
}

TEST_F(UsedAreasOnHost, ADeltaDiskOnVmfsKeepsTwoLeasesOnTheVirtualClock) {
    Start({"-esx", "-vm", "1", "-ds-backing", "iscsi", "-disk-parent"});
    Virtualization::DiskLayout layout;
    std::unique_ptr<VixLeaseHolder> holder;
    const ULONGLONG start = GetTickCount64();
    disk_->QueryUsedAreas(layout, holder);
    EXPECT_EQ(sim_->Count("AcquireLease"), 2);
    ASSERT_NE(holder, nullptr);
    auto& composite = dynamic_cast<VixLeaseCompositeHolder&>(*holder);
    EXPECT_EQ(composite.Size(), 2u);
    // Both files map the same run: the newest wins and one extent is left.
    ASSERT_EQ(layout.Extents.size(), 1u);
    EXPECT_EQ(layout.Extents[0].Storage.Type, StorageIscsiVmfs);
    EXPECT_EQ(layout.Extents[0].Storage.Id, u"naa.6001405aaaa0000");
    EXPECT_EQ(layout.Extents[0].PhysicalStart, 1048576u);
    EXPECT_NE(layout.Path.find(u".vmdk"), std::u16string::npos);
    EXPECT_EQ(layout.Path.find(u"-base"), std::u16string::npos);

    // Renewed at 27 s for the 60 s timeout.
    ASSERT_TRUE(winsys::testing::AwaitTimedWaitUntil(start + 27000, 5000));
    winsys::testing::AdvanceClock(26999);
    ASSERT_TRUE(winsys::testing::AwaitTimedWaitUntil(start + 27000, 5000));
    EXPECT_EQ(sim_->Count("RenewLease"), 0);
    winsys::testing::AdvanceClock(1);
    ASSERT_TRUE(sim_->AwaitCount("RenewLease", 2));
    Common::Error status;
    holder->GetStatus(status);
    EXPECT_FALSE(status);

    holder->Release();
    EXPECT_EQ(sim_->Count("ReleaseLease"), 2);
    holder.reset();
    EXPECT_EQ(sim_->Count("ReleaseLease"), 2);
}

TEST_F(UsedAreasOnHost, ARepliesThatDoNotMoveOnAndAMissingSnapshot) {
    Start({"-esx", "-vm", "1", "-ds-backing", "iscsi"});
    sim_->Reply(
        "LeaseMapDiskRegion",
        "<LeaseMapDiskRegionResponse xmlns=\"urn:vim25\"><returnval><size>4096</size>"
        "<granularity>512</granularity><minBlockSize>512</minBlockSize><mapStart>0</mapStart>"
        "<mapLength>0</mapLength><map><element>naa.6001405aaaa0000</element><extent>"
        "<logicalStart>0</logicalStart><physicalStart>0</physicalStart><length>512</length>"
        "</extent></map><map><element>&lt;unknown&gt;</element></map></returnval>"
        "</LeaseMapDiskRegionResponse>");
    Virtualization::DiskLayout layout;
    layout.Path = u"kept";
    std::unique_ptr<VixLeaseHolder> holder;
    coretest::AssertionCapture asserts;
    Common::Error e = vmtest::Thrown([&] { disk_->QueryUsedAreas(layout, holder); });
    EXPECT_EQ(e.GetCode(), kErrUsedAreas);
    EXPECT_EQ(vmtest::Narrow(e.GetText()), "An internal error.");
    EXPECT_EQ(asserts.Expressions(), std::vector<std::string>{"diskBlockInfo.mapLength"});
    EXPECT_EQ(sim_->Count("LeaseMapDiskRegion"), 1);
    // The lease taken is released as the error leaves; nothing was handed out.
    EXPECT_EQ(sim_->Count("ReleaseLease"), 1);
    EXPECT_EQ(layout.Path, u"kept");
    EXPECT_EQ(holder, nullptr);
}

TEST_F(UsedAreasOnHost, AMachineWithoutSnapshotFailsBeforeAnyCall) {
    Start({"-esx", "-vm", "1"}, false);
    Virtualization::DiskLayout layout;
    std::unique_ptr<VixLeaseHolder> holder;
    Common::Error e = vmtest::Thrown([&] { disk_->QueryUsedAreas(layout, holder); });
    EXPECT_EQ(e.GetCode(), kErrUsedAreas);
    EXPECT_EQ(vmtest::Narrow(e.GetText()),
              "Failed to get the used disk areas on the storage. There is no snapshot for the "
              "virtual machine disk.");
    EXPECT_TRUE(sim_->Methods().empty());
}

TEST(UsedAreasLease, TheDiskManagerOfTheEndpointAndTheDefaultTimeout) {
    cert_fixture::ClearStores();
    vsphere_fixture::TrustTestAuthority();
    struct Case {
        std::vector<std::string> args;
        const char* manager;
        std::int32_t timeout;
    } cases[] = {
        {{"-esx", "-lease-timeout", "0"}, ">ha-blklist-service<", 60},
        {{"-esx", "-lease-timeout", "90"}, ">ha-blklist-service<", 90},
        {{"-lease-timeout", "30"}, ">DiskManager<", 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.manager + std::to_string(c.timeout));
        Simulator sim(c.args);
        auto supp = vsphere_fixture::Connect(sim);
        const VixLeaseDescriptor lease = AcquireLease(*supp, "snapshot-9", "[LocalDS_0] a/b.vmdk");
        EXPECT_EQ(lease.LeaseTimeoutSeconds, c.timeout);
        EXPECT_FALSE(lease.LeaseID.empty());
        const std::string body = sim.LastBody("AcquireLease");
        EXPECT_NE(body.find(c.manager), std::string::npos);
        EXPECT_NE(body.find(">snapshot-9<"), std::string::npos);
        EXPECT_NE(body.find(">[LocalDS_0] a/b.vmdk<"), std::string::npos);
        // A failed call names the host's text.
        sim.Fault("AcquireLease", "InvalidState");
        Common::Error e = vmtest::Thrown([&] { AcquireLease(*supp, "snapshot-9", "x"); });
        EXPECT_EQ(e.GetCode(), kErrUsedAreas);
        EXPECT_EQ(e.GetCause().GetCode(), kErrVimFault);
    }
    // A host's timeout of zero or less counts as none.
    Simulator sim({"-esx"});
    auto supp = vsphere_fixture::Connect(sim);
    for (const char* given : {"0", "-5"}) {
        sim.Reply(
            "AcquireLease",
            std::string("<AcquireLeaseResponse xmlns=\"urn:vim25\"><returnval>"
                        "<lease type=\"HostDiskManagerLease\">lease-7</lease><leaseTimeout>") +
                given + "</leaseTimeout></returnval></AcquireLeaseResponse>");
        const VixLeaseDescriptor lease = AcquireLease(*supp, "snapshot-9", "[LocalDS_0] a/b.vmdk");
        EXPECT_EQ(lease.LeaseID, "lease-7") << given;
        EXPECT_EQ(lease.LeaseTimeoutSeconds, 60) << given;
    }
    cert_fixture::ClearStores();
}

TEST_F(UsedAreasOnHost, OnVCenterTheGeometryIsAskedInTheMachinesDatacenter) {
    Start({"-vm", "1"});
    Virtualization::DiskLayout layout;
    std::unique_ptr<VixLeaseHolder> holder;
    disk_->QueryUsedAreas(layout, holder);
    // A local VMFS volume: the extents name no storage.
    ASSERT_EQ(layout.Extents.size(), 1u);
    EXPECT_EQ(layout.Extents[0].Storage.Type, StorageLocalVmfs);
    EXPECT_EQ(layout.Extents[0].Storage.Id, u"");
    const std::string geometry = sim_->LastBody("QueryVirtualDiskGeometry");
    EXPECT_NE(geometry.find("type=\"Datacenter\">datacenter-"), std::string::npos);
    EXPECT_NE(sim_->LastBody("AcquireLease").find(">DiskManager<"), std::string::npos);
    holder.reset();
    EXPECT_EQ(sim_->Count("ReleaseLease"), 1);
}

TEST_F(UsedAreasOnHost, DumpsReachTheExtraChannelOnlyWhenItsLevelTakesThem) {
    Start({"-esx", "-vm", "1", "-ds-backing", "iscsi"});
    const char* channel = "nimbrel_core_extra";
    struct Case {
        DWORD level;
        bool enabled;
        bool dumps;
    } cases[] = {
        {Logging::DEBUG_TRACE, true, true},
        {Logging::INFORMATION, true, false},
        {Logging::DEBUG_TRACE, false, false},
    };
    // The channels hold the probe: it outlives them.
    std::vector<std::string> lines;
    logtest::Probe probe(channel, &lines);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.level) + (c.enabled ? " enabled" : " disabled"));
        Logging::RemoveChannel(Logging::AllChannels());
        lines.clear();
        Logging::CustomConfig config(&probe.Table);
        config.level = c.level;
        config.enabled = c.enabled;
        config.flags = 0;
        ASSERT_EQ(Logging::LoggingManager::Instance().TuneChannel(channel, config), 0u);
        // Every record written to the channel counts, taken or not.
        std::map<std::string, DWORD> before, after;
        Logging::LoggingManager::Instance().GetStatistics(before);

        Virtualization::DiskLayout layout;
        std::unique_ptr<VixLeaseHolder> holder;
        disk_->QueryUsedAreas(layout, holder);
        holder.reset();

        Logging::LoggingManager::Instance().GetStatistics(after);
        const DWORD written = after[channel] - before[channel];
        std::string all;
        for (const std::string& l : lines) all += l + "\n";
        if (c.dumps) {
            EXPECT_EQ(written, lines.size());
            for (const char* line : {
                     "nimbrel_core_extra|VixLeaseDescriptor::LeaseID ",
                     "nimbrel_core_extra|VixLeaseDescriptor::LeaseTimeoutSeconds 60\n",
                     "nimbrel_core_extra|HostDiskBlockInfo::mapStart 0\n",
                     "nimbrel_core_extra|HostDiskBlockInfoMapping::element naa.6001405aaaa0000\n",
                     "nimbrel_core_extra|HostDiskBlockInfoExtent::physicalStart 1048576\n",
                     "nimbrel_core_extra|HostDiskBlockInfoExtent::lazyZero ",
                 })
                EXPECT_NE(all.find(line), std::string::npos) << line << "\n" << all;
        } else {
            // Refused by the level: no dump text was made or written at all.
            EXPECT_EQ(all, "");
            EXPECT_EQ(written, 0u);
        }
    }
    Logging::RemoveChannel(Logging::AllChannels());
}
