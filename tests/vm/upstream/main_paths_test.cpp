// The client's main paths end to end against the simulator as its makers
// wrote it (-upstream: no extension that changes one of its answers), one
// simulated vCenter for the whole program. What the simulator's model
// lacks is set up through the vim25 API as a user's inventory would have
// it: a host added to the datacenter with an NFS datastore of its own.
// The tests share the inventory and run in order; each works on machines
// of its own.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/ca_bundle.h"
#include "support/vsphere/vsphere_fixture.h"
#include "vm/machine.h"
#include "vm/template.h"
#include "vm_test_util.h"
#include "vsphere/datastore.h"
#include "vsphere/property_collector.h"
#include "vsphere/vix_connection.h"
#include "vsphere/vix_faults.h"
#include "winsys/testing.h"

using namespace NimbrelRaw;
using vmtest::Ref;
using vmtest::ReferenceOf;
using vmtest::Thrown;
using vsphere_fixture::Simulator;

namespace {

constexpr auto kScsi = Virtualization::DiskBus(1);
constexpr std::int32_t kThin = 3;
constexpr auto kE1000 = Virtualization::NetAdapterType(4);

Simulator* sim = nullptr;

// One simulated vCenter with a vApp in its cluster, for the whole program.
class UpstreamHost : public ::testing::Environment {
public:
    void SetUp() override {
        vsphere_fixture::EnsureSimulator();
        simulator_ =
            std::make_unique<Simulator>(std::vector<std::string>{"-upstream", "-app", "1"});
        sim = simulator_.get();
    }
    void TearDown() override {
        sim = nullptr;
        simulator_.reset();
    }

private:
    std::unique_ptr<Simulator> simulator_;
};

const auto* const kHost = ::testing::AddGlobalTestEnvironment(new UpstreamHost);

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::size_t Discard(char*, std::size_t size, std::size_t n, void*) {
    return size * n;
}

// PUTs `bytes` to an upload URL with the build's test authority; the status.
long Put(const std::string& url, const std::string& bytes) {
    static const std::string ca = ReadText(vsphere_fixture::Pki("ca.pem"));
    curl_blob blob = Common::CaBundleBlob(ca);
    CURL* c = curl_easy_init();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &blob);
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, "PUT");
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, bytes.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bytes.size()));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Discard);
    long status = 0;
    if (curl_easy_perform(c) == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(c);
    return status;
}

class MainPaths : public ::testing::Test {
protected:
    void SetUp() override {
        cert_fixture::ClearStores();
        vsphere_fixture::TrustTestAuthority();
        winsys::testing::UseVirtualClock(true);
        supp_ = vsphere_fixture::Connect(*sim);
        sim->Reset();
    }
    void TearDown() override {
        supp_.reset();
        winsys::testing::UseVirtualClock(false);
        cert_fixture::ClearStores();
    }

    // The machine of that name, found as a user finds it: by its name in
    // the inventory ("" when there is none).
    std::string FindMachine(const std::string& name) {
        std::string id;
        PropertyCollectorSession(*supp_).RetrieveContents(
            MakeInventoryObjectSpec(*supp_), MakePropertySpec("VirtualMachine", false, {"name"}),
            MakeContentsHandler({{"VirtualMachine", [&](const ns1__ObjectContent& c) {
                                      for (const ns1__DynamicProperty* p : c.propSet)
                                          if (auto* s = dynamic_cast<xsd__string_*>(p->val))
                                              if (s->__item == name) id = c.obj->__item;
                                  }}}));
        return id;
    }
    std::unique_ptr<VixVirtualMachineEx> Open(const std::string& id) {
        return OpenVixVirtualMachine(id, supp_.get(), nullptr, VirtualMachine(),
                                     supp_->GetApiVersion());
    }
    std::unique_ptr<VixVirtualMachineEx> OpenByName(const std::string& name) {
        const std::string id = FindMachine(name);
        EXPECT_FALSE(id.empty()) << name;
        return Open(id);
    }
    bool Exists(const std::string& machineId) {
        return !Thrown(
            [&] { supp_->GetDynamicProperty(Ref("VirtualMachine", machineId), "name"); });
    }
    static int Disks(VixVirtualMachine& machine) {
        int n = 0;
        auto it = machine.EnumerateHardDisks();
        for (std::unique_ptr<VixDisk> disk; it->Next(disk);) ++n;
        return n;
    }
    static std::unique_ptr<VixDisk> DiskAt(VixVirtualMachine& machine, std::int32_t bus,
                                           std::int32_t unit) {
        auto it = machine.EnumerateHardDisks();
        for (std::unique_ptr<VixDisk> disk; it->Next(disk);)
            if (disk->GetBusNumber() == bus && disk->GetUnitNumber() == unit) return disk;
        return nullptr;
    }
    // The first host of the cluster, its datacenter's machine folder and
    // the cluster's root pool.
    VirtualMachinePlacement ClusterPlacement() {
        for (const HostResource& host : RetrieveHostResources(*supp_)) {
            const ns1__ManagedObjectReference compute =
                ReferenceOf(*supp_, Ref("HostSystem", host.hostId), "parent");
            if (compute.type_ != "ClusterComputeResource") continue;
            VirtualMachinePlacement p;
            p.HostId = host.hostId;
            p.FolderId =
                ReferenceOf(*supp_, Ref("Datacenter", host.datacenterId), "vmFolder").__item;
            p.ResourcePool = FromReference(ReferenceOf(*supp_, compute, "resourcePool"));
            p.StorageName = "LocalDS_0";
            p.StorageId = StoreOf(host.hostId, "LocalDS_0");
            return p;
        }
        ADD_FAILURE() << "no host in a cluster";
        return {};
    }
    // The id of the host's datastore of that name.
    std::string StoreOf(const std::string& hostId, const std::string& name) {
        auto* stores = dynamic_cast<ns1__ArrayOfManagedObjectReference*>(
            supp_->GetDynamicProperty(Ref("HostSystem", hostId), "datastore"));
        if (!stores) return "";
        std::vector<ns1__ManagedObjectReference> list;
        for (const ns1__ManagedObjectReference* r : stores->ManagedObjectReference)
            if (r) list.push_back(*r);
        for (const ns1__ManagedObjectReference& r : list) {
            auto* text = dynamic_cast<xsd__string_*>(supp_->GetDynamicProperty(r, "name"));
            if (text && text->__item == name) return r.__item;
        }
        return "";
    }
    // Imports the test appliance (one disk) through its lease, the disk
    // uploaded and the lease completed; the new machine's id.
    std::string ImportAppliance(const VirtualMachinePlacement& placement,
                                const std::u16string& name) {
        const std::string ovf = ReadText(std::string(WI_TEST_DATA) + "/vsphere/appliance.ovf");
        auto t = CreateVirtualMachineTemplateFromOvf(supp_, ovf, placement, name);
        sim->Reset();
        auto upload = t->CreateUploadable();
        if (!upload) {
            ADD_FAILURE() << "no lease";
            return "";
        }
        // The lease lives in the importing session: one log-on for it, and
        // none for each lease call.
        EXPECT_EQ(sim->Count("Login"), 1);
        const std::string url = upload->GetFileUploadUrl("appliance-disk1.vmdk");
        EXPECT_EQ(url.rfind("https://127.0.0.1:" + std::to_string(sim->Port()) + "/nfc/", 0), 0u)
            << url;
        EXPECT_EQ(Put(url, std::string(65536, 'v')), 200);
        upload->Update(50);
        upload->Update(100);
        const std::string vm = upload->GetVMId();
        upload->Commit();
        EXPECT_EQ(sim->Count("Login"), 1);
        EXPECT_EQ(sim->Count("Logout"), 0);
        upload.reset();
        EXPECT_EQ(sim->Count("Logout"), 1);
        EXPECT_EQ(sim->Count("HttpNfcLeaseAbort"), 0);
        return vm;
    }

    std::shared_ptr<VixSupp> supp_;
};

}  // namespace

TEST_F(MainPaths, LogOnWithTheRootStoreOrAPinnedThumbprint) {
    auto trusted = CreateVixConnection(sim->Host(), u"user", u"pass", 0);
    EXPECT_TRUE(trusted->GetClient().IsVirtualCenter());
    EXPECT_GE(trusted->GetClient().GetApiVersion().major, 6u);

    // No authority in the stores: refused, unless the certificate is pinned.
    cert_fixture::ClearStores();
    EXPECT_EQ(Thrown([&] { CreateVixConnection(sim->Host(), u"user", u"pass", 0); }).GetCode(),
              kErrUntrustedServer);
    auto pinned =
        CreateVixConnection(sim->Host(), u"user", u"pass", 0,
                            vsphere_fixture::Thumbprint(vsphere_fixture::Pki("server.pem")));
    EXPECT_TRUE(pinned->GetClient().IsVirtualCenter());
}

TEST_F(MainPaths, AMachineFoundByNameWithItsPropertiesAndDevices) {
    auto machine = OpenByName("DC0_H0_VM0");
    EXPECT_EQ(machine->GetName(), u"DC0_H0_VM0");
    EXPECT_GT(machine->GetMemoryMB(), 0);
    EXPECT_GE(machine->GetProcessorsCount(), 1);
    EXPECT_FALSE(machine->GetUuid().empty());
    EXPECT_FALSE(machine->GetHostId().empty());
    EXPECT_FALSE(machine->GetFolderId().empty());
    EXPECT_NE(machine->GetConfigFilePath().find("DC0_H0_VM0"), std::string::npos);
    EXPECT_EQ(machine->GetPowerState(), Virtualization::PowerState(1));
    EXPECT_EQ(machine->GetResourcePool().type, "ResourcePool");
    EXPECT_EQ(Disks(*machine), 1);
    std::vector<std::string> ids;
    machine->EnumerateNetworkAdapters(ids);
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_FALSE(machine->GetNetAdapterById(ids[0])->GetLabel().empty());
    ids.clear();
    machine->EnumerateSCSIControllers(ids);
    EXPECT_EQ(ids.size(), 1u);
    EXPECT_EQ(FindMachine("no such machine"), "");
}

TEST_F(MainPaths, PowerOffAndOn) {
    auto machine = OpenByName("DC0_H0_VM1");
    machine->PowerOff();
    EXPECT_EQ(machine->GetPowerState(), Virtualization::PowerState(2));
    machine->PowerOn();
    EXPECT_EQ(machine->GetPowerState(), Virtualization::PowerState(1));
}

TEST_F(MainPaths, ReconfiguredSettingsReadBack) {
    const std::string id = FindMachine("DC0_H0_VM1");
    auto machine = Open(id);
    machine->SetMemoryMB(2048);
    machine->SetProcessorsCount(2);
    machine->SetAnnotation(u"kept by the tier");
    machine->SetExtraConfiguration({{u"tier.key", u"value"}});
    auto fresh = Open(id);
    EXPECT_EQ(fresh->GetMemoryMB(), 2048);
    EXPECT_EQ(fresh->GetProcessorsCount(), 2);
    EXPECT_EQ(fresh->GetAnnotation(), u"kept by the tier");
    EXPECT_EQ(fresh->GetExtraConfigurationValue("tier.key"), "value");
}

TEST_F(MainPaths, ADiskAddedAndRemoved) {
    const std::string id = FindMachine("DC0_H0_VM1");
    auto machine = Open(id);
    const std::string file =
        machine->CreateHardDisk(kScsi, 2048, 0, 1, "tier-data", "LocalDS_0", kThin, nullptr);
    EXPECT_FALSE(file.empty());
    auto disk = DiskAt(*Open(id), 0, 1);
    ASSERT_NE(disk, nullptr);
    EXPECT_EQ(disk->GetCapacityInKB(), 2048);
    machine->RemoveHardDisk(kScsi, 0, 1, 1);
    EXPECT_EQ(DiskAt(*Open(id), 0, 1), nullptr);
}

TEST_F(MainPaths, NicsOnAStandardAndADistributedPortGroup) {
    const std::string id = FindMachine("DC0_C0_RP0_VM0");
    auto machine = Open(id);
    std::vector<std::string> ids;
    machine->EnumerateNetworkAdapters(ids);
    ASSERT_EQ(ids.size(), 1u);
    // The model's machines in the cluster sit on its distributed port group.
    auto first = machine->GetNetAdapterById(ids[0]);
    const std::string uuid = first->GetDvsSwitchUuid();
    const std::string group = first->GetDvsPortgroupKey();
    ASSERT_FALSE(uuid.empty());
    ASSERT_FALSE(group.empty());
    machine->CreateNetworkAdapter(kE1000, "VM Network", "", true);
    machine->CreateDvsNetworkAdapter(kE1000, uuid, group, "00:50:56:00:00:07", false);
    auto fresh = Open(id);
    ids.clear();
    fresh->EnumerateNetworkAdapters(ids);
    ASSERT_EQ(ids.size(), 3u);
    int standard = 0, distributed = 0;
    for (const std::string& nic : ids) {
        auto adapter = fresh->GetNetAdapterById(nic);
        standard += adapter->GetNetworkName() == u"VM Network";
        distributed += adapter->GetDvsPortgroupKey() == group;
    }
    EXPECT_EQ(standard, 1);
    EXPECT_EQ(distributed, 2);
}

TEST_F(MainPaths, SnapshotsCreatedRevertedAndRemoved) {
    auto machine = OpenByName("DC0_C0_RP0_VM1");
    const std::string first = machine->CreateSnapshot(u"first", u"before", false);
    const std::string second = machine->CreateSnapshot(u"second", u"after", false);
    ASSERT_FALSE(first.empty());
    ASSERT_NE(first, second);
    EXPECT_EQ(machine->GetAllSnapshotIDs().size(), 2u);
    EXPECT_EQ(machine->GetCurrentSnapshot(), second);
    machine->RevertToSnapshot(first);
    EXPECT_EQ(machine->GetCurrentSnapshot(), first);
    machine->RevertCurrentSnapshot();
    EXPECT_EQ(machine->GetSnapshotPathFromCurrent().size(), 1u);
    machine->RemoveSnapshot(second);
    machine->RemoveSnapshot(first);
    EXPECT_TRUE(machine->GetAllSnapshotIDs().empty());
}

TEST_F(MainPaths, DatastoreFoldersMadeBrowsedAndRemoved) {
    // The model's local datastores are of type "OTHER", which no host
    // reports: the tier adds a host with an NFS datastore, as a user adds
    // one to the datacenter.
    const HostResource any = RetrieveHostResources(*supp_).at(0);
    StorageCollection local;
    EXPECT_EQ(Thrown([&] {
                  RetrieveHostStorages(supp_, supp_->GetApiVersion(), any.hostId, any.datacenterId,
                                       local);
              }).GetCode(),
              kErrUnknownStorageType);
    ns1__ManagedObjectReference hostFolder =
        ReferenceOf(*supp_, Ref("Datacenter", any.datacenterId), "hostFolder");
    std::string name = "nfs-host.example";
    ns1__HostConnectSpec connect;
    connect.hostName = &name;
    ns1__AddStandaloneHostRequestType add;
    add._USCOREthis = &hostFolder;
    add.spec = &connect;
    add.addConnected = true;
    _ns1__AddStandaloneHost_USCORETaskResponse added;
    ASSERT_FALSE(supp_->Call(&soap_call___ns1__AddStandaloneHost_USCORETask,
                             "AddStandaloneHost_Task", add, added, nullptr));
    ASSERT_TRUE(added.returnval);
    const std::string hostId =
        supp_->WaitForTaskResultRef("AddStandaloneHost", added.returnval->__item, 0x7FFFFFFF);
    ASSERT_FALSE(hostId.empty());
    const ns1__ManagedObjectReference system =
        ReferenceOf(*supp_, Ref("HostSystem", hostId), "configManager.datastoreSystem");
    const std::filesystem::path exportDir =
        std::filesystem::temp_directory_path() / ("tier-nfs-" + std::to_string(sim->Port()));
    std::filesystem::create_directories(exportDir);
    std::string type = "NFS";
    ns1__HostNasVolumeSpec volume;
    volume.remoteHost = "nas.example";
    volume.remotePath = "/export/backup";
    volume.localPath = exportDir.string();
    volume.accessMode = "readWrite";
    volume.type_ = &type;
    ns1__CreateNasDatastoreRequestType mount;
    mount._USCOREthis = const_cast<ns1__ManagedObjectReference*>(&system);
    mount.spec = &volume;
    _ns1__CreateNasDatastoreResponse mounted;
    ASSERT_FALSE(supp_->Call(&soap_call___ns1__CreateNasDatastore, "CreateNasDatastore", mount,
                             mounted, nullptr));

    StorageCollection storages;
    RetrieveHostStorages(supp_, supp_->GetApiVersion(), hostId, any.datacenterId, storages);
    ASSERT_EQ(storages.Storages.size(), 1u);
    auto ds = storages.Storages.front();
    EXPECT_EQ(ds->GetType(), DatastoreNfs);
    ds->CreateFolder("backup/a", true);
    const auto root = ds->FindFiles("", {"back*"});
    EXPECT_NE(std::find(root.begin(), root.end(), "backup"), root.end());
    EXPECT_EQ(ds->FindFiles("backup", {"a"}), std::vector<std::string>{"a"});
    ds->RemoveItem("backup");
    EXPECT_TRUE(ds->FindFiles("", {"back*"}).empty());
    std::filesystem::remove_all(exportDir);
}

TEST_F(MainPaths, AMachineCreatedFromATemplate) {
    // The simulator implements CreateChildVM_Task on vApps only (its plain
    // pools list no disabled method yet refuse the call): the machine is
    // made in the vApp, whose parent folder takes it.
    VirtualMachinePlacement placement = ClusterPlacement();
    placement.ResourcePool = OpenByName("DC0_C0_APP0_VM1")->GetResourcePool();
    ASSERT_EQ(placement.ResourcePool.type, "VirtualApp");
    VirtualMachineTemplateInfo info;
    info.Name = u"tier-made";
    info.MemoryMB = 1024;
    info.Placement = placement;
    auto t = CreateVirtualMachineTemplate(supp_, placement.HostId, info);
    const auto kind = Virtualization::ControllerLsiLogic;
    t->AddHardDisk(kScsi, 4096, 0, 0, "[LocalDS_0]", ProvisioningThin, &kind);
    t->CreateNetworkAdapter(kE1000, "VM Network", "", true);
    sim->Reset();
    const std::string id = t->Create();
    EXPECT_EQ(sim->Count("CreateChildVM_Task"), 1);
    auto machine = Open(id);
    EXPECT_EQ(machine->GetName(), u"tier-made");
    EXPECT_EQ(machine->GetMemoryMB(), 1024);
    EXPECT_EQ(Disks(*machine), 1);
    EXPECT_EQ(machine->GetResourcePool(), placement.ResourcePool);
}

TEST_F(MainPaths, AnOvfImportThroughItsLease) {
    const VirtualMachinePlacement placement = ClusterPlacement();
    const std::string vm = ImportAppliance(placement, u"tier-imported");
    ASSERT_FALSE(vm.empty());
    auto machine = Open(vm);
    EXPECT_EQ(machine->GetName(), u"tier-imported");
    EXPECT_EQ(Disks(*machine), 1);

    // An import given up leaves no machine behind.
    const std::string ovf = ReadText(std::string(WI_TEST_DATA) + "/vsphere/appliance.ovf");
    auto upload = CreateVirtualMachineTemplateFromOvf(supp_, ovf, placement, u"tier-dropped")
                      ->CreateUploadable();
    ASSERT_NE(upload, nullptr);
    const std::string dropped = upload->GetVMId();
    ASSERT_TRUE(Exists(dropped));
    upload.reset();
    EXPECT_FALSE(Exists(dropped));
}

TEST_F(MainPaths, AMachineInsideAVAppMovedAndImportedInto) {
    auto machine = OpenByName("DC0_C0_APP0_VM0");
    const ObjectRef app = machine->GetResourcePool();
    EXPECT_EQ(app.type, "VirtualApp");
    // Its parent is the vApp, which no folder move changes: the walk up the
    // pools finds the vApp and nothing is moved.
    const std::string folder = ClusterPlacement().FolderId;
    machine->MoveToFolder(folder);
    EXPECT_EQ(sim->Count("MoveIntoFolder_Task"), 0);

    VirtualMachinePlacement placement = ClusterPlacement();
    placement.ResourcePool = app;
    const std::string vm = ImportAppliance(placement, u"tier-in-vapp");
    ASSERT_FALSE(vm.empty());
    EXPECT_EQ(Open(vm)->GetResourcePool(), app);
}
