// The device adders over fixture device lists: provisional keys and
// controller keys, backings by kind, the optional controllers, and the XML
// each change is sent as.
#include "vm/spec_adders.h"

#include <gtest/gtest.h>

#include "vm/config_spec.h"
#include "vm_test_util.h"

using namespace NimbrelRaw;
using vmtest::Devices;

namespace {

using HDD = VixAddDeviceSpec::HDD;

// The one change an adder makes on a fresh spec.
struct Applied {
    ns1__VirtualMachineConfigSpec spec;
    AdderPtr adder;
    explicit Applied(AdderPtr a) : adder(std::move(a)) { adder->Apply(spec); }
    ns1__VirtualDeviceConfigSpec& Change() { return *spec.deviceChange.at(0); }
    ns1__VirtualDevice& Device() { return *Change().device; }
    int ControllerKey() { return Device().controllerKey ? *Device().controllerKey : 12345; }
    std::string Xml() { return SerializeConfigSpec(spec); }
};

std::string TypeOf(const xsd__anyType* object) {
    if (!object) return "(none)";
    const std::string xml = [&] {
        ns1__VirtualMachineConfigSpec spec;
        ns1__VirtualDeviceConfigSpec change;
        change.device =
            const_cast<ns1__VirtualDevice*>(dynamic_cast<const ns1__VirtualDevice*>(object));
        spec.deviceChange.push_back(&change);
        return SerializeConfigSpec(spec);
    }();
    const std::string key = "<ns1:device xsi:type=\"ns1:";
    const std::size_t at = xml.find(key) + key.size();
    return xml.substr(at, xml.find('"', at) - at);
}

std::string BackingType(Applied& a) {
    const std::string xml = a.Xml();
    const std::string key = "<ns1:backing xsi:type=\"ns1:";
    const std::size_t at = xml.find(key);
    if (at == std::string::npos) return "(none)";
    return xml.substr(at + key.size(), xml.find('"', at + key.size()) - at - key.size());
}

}  // namespace

TEST(DiskAdders, KeysAndControllerKeysByBus) {
    Devices ide;
    ide.Controller_<ns1__VirtualIDEController>(200, 0).Controller_<ns1__VirtualIDEController>(201,
                                                                                              1);
    Devices scsi;
    scsi.Controller_<ns1__VirtualLsiLogicController>(1000, 0)
        .Controller_<ns1__ParaVirtualSCSIController>(1001, 0)  // a later one on bus 0 wins
        .Controller_<ns1__VirtualSCSIController>(1002, 2);     // the generic class counts
    Devices sata;
    sata.Controller_<ns1__VirtualAHCIController>(15000, 0)  // not counted for disks
        .Controller_<ns1__VirtualSATAController>(15001, 1);
    Devices nvme;
    nvme.Controller_<ns1__VirtualNVMEController>(31000, 0);
    Devices none;
    using Factory = AdderPtr (*)(const DeviceList&, const HDD&);
    struct Case {
        const char* name;
        Factory factory;
        const Devices* devices;
        int bus, unit;
        int key, controllerKey;
    } cases[] = {
        {"scsi without controller", CreateScsiHDDAdder, &none, 1, 3, -2019, -1001},
        {"scsi later controller wins", CreateScsiHDDAdder, &scsi, 0, 1, -2001, 1001},
        {"scsi generic controller", CreateScsiHDDAdder, &scsi, 2, 0, -2032, 1002},
        {"scsi bus between controllers", CreateScsiHDDAdder, &scsi, 1, 0, -2016, -1001},
        {"ide bus 1", CreateIdeHDDAdder, &ide, 1, 1, -3003, 201},
        {"ide bus 2", CreateIdeHDDAdder, &ide, 2, 0, -3004, -1},
        {"ide without controller", CreateIdeHDDAdder, &none, 0, 0, -3000, -1},
        {"sata ahci not counted", CreateSataHDDAdder, &sata, 0, 2, -6002, -5000},
        {"sata controller", CreateSataHDDAdder, &sata, 1, 0, -6030, 15001},
        {"nvme controller", CreateNvmeHDDAdder, &nvme, 0, 4, -12004, 31000},
        {"nvme without controller", CreateNvmeHDDAdder, &none, 1, 1, -12016, -11001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Applied a(c.factory(c.devices->List(), HDD{2048, c.bus, c.unit, "[ds] vm/d.vmdk", 1}));
        EXPECT_EQ(a.Device().key, c.key);
        EXPECT_EQ(a.ControllerKey(), c.controllerKey);
        ASSERT_TRUE(a.Device().unitNumber);
        EXPECT_EQ(*a.Device().unitNumber, c.unit);
        ASSERT_TRUE(a.Change().fileOperation);
        EXPECT_EQ(*a.Change().fileOperation, "create");
        EXPECT_EQ(static_cast<ns1__VirtualDisk&>(a.Device()).capacityInKB, 2048);
    }
}

TEST(DiskAdders, ANewScsiControllerAndItsDiskAgreeOnTheKey) {
    Devices pci;
    pci.Controller_<ns1__VirtualPCIController>(100, 0);
    auto spec = CreateVixVMConfigSpec();
    spec->AddDevice(CreateScsiHDDAdder(pci.List(), HDD{1, 1, 3, "[ds] a.vmdk", 3}));
    spec->AddDevice(CreateSCSIAdder(pci.List(), {1, 1}));
    auto& changes = spec->GetSpec().deviceChange;
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(*changes[0]->device->controllerKey, changes[1]->device->key);
    EXPECT_EQ(changes[1]->device->key, -1001);
    EXPECT_EQ(*changes[1]->device->controllerKey, 100);
}

// DiskType holds DiskProvisioning values: 3 is thin, 0 (thin as a
// Virtualization::DiskType) is thick.
TEST(DiskAdders, ProvisioningFlags) {
    struct Case {
        int type;
        bool thin, eager;
    } cases[] = {{3, true, false},
                 {2, false, true},
                 {1, false, false},
                 {0, false, false},
                 {7, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        Applied a(CreateScsiHDDAdder({}, HDD{1, 0, 0, "[ds] a.vmdk", c.type}));
        auto* backing = dynamic_cast<ns1__VirtualDiskFlatVer2BackingInfo*>(a.Device().backing);
        ASSERT_TRUE(backing && backing->thinProvisioned && backing->eagerlyScrub);
        EXPECT_EQ(*backing->thinProvisioned, c.thin);
        EXPECT_EQ(*backing->eagerlyScrub, c.eager);
        EXPECT_EQ(backing->diskMode, "persistent");
        EXPECT_EQ(backing->fileName, "[ds] a.vmdk");
    }
}

TEST(DiskAttachers, ModesBackingsAndFileOperation) {
    struct Case {
        int mode;
        const char* diskMode;
        const char* backing;
        bool clone;
    } cases[] = {
        {ATTACH_DEPENDENT | ATTACH_NONPERSISTENT, "nonpersistent", "VirtualDiskFlatVer2BackingInfo",
         false},
        {ATTACH_DEPENDENT, "persistent", "VirtualDiskFlatVer2BackingInfo", false},
        {0, "independent_persistent", "VirtualDiskFlatVer2BackingInfo", false},
        {ATTACH_NONPERSISTENT, "independent_nonpersistent", "VirtualDiskFlatVer2BackingInfo",
         false},
        {ATTACH_CLONE | ATTACH_DEPENDENT, "persistent", "VirtualDiskFlatVer2BackingInfo", true},
        {ATTACH_RAW_DISK, "independent_persistent", "VirtualDiskRawDiskMappingVer1BackingInfo",
         false},
        {ATTACH_RAW_DISK | ATTACH_CLONE, "independent_persistent",
         "VirtualDiskRawDiskMappingVer1BackingInfo", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        VixAddDeviceSpec::AttachedHDD disk{c.mode, 0, 0, 2, "[ds] child.vmdk", "[ds] parent.vmdk"};
        Applied a(CreateSCSIDiskAttacher({}, disk));
        EXPECT_EQ(a.Device().key, -2002);
        EXPECT_EQ(a.ControllerKey(), -1000);
        EXPECT_EQ(BackingType(a), c.backing);
        const std::string xml = a.Xml();
        EXPECT_EQ(vmtest::Element(xml, "diskMode"), c.diskMode);
        EXPECT_EQ(vmtest::Count(xml, "<ns1:parent"), c.clone ? 1 : 0);
        EXPECT_EQ(vmtest::Count(xml, "[ds] parent.vmdk"), c.clone ? 1 : 0);
        EXPECT_EQ(vmtest::Count(xml, "<ns1:diskMode>"), c.clone ? 2 : 1);
        EXPECT_EQ(vmtest::Count(xml, "thinProvisioned"), 0);
        EXPECT_EQ(a.Change().fileOperation != nullptr, c.clone);
        if (c.clone) {
            EXPECT_EQ(*a.Change().fileOperation, "create");
        }
    }
    Applied ide(CreateIDEDiskAttacher({}, {0, 0, 1, 1, "[ds] x.vmdk", ""}));
    EXPECT_EQ(ide.Device().key, -3003);
    EXPECT_EQ(ide.ControllerKey(), -1);
}

TEST(CDAdder, BackingsByKind) {
    Devices ide;
    ide.Controller_<ns1__VirtualIDEController>(200, 0).Controller_<ns1__VirtualIDEController>(201,
                                                                                              1);
    struct Case {
        int kind;
        const char* backing;
        const char* exclusive;
        const char* fileName;
        const char* deviceName;
    } cases[] = {
        {1, "VirtualCdromIsoBackingInfo", "(absent)", "[ds] os.iso", "(absent)"},
        {2, "VirtualCdromAtapiBackingInfo", "(absent)", "(absent)", "[ds] os.iso"},
        {3, "VirtualCdromRemotePassthroughBackingInfo", "false", "(absent)", ""},
        {4, "VirtualCdromRemotePassthroughBackingInfo", "true", "(absent)", ""},
        {5, "VirtualCdromRemoteAtapiBackingInfo", "(absent)", "(absent)", ""},
        {0, "VirtualCdromRemotePassthroughBackingInfo", "false", "(absent)", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        Applied a(CreateCDAdder(ide.List(), {c.kind, "[ds] os.iso", 1, 0}));
        EXPECT_EQ(a.Device().key, -3002);
        EXPECT_EQ(a.ControllerKey(), 201);
        EXPECT_EQ(BackingType(a), c.backing);
        const std::string xml = a.Xml();
        EXPECT_EQ(vmtest::Element(xml, "exclusive"), c.exclusive);
        EXPECT_EQ(vmtest::Element(xml, "fileName"), c.fileName);
        EXPECT_EQ(vmtest::Element(xml, "deviceName"), c.deviceName);
        EXPECT_FALSE(a.Change().fileOperation);
    }
}

TEST(ControllerAdders, KindsKeysAndThePciControllerKey) {
    Devices pci;
    pci.Controller_<ns1__VirtualPCIController>(100, 0).Controller_<ns1__VirtualPCIController>(101,
                                                                                              0);
    Devices pciOnBus1;
    pciOnBus1.Controller_<ns1__VirtualPCIController>(100, 1);
    struct Case {
        const char* name;
        AdderPtr adder;
        const char* type;
        int key;
        int controllerKey;  // 12345: absent
    } cases[] = {
        {"lsi", CreateSCSIAdder(pci.List(), {1, 0}), "VirtualLsiLogicController", -1000, 101},
        {"sas", CreateSCSIAdder(pci.List(), {2, 1}), "VirtualLsiLogicSASController", -1001, 101},
        {"buslogic", CreateSCSIAdder(pci.List(), {3, 2}), "VirtualBusLogicController", -1002, 101},
        {"pvscsi", CreateSCSIAdder(pci.List(), {4, 3}), "ParaVirtualSCSIController", -1003, 101},
        {"other kind", CreateSCSIAdder({}, {9, 0}), "VirtualLsiLogicController", -1000, 12345},
        {"pci on bus 1 only", CreateSCSIAdder(pciOnBus1.List(), {1, 0}),
         "VirtualLsiLogicController", -1000, -1},
        {"sata", CreateSATAAdder(pci.List(), 1), "VirtualAHCIController", -5001, 101},
        {"nvme", CreateNVMEAdder({}, 2), "VirtualNVMEController", -11002, 12345},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        Applied a(c.adder);
        EXPECT_EQ(TypeOf(&a.Device()), c.type);
        EXPECT_EQ(a.Device().key, c.key);
        EXPECT_EQ(a.ControllerKey(), c.controllerKey);
        EXPECT_FALSE(a.Device().unitNumber);
        const std::string xml = a.Xml();
        EXPECT_EQ(vmtest::Count(xml, "hotAddRemove"), 0);
        if (std::string(c.type).find("SCSI") != std::string::npos ||
            std::string(c.type).find("Logic") != std::string::npos) {
            EXPECT_EQ(vmtest::Element(xml, "sharedBus"), "noSharing");
        }
    }
}

TEST(OptionalControllers, AddOnlyWhenTheBusHasNone) {
    Devices pvscsi;
    pvscsi.Controller_<ns1__ParaVirtualSCSIController>(1000, 0);
    Devices lsi;
    lsi.Controller_<ns1__VirtualLsiLogicController>(1000, 0);
    Devices generic;
    generic.Controller_<ns1__VirtualSCSIController>(1000, 0);
    Devices onBus1;
    onBus1.Controller_<ns1__ParaVirtualSCSIController>(1001, 1);
    struct Case {
        const char* name;
        const Devices* devices;
        int kind;
        std::size_t changes;
    } cases[] = {
        {"same kind on the bus", &pvscsi, 4, 0},
        {"generic class counts as kind 1", &generic, 1, 0},
        {"controller on another bus", &onBus1, 4, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ns1__VirtualMachineConfigSpec spec;
        CreateSCSIOptionalAdder(c.devices->List(), {c.kind, 0})->Apply(spec);
        EXPECT_EQ(spec.deviceChange.size(), c.changes);
    }
    Common::Error e = vmtest::Thrown([&] { CreateSCSIOptionalAdder(lsi.List(), {4, 0}); });
    EXPECT_EQ(e.GetCode(), 0x0053007Eu);
    EXPECT_EQ(e.GetText(), u"The current bus type differs: '1'.");
}

TEST(OptionalControllers, SataAndNvmeCountOnlyControllersAddedToTheList) {
    Devices added;
    added.Controller_<ns1__VirtualAHCIController>(-5000, 0).Controller_<ns1__VirtualNVMEController>(
        -11001, 1);
    Devices known;
    known.Controller_<ns1__VirtualAHCIController>(15000, 0).Controller_<ns1__VirtualNVMEController>(
        31000, 1);
    struct Case {
        const char* name;
        AdderPtr adder;
        std::size_t changes;
    } cases[] = {
        {"sata added", CreateSATAOptionalAdder(added.List(), 0), 0},
        {"sata known to the server", CreateSATAOptionalAdder(known.List(), 0), 1},
        {"sata other bus", CreateSATAOptionalAdder(added.List(), 1), 1},
        {"nvme added", CreateNVMEOptionalAdder(added.List(), 1), 0},
        {"nvme known to the server", CreateNVMEOptionalAdder(known.List(), 1), 1},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        ns1__VirtualMachineConfigSpec spec;
        c.adder->Apply(spec);
        EXPECT_EQ(spec.deviceChange.size(), c.changes);
    }
}

TEST(NicAdders, AdapterClassesAddressesAndKeys) {
    Devices pci;
    pci.Controller_<ns1__VirtualPCIController>(100, 0);
    const char* classes[] = {"VirtualE1000",   "VirtualE1000",       "VirtualVmxnet",
                             "VirtualVmxnet2", "VirtualVmxnet3",     "VirtualPCNet32",
                             "VirtualE1000e",  "VirtualVmxnet3Vrdma"};
    for (int type = 0; type <= 8; ++type) {
        SCOPED_TRACE(type);
        Applied a(CreateNICAdder(pci.List(), {type, "VM Network", "", type, true}));
        EXPECT_EQ(TypeOf(&a.Device()), type < 8 ? classes[type] : "VirtualE1000");
        EXPECT_EQ(a.Device().key, -4000 - type);
        EXPECT_EQ(a.ControllerKey(), 100);
    }
    struct Case {
        const char* mac;
        const char* addressType;
        bool startConnected;
    } cases[] = {{"", "generated", true}, {"00:50:56:01:02:03", "manual", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mac);
        Applied a(CreateNICAdder({}, {6, "VM Network", c.mac, 1, c.startConnected}));
        const std::string xml = a.Xml();
        EXPECT_EQ(vmtest::Element(xml, "addressType"), c.addressType);
        EXPECT_EQ(vmtest::Count(
                      xml, *c.mac ? std::string("<ns1:macAddress>") + c.mac : "<ns1:macAddress/>"),
                  1);
        EXPECT_EQ(vmtest::Element(xml, "startConnected"), c.startConnected ? "true" : "false");
        EXPECT_EQ(vmtest::Element(xml, "connected"), "true");
        EXPECT_EQ(vmtest::Element(xml, "allowGuestControl"), "false");
        EXPECT_EQ(vmtest::Element(xml, "deviceName"), "VM Network");
        EXPECT_EQ(vmtest::Element(xml, "useAutoDetect"), "false");
        EXPECT_EQ(a.ControllerKey(), -1);
        EXPECT_FALSE(a.Device().unitNumber);
    }
    Applied dvs(CreateDvsNICAdder({}, {4, "50 1a", "dvportgroup-9", "", 2, true}));
    EXPECT_EQ(BackingType(dvs), "VirtualEthernetCardDistributedVirtualPortBackingInfo");
    const std::string xml = dvs.Xml();
    EXPECT_EQ(vmtest::Element(xml, "switchUuid"), "50 1a");
    EXPECT_EQ(vmtest::Element(xml, "portgroupKey"), "dvportgroup-9");
    EXPECT_EQ(vmtest::Count(xml, "portKey"), 0);
    EXPECT_EQ(vmtest::Count(xml, "connectionCookie"), 0);
    EXPECT_EQ(dvs.Device().key, -4002);
}

TEST(PortAdders, BackingsByKind) {
    Devices sio;
    sio.Controller_<ns1__VirtualSIOController>(400, 0);
    struct Case {
        const char* name;
        AdderPtr adder;
        int key;
        const char* backing;
        const char* endpoint;
        const char* noRxLoss;
    } cases[] = {
        {"serial 0", CreateSCIAdder(sio.List(), {0, "/dev/ttyS0", true, 0}), -9000,
         "VirtualSerialPortDeviceBackingInfo", "(absent)", "(absent)"},
        {"serial 1", CreateSCIAdder(sio.List(), {1, "/dev/ttyS0", false, 1}), -9001,
         "VirtualSerialPortDeviceBackingInfo", "(absent)", "(absent)"},
        {"serial 2", CreateSCIAdder(sio.List(), {2, "[ds] s.txt", false, 0}), -9000,
         "VirtualSerialPortFileBackingInfo", "(absent)", "(absent)"},
        {"serial 3", CreateSCIAdder(sio.List(), {3, "pipe", false, 0}), -9000,
         "VirtualSerialPortPipeBackingInfo", "server", "true"},
        {"serial 4", CreateSCIAdder(sio.List(), {4, "pipe", false, 0}), -9000,
         "VirtualSerialPortPipeBackingInfo", "server", "false"},
        {"serial 5", CreateSCIAdder(sio.List(), {5, "pipe", false, 0}), -9000,
         "VirtualSerialPortPipeBackingInfo", "client", "true"},
        {"serial 6", CreateSCIAdder(sio.List(), {6, "pipe", false, 0}), -9000,
         "VirtualSerialPortPipeBackingInfo", "client", "false"},
        {"serial 9", CreateSCIAdder(sio.List(), {9, "pipe", false, 0}), -9000,
         "VirtualSerialPortPipeBackingInfo", "client", "false"},
        {"parallel 0", CreateLPTAdder(sio.List(), {0, "/dev/lp0", 0}), -10000,
         "VirtualParallelPortDeviceBackingInfo", "(absent)", "(absent)"},
        {"parallel 1", CreateLPTAdder(sio.List(), {1, "/dev/lp0", 1}), -10001,
         "VirtualParallelPortDeviceBackingInfo", "(absent)", "(absent)"},
        {"parallel 2", CreateLPTAdder(sio.List(), {2, "[ds] p.txt", 0}), -10000,
         "VirtualParallelPortFileBackingInfo", "(absent)", "(absent)"},
        {"parallel 5", CreateLPTAdder(sio.List(), {5, "x", 0}), -10000, "(none)", "(absent)",
         "(absent)"},
        {"floppy 1", CreateFDDAdder(sio.List(), {1, "[ds] f.flp", 0}), -8000,
         "VirtualFloppyImageBackingInfo", "(absent)", "(absent)"},
        {"floppy 2", CreateFDDAdder(sio.List(), {2, "/dev/fd0", 1}), -8001,
         "VirtualFloppyDeviceBackingInfo", "(absent)", "(absent)"},
        {"floppy 3", CreateFDDAdder(sio.List(), {3, "/dev/fd0", 0}), -8000,
         "VirtualFloppyRemoteDeviceBackingInfo", "(absent)", "(absent)"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        Applied a(c.adder);
        EXPECT_EQ(a.Device().key, c.key);
        EXPECT_EQ(a.ControllerKey(), 400);
        EXPECT_EQ(BackingType(a), c.backing);
        const std::string xml = a.Xml();
        EXPECT_EQ(vmtest::Element(xml, "endpoint"), c.endpoint);
        EXPECT_EQ(vmtest::Element(xml, "noRxLoss"), c.noRxLoss);
        if (std::string(c.name).rfind("serial", 0) == 0) {
            EXPECT_EQ(vmtest::Count(xml, "<ns1:yieldOnPoll>"), 1);
        }
    }
    EXPECT_EQ(Applied(CreateFDDAdder({}, {1, "f", 0})).ControllerKey(), -1);
    EXPECT_EQ(Applied(CreateSCIAdder({}, {1, "f", true, 0})).ControllerKey(), -1);
    EXPECT_EQ(vmtest::Element(Applied(CreateSCIAdder({}, {1, "f", true, 0})).Xml(), "yieldOnPoll"),
              "true");
}

TEST(UsbAndVideoAdders, KindsKeysAndSizes) {
    Devices pci;
    pci.Controller_<ns1__VirtualPCIController>(100, 0);
    struct Case {
        int kind;
        const char* type;
        int key;
        const char* ehci;
    } cases[] = {{1, "VirtualUSBController", -7000, "true"},
                 {2, "VirtualUSBXHCIController", -14000, "(absent)"},
                 {3, "VirtualUSBController", -7000, "true"}};  // reports an assertion
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        Applied a(CreateUsbAdder(pci.List(), {c.kind, 0}));
        EXPECT_EQ(TypeOf(&a.Device()), c.type);
        EXPECT_EQ(a.Device().key, c.key);
        EXPECT_EQ(a.ControllerKey(), 100);
        const std::string xml = a.Xml();
        EXPECT_EQ(vmtest::Element(xml, "ehciEnabled"), c.ehci);
        EXPECT_EQ(vmtest::Count(xml, "autoConnectDevices"), 0);
        EXPECT_EQ(vmtest::Count(xml, "<ns1:connectable>"), 1);
    }
    EXPECT_EQ(Applied(CreateUsbAdder({}, {1, 0})).ControllerKey(), -1);

    struct Video {
        std::optional<std::int32_t> displays;
        std::optional<std::int64_t> ram;
        const char* numDisplays;
        const char* size;
    } videos[] = {{std::nullopt, std::nullopt, "(absent)", "(absent)"},
                  {0, 0, "0", "(absent)"},
                  {2, 16384, "2", "16384"}};
    for (const Video& v : videos) {
        Applied a(CreateVideoCardAdder({}, {v.displays, v.ram, 1}));
        EXPECT_EQ(a.Device().key, -501);
        EXPECT_EQ(a.ControllerKey(), -1);
        const std::string xml = a.Xml();
        EXPECT_EQ(vmtest::Element(xml, "numDisplays"), v.numDisplays);
        EXPECT_EQ(vmtest::Element(xml, "videoRamSizeInKB"), v.size);
        EXPECT_EQ(vmtest::Count(xml, "connectable"), 0);
        EXPECT_EQ(vmtest::Count(xml, "unitNumber"), 0);
    }
}

// What each kind of change is sent as: "add", a file operation only for
// new disks, the connect record on every device but the video card, a
// unit number only on disks and CD drives.
TEST(AdderXml, ChecklistPerDeviceKind) {
    Devices bus;
    bus.Controller_<ns1__VirtualPCIController>(100, 0).Controller_<ns1__VirtualSIOController>(400,
                                                                                              0);
    const DeviceList& l = bus.List();
    struct Case {
        const char* name;
        AdderPtr adder;
        bool fileOperation, connectable, unitNumber;
    } cases[] = {
        {"new disk", CreateSataHDDAdder(l, {1, 0, 0, "[ds] d.vmdk", 3}), true, true, true},
        {"attached disk", CreateIDEDiskAttacher(l, {8, 1, 0, 0, "[ds] d.vmdk", ""}), false, true,
         true},
        {"cd", CreateCDAdder(l, {1, "[ds] a.iso", 0, 0}), false, true, true},
        {"scsi controller", CreateSCSIAdder(l, {1, 0}), false, true, false},
        {"nic", CreateNICAdder(l, {1, "n", "", 0, true}), false, true, false},
        {"floppy", CreateFDDAdder(l, {1, "f", 0}), false, true, false},
        {"serial", CreateSCIAdder(l, {1, "s", false, 0}), false, true, false},
        {"parallel", CreateLPTAdder(l, {1, "p", 0}), false, true, false},
        {"usb", CreateUsbAdder(l, {2, 0}), false, true, false},
        {"video", CreateVideoCardAdder(l, {1, 4096, 0}), false, false, false},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        Applied a(c.adder);
        const std::string xml = a.Xml();
        EXPECT_EQ(vmtest::Count(xml, "<ns1:deviceChange>"), 1);
        EXPECT_EQ(vmtest::Element(xml, "operation"), "add");
        EXPECT_EQ(vmtest::Count(xml, "<ns1:fileOperation>create<"), c.fileOperation ? 1 : 0);
        EXPECT_EQ(vmtest::Count(xml, "<ns1:connectable>"), c.connectable ? 1 : 0);
        if (c.connectable) {
            EXPECT_EQ(vmtest::Element(xml, "allowGuestControl"), "false");
            EXPECT_EQ(vmtest::Element(xml, "connected"), "true");
        }
        EXPECT_EQ(vmtest::Count(xml, "<ns1:unitNumber>"), c.unitNumber ? 1 : 0);
        EXPECT_EQ(vmtest::Count(xml, "<ns1:controllerKey>"), 1);
        EXPECT_LT(a.Device().key, 0);
    }
}

TEST(AdderInput, BadTextAndNumbersAreRefused) {
    struct Case {
        const char* name;
        std::function<void()> make;
    } cases[] = {
        {"disk file not UTF-8",
         [] {
             CreateScsiHDDAdder({}, {1, 0, 0, "[ds] \xC3(.vmdk", 3});
         }},
        {"control character",
         [] {
             CreateCDAdder({}, {1, std::string("a\x01", 2), 0, 0});
         }},
        {"embedded NUL",
         [] {
             CreateNICAdder({}, {1, std::string("a\0b", 3), "", 0, true});
         }},
        {"bus too large for a key",
         [] {
             CreateScsiHDDAdder({}, {1, 0x7FFFFFFF, 0, "d", 3});
         }},
        {"unit too large for a key",
         [] {
             CreateIdeHDDAdder({}, {1, 0, 0x7FFFFFFF, "d", 3});
         }},
        {"index too large",
         [] {
             CreateNICAdder({}, {1, "n", "", 0x7FFFFFF0, true});
         }},
        {"controller bus too large", [] { CreateSATAAdder({}, 0x7FFFFFFF); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(vmtest::Thrown(c.make).GetCode(), 0x00530091u);
    }
    // Negative and far buses in a server's list are no controller of the table.
    Devices odd;
    odd.Controller_<ns1__VirtualLsiLogicController>(1000, -1)
        .Controller_<ns1__VirtualLsiLogicController>(1001, 1 << 30);
    Applied a(CreateScsiHDDAdder(odd.List(), {1, 0, 0, "d", 3}));
    EXPECT_EQ(a.ControllerKey(), -1000);
}

TEST(FindDeviceAtPosition, MatchesUnitControllerTypeAndBus) {
    Devices d;
    d.Controller_<ns1__VirtualLsiLogicController>(1000, 0).Controller_<ns1__VirtualIDEController>(
        200, 1);
    DeviceList list = d.List();
    ns1__VirtualDisk onScsi, onIde, orphan;
    int scsiKey = 1000, ideKey = 200, missing = 77, unit = 1;
    onScsi.key = 2001;
    onScsi.controllerKey = &scsiKey;
    onScsi.unitNumber = &unit;
    onIde.key = 3001;
    onIde.controllerKey = &ideKey;
    onIde.unitNumber = &unit;
    orphan.key = 9;
    orphan.controllerKey = &missing;
    orphan.unitNumber = &unit;
    list.insert(list.end(), {&orphan, &onScsi, &onIde});
    const std::vector<long> disks = {SOAP_TYPE_ns1__VirtualDisk};
    EXPECT_EQ(FindDeviceAtPosition(list, 0, 1, {SOAP_TYPE_ns1__VirtualLsiLogicController}, disks),
              &onScsi);
    EXPECT_EQ(FindDeviceAtPosition(list, 1, 1, {SOAP_TYPE_ns1__VirtualIDEController}, disks),
              &onIde);
    EXPECT_EQ(FindDeviceAtPosition(list, 1, 1, {SOAP_TYPE_ns1__VirtualLsiLogicController}, disks),
              nullptr);
    EXPECT_EQ(FindDeviceAtPosition(list, 0, 2, {SOAP_TYPE_ns1__VirtualLsiLogicController}, disks),
              nullptr);
    EXPECT_EQ(FindDeviceAtPosition(list, 0, 1, {SOAP_TYPE_ns1__VirtualLsiLogicController},
                                   {SOAP_TYPE_ns1__VirtualCdrom}),
              nullptr);
}
