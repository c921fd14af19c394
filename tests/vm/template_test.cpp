// Templates of machines still to be created: what they record and refuse,
// their disk and controller templates, and, against the simulated host,
// each creation path, the import through an HTTP NFC lease with its upload
// controller, and scripted lease states.
#include "vm/template.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <utility>
#include <vector>

#include "core/ca_bundle.h"
#include "core/trace.h"
#include "support/vsphere/vsphere_fixture.h"
#include "vm/ovf_env.h"
#include "vm_test_util.h"
#include "vsphere/property_collector.h"
#include "vsphere/vix_faults.h"
#include "winsys/testing.h"

using namespace NimbrelRaw;
using vmtest::Thrown;
using vsphere_fixture::Simulator;

namespace {

using vmtest::Ref;

std::string RefOf(VixSupp& supp, const ns1__ManagedObjectReference& object,
                  const std::string& property) {
    return vmtest::ReferenceOf(supp, object, property).__item;
}

class Templates : public ::testing::Test {
protected:
    void SetUp() override {
        cert_fixture::ClearStores();
        vsphere_fixture::TrustTestAuthority();
        winsys::testing::UseVirtualClock(true);
    }
    void TearDown() override {
        supp_.reset();
        sim_.reset();
        winsys::testing::UseVirtualClock(false);
        cert_fixture::ClearStores();
    }
    void Start(std::vector<std::string> args) {
        sim_ = std::make_unique<Simulator>(std::move(args));
        supp_ = vsphere_fixture::Connect(*sim_);
    }

    // A description placed on the first host, its pool and folder.
    VirtualMachineTemplateInfo Info(const std::u16string& name) {
        const HostResource host = RetrieveHostResources(*supp_).at(0);
        VirtualMachineTemplateInfo info;
        info.Name = name;
        info.Annotation = u"made by a test";
        info.MemoryMB = 1024;
        info.Placement.HostId = host.hostId;
        info.Placement.FolderId = RefOf(*supp_, Ref("Datacenter", host.datacenterId), "vmFolder");
        const std::string compute = RefOf(*supp_, Ref("HostSystem", host.hostId), "parent");
        info.Placement.ResourcePool = FromReference(
            vmtest::ReferenceOf(*supp_, Ref("ComputeResource", compute), "resourcePool"));
        info.Placement.StorageName = "LocalDS_0";
        return info;
    }
    std::unique_ptr<VixVirtualMachineTemplate> Make(const VirtualMachineTemplateInfo& info) {
        return CreateVixVirtualMachineTemplate(supp_, supp_->GetApiVersion(), info);
    }
    // A machine with one SCSI disk and one network adapter.
    std::unique_ptr<VixVirtualMachineTemplate> Appliance(const std::u16string& name) {
        auto t = Make(Info(name));
        const auto kind = Virtualization::ControllerLsiLogic;
        t->AddHardDisk(Virtualization::BusScsi, 4096, 0, 0, "[LocalDS_0]", ProvisioningThin, &kind);
        t->CreateNetworkAdapter(Virtualization::NetAdapterType(4), "VM Network", "", true);
        return t;
    }
    // The body of the last recorded request of `method` ("" when none).
    std::string LastBody(const std::string& method) {
        const std::string json = sim_->RequestsJson();
        const std::size_t at = json.rfind("\"method\":\"" + method + "\"");
        if (at == std::string::npos) return "";
        const std::size_t body = json.find("\"body\":\"", at);
        std::string text = json.substr(body, json.find("\"}", body) - body);
        for (const auto& [from, to] : {std::pair<std::string, std::string>{"\\u003c", "<"},
                                       {"\\u003e", ">"},
                                       {"\\u0026", "&"},
                                       {"\\\"", "\""}})
            for (std::size_t i = text.find(from); i != std::string::npos; i = text.find(from, i))
                text.replace(i, from.size(), to);
        return text;
    }
    // The machine as an existing one: name, memory, disks and adapters.
    void ExpectMachine(const std::string& id, const std::u16string& name) {
        ASSERT_FALSE(id.empty());
        auto machine = OpenVixVirtualMachine(id, supp_.get(), nullptr, VirtualMachine(),
                                             supp_->GetApiVersion());
        EXPECT_EQ(machine->GetName(), name);
        EXPECT_EQ(machine->GetMemoryMB(), 1024);
        int disks = 0;
        auto it = machine->EnumerateHardDisks();
        for (std::unique_ptr<VixDisk> disk; it->Next(disk);) ++disks;
        EXPECT_EQ(disks, 1);
        std::vector<std::string> nics;
        machine->EnumerateNetworkAdapters(nics);
        EXPECT_EQ(nics.size(), 1u);
    }

    std::unique_ptr<Simulator> sim_;
    std::shared_ptr<VixSupp> supp_;
};

}  // namespace

TEST_F(Templates, RecordsReadsBackAndRefuses) {
    Start({"-esx"});
    auto t = Make(Info(u"new"));
    EXPECT_EQ(t->GetPowerState(), Virtualization::PowerStopped);
    EXPECT_TRUE(t->IsTemplate());
    EXPECT_EQ(t->GetId(), "");
    EXPECT_EQ(t->GetProcessorsCount(), 1);
    EXPECT_EQ(t->GetMemoryMB(), 1024);
    EXPECT_EQ(t->GetConfigFilePath(), "[LocalDS_0]");
    EXPECT_EQ(t->GetDatastores(), std::vector<std::string>{"LocalDS_0"});

    t->SetExtraConfiguration({{u"a", u"1"}});
    t->SetExtraConfiguration({{u"a", u"2"}, {u"b", u"3"}});
    EXPECT_EQ(t->GetExtraConfiguration(),
              (std::map<std::u16string, std::u16string>{{u"a", u"2"}, {u"b", u"3"}}));
    EXPECT_EQ(t->GetExtraConfigurationValue("b"), "3");
    EXPECT_EQ(t->GetExtraConfigurationValue("never"), "");

    t->SetUserPassword(u"Secret1");
    EXPECT_EQ(Thrown([&] { t->SetUserPassword(u""); }).GetCode(), kErrPasswordEmpty);

    // Operations that need the machine on the host; nothing is sent.
    sim_->Reset();
    std::vector<std::string> ids;
    const std::vector<std::pair<const char*, std::function<void()>>> refused = {
        {"PowerOn", [&] { t->PowerOn(); }},
        {"CreateSnapshot", [&] { t->CreateSnapshot(u"", u"", false); }},
        {"EnumerateNetworkAdapters", [&] { t->EnumerateNetworkAdapters(ids); }},
        {"GetDirectory", [&] { t->GetDirectory(0); }},
        {"Reload", [&] { t->Reload(); }},
        {"GetFiles", [&] { t->GetFiles(); }},
    };
    for (const auto& [name, call] : refused) {
        const Common::Error e = Thrown(call);
        EXPECT_EQ(e.GetCode(), 0x00530062u) << name;
        EXPECT_EQ(vmtest::Narrow(e.GetText()), "Not implemented.") << name;
    }
    EXPECT_TRUE(sim_->Methods().empty());
}

TEST_F(Templates, DisksAndControllers) {
    Start({"-esx"});
    auto t = Make(Info(u"a/../b"));
    const auto paravirtual = Virtualization::ControllerParavirtual;
    t->AddHardDisk(Virtualization::BusIde, 100, 0, 0, "[LocalDS_0] ide.vmdk", 1, nullptr);
    t->AddHardDisk(Virtualization::BusScsi, 200, 1, 0, "[LocalDS_0] scsi.vmdk", 3, &paravirtual);
    t->AddHardDisk(Virtualization::BusNvme, 300, 2, 5, "[LocalDS_0] nvme.vmdk", 2, nullptr);
    t->AddHardDisk(Virtualization::BusSata, 400, 0, 0, "", 0, nullptr);
    t->AddHardDisk(Virtualization::BusSata, 400, 0, 1, "", 0, nullptr);
    EXPECT_EQ(Thrown([&] {
                  t->AddHardDisk(Virtualization::DiskBus(7), 1, 0, 0, "", 0, nullptr);
              }).GetCode(),
              0x00530062u);

    // SCSI, SATA, NVMe, then IDE; the IDE disk has no controller.
    std::vector<std::string> order;
    auto it = t->EnumerateHardDisks();
    for (std::unique_ptr<VixDisk> disk; it->Next(disk);) {
        order.push_back(disk->GetId());
        EXPECT_EQ(disk->GetDiskMode(), DiskModePersistent);
        EXPECT_FALSE(disk->IsNonPersistent()) << disk->GetId();
        if (disk->GetId() == "NVME2:5") {
            ASSERT_NE(disk->GetController(), nullptr);
            EXPECT_EQ(disk->GetController()->GetType(), Virtualization::ControllerNvme);
            EXPECT_EQ(disk->GetController()->GetId(), "7");
        }
        if (disk->GetId() == "SCSI1:0") {
            EXPECT_EQ(disk->GetController()->GetId(), "4");
            EXPECT_EQ(disk->GetController()->GetBusNumber(), 1);
        }
        if (disk->GetId() == "IDE0:0") {
            EXPECT_EQ(disk->GetController(), nullptr);
        }
    }
    EXPECT_EQ(order,
              (std::vector<std::string>{"SCSI1:0", "SATA0:0", "SATA0:1", "NVME2:5", "IDE0:0"}));

    std::vector<std::shared_ptr<VixDiskController>> sata;
    t->GetControllersWithType(Virtualization::BusSata, sata);
    EXPECT_EQ(sata.size(), 1u);  // one controller for the two disks on bus 0
    EXPECT_EQ(Thrown([&] { t->GetControllersWithType(Virtualization::BusIde, sata); }).GetCode(),
              0x00530062u);
    EXPECT_EQ(sata.size(), 1u);

    // The same kind again is nothing; another kind on that bus is refused.
    t->CreateSCSIController(paravirtual, 1);
    const Common::Error differs =
        Thrown([&] { t->CreateSCSIController(Virtualization::ControllerLsiLogic, 1); });
    EXPECT_EQ(differs.GetCode(), 0x0053007Eu);
    EXPECT_EQ(vmtest::Narrow(differs.GetText()), "The current bus type differs: '4'.");

    EXPECT_EQ(Thrown([&] {
                  t->AttachHardDisk(Virtualization::BusSata, "[LocalDS_0] p.vmdk", 1, 0, 0, 0,
                                    nullptr);
              }).GetCode(),
              0x00530062u);
}

TEST_F(Templates, CdDriveWithoutUnitTakesTheNextNumber) {
    Start({"-esx"});
    auto t = Make(Info(u"cds"));
    t->CreateCDRom(CDRomBackingIso, "[LocalDS_0] a.iso", 0, 0);
    t->CreateCDRom(CDRomBackingIso, "[LocalDS_0] b.iso", 0, 1);
    t->CreateCDRom(CDRomBackingIso, "[LocalDS_0] c.iso", 1, 0xFFFFFFFF);
    sim_->Reset();
    Thrown([&] { t->Create(); });  // the request is what counts
    const std::string body = LastBody("CreateVM_Task");
    const std::size_t iso = body.find("[LocalDS_0] c.iso");
    ASSERT_NE(iso, std::string::npos);
    const std::size_t device = body.rfind("ns1:VirtualCdrom", iso);
    ASSERT_NE(device, std::string::npos);
    EXPECT_EQ(vmtest::Element(body, "unitNumber", device), "2");
}

TEST_F(Templates, ChildDiskStaysInTheMachineFolder) {
    Start({"-esx"});
    struct Case {
        std::u16string name;
        std::string folder;
    };
    for (const Case& c : {Case{u"a/../b", "a%2f..%2fb"}, Case{u"x\\y%z", "x%5cy%25z"}}) {
        auto t = Make(Info(c.name));
        t->AttachHardDisk(Virtualization::BusIde, "[LocalDS_0] base/parent.vmdk", 1, 1, 0,
                          ATTACH_CLONE, nullptr);
        // The spec the creation sends holds the child's path.
        sim_->Reset();
        // The simulator has no parent disk: the task fails, the request is what counts.
        Thrown([&] { t->Create(); });
        const std::string body = LastBody("CreateVM_Task");
        EXPECT_NE(
            body.find("<ns1:fileName>[LocalDS_0] " + c.folder + "/_LocalDS_0__base_parent.vmdk<"),
            std::string::npos)
            << vmtest::Narrow(c.name);
        EXPECT_EQ(body.find("] a/"), std::string::npos);
    }
}

TEST_F(Templates, CreateVmOnEsxAndItsRequest) {
    Start({"-esx", "-api-version", "6.7"});
    auto t = Appliance(u"on-esx");
    const auto kind = Virtualization::ControllerLsiLogic;
    sim_->Reset();
    const std::string id = t->Create();
    // The ESX pool disables CreateChildVM_Task.
    EXPECT_EQ(sim_->Count("CreateChildVM_Task"), 0);
    EXPECT_EQ(sim_->Count("Login"), 1);  // the template's own session
    ExpectMachine(id, u"on-esx");
    const std::string first = LastBody("CreateVM_Task");
    EXPECT_NE(first.find("<ns1:host "), std::string::npos);
    // A second creation from the same template sends the same devices.
    ExpectMachine(t->Create(), u"on-esx");
    const std::string second = LastBody("CreateVM_Task");
    EXPECT_EQ(vmtest::Count(second, "<ns1:deviceChange>"),
              vmtest::Count(first, "<ns1:deviceChange>"));
    EXPECT_EQ(vmtest::Count(first, "<ns1:deviceChange>"), 3);  // controller, disk, adapter

    // A cluster id does not lead an ESXi host to Storage DRS.
    VirtualMachineTemplateInfo onPod = Info(u"esx-pod");
    onPod.Placement.StorageClusterId = "group-p1";
    auto pod = Make(onPod);
    pod->AddHardDisk(Virtualization::BusScsi, 4096, 0, 0, "[LocalDS_0]", ProvisioningThin, &kind);
    pod->CreateNetworkAdapter(Virtualization::NetAdapterType(4), "VM Network", "", true);
    sim_->Reset();
    pod->Create();
    EXPECT_EQ(sim_->Count("RecommendDatastores"), 0);
    EXPECT_EQ(sim_->Count("CreateVM_Task"), 1);

    // With an empty host id no host is sent.
    VirtualMachineTemplateInfo info = Info(u"no-host");
    info.Placement.HostId.clear();
    auto t2 = Make(info);
    t2->AddHardDisk(Virtualization::BusScsi, 4096, 0, 0, "[LocalDS_0]", ProvisioningThin, &kind);
    t2->CreateNetworkAdapter(Virtualization::NetAdapterType(4), "VM Network", "", true);
    sim_->Reset();
    ExpectMachine(t2->Create(), u"no-host");
    EXPECT_EQ(LastBody("CreateVM_Task").find("<ns1:host "), std::string::npos);
}

TEST_F(Templates, CreateChildVmAndItsFallbacks) {
    Start({"-creation", "-api-version", "6.7"});
    const VirtualMachineTemplateInfo info = Info(u"child");
    const std::string pool = info.Placement.ResourcePool.id;
    struct Case {
        const char* methods;  // the pool's disabledMethod list; null: none set
        const char* expected;
    };
    for (const Case& c :
         {Case{"CreateVApp", "CreateChildVM_Task"},
          Case{"CreateChildVM_Task,CreateVApp", "CreateVM_Task"}, Case{nullptr, "CreateVM_Task"}}) {
        if (c.methods) sim_->Control("action=disabled&pool=" + pool + "&methods=" + c.methods);
        auto t = Appliance(u"child");
        sim_->Reset();
        ExpectMachine(t->Create(), u"child");
        EXPECT_EQ(sim_->Count(c.expected), 1) << (c.methods ? c.methods : "(none)");
    }
}

TEST_F(Templates, OldApiAlwaysCreatesInTheFolder) {
    Start({"-creation", "-api-version", "3.5"});
    const VirtualMachineTemplateInfo info = Info(u"old");
    sim_->Control("action=disabled&pool=" + info.Placement.ResourcePool.id + "&methods=CreateVApp");
    auto t = Appliance(u"old");
    sim_->Reset();
    ExpectMachine(t->Create(), u"old");
    EXPECT_EQ(sim_->Count("CreateVM_Task"), 1);
    EXPECT_EQ(sim_->Count("CreateChildVM_Task"), 0);
}

TEST_F(Templates, StorageDrsPlacement) {
    Start({"-creation", "-pod", "1", "-api-version", "5.5"});
    VirtualMachineTemplateInfo info = Info(u"on-pod");
    std::vector<std::string> pods;
    const HostResource host = RetrieveHostResources(*supp_).at(0);
    const std::string stores =
        RefOf(*supp_, Ref("Datacenter", host.datacenterId), "datastoreFolder");
    if (auto* children = dynamic_cast<ns1__ArrayOfManagedObjectReference*>(
            supp_->GetDynamicProperty(Ref("Folder", stores), "childEntity")))
        for (const ns1__ManagedObjectReference* child : children->ManagedObjectReference)
            if (child && child->type_ == "StoragePod") pods.push_back(child->__item);
    ASSERT_EQ(pods.size(), 1u);
    info.Placement.StorageClusterId = pods[0];
    auto t = Make(info);
    const auto kind = Virtualization::ControllerLsiLogic;
    t->AddHardDisk(Virtualization::BusScsi, 4096, 0, 0, "[LocalDS_0]", ProvisioningThin, &kind);
    t->CreateNetworkAdapter(Virtualization::NetAdapterType(4), "VM Network", "", true);
    sim_->Reset();
    ExpectMachine(t->Create(), u"on-pod");
    EXPECT_EQ(sim_->Count("ApplyStorageDrsRecommendation_Task"), 1);
    EXPECT_NE(LastBody("RecommendDatastores").find("<ns1:initialVmConfig>"), std::string::npos);

    // A diskless machine sends no initialVmConfig; ratings 3, 5, 5 apply the first 5.
    auto diskless = Make(info);
    const std::string reply =
        "<RecommendDatastoresResponse xmlns=\"urn:vim25\"><returnval>"
        "<recommendations><key>r3</key><type>V1</type><time>2024-01-01T00:00:00Z</time>"
        "<rating>3</rating><reason>p</reason><reasonText>p</reasonText></recommendations>"
        "<recommendations><key>r5a</key><type>V1</type><time>2024-01-01T00:00:00Z</time>"
        "<rating>5</rating><reason>p</reason><reasonText>p</reasonText></recommendations>"
        "<recommendations><key>r5b</key><type>V1</type><time>2024-01-01T00:00:00Z</time>"
        "<rating>5</rating><reason>p</reason><reasonText>p</reasonText></recommendations>"
        "</returnval></RecommendDatastoresResponse>";
    sim_->Reset();
    sim_->Reply("RecommendDatastores", reply);
    const Common::Error unknownKey = Thrown([&] { diskless->Create(); });
    EXPECT_TRUE(unknownKey);  // the simulator knows no key "r5a"
    EXPECT_EQ(LastBody("RecommendDatastores").find("initialVmConfig"), std::string::npos);
    EXPECT_NE(LastBody("ApplyStorageDrsRecommendation_Task").find("<ns1:key>r5a</ns1:key>"),
              std::string::npos);

    // A Storage DRS fault without faults by machine: the error has no cause.
    sim_->Reply("RecommendDatastores",
                "<RecommendDatastoresResponse xmlns=\"urn:vim25\"><returnval><drsFault>"
                "<reason>no space</reason></drsFault></returnval></RecommendDatastoresResponse>");
    const Common::Error drs = Thrown([&] { diskless->Create(); });
    EXPECT_EQ(drs.GetCode(), 0x00530013u);
    EXPECT_EQ(vmtest::Narrow(drs.GetText()),
              "Failed to create virtual machine 'on-pod' (no space).");
    EXPECT_FALSE(drs.GetCause());

    sim_->Reply("RecommendDatastores",
                "<RecommendDatastoresResponse xmlns=\"urn:vim25\"><returnval/>"
                "</RecommendDatastoresResponse>");
    EXPECT_EQ(vmtest::Narrow(Thrown([&] { diskless->Create(); }).GetText()),
              "Failed to create virtual machine 'on-pod' (Failed to get the recommended "
              "datastore.).");
}

TEST_F(Templates, StorageDrsWithoutStorageManager) {
    Start({"-creation", "-pod", "1", "-no-storage-manager", "-api-version", "5.5"});
    VirtualMachineTemplateInfo info = Info(u"on-pod");
    info.Placement.StorageClusterId = "group-p1";
    const Common::Error e = Thrown([&] { Make(info)->Create(); });
    EXPECT_EQ(e.GetCode(), 0x0053007Au);
    EXPECT_NE(vmtest::Narrow(e.GetText()).find("storageResourceManager"), std::string::npos);
}

namespace {

// The build's test authority, handed to libcurl from memory.
void SetTestAuthority(CURL* c) {
    static const std::string ca = [] {
        std::ifstream in(vsphere_fixture::Pki("ca.pem"), std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }();
    curl_blob blob = Common::CaBundleBlob(ca);
    curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &blob);
}

std::size_t Discard(char*, std::size_t size, std::size_t n, void*) {
    return size * n;
}

// PUTs `bytes` to the URL with the build's test authority; the status.
long Put(const std::string& url, const std::string& bytes) {
    CURL* c = curl_easy_init();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    SetTestAuthority(c);
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(bytes.size()));
    struct Source {
        const std::string* bytes;
        std::size_t at = 0;
    } source{&bytes};
    curl_easy_setopt(c, CURLOPT_READDATA, &source);
    curl_easy_setopt(
        c, CURLOPT_READFUNCTION, +[](char* out, std::size_t size, std::size_t n, void* data) {
            auto* s = static_cast<Source*>(data);
            const std::size_t take = std::min(size * n, s->bytes->size() - s->at);
            std::memcpy(out, s->bytes->data() + s->at, take);
            s->at += take;
            return take;
        });
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Discard);
    long status = 0;
    if (curl_easy_perform(c) == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(c);
    return status;
}

// The errors traced, with their levels (one thread).
class TracedErrors : public Common::TraceSink {
public:
    TracedErrors() { Common::GetTraceSettings().sink = this; }
    ~TracedErrors() override { Common::GetTraceSettings().sink = nullptr; }
    void TraceText(const char*, int, int, int, const char16_t*) override {}
    void TraceWithArgs(const char*, int, std::uint16_t, std::uint16_t, const char16_t*,
                       const Common::TraceArg*, std::size_t) override {}
    void TraceError(const char*, int level, const Common::Error& error) override {
        errors.emplace_back(level, error.GetCode());
    }
    std::vector<std::pair<int, std::uint32_t>> errors;
};

}  // namespace

TEST_F(Templates, ImportThroughTheLease) {
    Start({"-esx", "-creation"});
    auto t = Appliance(u"imported");
    sim_->Reset();
    auto upload = t->CreateUploadable();
    ASSERT_NE(upload, nullptr);
    EXPECT_EQ(sim_->Count("ImportVApp"), 1);
    // The host keeps the lease in the importing session: one log-on, which
    // stays until the controller goes.
    EXPECT_EQ(sim_->Count("Login"), 1);
    EXPECT_EQ(sim_->Count("Logout"), 0);
    const std::string vm = upload->GetVMId();
    const int infoReads = sim_->Count("RetrievePropertiesEx");
    EXPECT_EQ(upload->GetVMId(), vm);  // read once
    EXPECT_EQ(sim_->Count("RetrievePropertiesEx"), infoReads);

    const std::string url = upload->GetUploadUrlByPosition(0, 0);
    ASSERT_EQ(url.rfind("https://127.0.0.1:" + std::to_string(sim_->Port()) + "/nfc/", 0), 0u)
        << url;
    EXPECT_EQ(upload->GetUploadUrlByPosition(7, 9), "");
    EXPECT_EQ(Put(url, std::string(64 * 1024, 'd')), 200);

    sim_->Reset();
    upload->Update(150);
    upload->Update(100);
    upload->Update(40);
    EXPECT_EQ(sim_->Count("HttpNfcLeaseProgress"), 1);
    EXPECT_NE(LastBody("HttpNfcLeaseProgress").find("<ns1:percent>100</ns1:percent>"),
              std::string::npos);
    upload->Commit();
    EXPECT_EQ(sim_->Count("Login"), 0);
    EXPECT_EQ(sim_->Count("Logout"), 0);
    upload.reset();
    EXPECT_EQ(sim_->Count("HttpNfcLeaseComplete"), 1);
    EXPECT_EQ(sim_->Count("HttpNfcLeaseAbort"), 0);
    EXPECT_EQ(sim_->Count("Destroy_Task"), 0);
    EXPECT_EQ(sim_->Count("Logout"), 1);
    ExpectMachine(vm, u"imported");
}

TEST_F(Templates, UncommittedImportIsAborted) {
    Start({"-esx", "-creation"});
    const auto exists = [&](const std::string& id) {
        return !Thrown([&] { supp_->GetDynamicProperty(Ref("VirtualMachine", id), "name"); });
    };
    auto upload = Appliance(u"dropped")->CreateUploadable();
    ASSERT_NE(upload, nullptr);
    const std::string vm = upload->GetVMId();
    ASSERT_TRUE(exists(vm));
    sim_->Reset();
    upload->Update(10);
    upload->Update(5);
    upload->Update(10);
    EXPECT_EQ(sim_->Count("HttpNfcLeaseProgress"), 1);
    upload.reset();
    EXPECT_EQ(sim_->Count("HttpNfcLeaseAbort"), 1);
    EXPECT_EQ(LastBody("HttpNfcLeaseAbort").find("fault"), std::string::npos);
    // The machine the import made goes with it, and so does the session.
    EXPECT_EQ(sim_->Count("Destroy_Task"), 1);
    EXPECT_FALSE(exists(vm));
    EXPECT_EQ(sim_->Count("Logout"), 1);

    // Cancel does the same once; the destructor then sends nothing.
    upload = Appliance(u"cancelled")->CreateUploadable();
    const std::string cancelled = upload->GetVMId();
    sim_->Reset();
    upload->Cancel();
    upload.reset();
    EXPECT_EQ(sim_->Count("HttpNfcLeaseAbort"), 1);
    EXPECT_EQ(sim_->Count("Destroy_Task"), 1);
    EXPECT_FALSE(exists(cancelled));

    // An abort the host refuses on the way out is an error in the trace
    // (level 4, which the default threshold keeps), never thrown.
    upload = Appliance(u"stuck")->CreateUploadable();
    sim_->Fault("HttpNfcLeaseAbort", "InvalidState");
    TracedErrors traced;
    upload.reset();
    ASSERT_EQ(traced.errors.size(), 1u);
    EXPECT_EQ(traced.errors[0], std::make_pair(4, 0x0053009Fu));
}

TEST_F(Templates, ImportRefusedByTheEdition) {
    Start({"-esx", "-creation"});
    auto t = Appliance(u"restricted");
    sim_->Fault("ImportVApp", "RestrictedVersion", 1, "&message=edition");
    const Common::Error e = Thrown([&] { t->CreateUploadable(); });
    EXPECT_EQ(e.GetCode(), 0x00530079u);
    EXPECT_EQ(vmtest::Narrow(e.GetText()),
              "Failed to create virtual machine 'restricted'. Cannot deploy the OVF template due "
              "to restrictions of the vSphere edition (edition).");
    sim_->Fault("ImportVApp", "InvalidArgument", 1, "&message=bad");
    EXPECT_EQ(vmtest::Narrow(Thrown([&] { t->CreateUploadable(); }).GetText()),
              "Failed to create virtual machine 'restricted' (bad).");
}

TEST_F(Templates, ScriptedLeaseStates) {
    Start({"-esx", "-creation"});
    auto t = Appliance(u"scripted");

    // A few polls of "initializing", then ready.
    sim_->Control("action=lease&initializing=3&final=ready");
    auto ready = t->CreateUploadable();
    ASSERT_NE(ready, nullptr);
    ready->Commit();

    // An error with an empty message: the fault's stable number is the code,
    // and the lease is aborted.
    sim_->Control("action=lease&initializing=0&final=error&fault=NotFound&message=");
    sim_->Reset();
    sim_->Control("action=lease&initializing=0&final=error&fault=NotFound&message=");
    const Common::Error failed = Thrown([&] { t->CreateUploadable(); });
    EXPECT_EQ(failed.GetCode(), GetVimFaultNumber("NotFound"));
    EXPECT_EQ(vmtest::Narrow(failed.GetText()),
              "Error occurred while processing upload session ().");
    EXPECT_EQ(sim_->Count("HttpNfcLeaseAbort"), 1);
    // The failed import leaves no machine, and its session logs off.
    EXPECT_EQ(sim_->Count("Destroy_Task"), 1);
    EXPECT_EQ(sim_->Count("Logout"), 1);

    // A lease that stays initializing ends at the bound, and is aborted.
    sim_->Reset();
    sim_->Control("action=lease&initializing=100000&final=ready");
    const Common::Error bound = Thrown([&] { t->CreateUploadable(); });
    EXPECT_EQ(bound.GetCode(), 0x00530091u);
    EXPECT_EQ(sim_->Count("HttpNfcLeaseAbort"), 1);
    EXPECT_LE(sim_->Count("RetrievePropertiesEx"),
              static_cast<int>(kLeaseInitializingBoundMs / 1000) + 5);
}

namespace {

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::size_t Collect(char* data, std::size_t size, std::size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
}

// GETs the URL with the build's test authority; the body.
std::string Get(const std::string& url) {
    CURL* c = curl_easy_init();
    std::string body;
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    SetTestAuthority(c);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
    curl_easy_perform(c);
    curl_easy_cleanup(c);
    return body;
}

}  // namespace

TEST_F(Templates, ClientCompletesThePlacement) {
    Start({"-esx", "-api-version", "3.5"});
    const HostResource host = RetrieveHostResources(*supp_).at(0);
    struct Case {
        std::int32_t guest;
        std::int32_t expected;
    };
    for (const Case& c : {Case{60, 32}, Case{61, 33}, Case{29, 29}}) {
        VirtualMachineTemplateInfo info;
        info.Name = u"completed";
        info.GuestOsId = Virtualization::GuestOsId(c.guest);
        info.Placement.StorageName = "LocalDS_0";
        std::unique_ptr<VixVirtualMachineTemplate> t;
        const Common::Error e =
            Thrown([&] { t = CreateVirtualMachineTemplate(supp_, host.hostId, info); });
        ASSERT_FALSE(e) << e.ToUtf8String();
        EXPECT_EQ(t->GetGuestOsId(), c.expected);
        EXPECT_EQ(t->GetHostId(), host.hostId);
        EXPECT_EQ(t->GetFolderId(), Info(u"x").Placement.FolderId);
        EXPECT_EQ(t->GetResourcePool(), Info(u"x").Placement.ResourcePool);
        EXPECT_EQ(t->GetResourcePool().type, "ResourcePool");
    }
}

TEST_F(Templates, OvfImportUploadsItsDisk) {
    Start({"-esx", "-creation"});
    const std::string ovf = ReadText(std::string(WI_TEST_DATA) + "/vsphere/appliance.ovf");
    VirtualMachinePlacement placement = Info(u"x").Placement;
    auto* stores = dynamic_cast<ns1__ArrayOfManagedObjectReference*>(
        supp_->GetDynamicProperty(Ref("HostSystem", placement.HostId), "datastore"));
    ASSERT_TRUE(stores && !stores->ManagedObjectReference.empty());
    placement.StorageId = stores->ManagedObjectReference.front()->__item;

    auto t = CreateVirtualMachineTemplateFromOvf(supp_, ovf, placement, u"appliance");
    EXPECT_EQ(t->GetName(), u"appliance");
    EXPECT_EQ(t->GetMemoryMB(), 1024);
    auto upload = t->CreateUploadable();
    ASSERT_NE(upload, nullptr);
    EXPECT_EQ(upload->GetFileUploadUrl("no-such-file"), "");
    const std::string url = upload->GetFileUploadUrl("appliance-disk1.vmdk");
    ASSERT_FALSE(url.empty());
    const std::string bytes(65536, 'v');
    EXPECT_EQ(Put(url, bytes), 200);
    EXPECT_EQ(Get(url), bytes);  // the bytes landed in the disk's file
    upload->Update(100);
    const std::string vm = upload->GetVMId();
    upload->Commit();
    ExpectMachine(vm, u"appliance");

    // A descriptor the host refuses: its fault, and no lease asked for.
    sim_->Reset();
    const Common::Error refused = Thrown(
        [&] { CreateVirtualMachineTemplateFromOvf(supp_, "not an OVF", placement, u"bad"); });
    EXPECT_TRUE(HasVimFault(refused, "InvalidArgument"));
    EXPECT_EQ(sim_->Count("ImportVApp"), 0);
}

TEST_F(Templates, LeaseUrlsMustNameTheHostOverHttps) {
    Start({"-esx", "-creation"});
    auto upload = Appliance(u"urls")->CreateUploadable();
    ASSERT_NE(upload, nullptr);
    upload->Update(1);
    const std::string progress = LastBody("HttpNfcLeaseProgress");
    const std::string open = "type=\"HttpNfcLease\">";
    const std::size_t at = progress.find(open) + open.size();
    const std::string lease = progress.substr(at, progress.find('<', at) - at);
    const auto info = [&](const std::string& url) {
        return "<RetrievePropertiesExResponse xmlns=\"urn:vim25\"><returnval><objects>"
               "<obj type=\"HttpNfcLease\">" +
               lease +
               "</obj><propSet><name>info</name><val xsi:type=\"HttpNfcLeaseInfo\">"
               "<entity type=\"VirtualMachine\">vm-7</entity><deviceUrl>"
               "<key>/vm-7/VirtualLsiLogicController0:1</key><importKey>/urls/disk:0</importKey>"
               "<url>" +
               url +
               "</url><sslThumbprint></sslThumbprint></deviceUrl>"
               "<totalDiskCapacityInKB>0</totalDiskCapacityInKB><leaseTimeout>30</leaseTimeout>"
               "</val></propSet></objects></returnval></RetrievePropertiesExResponse>";
    };
    for (const char* refused : {"http://127.0.0.1/nfc/a.vmdk", "https://elsewhere.test/nfc/a.vmdk",
                                "https://127.0.0.1@elsewhere.test/nfc/a.vmdk"}) {
        sim_->Reply("RetrievePropertiesEx", info(refused));
        EXPECT_EQ(Thrown([&] { upload->GetUploadUrlByPosition(0, 1); }).GetCode(), 0x00530091u)
            << refused;
    }
    // "*" names the host as connected, port included.
    sim_->Reply("RetrievePropertiesEx", info("https://*/nfc/a.vmdk"));
    EXPECT_EQ(upload->GetUploadUrlByPosition(0, 1),
              "https://127.0.0.1:" + std::to_string(sim_->Port()) + "/nfc/a.vmdk");
    EXPECT_EQ(upload->GetVMId(), "vm-7");
}

TEST_F(Templates, PositionsMatchTheWholeDevicePartOfAKey) {
    Start({"-esx", "-creation"});
    auto upload = Appliance(u"positions")->CreateUploadable();
    ASSERT_NE(upload, nullptr);
    upload->Update(1);
    const std::string progress = LastBody("HttpNfcLeaseProgress");
    const std::string open = "type=\"HttpNfcLease\">";
    const std::size_t at = progress.find(open) + open.size();
    const std::string lease = progress.substr(at, progress.find('<', at) - at);
    std::string urls;
    for (const auto& [key, file] : std::vector<std::pair<std::string, std::string>>{
             {"/vm-7/VirtualLsiLogicController0:10", "bus0-unit10"},
             {"/vm-7/VirtualLsiLogicController10:1", "bus10-unit1"},
             {"/vm-7/VirtualLsiLogicController0:1", "bus0-unit1"},
             {"/vm-7/disk:0", "upstream-form"}})
        urls += "<deviceUrl><key>" + key +
                "</key><importKey>/positions/disk</importKey><url>https://*/nfc/" + file +
                "</url><sslThumbprint></sslThumbprint></deviceUrl>";
    sim_->Reply(
        "RetrievePropertiesEx",
        "<RetrievePropertiesExResponse xmlns=\"urn:vim25\"><returnval><objects>"
        "<obj type=\"HttpNfcLease\">" +
            lease +
            "</obj><propSet><name>info</name><val xsi:type=\"HttpNfcLeaseInfo\">"
            "<entity type=\"VirtualMachine\">vm-7</entity>" +
            urls +
            "<totalDiskCapacityInKB>0</totalDiskCapacityInKB><leaseTimeout>30</leaseTimeout>"
            "</val></propSet></objects></returnval></RetrievePropertiesExResponse>");
    const std::string base = "https://127.0.0.1:" + std::to_string(sim_->Port()) + "/nfc/";
    struct Case {
        std::int32_t bus, unit;
        const char* file;  // "" when no key names the position
    };
    for (const Case& c :
         {Case{0, 1, "bus0-unit1"}, Case{0, 10, "bus0-unit10"}, Case{10, 1, "bus10-unit1"},
          Case{0, 0, ""}, Case{1, 0, ""}, Case{0, 11, ""}}) {
        const std::string url = upload->GetUploadUrlByPosition(c.bus, c.unit);
        EXPECT_EQ(url, *c.file ? base + c.file : "") << c.bus << ":" << c.unit;
    }
    // The lease information was read once.
    EXPECT_EQ(upload->GetVMId(), "vm-7");
}

TEST_F(Templates, CallersInputAndTheHostsAnswers) {
    Start({"-esx", "-creation", "-api-version", "6.7"});
    // Text that is not valid UTF-16 is refused before anything is sent.
    for (const std::u16string& name : {std::u16string(u"bad\xD800"), std::u16string(u"\xDC00")}) {
        auto t = Appliance(name);
        sim_->Reset();
        EXPECT_EQ(Thrown([&] { t->Create(); }).GetCode(), 0x00530091u);
        EXPECT_EQ(Thrown([&] { t->CreateUploadable(); }).GetCode(), 0x00530091u);
        EXPECT_TRUE(sim_->Methods().empty());
    }

    // A refused password keeps the one recorded before.
    auto t = Appliance(u"with-password");
    t->SetUserPassword(u"Secret1");
    EXPECT_EQ(Thrown([&] { t->SetUserPassword(u""); }).GetCode(), kErrPasswordEmpty);
    EXPECT_EQ(Thrown([&] { t->SetUserPassword(u"a<b"); }).GetCode(),
              kErrPasswordUnsupportedCharacters);
    sim_->Reset();
    ExpectMachine(t->Create(), u"with-password");
    EXPECT_NE(LastBody("CreateVM_Task").find("Secret1"), std::string::npos);

    // An ImportVApp answer without a lease gives no controller.
    sim_->Reply("ImportVApp", "<ImportVAppResponse xmlns=\"urn:vim25\"></ImportVAppResponse>");
    EXPECT_EQ(t->CreateUploadable(), nullptr);

    // An import spec's extra configuration keeps a key whose value is no text.
    ns1__VirtualMachineConfigSpec spec;
    xsd__int_ number;
    number.__item = 7;
    xsd__string_ text;
    text.__item = "yes";
    ns1__OptionValue a, b;
    a.key = "numeric";
    a.value = &number;
    b.key = "text";
    b.value = &text;
    spec.extraConfig = {&a, &b};
    auto imported = CreateVixVirtualMachineTemplateFromConfigSpec(
        supp_, supp_->GetApiVersion(), CreateVixVMConfigSpec(supp_, spec, {}),
        Info(u"x").Placement);
    EXPECT_EQ(imported->GetExtraConfiguration(),
              (std::map<std::u16string, std::u16string>{{u"numeric", u""}, {u"text", u"yes"}}));
}
