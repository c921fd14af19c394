// Against the simulated host: the configuration option descriptors, the
// configuration-spec cache built from the host's configuration option
// under each API version, its log lines, its errors, and the vApp walk.
#include "vm/config_spec_cache.h"

#include <gtest/gtest.h>

#include "support/logging/logging_test_util.h"
#include "support/vsphere/vsphere_fixture.h"
#include "vm/config_options.h"
#include "vm/ovf_env.h"
#include "vm/placement.h"
#include "vm_test_util.h"
#include "vsphere/property_collector.h"
#include "vsphere/vix_faults.h"

using namespace NimbrelRaw;
using vsphere_fixture::Simulator;

namespace {

using vmtest::Ref;
using vmtest::ReferenceOf;

struct Host {
    std::string hostId;
    ns1__ManagedObjectReference computeResource;
    ns1__ManagedObjectReference pool;
};

Host FirstHost(VixSupp& supp) {
    Host h;
    h.hostId = RetrieveHostResources(supp).at(0).hostId;
    h.computeResource = ReferenceOf(supp, Ref("HostSystem", h.hostId), "parent");
    h.pool = ReferenceOf(supp, h.computeResource, "resourcePool");
    return h;
}

// The simulator's only hardware version.
std::string SimulatorVersion(VixSupp& supp, const Host& h) {
    const ns1__ManagedObjectReference browser =
        ReferenceOf(supp, h.computeResource, "environmentBrowser");
    return QueryConfigOptionDescriptors(h.hostId, supp, &browser).at(0).Key;
}

VirtualMachineParameters Machine(const std::string& hostId) {
    VirtualMachineParameters p;
    p.HostId = hostId;
    p.StorageName = "LocalDS_0";
    p.Name = u"appliance";
    p.Annotation = u"built by a test";
    p.MemoryMB = 2048;
    p.Processors = 4;
    p.ProcessorCores = 2;
    p.FirmwareType = 1;
    p.CpuReservationMhz = 0;
    p.MemoryReservationMB = 512;
    p.IDEDisks = {{1024, 0, 0, "[LocalDS_0] appliance/ide.vmdk", 3}};
    p.SCSIDisks = {{4096, 0, 0, "[LocalDS_0] appliance/scsi.vmdk", 2}};
    p.SCSIControllers = {{4, 0}};
    p.NetworkAdapters = {{4, "VM Network", "", 0, true}};
    p.CDRoms = {{1, "[LocalDS_0] os.iso", 1, 0}};
    p.SerialPorts = {{6, "pipe", false, 0}};
    p.VideoCards = {{1, 0, 0}};
    p.BootableDisk = {1, 0, 0};
    return p;
}

struct Built {
    std::shared_ptr<VixVMConfigSpec> inner = CreateVixVMConfigSpec();
    std::unique_ptr<VixVMConfigSpec> cache;
    std::string xml;
};

Built Build(VixSupp& supp, ApiVersion version, const Host& h, const VirtualMachineParameters& p,
            const ExtraConfiguration& extra = {}) {
    Built b;
    b.cache = CreateCachedVMConfigSpec(supp, version, h.pool, p, extra, b.inner);
    b.xml = SerializeConfigSpec(b.cache->GetSpec());
    return b;
}

class Simulated : public ::testing::Test {
protected:
    void SetUp() override {
        cert_fixture::ClearStores();
        vsphere_fixture::TrustTestAuthority();
    }
    void TearDown() override { cert_fixture::ClearStores(); }
};

}  // namespace

TEST_F(Simulated, DescriptorsApplyToTheHost) {
    Simulator sim({"-esx"});
    auto supp = vsphere_fixture::Connect(sim);
    const Host h = FirstHost(*supp);
    const ns1__ManagedObjectReference browser =
        ReferenceOf(*supp, h.computeResource, "environmentBrowser");
    // The simulator's own answer names the host.
    auto own = QueryConfigOptionDescriptors(h.hostId, *supp, &browser);
    ASSERT_EQ(own.size(), 1u);
    EXPECT_TRUE(own[0].CreateSupported);
    EXPECT_TRUE(QueryConfigOptionDescriptors("host-other", *supp, &browser).empty());

    sim.Reply("QueryConfigOptionDescriptor",
              "<QueryConfigOptionDescriptorResponse xmlns=\"urn:vim25\">"
              "<returnval><key>vmx-a</key><createSupported>true</createSupported></returnval>"
              "<returnval><key>vmx-b</key><host type=\"HostSystem\">" +
                  h.hostId + "</host><host type=\"HostSystem\">" + h.hostId +
                  "</host><createSupported>false</createSupported></returnval>"
                  "<returnval><key>vmx-c</key><host type=\"HostSystem\">other</host>"
                  "<createSupported>true</createSupported></returnval>"
                  "<returnval><key>vmx-d</key><host type=\"HostSystem\">HA-HOST</host>"
                  "<host type=\"HostSystem\">" +
                  h.hostId +
                  "</host></returnval>"
                  "</QueryConfigOptionDescriptorResponse>");
    auto listed = QueryConfigOptionDescriptors(h.hostId, *supp, &browser);
    ASSERT_EQ(h.hostId, "ha-host");
    struct Row {
        const char* key;
        bool create;
    } expected[] = {{"vmx-a", true}, {"vmx-b", false}, {"vmx-b", false}, {"vmx-d", false}};
    ASSERT_EQ(listed.size(), std::size(expected));
    for (std::size_t i = 0; i < listed.size(); ++i) {
        EXPECT_EQ(listed[i].Key, expected[i].key) << i;
        EXPECT_EQ(listed[i].CreateSupported, expected[i].create) << i;
    }

    sim.Reply("QueryConfigOptionDescriptor",
              "<QueryConfigOptionDescriptorResponse xmlns=\"urn:vim25\"/>");
    EXPECT_TRUE(QueryConfigOptionDescriptors(h.hostId, *supp, &browser).empty());
    sim.Fault("QueryConfigOptionDescriptor", "InvalidArgument");
    Common::Error e =
        vmtest::Thrown([&] { QueryConfigOptionDescriptors(h.hostId, *supp, &browser); });
    EXPECT_TRUE(HasVimFault(e, "InvalidArgument"));
}

// The same description under the four API versions of the rules.
TEST_F(Simulated, FullSpecFromTheHostsConfigurationOption) {
    struct Case {
        const char* api;
        ApiVersion version;
        bool coresAndFirmware;
        bool passwordInExtraConfig;
    } cases[] = {{"4.0", {4, 0, 0}, false, false},
                 {"5.5", {5, 5, 0}, true, false},
                 {"6.5", {6, 5, 0}, true, true},
                 {"7.0", {7, 0, 0}, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.api);
        Simulator sim({"-esx", "-api-version", c.api});
        auto supp = vsphere_fixture::Connect(sim);
        EXPECT_EQ(supp->GetApiVersion().major, c.version.major);
        const Host h = FirstHost(*supp);
        VirtualMachineParameters p = Machine(h.hostId);
        p.Version = SimulatorVersion(*supp, h);
        p.UserPassword = u"Pa55word!";
        sim.Reset();
        Built b = Build(*supp, supp->GetApiVersion(), h, p, {{u"b", u"2"}, {u"a", u"1"}});
        const ns1__VirtualMachineConfigSpec& spec = b.cache->GetSpec();
        const std::string& xml = b.xml;

        EXPECT_EQ(vmtest::Element(xml, "name"), "appliance");
        EXPECT_EQ(vmtest::Element(xml, "annotation"), "built by a test");
        EXPECT_EQ(vmtest::Element(xml, "vmPathName"), "[LocalDS_0]");
        EXPECT_EQ(vmtest::Element(xml, "memoryMB"), "2048");
        EXPECT_EQ(vmtest::Element(xml, "numCPUs"), "4");
        EXPECT_EQ(vmtest::Element(xml, "guestId"), "otherGuest");
        EXPECT_EQ(vmtest::Element(xml, "changeTrackingEnabled"), "false");
        EXPECT_EQ(vmtest::Element(xml, "version"), p.Version);
        EXPECT_EQ(vmtest::Count(xml, "<ns1:reservation>0<"), 1);
        EXPECT_EQ(vmtest::Count(xml, "<ns1:reservation>512<"), 1);
        EXPECT_EQ(vmtest::Element(xml, "numCoresPerSocket"), c.coresAndFirmware ? "2" : "(absent)");
        EXPECT_EQ(vmtest::Element(xml, "firmware"), c.coresAndFirmware ? "efi" : "(absent)");

        // Extra configuration: the password option first, then a and b.
        std::vector<std::string> keys;
        for (const ns1__OptionValue* o : spec.extraConfig) keys.push_back(o->key);
        std::vector<std::string> expectedKeys = {"a", "b"};
        if (c.passwordInExtraConfig) expectedKeys.insert(expectedKeys.begin(), "guestinfo.ovfEnv");
        EXPECT_EQ(keys, expectedKeys);
        EXPECT_EQ(spec.vAppConfig != nullptr, !c.passwordInExtraConfig);
        EXPECT_EQ(vmtest::Count(xml, "vm.usrpasswd"), c.passwordInExtraConfig ? 1 : 2);
        EXPECT_EQ(vmtest::Count(xml, "com.vmware.guestInfo"), c.passwordInExtraConfig ? 0 : 1);

        // Devices in list order, keyed against the host's default devices:
        // its PCI controller 100 and IDE controllers 200 and 201.
        struct Device {
            int key;
            int controllerKey;
        } devices[] = {{-500, 100},  {-4000, 100}, {-3002, 201},  {-9000, 400},
                       {-1000, 100}, {-3000, 200}, {-2000, -1000}};
        ASSERT_EQ(spec.deviceChange.size(), std::size(devices));
        for (std::size_t i = 0; i < std::size(devices); ++i) {
            EXPECT_EQ(spec.deviceChange[i]->device->key, devices[i].key) << i;
            ASSERT_TRUE(spec.deviceChange[i]->device->controllerKey);
            EXPECT_EQ(*spec.deviceChange[i]->device->controllerKey, devices[i].controllerKey) << i;
        }
        // The boot disk: SCSI bus 0 unit 0, not the IDE disk at 0:0.
        ASSERT_TRUE(spec.bootOptions);
        ASSERT_EQ(spec.bootOptions->bootOrder.size(), 1u);
        EXPECT_EQ(vmtest::Count(xml, "VirtualMachineBootOptionsBootableDiskDevice"), 1);
        EXPECT_EQ(vmtest::Element(xml, "deviceKey"), "-2000");

        // The requests: owner, browser, the option for the host, the descriptors.
        const std::string requests = sim.RequestsJson();
        EXPECT_EQ(sim.Count("QueryConfigOption"), 1);
        EXPECT_EQ(sim.Count("QueryConfigOptionDescriptor"), 1);
        EXPECT_NE(requests.find("ha-host"), std::string::npos);
        // Inner spec untouched.
        EXPECT_TRUE(b.inner->GetSpec().deviceChange.empty());
        EXPECT_FALSE(b.inner->GetSpec().name);
    }
}

TEST_F(Simulated, VersionsAndBootRules) {
    Simulator sim({"-esx"});
    auto supp = vsphere_fixture::Connect(sim);
    const Host h = FirstHost(*supp);
    const ApiVersion v{6, 5, 0};
    struct Case {
        const char* name;
        std::function<void(VirtualMachineParameters&)> change;
        int descriptorQueries;
        bool version;
        int bootKey;  // 0: no bootOptions
        int firmwareEfi;
    } cases[] = {
        {"no version", [](VirtualMachineParameters& p) { p.Version.clear(); }, 0, false, -2000, 1},
        {"unknown version", [](VirtualMachineParameters& p) { p.Version = "vmx-99"; }, 1, false,
         -2000, 1},
        {"other case",
         [&](VirtualMachineParameters& p) {
             p.Version = SimulatorVersion(*supp, h);
             for (char& ch : p.Version) ch = static_cast<char>(std::toupper(ch));
         },
         1, false, -2000, 1},
        {"boot request matching no disk",
         [](VirtualMachineParameters& p) {
             p.BootableDisk = {2, 0, 0};
         },
         0, false, 0, 1},
        {"ide boot disk",
         [](VirtualMachineParameters& p) {
             p.BootableDisk = {0, 0, 0};
         },
         0, false, -3000, 1},
        {"only scsi disks", [](VirtualMachineParameters& p) { p.IDEDisks.clear(); }, 0, false, 0,
         1},
        {"bios", [](VirtualMachineParameters& p) { p.FirmwareType = 2; }, 0, false, -2000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualMachineParameters p = Machine(h.hostId);
        c.change(p);
        sim.Reset();
        Built b = Build(*supp, v, h, p);
        EXPECT_EQ(sim.Count("QueryConfigOptionDescriptor"), c.descriptorQueries);
        EXPECT_EQ(vmtest::Count(b.xml, "<ns1:version>"), c.version ? 1 : 0);
        const ns1__VirtualMachineConfigSpec& spec = b.cache->GetSpec();
        if (c.bootKey == 0) {
            EXPECT_FALSE(spec.bootOptions);
        } else {
            ASSERT_TRUE(spec.bootOptions);
            EXPECT_EQ(vmtest::Element(b.xml, "deviceKey"), std::to_string(c.bootKey));
        }
        EXPECT_EQ(vmtest::Element(b.xml, "firmware"), c.firmwareEfi ? "efi" : "bios");
        // An empty map and no password: the list is there, empty.
        EXPECT_TRUE(spec.extraConfig.empty());
    }
}

// A template created twice: each cache sends the devices once, with the
// same keys, and outlives the other.
TEST_F(Simulated, TwoCachesOverOneInnerSpec) {
    Simulator sim({"-esx"});
    auto supp = vsphere_fixture::Connect(sim);
    const Host h = FirstHost(*supp);
    auto inner = std::shared_ptr<VixVMConfigSpec>(CreateVixVMConfigSpec());
    inner->AddDevice(CreateFDDAdder({}, {1, "[LocalDS_0] f.flp", 0}));
    const VirtualMachineParameters p = Machine(h.hostId);
    auto first = CreateCachedVMConfigSpec(*supp, {6, 5, 0}, h.pool, p, {}, inner);
    auto second = CreateCachedVMConfigSpec(*supp, {6, 5, 0}, h.pool, p, {}, inner);
    const std::string one = SerializeConfigSpec(first->GetSpec());
    first.reset();
    const std::string two = SerializeConfigSpec(second->GetSpec());
    EXPECT_EQ(one, two);
    EXPECT_EQ(second->GetSpec().deviceChange.size(), 8u);
    EXPECT_EQ(vmtest::Count(two, "<ns1:key>-8000<"), 1);
    EXPECT_EQ(inner->GetSpec().deviceChange.size(), 1u);
    EXPECT_FALSE(inner->GetSpec().name);
    EXPECT_FALSE(inner->GetSpec().bootOptions);
    // Devices reach a cache through its constructor; one given later is
    // reported and still sent.
    second->AddDevice(CreateUsbAdder({}, {2, 0}));
    EXPECT_EQ(second->GetSpec().deviceChange.size(), 9u);
    EXPECT_EQ(inner->GetSpec().deviceChange.size(), 1u);
}

TEST_F(Simulated, AnEmptyHostIdIsSentAsAReference) {
    Simulator sim({"-esx"});
    auto supp = vsphere_fixture::Connect(sim);
    const Host h = FirstHost(*supp);
    sim.Reset();
    Build(*supp, {6, 5, 0}, h, Machine(""));
    const std::string json = sim.RequestsJson();
    const std::size_t at = json.find("QueryConfigOption\"");
    ASSERT_NE(at, std::string::npos);
    const std::string body = json.substr(at, json.find("}", at) - at);
    EXPECT_NE(body.find("type=\\\"HostSystem\\\""), std::string::npos) << body;
}

TEST_F(Simulated, LogsTheBootDiskAndTheSpecWithoutThePassword) {
    Simulator sim({"-esx", "-api-version", "7.0"});
    auto supp = vsphere_fixture::Connect(sim);
    const Host h = FirstHost(*supp);
    Logging::RemoveChannel(Logging::AllChannels());
    std::vector<std::string> lines;
    logtest::Probe probe("main", &lines);
    ASSERT_EQ(logtest::TuneProbe("main", probe), 0u);
    ASSERT_EQ(Logging::SetDefaultChannel("main"), 0u);
    for (ApiVersion v : {ApiVersion{7, 0, 0}, ApiVersion{5, 0, 0}}) {
        SCOPED_TRACE(v.major);
        lines.clear();
        VirtualMachineParameters p = Machine(h.hostId);
        p.IDEDisks.clear();
        p.UserPassword = u"Secr3tPw";
        Built b = Build(*supp, v, h, p);
        std::string all;
        for (const std::string& l : lines) all += l + "\n";
        EXPECT_EQ(all.find("Secr3tPw"), std::string::npos) << all;
        EXPECT_NE(all.find("*****"), std::string::npos);
        EXPECT_NE(all.find("main|Forcibly skip bootable disk setting\n"), std::string::npos);
        EXPECT_NE(all.find("main|Skip bootable disk setting for disk busType:'1', devNumber:'0', "
                           "controllerNum:'0'\n"),
                  std::string::npos);
        EXPECT_EQ(all.find("Add to spec the bootable disk"), std::string::npos);
        // The spec itself still carries the password.
        EXPECT_NE(b.xml.find("Secr3tPw"), std::string::npos);
    }
    lines.clear();
    Build(*supp, {7, 0, 0}, h, Machine(h.hostId));
    std::string all;
    for (const std::string& l : lines) all += l + "\n";
    EXPECT_NE(all.find("main|Add to spec the bootable disk with params busType:'1', devNumber:'0', "
                       "controllerNum:'0'\n"),
              std::string::npos);
    Logging::RemoveChannel(Logging::AllChannels());
}

TEST_F(Simulated, HostAnswersAndCallersTextThatAreRefused) {
    Simulator sim({"-esx"});
    auto supp = vsphere_fixture::Connect(sim);
    const Host h = FirstHost(*supp);
    const ApiVersion v{7, 0, 0};
    const auto build = [&](const VirtualMachineParameters& p) {
        return vmtest::Thrown([&] { Build(*supp, v, h, p); });
    };

    // An owner that is no reference.
    sim.Reply("RetrievePropertiesEx",
              "<RetrievePropertiesExResponse xmlns=\"urn:vim25\"><returnval><objects>"
              "<obj type=\"ResourcePool\">" +
                  h.pool.__item +
                  "</obj><propSet><name>owner</name><val xsi:type=\"xsd:string\">cr</val>"
                  "</propSet></objects></returnval></RetrievePropertiesExResponse>");
    Common::Error owner = build(Machine(h.hostId));
    EXPECT_EQ(owner.GetCode(), 0x0053007Au);
    EXPECT_EQ(vmtest::Narrow(owner.GetText()),
              "Failed to obtain server object 'owner' (" + h.pool.__item + ").");

    // An owner without an environment browser.
    sim.Reply("RetrievePropertiesEx",
              "<RetrievePropertiesExResponse xmlns=\"urn:vim25\"><returnval><objects>"
              "<obj type=\"ResourcePool\">" +
                  h.pool.__item +
                  "</obj><propSet><name>owner</name><val type=\"ComputeResource\" "
                  "xsi:type=\"ManagedObjectReference\">cr-9</val></propSet></objects>"
                  "</returnval></RetrievePropertiesExResponse>");
    sim.Reply("RetrievePropertiesEx",
              "<RetrievePropertiesExResponse xmlns=\"urn:vim25\"><returnval><objects>"
              "<obj type=\"ComputeResource\">cr-9</obj></objects>"
              "</returnval></RetrievePropertiesExResponse>");
    Common::Error browser = build(Machine(h.hostId));
    EXPECT_EQ(browser.GetCode(), 0x0053007Au);
    EXPECT_EQ(vmtest::Narrow(browser.GetText()),
              "Failed to obtain server object 'environmentBrowser' (cr-9).");

    sim.Fault("QueryConfigOption", "InvalidArgument");
    Common::Error failed = build(Machine(h.hostId));
    EXPECT_EQ(failed.GetCode(), 0x00530013u);
    EXPECT_EQ(failed.GetText().rfind(u"Failed to create virtual machine 'appliance' (", 0), 0u);
    EXPECT_TRUE(HasVimFault(failed, "InvalidArgument"));

    for (const char* reply :
         {"<QueryConfigOptionResponse xmlns=\"urn:vim25\"/>",
          "<QueryConfigOptionResponse xmlns=\"urn:vim25\"><returnval><version>vmx-13</version>"
          "<description>x</description><guestOSDefaultIndex>0</guestOSDefaultIndex>"
          "</returnval></QueryConfigOptionResponse>"}) {
        sim.Reply("QueryConfigOption", reply);
        EXPECT_EQ(build(Machine(h.hostId)).GetCode(), 0x00530091u);
    }

    // Caller's text and numbers: refused before anything is sent.
    struct Case {
        const char* name;
        std::function<void(VirtualMachineParameters&)> change;
        std::uint32_t code;
    } cases[] = {
        {"name", [](VirtualMachineParameters& p) { p.Name = std::u16string(1, u'\xDC00'); },
         0x00530091},
        {"annotation", [](VirtualMachineParameters& p) { p.Annotation = u"a\x0001"; }, 0x00530091},
        {"storage name", [](VirtualMachineParameters& p) { p.StorageName = "\xFF"; }, 0x00530091},
        {"password", [](VirtualMachineParameters& p) { p.UserPassword = u"a&b"; }, 0x005301F4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualMachineParameters p = Machine(h.hostId);
        c.change(p);
        sim.Reset();
        EXPECT_EQ(build(p).GetCode(), c.code);
        EXPECT_TRUE(sim.Methods().empty());
    }
    sim.Reset();
    EXPECT_EQ(vmtest::Thrown([&] {
                  Build(*supp, v, h, Machine(h.hostId), {{std::u16string(1, u'\xD800'), u"x"}});
              }).GetCode(),
              0x00530091u);
    EXPECT_TRUE(sim.Methods().empty());

    // A refused device record: an error, and nothing of the configuration is kept.
    VirtualMachineParameters bad = Machine(h.hostId);
    bad.NetworkAdapters.push_back({4, "VM Network", "", 0x7FFFFFF0, true});
    EXPECT_EQ(build(bad).GetCode(), 0x00530091u);
}

TEST_F(Simulated, PoolsInsideAVApp) {
    Simulator sim({"-app", "1"});
    auto supp = vsphere_fixture::Connect(sim);
    // The vApp is made in the cluster's root pool.
    std::string vApp, rootPool;
    for (const HostResource& host : RetrieveHostResources(*supp)) {
        const auto cr = ReferenceOf(*supp, Ref("HostSystem", host.hostId), "parent");
        const auto pool = ReferenceOf(*supp, cr, "resourcePool");
        auto* children = dynamic_cast<ns1__ArrayOfManagedObjectReference*>(
            supp->GetDynamicProperty(pool, "resourcePool"));
        if (!children) continue;
        for (const ns1__ManagedObjectReference* r : children->ManagedObjectReference)
            if (r->type_ == "VirtualApp") {
                vApp = r->__item;
                rootPool = pool.__item;
            }
    }
    ASSERT_FALSE(vApp.empty());
    const std::string inner = sim.Control("action=pool&parent=" + vApp + "&name=inner");
    const std::string other = sim.Control("action=pool&parent=" + vApp + "&name=other");
    ASSERT_FALSE(inner.empty());
    sim.Reset();
    EXPECT_FALSE(FindParentEntity(*supp, Ref("ResourcePool", rootPool)));
    EXPECT_TRUE(FindParentEntity(*supp, Ref("ResourcePool", inner)));
    EXPECT_TRUE(FindParentEntity(*supp, Ref("ResourcePool", other)));
    // A machine's pool that is the vApp itself, named as the server names it.
    EXPECT_TRUE(FindParentEntity(*supp, Ref("VirtualApp", vApp)));
    // One traversal spec that selects itself by name.
    const std::string requests = sim.RequestsJson();
    EXPECT_EQ(sim.Count("RetrievePropertiesEx"), 4);
    EXPECT_EQ(vmtest::Count(requests, "ParentSelectionRule"), 8);

    // Any returned reference of type VirtualApp counts.
    sim.Reply("RetrievePropertiesEx",
              "<RetrievePropertiesExResponse xmlns=\"urn:vim25\"><returnval>"
              "<objects><obj type=\"ResourcePool\">pool-child</obj></objects>"
              "<objects><obj type=\"ResourcePool\">pool-mid</obj></objects>"
              "<objects><obj type=\"VirtualApp\">vapp-top</obj></objects>"
              "</returnval></RetrievePropertiesExResponse>");
    EXPECT_TRUE(FindParentEntity(*supp, Ref("ResourcePool", "pool-child")));
}
