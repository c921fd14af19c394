// The device objects built from device arrays in tests/data/vsphere (read
// through the binding): families, identifiers, classes and backings, and
// devices that lack members the objects read.
#include "vm/device_objects.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fuzz/vm_targets.h"
#include "machine_impl.h"
#include "support/core/core_assert_capture.h"
#include "support/fuzz_replay.h"
#include "vm/device_reader.h"
#include "vm/snapshot.h"

using namespace NimbrelRaw;

namespace {

std::string Fixture(const std::string& name) {
    std::ifstream in(std::filesystem::path(WI_TEST_DATA) / "vsphere" / name, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class Devices : public ::testing::Test {
protected:
    VMDeviceLists Build(const std::string& name) {
        const ns1__ArrayOfVirtualDevice* devices = document_.Read(Fixture(name));
        EXPECT_NE(devices, nullptr) << name;
        if (!devices) return {};
        return BuildDeviceLists(*devices, nullptr);
    }
    template <class T>
    static const T& ById(const std::vector<T>& objects, std::int32_t key) {
        const T* found = FindDeviceById(objects, MakeDeviceId(key));
        if (!found) throw std::runtime_error("no device " + std::to_string(key));
        return *found;
    }

    coretest::AssertionCapture asserts_;
    DeviceArrayDocument document_;
};

}  // namespace

TEST_F(Devices, AMachineSortsIntoItsFamiliesInArrayOrder) {
    VMDeviceLists lists = Build("devices_machine.xml");
    EXPECT_EQ(lists.VideoCards.size(), 1u);
    ASSERT_EQ(lists.HardDisks.size(), 2u);
    EXPECT_EQ(lists.HardDisks[0].GetId(), "config.hardware.device[2000]");
    EXPECT_EQ(lists.HardDisks[1].GetId(), "config.hardware.device[2001]");
    EXPECT_EQ(lists.NetAdapters.size(), 2u);
    EXPECT_EQ(lists.CDRoms.size(), 1u);
    EXPECT_EQ(lists.Floppies.size(), 1u);
    EXPECT_EQ(lists.SerialPorts.size(), 2u);
    EXPECT_EQ(lists.ParallelPorts.size(), 1u);
    EXPECT_EQ(lists.UsbControllers.size(), 2u);
    EXPECT_EQ(lists.DiskControllers.size(), 6u);
    EXPECT_TRUE(asserts_.Expressions().empty());

    VMDeviceLists none = Build("devices_none.xml");
    EXPECT_TRUE(none.VideoCards.empty() && none.HardDisks.empty() && none.NetAdapters.empty() &&
                none.CDRoms.empty() && none.Floppies.empty() && none.SerialPorts.empty() &&
                none.ParallelPorts.empty() && none.UsbControllers.empty() &&
                none.DiskControllers.empty());
}

TEST_F(Devices, IdentifiersMatchExactly) {
    VMDeviceLists lists = Build("devices_machine.xml");
    for (const char* id : {"Config.hardware.device[2000]", "config.hardware.device[2000] ",
                           "config.hardware.device[02000]", ""})
        EXPECT_EQ(FindDeviceById(lists.HardDisks, id), nullptr) << id;
    EXPECT_NE(FindDeviceById(lists.HardDisks, "config.hardware.device[2000]"), nullptr);
}

TEST_F(Devices, ControllerKindsFollowTheExactClass) {
    VMDeviceLists lists = Build("devices_machine.xml");
    struct Case {
        std::int32_t key;
        Virtualization::ControllerType type;
        std::int32_t bus;
    };
    for (const Case& c :
         {Case{200, Virtualization::ControllerIde, 0}, Case{201, Virtualization::ControllerIde, 1},
          Case{1000, Virtualization::ControllerLsiLogic, 0},
          Case{1001, Virtualization::ControllerLsiLogic, 1},
          Case{15000, Virtualization::ControllerSata, 0},
          Case{31000, Virtualization::ControllerNvme, 0}}) {
        const VixDiskControllerImpl& controller = ById(lists.DiskControllers, c.key);
        EXPECT_EQ(controller.GetType(), c.type) << c.key;
        EXPECT_EQ(controller.GetBusNumber(), c.bus) << c.key;
        EXPECT_EQ(controller.GetKey(), c.key);
    }
    EXPECT_TRUE(IsSataController(ById(lists.DiskControllers, 15000)));
    EXPECT_TRUE(IsScsiController(ById(lists.DiskControllers, 1001)));
}

TEST_F(Devices, DisksByBacking) {
    VMDeviceLists machine = Build("devices_machine.xml");
    const VixDiskImpl& chain = ById(machine.HardDisks, 2000);
    EXPECT_EQ(chain.GetFileNames(),
              (std::vector<std::string>{"[ds1] vm/vm-000002.vmdk", "[ds1] vm/vm-000001.vmdk",
                                        "[ds1] vm/vm.vmdk"}));
    EXPECT_EQ(chain.GetFileName(), "[ds1] vm/vm-000002.vmdk");
    EXPECT_EQ(chain.GetParentFileName(), "[ds1] vm/vm-000001.vmdk");
    EXPECT_EQ(chain.GetUuid(), "6000C29a-0001");
    EXPECT_EQ(chain.GetCapacityInKB(), 4194304);
    EXPECT_EQ(chain.GetUnitNumber(), 0);
    EXPECT_EQ(chain.GetControllerKey(), 1001);
    EXPECT_EQ(chain.GetBusNumber(), 0);
    EXPECT_EQ(chain.GetController(), nullptr);
    ASSERT_NE(chain.GetStorageIOAllocation(), nullptr);
    ASSERT_NE(chain.GetStorageIOAllocation()->GetLimit(), nullptr);
    EXPECT_EQ(*chain.GetStorageIOAllocation()->GetLimit(), 500);
    ASSERT_NE(chain.GetStorageIOAllocation()->GetShares(), nullptr);
    EXPECT_EQ(chain.GetStorageIOAllocation()->GetShares()->Value, 2000);
    EXPECT_EQ(chain.GetStorageIOAllocation()->GetShares()->Level, Virtualization::SharesHigh);
    EXPECT_EQ(ById(machine.HardDisks, 2001).GetParentFileName(), "");
    EXPECT_EQ(ById(machine.HardDisks, 2001).GetStorageIOAllocation(), nullptr);

    VMDeviceLists odd = Build("devices_missing_members.xml");
    struct Case {
        const char* file;
        std::int32_t key;
        DiskProvisioning provisioning;
        DiskMode mode;
        bool nonPersistent, rawMapping, unknownBacking;
    };
    for (const Case& c : {
             Case{"machine", 2000, ProvisioningThickLazyZeroed, DiskModePersistent, false, false,
                  false},
             Case{"machine", 2001, ProvisioningUnknown, DiskModeIndependentNonpersistent, true,
                  false, false},
             Case{"odd", 2000, ProvisioningUnknown, DiskModeOther, true, false, true},
             Case{"odd", 2001, ProvisioningUnknown, DiskModeOther, true, false, true},
             Case{"odd", 2002, ProvisioningThin, DiskModeOther, true, false, false},
             Case{"odd", 2003, ProvisioningThickEagerZeroed, DiskModeIndependentPersistent, false,
                  false, false},
             Case{"odd", 2004, ProvisioningUnknown, DiskModePersistent, false, false, false},
             Case{"odd", 2005, ProvisioningUnknown, DiskModeOther, true, true, false},
         }) {
        SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.key));
        const VixDiskImpl& disk =
            ById(std::string(c.file) == "machine" ? machine.HardDisks : odd.HardDisks, c.key);
        EXPECT_EQ(disk.GetProvisioning(), c.provisioning);
        EXPECT_EQ(disk.GetDiskMode(), c.mode);
        EXPECT_EQ(disk.IsNonPersistent(), c.nonPersistent);
        EXPECT_EQ(disk.IsRawDiskMapping(), c.rawMapping);
        EXPECT_EQ(disk.UnknownBacking, c.unknownBacking);
    }
    // A disk without a backing has no file at all.
    EXPECT_EQ(ById(odd.HardDisks, 2000).GetFileName(), "");
    EXPECT_TRUE(ById(odd.HardDisks, 2000).GetFileNames().empty());
}

TEST_F(Devices, NetworkAdaptersByClassAndBacking) {
    VMDeviceLists machine = Build("devices_machine.xml");
    VMDeviceLists odd = Build("devices_missing_members.xml");
    struct Case {
        const VMDeviceLists* lists;
        std::int32_t key;
        int type;
        const char* mac;
        const char* label;
        std::u16string network;
        const char* dvs;
        const char* portgroup;
        bool startConnected;
    };
    for (const Case& c : {
             Case{&machine, 4000, 6, "00:50:56:00:00:01", "Network adapter 1", u"VM Netzwerk ä", "",
                  "", true},
             Case{&machine, 4001, 7, "", "Network adapter 2", u"", "50 2a dv", "dvportgroup-9",
                  false},
             // "Manual" is not "manual"; no deviceInfo, backing or connectable.
             Case{&odd, 4000, 1, "", "", u"", "", "", false},
             Case{&odd, 4001, 5, "", "", u"", "", "", false},
         }) {
        SCOPED_TRACE(c.key);
        const VixNetAdapterImpl& nic = ById(c.lists->NetAdapters, c.key);
        EXPECT_EQ(nic.GetType(), NetAdapterType(c.type));
        EXPECT_EQ(nic.GetMacAddress(), c.mac);
        EXPECT_EQ(nic.GetLabel(), c.label);
        EXPECT_EQ(nic.GetNetworkName(), c.network);
        EXPECT_EQ(nic.GetDvsSwitchUuid(), c.dvs);
        EXPECT_EQ(nic.GetDvsPortgroupKey(), c.portgroup);
        EXPECT_EQ(nic.IsStartConnected(), c.startConnected);
    }
}

TEST_F(Devices, PortsDrivesAndControllersByBacking) {
    VMDeviceLists machine = Build("devices_machine.xml");
    EXPECT_TRUE(asserts_.Expressions().empty());
    VMDeviceLists odd = Build("devices_missing_members.xml");
    struct Serial {
        const VMDeviceLists* lists;
        std::int32_t key;
        SerialPortBackingType type;
        const char* name;
        bool yield;
    };
    for (const Serial& c : {
             Serial{&machine, 9000, SerialPortBackingPipeClient, "\\\\.\\pipe\\com1", true},
             Serial{&machine, 9001, SerialPortBackingPipeServerNoRxLoss, "\\\\.\\pipe\\com2",
                    false},
             // Without noRxLoss the pipe may lose data.
             Serial{&odd, 9000, SerialPortBackingPipeClient, "p", false},
             // An endpoint other than "client" and "server" sets no type.
             Serial{&odd, 9001, SerialPortBackingUnset, "q", false},
             Serial{&odd, 9002, SerialPortBackingUnset, "", false},
         }) {
        SCOPED_TRACE(c.key);
        const VixSerialPortImpl& port = ById(c.lists->SerialPorts, c.key);
        EXPECT_EQ(port.GetBackingType(), c.type);
        EXPECT_EQ(port.GetBackingName(), c.name);
        EXPECT_EQ(port.GetYieldOnPoll(), c.yield);
    }
    struct Drive {
        const VMDeviceLists* lists;
        std::int32_t key;
        CDRomBackingType type;
        const char* name;
    };
    for (const Drive& c : {Drive{&machine, 3000, CDRomBackingIso, "[ds1] iso/tools.iso"},
                           Drive{&odd, 3000, CDRomBackingRemotePassthroughExclusive, "cd0"},
                           Drive{&odd, 3001, CDRomBackingRemoteAtapi, "cd1"},
                           Drive{&odd, 3002, CDRomBackingUnknown, ""}}) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(ById(c.lists->CDRoms, c.key).GetBackingType(), c.type);
        EXPECT_EQ(ById(c.lists->CDRoms, c.key).GetBackingName(), c.name);
    }
    EXPECT_EQ(ById(machine.CDRoms, 3000).GetControllerKey(), 201);
    EXPECT_EQ(ById(machine.Floppies, 8000).GetBackingType(), FloppyBackingImage);
    EXPECT_EQ(ById(machine.Floppies, 8000).GetBackingName(), "[ds1] boot.flp");
    EXPECT_EQ(ById(odd.Floppies, 8000).GetBackingType(), FloppyBackingUnknown);
    EXPECT_EQ(ById(machine.ParallelPorts, 10000).GetBackingType(), ParallelPortBackingFile);
    EXPECT_EQ(ById(odd.ParallelPorts, 10000).GetBackingType(), ParallelPortBackingNone);
    EXPECT_EQ(ById(machine.UsbControllers, 7000).GetType(), UsbControllerEhci);
    EXPECT_EQ(ById(machine.UsbControllers, 14000).GetType(), UsbControllerXhci);
    EXPECT_EQ(ById(odd.UsbControllers, 7000).GetType(), UsbControllerEhci);
    EXPECT_EQ(ById(machine.VideoCards, 500).GetNumDisplays(), 2);
    EXPECT_EQ(ById(machine.VideoCards, 500).GetVideoRamSizeInKB(), 4096);
    EXPECT_FALSE(ById(odd.VideoCards, 500).GetNumDisplays().has_value());
    EXPECT_EQ(ById(odd.VideoCards, 500).GetVideoRamSizeInKB(), 8192);
    // The malformed devices are reported, and the build goes on.
    const std::vector<std::string> failed = asserts_.Expressions();
    for (const char* text : {"Unsupported usb 1.0 controller", "!\"Unknown backing\""})
        EXPECT_NE(std::find(failed.begin(), failed.end(), text), failed.end()) << text;
}

TEST_F(Devices, ACDRomBusNumberAboveOneIsReported) {
    VMDeviceLists lists = Build("devices_machine.xml");
    VixCDRomImpl drive = lists.CDRoms.at(0);
    drive.SetBusNumber(1);
    EXPECT_TRUE(asserts_.Expressions().empty());
    drive.SetBusNumber(2);
    EXPECT_EQ(asserts_.Expressions(), std::vector<std::string>{"num < 2"});
    EXPECT_EQ(drive.GetBusNumber(), 2);
}

TEST_F(Devices, DiskIteratorsHandOutClonesFromTheStart) {
    VMDeviceLists lists = Build("devices_missing_members.xml");
    std::vector<VixDiskImpl> three(lists.HardDisks.begin(), lists.HardDisks.begin() + 3);
    auto iterator = CreateDiskIterator(three);
    std::unique_ptr<VixDisk> disk;
    std::vector<std::string> seen;
    while (iterator->Next(disk)) seen.push_back(disk->GetId());
    EXPECT_EQ(seen.size(), 3u);
    EXPECT_NE(disk, nullptr);
    EXPECT_EQ(disk->GetId(), seen.back());
    iterator->Reset();
    ASSERT_TRUE(iterator->Next(disk));
    EXPECT_EQ(disk->GetId(), seen.front());
    auto clone = dynamic_cast<Cloner<Iterator<VixDisk>>&>(*iterator).Clone();
    ASSERT_TRUE(clone->Next(disk));
    EXPECT_EQ(disk->GetId(), seen.front());
}

TEST_F(Devices, ASnapshotKeepsItsAnnotationAndIndependentDiskEnumerations) {
    VMDeviceLists lists = Build("devices_machine.xml");
    VirtualMachine config;
    config.Annotation = u"Sicherung \u00fcber Nacht \U0001F600";
    SnapshotInfo info;
    info.Id = "snapshot-1";
    info.Name = "A";
    auto snapshot = CreateVixSnapshot(info, config, CreateDiskIterator(lists.HardDisks));
    EXPECT_EQ(snapshot->GetAnnotation(),
              "Sicherung \xc3\xbc"
              "ber Nacht \xf0\x9f\x98\x80");
    EXPECT_EQ(snapshot->GetBackupManifest(), "");
    auto first = snapshot->GetDisks();
    auto second = snapshot->GetDisks();
    std::unique_ptr<VixDisk> a;
    std::unique_ptr<VixDisk> b;
    ASSERT_TRUE(first->Next(a));
    ASSERT_TRUE(first->Next(a));
    snapshot.reset();
    ASSERT_TRUE(second->Next(b));
    EXPECT_EQ(b->GetId(), "config.hardware.device[2000]");
    EXPECT_EQ(a->GetId(), "config.hardware.device[2001]");
}

TEST(DeviceArrayFuzzSeeds, Replay) {
    coretest::AssertionCapture asserts;
    ASSERT_TRUE(fuzz_replay::Replay("vsphere_device_array", &fuzz::VsphereDeviceArray));
}

TEST_F(Devices, DisksTakeTheBusOfTheirController) {
    VMDeviceLists machine = Build("devices_machine.xml");
    std::vector<VixDiskImpl> disks = VixVirtualMachineImpl::GetHardDisksWithControllers(machine);
    ASSERT_EQ(disks.size(), 2u);
    EXPECT_EQ(disks[0].GetBusNumber(), 1);
    ASSERT_NE(disks[0].GetController(), nullptr);
    EXPECT_EQ(disks[0].GetController()->GetId(), "config.hardware.device[1001]");
    EXPECT_EQ(disks[1].GetBusNumber(), 0);
    ASSERT_NE(disks[1].GetController(), nullptr);
    // The lists' own disks are left as they were; a clone copies the controller.
    EXPECT_EQ(machine.HardDisks[0].GetController(), nullptr);
    EXPECT_NE(disks[0].Clone()->GetController(), disks[0].GetController());
    // No controller with the disk's key: bus 0 and none.
    VMDeviceLists odd = Build("devices_missing_members.xml");
    for (const VixDiskImpl& disk : VixVirtualMachineImpl::GetHardDisksWithControllers(odd)) {
        EXPECT_EQ(disk.GetBusNumber(), 0);
        EXPECT_EQ(disk.GetController(), nullptr);
    }
}
