// Hard disks of a simulated machine: new disks, existing files attached,
// detached and removed (the file seen in the datastore folder), changed in
// capacity and storage I/O, and the boot disk.
#include <gtest/gtest.h>

#include "reconfigure_fixture.h"
#include "vsphere/vix_converters.h"
#include "vsphere/vix_faults.h"

using namespace NimbrelRaw;
using vmtest::ChangedMachine;
using vmtest::Count;
using vmtest::Element;
using vmtest::Thrown;

namespace {

constexpr auto kScsi = Virtualization::BusScsi;
constexpr std::int32_t kThin = 3;

class HardDisks : public ChangedMachine {
protected:
    // Whether the datastore holds the file "[ds] folder/name".
    bool FileExists(const std::string& path) {
        const ns1__ManagedObjectReference self = MakeReference("VirtualMachine", machine_->GetId());
        auto* stores = dynamic_cast<ns1__ArrayOfManagedObjectReference*>(
            supp_->GetDynamicProperty(self, "datastore"));
        if (!stores || stores->ManagedObjectReference.empty()) return false;
        const ns1__ManagedObjectReference store =
            MakeReference("Datastore", stores->ManagedObjectReference.front()->__item);
        auto* browserRef =
            dynamic_cast<ns1__ManagedObjectReference*>(supp_->GetDynamicProperty(store, "browser"));
        if (!browserRef) return false;
        ns1__ManagedObjectReference browser =
            MakeReference("HostDatastoreBrowser", browserRef->__item);
        const std::size_t slash = path.rfind('/');
        ns1__HostDatastoreBrowserSearchSpec spec;
        spec.matchPattern.push_back(path.substr(slash + 1));
        ns1__SearchDatastoreRequestType request;
        request._USCOREthis = &browser;
        request.datastorePath = path.substr(0, slash);
        request.searchSpec = &spec;
        _ns1__SearchDatastore_USCORETaskResponse response;
        if (supp_->Call(&soap_call___ns1__SearchDatastore_USCORETask, "SearchDatastore_Task",
                        request, response, CreateSoapFaultControl(0, 0)) ||
            !response.returnval)
            return false;
        auto* results = dynamic_cast<ns1__HostDatastoreBrowserSearchResults*>(
            supp_->WaitForTaskResult("search", response.returnval->__item, 0x7FFFFFFF));
        return results && !results->file.empty();
    }
    // The disk at the position, read again.
    std::unique_ptr<VixDisk> DiskAt(Virtualization::DiskBus bus, int busNumber, int unit) {
        std::unique_ptr<Iterator<VixDisk>> disks = Open(machine_->GetId())->EnumerateHardDisks();
        std::unique_ptr<VixDisk> disk;
        while (disks->Next(disk)) {
            const VixDiskController* c = disk->GetController();
            const bool onBus = c ? (bus == kScsi                     ? IsScsiController(*c)
                                    : bus == Virtualization::BusSata ? IsSataController(*c)
                                                                     : false)
                                 : bus == Virtualization::BusIde;
            if (onBus && disk->GetBusNumber() == busNumber && disk->GetUnitNumber() == unit)
                return disk;
        }
        return nullptr;
    }
};

}  // namespace

TEST_F(HardDisks, ANewDiskIsCreatedDetachedKeptAndRemovedWithItsFile) {
    VixVirtualMachineImpl& machine = Start();
    vmtest::TracedTexts traces;
    const std::string file = machine.CreateHardDisk(kScsi, 1024, 0, 1, "data", "", kThin, nullptr);
    EXPECT_EQ(
        traces.LevelOf(u"Creating 1024-Kbyte hard disk with name 'data' on position (SCSI0:1)."),
        2);
    std::string body = LastBody("ReconfigVM_Task");
    EXPECT_EQ(Element(body, "fileOperation"), "create");
    // The machine's first datastore (the simulator reports none) names the file.
    const std::vector<std::string> stores = machine.GetDatastores();
    EXPECT_EQ(Element(body, "fileName"), "[" + (stores.empty() ? "" : stores.front()) + "]");
    EXPECT_EQ(Element(body, "thinProvisioned"), "true");
    EXPECT_EQ(sim_->Count("RefreshStorageInfo"), 1);
    ASSERT_FALSE(file.empty());
    EXPECT_TRUE(FileExists(file));
    ASSERT_NE(DiskAt(kScsi, 0, 1), nullptr);
    EXPECT_EQ(DiskAt(kScsi, 0, 1)->GetCapacityInKB(), 1024);

    // 0 detaches: the device goes, the file stays.
    sim_->Reset();
    machine.RemoveHardDisk(kScsi, 0, 1, 0);
    body = LastBody("ReconfigVM_Task");
    EXPECT_EQ(Element(body, "operation"), "remove");
    EXPECT_EQ(Element(body, "fileOperation"), "(absent)");
    EXPECT_EQ(DiskAt(kScsi, 0, 1), nullptr);
    EXPECT_TRUE(FileExists(file));

    // Attached again as it is: independent, flat, no file operation.
    machine.AttachHardDisk(kScsi, file, 1024, 0, 1, 0,
                           std::vector{Virtualization::ControllerParavirtual}.data());
    body = LastBody("ReconfigVM_Task");
    EXPECT_EQ(Element(body, "diskMode"), "independent_persistent");
    EXPECT_NE(body.find("VirtualDiskFlatVer2BackingInfo"), std::string::npos);
    EXPECT_EQ(Element(body, "fileOperation"), "(absent)");
    EXPECT_EQ(Element(body, "key"), "-100");
    ASSERT_NE(DiskAt(kScsi, 0, 1), nullptr);
    EXPECT_EQ(DiskAt(kScsi, 0, 1)->GetDiskMode(), DiskModeIndependentPersistent);

    // Any other value deletes the file with the device.
    sim_->Reset();
    machine.RemoveHardDisk(kScsi, 0, 1, 1);
    body = LastBody("ReconfigVM_Task");
    EXPECT_EQ(Element(body, "fileOperation"), "destroy");
    EXPECT_EQ(Element(body, "fileName"), file);
    EXPECT_EQ(DiskAt(kScsi, 0, 1), nullptr);
    EXPECT_FALSE(FileExists(file));

    EXPECT_EQ(Thrown([&] { machine.RemoveHardDisk(kScsi, 0, 1, 1); }).GetText(),
              u"Failed to remove the hard disk: No disk has been found in the specified location "
              u"'SCSI0:1'.");
}

TEST_F(HardDisks, TheDatastoreOfANewDisk) {
    VixVirtualMachineImpl& machine = Start();
    machine.CreateHardDisk(kScsi, 2048, 0, 2, "d", "LocalDS_0", 2, nullptr);
    std::string body = LastBody("ReconfigVM_Task");
    EXPECT_EQ(Element(body, "fileName"), "[LocalDS_0]");
    EXPECT_EQ(Element(body, "eagerlyScrub"), "true");

    // A machine with no datastore: the empty prefix.
    auto bare = Open(machine.GetId());
    sim_->Reply("RetrievePropertiesEx",
                "<RetrievePropertiesExResponse xmlns=\"urn:vim25\"><returnval><objects>"
                "<obj type=\"VirtualMachine\">" +
                    machine.GetId() +
                    "</obj></objects></returnval></RetrievePropertiesExResponse>");
    ASSERT_TRUE(bare->GetDatastores().empty());
    sim_->Fault("ReconfigVM_Task", "InvalidDeviceSpec");
    const Common::Error error =
        Thrown([&] { bare->CreateHardDisk(kScsi, 2048, 0, 3, "d", "", kThin, nullptr); });
    EXPECT_EQ(error.GetCode(), 0x0053007Eu);
    EXPECT_EQ(error.GetText(), u"Failed to create the hard disk.");
    EXPECT_EQ(Element(LastBody("ReconfigVM_Task"), "fileName"), "[]");

    EXPECT_EQ(Thrown([&] {
                  machine.CreateHardDisk(static_cast<Virtualization::DiskBus>(9), 1, 0, 0, "d", "",
                                         0, nullptr);
              }).GetText(),
              u"Not implemented.");
}

TEST_F(HardDisks, AttachedControllersAndTheirKinds) {
    VixVirtualMachineImpl& machine = Start();
    const std::string file = machine.CreateHardDisk(kScsi, 1024, 0, 1, "a", "", kThin, nullptr);
    machine.RemoveHardDisk(kScsi, 0, 1, 0);
    const Virtualization::ControllerType lsi = Virtualization::ControllerLsiLogic;
    const Virtualization::ControllerType sas = Virtualization::ControllerLsiLogicSas;
    const Virtualization::ControllerType ibm = Virtualization::ControllerIbmVScsi;

    // No controller on bus 2: one is added with the disk, and the next
    // attach there finds it.
    sim_->Reset();
    machine.AttachHardDisk(kScsi, file, 1024, 2, 0, ATTACH_DEPENDENT, &lsi);
    std::string body = LastBody("ReconfigVM_Task");
    EXPECT_EQ(Count(body, "<ns1:deviceChange"), 2);
    EXPECT_NE(body.find("VirtualLsiLogicController"), std::string::npos);
    EXPECT_EQ(Element(body, "key"), "-200");
    EXPECT_EQ(Element(body, "hotAddRemove"), "true");
    EXPECT_EQ(Element(body, "sharedBus"), "noSharing");
    EXPECT_EQ(Element(body, "diskMode"), "persistent");
    machine.RemoveHardDisk(kScsi, 2, 0, 0);
    sim_->Reset();
    machine.AttachHardDisk(kScsi, file, 1024, 2, 1, ATTACH_NONPERSISTENT, &lsi);
    body = LastBody("ReconfigVM_Task");
    EXPECT_EQ(Count(body, "<ns1:deviceChange"), 1);
    EXPECT_EQ(Element(body, "diskMode"), "independent_nonpersistent");
    machine.RemoveHardDisk(kScsi, 2, 1, 0);

    sim_->Reset();
    EXPECT_EQ(Thrown([&] { machine.AttachHardDisk(kScsi, file, 1024, 2, 2, 0, &sas); }).GetText(),
              u"The current bus type differs: '1'.");
    EXPECT_EQ(Thrown([&] { machine.AttachHardDisk(kScsi, file, 1024, 3, 0, 0, &ibm); }).GetText(),
              u"Not implemented.");
    const Virtualization::ControllerType ide = Virtualization::ControllerIde;
    EXPECT_EQ(Thrown([&] { machine.AttachHardDisk(kScsi, file, 1024, 3, 0, 0, &ide); }).GetCode(),
              0x00530062u);
    EXPECT_EQ(sim_->Count("ReconfigVM_Task"), 0);

    // A raw mapping as a new child disk in the machine's folder.
    sim_->Fault("ReconfigVM_Task", "InvalidDeviceSpec");
    EXPECT_EQ(Thrown([&] {
                  machine.AttachHardDisk(kScsi, file, 1024, 2, 3, ATTACH_CLONE | ATTACH_RAW_DISK,
                                         &lsi);
              }).GetCode(),
              0x0053007Eu);
    body = LastBody("ReconfigVM_Task");
    EXPECT_EQ(Element(body, "capacityInKB"), "0");
    EXPECT_EQ(Element(body, "fileOperation"), "create");
    EXPECT_NE(body.find("VirtualDiskRawDiskMappingVer1BackingInfo"), std::string::npos);
    const std::size_t parent = body.find("<ns1:parent");
    ASSERT_NE(parent, std::string::npos);
    EXPECT_EQ(Element(body, "fileName", parent), file);
    EXPECT_NE(Element(body, "fileName").find(machine.GetDirectory(1) + "/"), std::string::npos);
}

TEST_F(HardDisks, ModifiedCapacityAndStorageIo) {
    VixVirtualMachineImpl& machine = Start();
    std::unique_ptr<VixDisk> first = DiskAt(kScsi, 0, 0);
    ASSERT_NE(first, nullptr);
    const std::int64_t bigger = first->GetCapacityInKB() + 1024;
    machine.ModifyHardDisk(kScsi, 0, 0, &bigger, nullptr, nullptr);
    std::string body = LastBody("ReconfigVM_Task");
    EXPECT_EQ(Element(body, "operation"), "edit");
    EXPECT_EQ(Element(body, "capacityInKB"), std::to_string(bigger));
    EXPECT_EQ(DiskAt(kScsi, 0, 0)->GetCapacityInKB(), bigger);

    const std::int64_t limit = 500;
    machine.ModifyHardDisk(kScsi, 0, 0, nullptr, &limit, nullptr);
    const Shares shares{2000, Virtualization::SharesCustom};
    machine.ModifyHardDisk(kScsi, 0, 0, nullptr, nullptr, &shares);
    body = LastBody("ReconfigVM_Task");
    EXPECT_EQ(Element(body, "limit"), "500");
    EXPECT_EQ(Element(body, "level"), "custom");
    EXPECT_EQ(Element(body, "shares", body.find("<ns1:shares")), "");

    sim_->Reset();
    for (const auto& bus : {static_cast<Virtualization::DiskBus>(7), Virtualization::BusSata})
        EXPECT_EQ(
            Thrown([&] { machine.ModifyHardDisk(bus, 0, 0, &bigger, nullptr, nullptr); }).GetCode(),
            0x00530091u);
    // A read that brings no device list.
    sim_->Reply("RetrievePropertiesEx",
                "<RetrievePropertiesExResponse xmlns=\"urn:vim25\"><returnval><objects>"
                "<obj type=\"VirtualMachine\">" +
                    machine.GetId() +
                    "</obj></objects></returnval></RetrievePropertiesExResponse>");
    EXPECT_EQ(
        Thrown([&] { machine.ModifyHardDisk(kScsi, 0, 0, &bigger, nullptr, nullptr); }).GetCode(),
        0x00530091u);
    EXPECT_EQ(sim_->Count("ReconfigVM_Task"), 0);
}

TEST_F(HardDisks, TheBootDisk) {
    VixVirtualMachineImpl& machine = Start();
    machine.SetBootableDisk(kScsi, 0, 0);
    const std::string body = LastBody("ReconfigVM_Task");
    EXPECT_EQ(vmtest::Members(body, "spec"), std::vector<std::string>{"bootOptions"});
    EXPECT_EQ(vmtest::Members(body, "bootOptions"), std::vector<std::string>{"bootOrder"});
    EXPECT_NE(body.find("VirtualMachineBootOptionsBootableDiskDevice"), std::string::npos);
    EXPECT_EQ(Element(body, "deviceKey"), std::to_string(machine.GetHardDiskKey(kScsi, 0, 0)));

    sim_->Reset();
    const Common::Error error = Thrown([&] { machine.SetBootableDisk(kScsi, 4, 0); });
    EXPECT_EQ(error.GetCode(), 0x0053006Eu);
    EXPECT_EQ(error.GetText(), u"Hard disk SCSI (4:0) cannot be found.");
    EXPECT_EQ(sim_->Count("ReconfigVM_Task"), 0);
}

TEST_F(HardDisks, ControllersAddedWithANewDiskAndIdeAttachments) {
    VixVirtualMachineImpl& machine = Start();
    const Virtualization::ControllerType lsi = Virtualization::ControllerLsiLogic;
    // A kind given: the controller comes in the same reconfiguration.
    machine.AddHardDisk(kScsi, 1024, 3, 0, "[LocalDS_0]", kThin, &lsi);
    std::string body = LastBody("ReconfigVM_Task");
    EXPECT_EQ(Count(body, "<ns1:deviceChange"), 2);
    EXPECT_NE(DiskAt(kScsi, 3, 0), nullptr);
    // Without a kind only the disk goes.
    machine.AddHardDisk(kScsi, 1024, 3, 1, "[LocalDS_0]", kThin, nullptr);
    EXPECT_EQ(Count(LastBody("ReconfigVM_Task"), "<ns1:deviceChange"), 1);
    // The bus holds a paravirtual controller.
    sim_->Reset();
    EXPECT_EQ(Thrown([&] {
                  machine.AddHardDisk(kScsi, 1024, 0, 5, "[LocalDS_0]", kThin, &lsi);
              }).GetText(),
              u"The current bus type differs: '4'.");
    EXPECT_EQ(sim_->Count("ReconfigVM_Task"), 0);

    // A child disk over an IDE attachment lives in the machine's folder.
    const std::string file = DiskAt(kScsi, 3, 1)->GetFileName();
    sim_->Fault("ReconfigVM_Task", "InvalidDeviceSpec");
    EXPECT_EQ(Thrown([&] {
                  machine.AttachHardDisk(Virtualization::BusIde, file, 1024, 0, 1, ATTACH_CLONE,
                                         nullptr);
              }).GetCode(),
              0x0053007Eu);
    body = LastBody("ReconfigVM_Task");
    EXPECT_EQ(Element(body, "fileOperation"), "create");
    EXPECT_EQ(Element(body, "fileName").rfind(machine.GetDirectory(1) + "/", 0), 0u);
    EXPECT_EQ(Element(body, "fileName", body.find("<ns1:parent")), file);
    EXPECT_EQ(sim_->Count("RefreshStorageInfo"), 0);
}
