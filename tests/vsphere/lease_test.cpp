// The hand-written disk-region lease calls of HostDiskManager: what they
// send and what they read, against scripted replies (the simulator has no
// such methods).
#include <gtest/gtest.h>

#include "support/vsphere/vsphere_fixture.h"
#include "vsphere/vix_supp.h"

using namespace NimbrelRaw;
using vsphere_fixture::Simulator;

TEST(DiskLease, AcquireMapRenewRelease) {
    cert_fixture::ClearStores();
    vsphere_fixture::TrustTestAuthority();
    Simulator sim({"-esx"});
    auto supp = vsphere_fixture::Connect(sim);
    sim.Reset();
    sim.Reply("AcquireLease",
              "<AcquireLeaseResponse xmlns=\"urn:vim25\"><returnval><lease "
              "type=\"HostDiskManagerLease\">lease-1</lease><leaseTimeout>90</leaseTimeout>"
              "</returnval></AcquireLeaseResponse>");
    sim.Reply("LeaseMapDiskRegion",
              "<LeaseMapDiskRegionResponse xmlns=\"urn:vim25\"><returnval><size>4096</size>"
              "<granularity>512</granularity><minBlockSize>512</minBlockSize><mapStart>0</mapStart>"
              "<mapLength>4096</mapLength><map><element>naa.AbC</element><extent>"
              "<logicalStart>0</logicalStart><physicalStart>1048576</physicalStart>"
              "<length>2048</length><lazyZero>false</lazyZero></extent><extent><logicalStart>2048"
              "</logicalStart><physicalStart>8192</physicalStart><length>2048</length></extent>"
              "</map></returnval></LeaseMapDiskRegionResponse>");
    sim.Reply("RenewLease", "<RenewLeaseResponse xmlns=\"urn:vim25\"></RenewLeaseResponse>");
    sim.Reply("ReleaseLease", "<ReleaseLeaseResponse xmlns=\"urn:vim25\"></ReleaseLeaseResponse>");

    ns1__ManagedObjectReference manager, snapshot, lease;
    manager.type_ = "HostDiskManager";
    manager.__item = "ha-blklist-service";
    snapshot.type_ = "VirtualMachineSnapshot";
    snapshot.__item = "snapshot-7";
    ns1__AcquireLeaseRequestType acquire;
    acquire._USCOREthis = &manager;
    acquire.snapshot = &snapshot;
    acquire.diskPath = "[ds1] vm/disk.vmdk";
    _ns1__AcquireLeaseResponse acquired;
    ASSERT_FALSE(
        supp->Call(&soap_call___ns1__AcquireLease, "AcquireLease", acquire, acquired, nullptr));
    ASSERT_NE(acquired.returnval, nullptr);
    EXPECT_EQ(acquired.returnval->lease->__item, "lease-1");
    ASSERT_NE(acquired.returnval->leaseTimeout, nullptr);
    EXPECT_EQ(*acquired.returnval->leaseTimeout, 90);

    lease.type_ = "HostDiskManagerLease";
    lease.__item = "lease-1";
    ns1__LeaseMapDiskRegionRequestType map;
    map._USCOREthis = &lease;
    map.mapStart = 0;
    map.mapLength = 0;
    _ns1__LeaseMapDiskRegionResponse mapped;
    ASSERT_FALSE(supp->Call(&soap_call___ns1__LeaseMapDiskRegion, "LeaseMapDiskRegion", map, mapped,
                            nullptr));
    ASSERT_NE(mapped.returnval, nullptr);
    EXPECT_EQ(mapped.returnval->size, 4096);
    EXPECT_EQ(mapped.returnval->mapLength, 4096);
    ASSERT_EQ(mapped.returnval->map.size(), 1u);
    EXPECT_EQ(mapped.returnval->map[0]->element, "naa.AbC");
    ASSERT_EQ(mapped.returnval->map[0]->extent.size(), 2u);
    EXPECT_EQ(mapped.returnval->map[0]->extent[0]->physicalStart, 1048576);
    EXPECT_EQ(mapped.returnval->map[0]->extent[1]->lazyZero, nullptr);

    ns1__RenewLeaseRequestType renew;
    renew._USCOREthis = &lease;
    _ns1__RenewLeaseResponse renewed;
    EXPECT_FALSE(supp->Call(&soap_call___ns1__RenewLease, "RenewLease", renew, renewed, nullptr));
    ns1__ReleaseLeaseRequestType release;
    release._USCOREthis = &lease;
    _ns1__ReleaseLeaseResponse released;
    EXPECT_FALSE(
        supp->Call(&soap_call___ns1__ReleaseLease, "ReleaseLease", release, released, nullptr));

    EXPECT_EQ(sim.Methods(), (std::vector<std::string>{"AcquireLease", "LeaseMapDiskRegion",
                                                       "RenewLease", "ReleaseLease"}));
    const std::string sent = sim.RequestsJson();
    EXPECT_NE(sent.find("diskPath\\u003e[ds1] vm/disk.vmdk\\u003c"), std::string::npos) << sent;
    EXPECT_NE(sent.find("VirtualMachineSnapshot\\\"\\u003esnapshot-7"), std::string::npos) << sent;
    cert_fixture::ClearStores();
}
