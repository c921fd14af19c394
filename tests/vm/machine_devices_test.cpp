// New devices of a simulated machine, the SCSI controller's removal and
// change of kind, and the failure reports of each.
#include <gtest/gtest.h>

#include "reconfigure_fixture.h"

using namespace NimbrelRaw;
using vmtest::ChangedMachine;
using vmtest::Count;
using vmtest::Thrown;

namespace {

using MachineDevices = ChangedMachine;

constexpr NetAdapterType kVmxnet3 = static_cast<NetAdapterType>(4);

}  // namespace

TEST_F(MachineDevices, EachNewDeviceIsOneAddAndShowsOnAFreshObject) {
    struct Case {
        const char* name;
        std::function<void(VixVirtualMachineImpl&)> add;
        std::function<std::size_t(VixVirtualMachineImpl&)> count;
    };
    auto ids = [](auto enumerate) {
        std::vector<std::string> out;
        enumerate(out);
        return out.size();
    };
    const std::vector<Case> cases = {
        {"serial port",
         [](auto& m) { m.CreateSerialPort(SerialPortBackingFile, "[LocalDS_0] serial.txt", true); },
         [&](auto& m) { return ids([&](auto& o) { m.EnumerateSerialPorts(o); }); }},
        {"parallel port",
         [](auto& m) { m.CreateParallelPort(ParallelPortBackingFile, "[LocalDS_0] lpt.txt"); },
         [&](auto& m) { return ids([&](auto& o) { m.EnumerateParallelPorts(o); }); }},
        {"floppy", [](auto& m) { m.CreateFloppy(FloppyBackingImage, "[LocalDS_0] a.flp"); },
         [&](auto& m) { return ids([&](auto& o) { m.EnumerateFloppies(o); }); }},
        {"CD", [](auto& m) { m.CreateCDRom(CDRomBackingIso, "[LocalDS_0] a.iso", 0, 0); },
         [&](auto& m) { return ids([&](auto& o) { m.EnumerateCDRoms(o); }); }},
        {"network adapter",
         [](auto& m) { m.CreateNetworkAdapter(kVmxnet3, "VM Network", "", true); },
         [&](auto& m) { return ids([&](auto& o) { m.EnumerateNetworkAdapters(o); }); }},
        {"USB controller", [](auto& m) { m.CreateUsbController(UsbControllerXhci); },
         [&](auto& m) { return ids([&](auto& o) { m.EnumerateUsbControllers(o); }); }},
    };
    VixVirtualMachineImpl& machine = Start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = c.count(*Open(machine.GetId()));
        sim_->Reset();
        c.add(machine);
        ASSERT_EQ(sim_->Count("ReconfigVM_Task"), 1);
        const std::string body = LastBody("ReconfigVM_Task");
        EXPECT_EQ(Count(body, "<ns1:deviceChange"), 1);
        EXPECT_EQ(vmtest::Element(body, "operation"), "add");
        EXPECT_EQ(c.count(*Open(machine.GetId())), before + 1);
    }
    // An object that loaded its cache before keeps its USB list.
    auto cached = Open(machine.GetId());
    std::vector<std::string> usb;
    cached->EnumerateUsbControllers(usb);
    const std::size_t seen = usb.size();
    cached->CreateUsbController(UsbControllerEhci);
    cached->EnumerateUsbControllers(usb);
    EXPECT_EQ(usb.size(), seen);
    EXPECT_EQ(ids([&](auto& o) { Open(machine.GetId())->EnumerateUsbControllers(o); }), seen + 1);
}

TEST_F(MachineDevices, AVideoCardWithoutCountOrSizeSendsNeither) {
    VixVirtualMachineImpl& machine = Start();
    vmtest::TracedTexts traces;
    Thrown([&] { machine.CreateVMVideoCard(std::nullopt, std::nullopt); });
    EXPECT_EQ(traces.LevelOf(u"Creating a video card with the following parameters: Number of "
                             u"supported monitors: 'unset'; Framebuffer size: 'unset'."),
              2);
    const std::string body = LastBody("ReconfigVM_Task");
    EXPECT_EQ(vmtest::Element(body, "numDisplays"), "(absent)");
    EXPECT_EQ(vmtest::Element(body, "videoRamSizeInKB"), "(absent)");

    sim_->Fault("ReconfigVM_Task", "InvalidDeviceSpec");
    const Common::Error error = Thrown([&] { machine.CreateVMVideoCard(2, 4096); });
    EXPECT_EQ(error.GetCode(), 0x005301ACu);
    EXPECT_EQ(error.GetText(),
              u"Failed to create a video card with the following parameters: "
              u"Number of supported monitors: '2'; Framebuffer size: '4096'.");
    EXPECT_EQ(vmtest::Element(LastBody("ReconfigVM_Task"), "numDisplays"), "2");
}

TEST_F(MachineDevices, FailedAddsReportTheirDevice) {
    VixVirtualMachineImpl& machine = Start();
    // A generated address when none is given.
    machine.CreateNetworkAdapter(kVmxnet3, "VM Network", "", true);
    EXPECT_EQ(vmtest::Element(LastBody("ReconfigVM_Task"), "addressType"), "generated");

    struct Case {
        std::function<void()> add;
        std::uint32_t code;
        std::u16string text;
    };
    for (const Case& c : std::vector<Case>{
             {[&] { machine.CreateNetworkAdapter(kVmxnet3, "VM Network", "", true); }, 0x00530080,
              u"Failed to create a network adapter on network 'VM Network' at address ''."},
             {[&] { machine.CreateFloppy(FloppyBackingImage, "[LocalDS_0] a.flp"); }, 0x00530081,
              u"Failed to create the floppy. no room"},
             {[&] { machine.CreateSerialPort(SerialPortBackingFile, "s", false); }, 0x00530082,
              u"Failed to create the serial port. no room"},
             {[&] { machine.CreateParallelPort(ParallelPortBackingFile, "p"); }, 0x00530083,
              u"Failed to create the parallel port. no room"},
             {[&] { machine.CreateCDRom(CDRomBackingIso, "[LocalDS_0] a.iso", 1, 0); }, 0x0053007F,
              u"Failed to create CD '1' connected to '[LocalDS_0] a.iso'."},
             {[&] { machine.CreateSCSIController(Virtualization::ControllerLsiLogic, 3); },
              0x00530084, u"Failed to create SCSI adapter."},
             {[&] { machine.CreateUsbController(UsbControllerEhci); }, 0x005301B0,
              u"Failed to create USB controller."}}) {
        sim_->Reset();
        sim_->Fault("ReconfigVM_Task", "InvalidDeviceSpec", 1, "&message=no+room");
        const Common::Error error = Thrown(c.add);
        EXPECT_EQ(error.GetCode(), c.code);
        EXPECT_EQ(error.GetText(), c.text);
        EXPECT_TRUE(error.GetCause());
        EXPECT_EQ(sim_->Count("ReconfigVM_Task"), 1);
    }
}

TEST_F(MachineDevices, ACDOnNoBusIsReportedAndStillSent) {
    VixVirtualMachineImpl& machine = Start();
    vmtest::Assertions assertions;
    sim_->Fault("ReconfigVM_Task", "InvalidDeviceSpec");
    EXPECT_EQ(
        Thrown([&] { machine.CreateCDRom(CDRomBackingIso, "x.iso", 0xFFFFFFFF, 0); }).GetCode(),
        0x0053007Fu);
    EXPECT_TRUE(assertions.Has("Supp && controllerNum != 0xFFFFFFFF"));
    EXPECT_EQ(sim_->Count("ReconfigVM_Task"), 1);
}

TEST_F(MachineDevices, ScsiControllersAddedRetypedAndRemoved) {
    VixVirtualMachineImpl& machine = Start();
    std::vector<std::shared_ptr<VixDiskController>> controllers;
    machine.GetControllersWithType(Virtualization::BusScsi, controllers);
    const std::size_t before = controllers.size();
    machine.CreateSCSIController(Virtualization::ControllerLsiLogic, 1);
    machine.GetControllersWithType(Virtualization::BusScsi, controllers);
    ASSERT_EQ(controllers.size(), before + 1);
    std::string added;
    for (const auto& c : controllers)
        if (c->GetBusNumber() == 1) added = c->GetId();
    ASSERT_FALSE(added.empty());

    // A new kind: the same key and bus, removed and added in one change.
    sim_->Reset();
    machine.ChangeSCSIControllerType(added, Virtualization::ControllerParavirtual);
    std::string body = LastBody("ReconfigVM_Task");
    const std::string key =
        added.substr(added.find('[') + 1, added.find(']') - added.find('[') - 1);
    EXPECT_EQ(Count(body, "<ns1:deviceChange"), 2);
    EXPECT_LT(body.find("remove"), body.find(">add<"));
    EXPECT_EQ(Count(body, "<ns1:key>" + key + "</ns1:key>"), 2);
    EXPECT_NE(body.find("ParaVirtualSCSIController"), std::string::npos);
    EXPECT_EQ(vmtest::Element(body, "busNumber", body.find(">add<")), "1");
    // The cached controller keeps its old kind until the list is read again.
    EXPECT_EQ(machine.GetDiskControllerById(added)->GetType(), Virtualization::ControllerLsiLogic);

    // Identifiers of no SCSI controller send nothing.
    const std::string ide = "config.hardware.device[200]";
    sim_->Reset();
    for (const auto& [change, code] : std::vector<std::pair<std::function<void()>, std::uint32_t>>{
             {[&] { machine.ChangeSCSIControllerType(ide, Virtualization::ControllerLsiLogic); },
              0x0053009D},
             {[&] {
                  machine.ChangeSCSIControllerType("config.hardware.device[4000]",
                                                   Virtualization::ControllerLsiLogic);
              },
              0x0053009D},
             {[&] { machine.RemoveSCSIControllerById(ide); }, 0x005300DC},
             {[&] { machine.RemoveSCSIControllerById("config.hardware.device[9]"); }, 0x0053009D}})
        EXPECT_EQ(Thrown(change).GetCode(), code);
    EXPECT_EQ(sim_->Count("ReconfigVM_Task"), 0);

    machine.RemoveSCSIControllerById(added);
    body = LastBody("ReconfigVM_Task");
    EXPECT_EQ(vmtest::Element(body, "operation"), "remove");
    EXPECT_EQ(vmtest::Element(body, "fileOperation"), "(absent)");
    EXPECT_EQ(Thrown([&] { machine.GetDiskControllerById(added); }).GetCode(), 0x0053009Du);
    machine.GetControllersWithType(Virtualization::BusScsi, controllers);
    EXPECT_EQ(controllers.size(), before);

    sim_->Fault("ReconfigVM_Task", "InvalidDeviceSpec");
    EXPECT_EQ(Thrown([&] {
                  machine.ChangeSCSIControllerType(controllers.at(0)->GetId(),
                                                   Virtualization::ControllerLsiLogic);
              }).GetCode(),
              0x005300B2u);
}
