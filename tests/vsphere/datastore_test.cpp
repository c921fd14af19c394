// Datastores and storage clusters: the values a datastore object takes
// from the host's summary and info, its file operations, the enumeration
// by API version, and where a datastore lives (NFS export, VMFS extents on
// local, iSCSI or Fibre Channel disks) against the simulated host's shapes.
#include "vsphere/datastore.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/thrown.h"
#include "support/vsphere/vsphere_fixture.h"
#include "vsphere/property_collector.h"
#include "vsphere/storage_backing.h"
#include "vsphere/vix_supp.h"
#include "winsys/testing.h"

using namespace NimbrelRaw;
using vsphere_fixture::Simulator;

namespace {

using wi_test::Thrown;

std::string Narrow(const std::u16string& s) {
    return std::string(s.begin(), s.end());
}

class Storage : public vsphere_fixture::HostTest {
protected:
    void TearDown() override {
        supp_.reset();
        sim_.reset();
        HostTest::TearDown();
    }
    void Start(std::vector<std::string> args) {
        supp_.reset();
        sim_ = std::make_unique<Simulator>(std::move(args));
        supp_ = vsphere_fixture::Connect(*sim_);
        const auto hosts = RetrieveHostResources(*supp_);
        ASSERT_FALSE(hosts.empty());
        host_ = hosts.front();
    }
    StorageCollection Enumerate() {
        StorageCollection c;
        RetrieveHostStorages(supp_, supp_->GetApiVersion(), host_.hostId, host_.datacenterId, c);
        return c;
    }
    std::shared_ptr<VixStorageEx> Find(const StorageCollection& c, const std::string& name) {
        for (const auto& s : c.Storages)
            if (s->GetName() == name) return s;
        return nullptr;
    }

    std::unique_ptr<Simulator> sim_;
    std::shared_ptr<VixSupp> supp_;
    HostResource host_;
};

}  // namespace

TEST(StorageValues, TheObjectTakesTheSummaryAndInfoOfTheHost) {
    struct Case {
        const char* name;
        std::string type;
        long long capacity, freeSpace;
        std::optional<long long> uncommitted;
        std::optional<std::string> maintenance;
        bool vmfs;
        std::optional<bool> ssd;
        DatastoreType kind;
        std::uint64_t capacityMB, freeMB, uncommittedMB;
        DatastoreMaintenanceMode mode;
    } cases[] = {
        {"whole MiB rounded down", "VMFS", 1572864, 1048575, 3145728, "normal", true, true,
         DatastoreVmfs, 1, 0, 3, DatastoreMaintenanceNormal},
        {"no uncommitted, no maintenance", "NFS41", 1048576, 0, std::nullopt, std::nullopt, false,
         std::nullopt, DatastoreNfs, 1, 0, 0, DatastoreMaintenanceNormal},
        {"in maintenance", "NFS", 0, 0, 0, "inMaintenance", false, std::nullopt, DatastoreNfs, 0, 0,
         0, DatastoreInMaintenance},
        {"entering maintenance, VMFS without flags", "VMFS", -1, 0, std::nullopt,
         "enteringMaintenance", true, std::nullopt, DatastoreVmfs, 0xFFFFFFFFFFFull, 0, 0,
         DatastoreEnteringMaintenance},
        {"vsan", "vsan", 0, 0, std::nullopt, std::nullopt, false, std::nullopt, DatastoreVsan, 0, 0,
         0, DatastoreMaintenanceNormal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ns1__DatastoreSummary summary;
        summary.name = "ds";
        summary.url = "ds:///vmfs/volumes/1/";
        summary.type_ = c.type;
        summary.capacity = c.capacity;
        summary.freeSpace = c.freeSpace;
        summary.accessible = true;
        LONG64 uncommitted = c.uncommitted.value_or(0);
        if (c.uncommitted) summary.uncommitted = &uncommitted;
        std::string maintenance = c.maintenance.value_or("");
        if (c.maintenance) summary.maintenanceMode = &maintenance;
        ns1__VmfsDatastoreInfo vmfsInfo;
        ns1__HostVmfsVolume volume;
        bool ssd = c.ssd.value_or(false);
        bool local = !ssd;
        if (c.ssd) {
            volume.ssd = &ssd;
            volume.local = &local;
        }
        vmfsInfo.vmfs = &volume;
        ns1__NasDatastoreInfo nasInfo;
        ns1__DatastoreInfo& info = c.vmfs ? static_cast<ns1__DatastoreInfo&>(vmfsInfo) : nasInfo;
        info.maxFileSize = 70368744177664;
        auto s = CreateVixStorage(nullptr, "datastore-1", summary, info, "dc-1", "readOnly");
        EXPECT_EQ(s->GetType(), c.kind);
        EXPECT_EQ(s->GetCapacityMB(), c.capacityMB);
        EXPECT_EQ(s->GetFreeSpaceMB(), c.freeMB);
        EXPECT_EQ(s->GetUncommittedMB(), c.uncommittedMB);
        EXPECT_EQ(s->GetMaintenanceMode(), c.mode);
        EXPECT_EQ(s->GetMaxFileSize(), 70368744177664);
        EXPECT_EQ(s->GetAccessMode(), DatastoreReadOnly);
        EXPECT_EQ(s->GetDatacenterId(), "dc-1");
        OptionalBool gotSsd{true, true}, gotLocal{true, true};
        s->IsSsd(gotSsd);
        s->IsLocal(gotLocal);
        EXPECT_EQ(gotSsd.HasValue, c.ssd.has_value());
        EXPECT_EQ(gotLocal.HasValue, c.ssd.has_value());
        if (c.ssd) {
            EXPECT_EQ(gotSsd.Value, ssd);
            EXPECT_EQ(gotLocal.Value, !ssd);
        }
        auto copy = s->Clone();
        EXPECT_EQ(copy->GetId(), "datastore-1");
        EXPECT_EQ(copy->GetCapacityMB(), c.capacityMB);
    }

    // Type texts compare exactly; the error names the text and the datastore.
    ns1__DatastoreSummary summary;
    summary.type_ = "vmfs";
    ns1__DatastoreInfo info;
    Common::Error e =
        Thrown([&] { CreateVixStorage(nullptr, "datastore-7", summary, info, "", ""); });
    EXPECT_EQ(e.GetCode(), kErrUnknownStorageType);
    EXPECT_EQ(Narrow(e.GetText()),
              "The storage type 'vmfs' of datastore 'datastore-7' is unknown.");
}

TEST_F(Storage, FileOperationsSendTheDatastorePathsAndReportTheirFaults) {
    Start({"-esx"});
    const auto storages = Enumerate();
    auto ds = Find(storages, "LocalDS_0");
    ASSERT_NE(ds, nullptr);
    EXPECT_EQ(ds->GetType(), DatastoreVmfs);
    EXPECT_EQ(ds->GetAccessMode(), DatastoreReadWrite);

    ds->CreateFolder("backup/a", true);
    EXPECT_NE(sim_->LastBody("MakeDirectory").find("<ns1:name>[LocalDS_0] backup/a</ns1:name>"),
              std::string::npos);
    // An existing folder: the host's text, caused by the name that exists.
    Common::Error exists = Thrown([&] { ds->CreateFolder("backup", false); });
    EXPECT_EQ(exists.GetCode(), kErrCreateFolder);
    EXPECT_FALSE(exists.GetText().empty());
    EXPECT_EQ(exists.GetCause().GetCode(), kErrItemExists);
    EXPECT_EQ(Narrow(exists.GetCause().GetText()),
              "A destination file or folder with name 'backup' already exists.");
    EXPECT_NE(sim_->LastBody("MakeDirectory").find("<ns1:createParentDirectories>false<"),
              std::string::npos);
    sim_->Fault("MakeDirectory", "InvalidDatastore");
    Common::Error other = Thrown([&] { ds->CreateFolder("x", false); });
    EXPECT_EQ(other.GetCode(), kErrCreateFolder);
    EXPECT_FALSE(other.GetCause());

    // The root, with both patterns in order; then inside a folder.
    sim_->Reset();
    const auto root = ds->FindFiles("", {"*.vmdk", "back*"});
    EXPECT_NE(std::find(root.begin(), root.end(), "backup"), root.end());
    const std::string search = sim_->LastBody("SearchDatastore_Task");
    EXPECT_NE(search.find("<ns1:datastorePath>[LocalDS_0]</ns1:datastorePath>"), std::string::npos);
    const std::size_t first = search.find("<ns1:matchPattern>*.vmdk</ns1:matchPattern>");
    EXPECT_NE(first, std::string::npos);
    EXPECT_GT(search.find("<ns1:matchPattern>back*</ns1:matchPattern>"), first);
    EXPECT_EQ(ds->FindFiles("backup", {"a"}), std::vector<std::string>{"a"});
    EXPECT_NE(sim_->LastBody("SearchDatastore_Task").find("[LocalDS_0] backup<"),
              std::string::npos);
    EXPECT_TRUE(ds->FindFiles("backup/a", {"*"}).empty());

    // The root and paths that climb out are never sent.
    sim_->Reset();
    for (const char* path : {"", "..", "backup/../..", "../LocalDS_1", "a\\..\\b"}) {
        Common::Error refused = Thrown([&] { ds->RemoveItem(path); });
        EXPECT_EQ(refused.GetCode(), kErrInvalidArgument) << path;
    }
    EXPECT_EQ(sim_->Count("DeleteDatastoreFile_Task"), 0);
    // A folder goes with what it holds.
    ds->RemoveItem("backup");
    EXPECT_EQ(ds->FindFiles("", {"backup"}), std::vector<std::string>{});
    Common::Error gone = Thrown([&] { ds->RemoveItem("backup"); });
    EXPECT_EQ(gone.GetCode(), kErrTaskFailed);
    sim_->Fault("DeleteDatastoreFile_Task", "InvalidDatastore");
    Common::Error failed = Thrown([&] { ds->RemoveItem("y"); });
    EXPECT_EQ(failed.GetCode(), kErrRemoveItem);
    EXPECT_EQ(failed.GetCause().GetCode(), kErrVimFault);
}

TEST_F(Storage, TheEnumerationFollowsTheApiVersion) {
    struct Case {
        const char* version;
        bool traversesClusters;
        std::size_t clusters;
    } cases[] = {{"3.5", false, 0}, {"4.0", true, 0}, {"5.5", true, 1}, {"7.0", true, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        Start({"-api-version", c.version, "-pod", "1", "-pod-ds"});
        sim_->Reset();
        const auto storages = Enumerate();
        const std::string body = sim_->LastBody("RetrievePropertiesEx");
        EXPECT_EQ(body.find("TraverseToStorageCluster") != std::string::npos, c.traversesClusters);
        EXPECT_EQ(body.find("StoragePod") != std::string::npos, c.clusters > 0);
        ASSERT_EQ(storages.Clusters.size(), c.clusters);
        ASSERT_FALSE(storages.Storages.empty());
        if (c.clusters) {
            const auto& pod = storages.Clusters.front();
            std::vector<std::string> members{"stale"};
            pod->GetDatastores(members);
            EXPECT_EQ(members, std::vector<std::string>{storages.Storages.front()->GetId()});
            EXPECT_TRUE(pod->IsStorageDrsEnabled());
            EXPECT_EQ(pod->GetName(), "DC0_POD0");
            EXPECT_EQ(pod->GetCapacityMB(), storages.Storages.front()->GetCapacityMB());
            EXPECT_EQ(pod->GetFreeSpaceMB(), storages.Storages.front()->GetFreeSpaceMB());
            EXPECT_EQ(pod->Clone()->GetId(), pod->GetId());
        }
    }
}

TEST_F(Storage, AnUnknownTypeFailsTheWholeEnumerationAndKeepsTheCollection) {
    Start({"-esx", "-ds-type", "OTHER"});
    StorageCollection c;
    c.Clusters.push_back(nullptr);
    Common::Error e = Thrown([&] {
        RetrieveHostStorages(supp_, supp_->GetApiVersion(), host_.hostId, host_.datacenterId, c);
    });
    EXPECT_EQ(e.GetCode(), kErrUnknownStorageType);
    EXPECT_NE(Narrow(e.GetText()).find("'OTHER'"), std::string::npos);
    EXPECT_NE(Narrow(e.GetText()).find("LocalDS_0"), std::string::npos);
    EXPECT_EQ(c.Clusters.size(), 1u);
}

TEST_F(Storage, NasDatastoresAreFoundByTheirExport) {
    Start({"-esx", "-nas", "NFS,NFS41"});
    const auto storages = Enumerate();
    auto nfs = Find(storages, "nfs0");
    auto nfs41 = Find(storages, "nfs1");
    ASSERT_NE(nfs, nullptr);
    ASSERT_NE(nfs41, nullptr);
    EXPECT_EQ(nfs->GetType(), DatastoreNfs);
    EXPECT_EQ(nfs41->GetType(), DatastoreNfs);
    // The second NAS datastore has no mount on the client's host.
    EXPECT_EQ(nfs->GetAccessMode(), DatastoreReadWrite);
    EXPECT_EQ(nfs41->GetAccessMode(), DatastoreAccessUnknown);
    OptionalBool ssd{true, true}, local{true, true};
    nfs->IsSsd(ssd);
    nfs->IsLocal(local);
    EXPECT_FALSE(ssd.HasValue);
    EXPECT_FALSE(local.HasValue);

    auto backing = CreateDatastoreBacking(supp_, host_.hostId);
    NasVolume volume{"untouched", "", ""};
    EXPECT_FALSE(backing->FindNasVolume("NFS0", volume));
    EXPECT_EQ(volume.Name, "untouched");
    ASSERT_TRUE(backing->FindNasVolume("nfs1", volume));
    EXPECT_EQ(volume.Name, "nfs1");
    EXPECT_EQ(volume.RemoteHost, "nas1.example");
    EXPECT_EQ(volume.RemotePath, "/export/vol1");
    VmfsVolume vmfs;
    EXPECT_FALSE(backing->FindVmfsVolume("nfs0", vmfs));
    // The local VMFS datastore: no adapters at all.
    ASSERT_TRUE(backing->Clone()->FindVmfsVolume("LocalDS_0", vmfs));
    EXPECT_TRUE(vmfs.IscsiAdapters.empty());
    EXPECT_TRUE(vmfs.FcAdapters.empty());
}

TEST_F(Storage, VmfsExtentsNameTheirAdaptersTargetsAndLuns) {
    Start({"-esx", "-ds-backing", "iscsi"});
    VmfsVolume vmfs;
    ASSERT_TRUE(CreateDatastoreBacking(supp_, host_.hostId)->FindVmfsVolume("LocalDS_0", vmfs));
    // Two extents on one target: one adapter record each.
    ASSERT_EQ(vmfs.IscsiAdapters.size(), 2u);
    EXPECT_TRUE(vmfs.FcAdapters.empty());
    for (std::size_t i = 0; i < 2; ++i) {
        const IscsiAdapter& a = vmfs.IscsiAdapters[i];
        EXPECT_EQ(a.IscsiName, "iqn.1998-01.com.example:host-initiator");
        ASSERT_EQ(a.Targets.size(), 1u);
        EXPECT_EQ(a.Targets[0].IscsiName, "iqn.2001-05.com.example:storage-target");
        EXPECT_EQ(a.Targets[0].Address, "192.0.2.10:3260");
        ASSERT_EQ(a.Targets[0].Luns.size(), 1u);
        const std::string disk = "naa.6001405aaaa000" + std::to_string(i);
        EXPECT_EQ(a.Targets[0].Luns[0].DiskName, disk);
        EXPECT_EQ(a.Targets[0].Luns[0].Lun, static_cast<std::int32_t>(i));
        EXPECT_EQ(a.Targets[0].Luns[0].DisplayName, "Disk " + disk);
    }

    Start({"-esx", "-ds-backing", "fc"});
    ASSERT_TRUE(CreateDatastoreBacking(supp_, host_.hostId)->FindVmfsVolume("LocalDS_0", vmfs));
    EXPECT_TRUE(vmfs.IscsiAdapters.empty());
    ASSERT_EQ(vmfs.FcAdapters.size(), 1u);
    EXPECT_EQ(vmfs.FcAdapters[0].PortWwn, 0x2100001b32aaaa01u);
    ASSERT_EQ(vmfs.FcAdapters[0].Targets.size(), 1u);
    EXPECT_EQ(vmfs.FcAdapters[0].Targets[0].NodeWwn, 0x5006016aaaa00000u);
    EXPECT_EQ(vmfs.FcAdapters[0].Targets[0].Luns.at(0).DiskName, "naa.60060160bbbb0000");
}

TEST_F(Storage, HostRepliesWithoutTheirParts) {
    Start({"-esx"});
    const std::string ds = Find(Enumerate(), "LocalDS_0")->GetId();
    EXPECT_EQ(GetDatastoreHosts(supp_, ds), std::vector<std::u16string>{u"ha-host"});

    const std::string empty =
        "<RetrievePropertiesExResponse xmlns=\"urn:vim25\"></RetrievePropertiesExResponse>";
    const std::string bare =
        "<RetrievePropertiesExResponse xmlns=\"urn:vim25\"><returnval><objects><obj "
        "type=\"Datastore\">" +
        ds + "</obj></objects></returnval></RetrievePropertiesExResponse>";
    sim_->Reply("RetrievePropertiesEx", empty);
    EXPECT_TRUE(GetDatastoreHosts(supp_, ds).empty());
    sim_->Reply("RetrievePropertiesEx", bare);
    Common::Error noHost = Thrown([&] { GetDatastoreHosts(supp_, ds); });
    EXPECT_EQ(noHost.GetCode(), 0x00530040u);
    EXPECT_EQ(Narrow(noHost.GetText()),
              "Failed to get the information about hosts associated with datastore '" + ds + "'.");

    // A storage system without volume info, and one without device info.
    const std::string system =
        "<RetrievePropertiesExResponse xmlns=\"urn:vim25\"><returnval><objects><obj "
        "type=\"HostStorageSystem\">ss</obj>";
    sim_->Reply("RetrievePropertiesEx",
                system + "</objects></returnval></RetrievePropertiesExResponse>");
    EXPECT_EQ(Thrown([&] { CreateDatastoreBacking(supp_, host_.hostId); }).GetCode(), 0x00530040u);
    sim_->Reply("RetrievePropertiesEx",
                system +
                    "<propSet><name>fileSystemVolumeInfo</name><val "
                    "xsi:type=\"HostFileSystemVolumeInfo\"><mountInfo><mountInfo><accessMode>"
                    "readWrite</accessMode></mountInfo><volume xsi:type=\"HostVmfsVolume\"><type>"
                    "VMFS</type><name>vol</name><capacity>0</capacity><blockSizeMb>1</blockSizeMb>"
                    "<maxBlocks>1</maxBlocks><majorVersion>6</majorVersion><version>6</version>"
                    "<uuid>u</uuid><extent><diskName>naa.1</diskName><partition>1</partition>"
                    "</extent><vmfsUpgradable>false</vmfsUpgradable></volume></mountInfo></val>"
                    "</propSet></objects></returnval></RetrievePropertiesExResponse>");
    VmfsVolume vmfs;
    ASSERT_TRUE(CreateDatastoreBacking(supp_, host_.hostId)->FindVmfsVolume("vol", vmfs));
    EXPECT_TRUE(vmfs.IscsiAdapters.empty());
}
