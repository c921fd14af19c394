// New devices of an existing machine (video card, network adapters, CD and
// floppy drives, serial and parallel ports, SCSI and USB controllers), the
// removal of a SCSI controller and the change of its kind: one
// reconfiguration each, built from the device adders or by hand.
#include "core/assert.h"
#include "core/format.h"
#include "core/trace.h"
#include "machine_impl.h"
#include "reconfigure_common.h"
#include "vm/config_spec.h"
#include "vsphere/vix_converters.h"

WI_SOURCE_FILE("enterprise/nimbrel/raw/vmware/vix_soap/vix_vm");

namespace NimbrelRaw {
namespace {

constexpr int kVmModule = 0x49;
constexpr int kNetModule = 0x53;
constexpr std::uint32_t kMsgNotScsiController = 4671;

void TraceText(int module, const std::u16string& text) {
    Common::Trace(2, module, 0, text.c_str());
}

std::string Decimal(std::int64_t value) {
    return std::to_string(value);
}

// The error of a failed add, made from the call's error.
using ErrorMaker = std::function<Common::Error(const Common::Error& cause)>;

// One "add" change from the adder, sent and waited for under `label`.
void SendAdder(VixVirtualMachineImpl& machine, const AdderPtr& adder, const ErrorMaker& failure,
               const char* label) {
    std::unique_ptr<VixVMConfigSpec> spec = CreateVixVMConfigSpec();
    spec->AddDevice(adder);
    std::string task;
    if (Common::Error error = machine.TryReconfigureVm(spec->GetSpec(), task)) throw failure(error);
    machine.GetSupp()->WaitForTaskResultRef(label, task, vm::kNoTimeout);
}

ErrorMaker Fixed(const char* function, std::uint32_t code, const std::u16string& text) {
    return [=](const Common::Error& cause) {
        return vm::OperationError(function, __LINE__, code, text, cause);
    };
}

// The message with the session's fault text as {0}, read after the failure.
ErrorMaker WithFaultText(VixSupp* supp, const char* function, std::uint32_t code,
                         std::uint32_t message) {
    return [=](const Common::Error& cause) {
        return vm::OperationError(
            function, __LINE__, code,
            Common::FormatMessage(vm::Text(message), supp->GetSoapErrorText()), cause);
    };
}

}  // namespace

ns1__ArrayOfVirtualDevice& VixVirtualMachineImpl::ReadDevices() {
    return *GetDynamicPropertyThrow<ns1__ArrayOfVirtualDevice>("config.hardware.device");
}

void VixVirtualMachineImpl::CreateVMVideoCard(std::optional<std::uint32_t> numDisplays,
                                              std::optional<std::uint64_t> videoRamSizeInKB) {
    const std::string displays = numDisplays ? Decimal(*numDisplays) : "unset";
    const std::string size = videoRamSizeInKB ? std::to_string(*videoRamSizeInKB) : "unset";
    TraceText(kNetModule,
              Common::FormatMessage(vm::Text(vm::kMsgCreatingVideoCard), displays, size));
    COMMON_ASSERT_TEXT(GetSupp() != nullptr, "Supp");
    VixAddDeviceSpec::VMVideoCard card;
    if (numDisplays) card.NumDisplays = static_cast<std::int32_t>(*numDisplays);
    if (videoRamSizeInKB) card.VideoRamSizeInKB = static_cast<std::int64_t>(*videoRamSizeInKB);
    AdderPtr adder = CreateVideoCardAdder(ReadDevices().VirtualDevice, card);
    SendAdder(*this, adder,
              Fixed("VixVirtualMachineImpl::CreateVMVideoCard", vm::kErrVideoCard,
                    Common::FormatMessage(vm::Text(vm::kMsgVideoCardFailed), displays, size)),
              "CreateVMVideoCard");
}

void VixVirtualMachineImpl::CreateNetAdapter(const AdderPtr& adder, const std::string& network,
                                             const std::string& mac) {
    COMMON_ASSERT_TEXT(GetSupp() != nullptr, "Supp");
    SendAdder(*this, adder,
              Fixed("VixVirtualMachineImpl::CreateNetAdapter", vm::kErrNetAdapter,
                    Common::FormatMessage(vm::Text(vm::kMsgNetAdapterFailed), network, u"", mac)),
              "CreateNetAdapter");
}

void VixVirtualMachineImpl::CreateNetworkAdapter(Virtualization::NetAdapterType type,
                                                 const std::string& network, const std::string& mac,
                                                 bool startConnected) {
    TraceText(kNetModule, Common::FormatMessage(vm::Text(vm::kMsgCreatingNetAdapter), Decimal(type),
                                                network, mac));
    VixAddDeviceSpec::NIC nic;
    nic.AdapterType = type;
    nic.NetworkName = network;
    nic.MacAddress = mac;
    nic.StartConnected = startConnected;
    CreateNetAdapter(CreateNICAdder(ReadDevices().VirtualDevice, nic), network, mac);
}

void VixVirtualMachineImpl::CreateDvsNetworkAdapter(Virtualization::NetAdapterType type,
                                                    const std::string& switchUuid,
                                                    const std::string& portgroupKey,
                                                    const std::string& mac, bool startConnected) {
    TraceText(kNetModule, Common::FormatMessage(vm::Text(vm::kMsgCreatingNetAdapter), Decimal(type),
                                                portgroupKey, mac));
    VixAddDeviceSpec::DvsNIC nic;
    nic.AdapterType = type;
    nic.SwitchUuid = switchUuid;
    nic.PortgroupKey = portgroupKey;
    nic.MacAddress = mac;
    nic.StartConnected = startConnected;
    CreateNetAdapter(CreateDvsNICAdder(ReadDevices().VirtualDevice, nic), portgroupKey, mac);
}

void VixVirtualMachineImpl::CreateCDRom(CDRomBackingType backing, const std::string& name,
                                        std::uint32_t controllerNum, std::uint32_t unitNumber) {
    COMMON_ASSERT_TEXT(GetSupp() != nullptr && controllerNum != 0xFFFFFFFF,
                       "Supp && controllerNum != 0xFFFFFFFF");
    const std::string kind = Decimal(backing);
    TraceText(kVmModule, Common::FormatMessage(vm::Text(vm::kMsgCreatingCD), kind, name));
    VixAddDeviceSpec::CDD cd;
    cd.BackingType = backing;
    cd.Filename = name;
    cd.BusNumber = static_cast<std::int32_t>(controllerNum);
    cd.UnitNumber = static_cast<std::int32_t>(unitNumber);
    AdderPtr adder = CreateCDAdder(ReadDevices().VirtualDevice, cd);
    SendAdder(*this, adder,
              Fixed("VixVirtualMachineImpl::CreateCDRom", vm::kErrCDRom,
                    Common::FormatMessage(vm::Text(vm::kMsgCDFailed), kind, name)),
              "CreateCDRom");
}

void VixVirtualMachineImpl::CreateFloppy(FloppyBackingType backing, const std::string& name) {
    COMMON_ASSERT_TEXT(GetSupp() != nullptr, "Supp");
    TraceText(kVmModule, Common::FormatMessage(vm::Text(vm::kMsgCreatingFloppy), name));
    VixAddDeviceSpec::FDD floppy;
    floppy.BackingType = backing;
    floppy.Filename = name;
    AdderPtr adder = CreateFDDAdder(ReadDevices().VirtualDevice, floppy);
    SendAdder(*this, adder,
              WithFaultText(GetSupp(), "VixVirtualMachineImpl::CreateFloppy", vm::kErrFloppy,
                            vm::kMsgFloppyFailed),
              "CreateFloppy");
}

void VixVirtualMachineImpl::CreateSerialPort(SerialPortBackingType backing, const std::string& name,
                                             bool yieldOnPoll) {
    COMMON_ASSERT_TEXT(GetSupp() != nullptr, "Supp");
    TraceText(kVmModule, Common::FormatMessage(vm::Text(vm::kMsgCreatingSerialPort), name));
    VixAddDeviceSpec::SCI port;
    port.BackingType = backing;
    port.Filename = name;
    port.YieldOnPoll = yieldOnPoll;
    AdderPtr adder = CreateSCIAdder(ReadDevices().VirtualDevice, port);
    SendAdder(*this, adder,
              WithFaultText(GetSupp(), "VixVirtualMachineImpl::CreateSerialPort",
                            vm::kErrSerialPort, vm::kMsgSerialPortFailed),
              "CreateSerialPort");
}

void VixVirtualMachineImpl::CreateParallelPort(ParallelPortBackingType backing,
                                               const std::string& name) {
    COMMON_ASSERT_TEXT(GetSupp() != nullptr, "Supp");
    TraceText(kVmModule, Common::FormatMessage(vm::Text(vm::kMsgCreatingParallelPort), name));
    VixAddDeviceSpec::LPT port;
    port.BackingType = backing;
    port.Filename = name;
    AdderPtr adder = CreateLPTAdder(ReadDevices().VirtualDevice, port);
    SendAdder(*this, adder,
              WithFaultText(GetSupp(), "VixVirtualMachineImpl::CreateParallelPort",
                            vm::kErrParallelPort, vm::kMsgParallelPortFailed),
              "CreateParallelPort");
}

void VixVirtualMachineImpl::CreateSCSIController(Virtualization::ControllerType type,
                                                 std::int32_t busNumber) {
    COMMON_ASSERT_TEXT(GetSupp() != nullptr, "Supp");
    TraceText(kVmModule, Common::FormatMessage(vm::Text(vm::kMsgCreatingScsiController),
                                               Decimal(type), Decimal(busNumber)));
    VixAddDeviceSpec::SCSIController controller;
    controller.ControllerKind = type;
    controller.BusNumber = busNumber;
    AdderPtr adder = CreateSCSIAdder(ReadDevices().VirtualDevice, controller);
    SendAdder(*this, adder,
              Fixed("VixVirtualMachineImpl::CreateSCSIController", vm::kErrScsiController,
                    vm::Text(vm::kMsgScsiAdapterFailed)),
              "CreateSCSIController");
    ControllersStale = true;
}

void VixVirtualMachineImpl::CreateUsbController(UsbControllerType type) {
    TraceText(kVmModule,
              Common::FormatMessage(vm::Text(vm::kMsgCreatingUsbController), Decimal(type)));
    COMMON_ASSERT_TEXT(GetSupp() != nullptr, "Supp");
    VixAddDeviceSpec::Usb usb;
    usb.UsbKind = type;
    AdderPtr adder = CreateUsbAdder(ReadDevices().VirtualDevice, usb);
    SendAdder(*this, adder,
              Fixed("VixVirtualMachineImpl::CreateUsbController", vm::kErrUsbController,
                    vm::Text(vm::kMsgUsbControllerFailed)),
              "CreateUsbController");
}

void VixVirtualMachineImpl::RemoveSCSIControllerById(const std::string& id) {
    COMMON_ASSERT_TEXT(GetSupp() != nullptr, "Supp");
    TraceText(kVmModule, Common::FormatMessage(vm::Text(vm::kMsgRemovingScsiController), id));
    std::unique_ptr<VixDiskController> found = GetDiskControllerById(id);
    if (!found)
        throw vm::OperationError(
            "VixVirtualMachineImpl::RemoveSCSIControllerById", __LINE__, vm::kErrRemoveScsi,
            Common::FormatMessage(vm::Text(vm::kMsgRemoveScsiNoController), id));
    // Only a SCSI controller goes: an IDE, SATA or NVMe controller of the
    // same identifier family is refused before anything is sent.
    if (!IsScsiController(found->GetType()))
        throw vm::OperationError(
            "VixVirtualMachineImpl::RemoveSCSIControllerById", __LINE__, vm::kErrRemoveScsi,
            Common::FormatMessage(vm::Text(vm::kMsgRemoveScsiFailed),
                                  Common::FormatMessage(vm::Text(kMsgNotScsiController), id)));
    const auto& controller = static_cast<const VixDiskControllerImpl&>(*found);
    ns1__VirtualController device;
    device.key = controller.GetKey();
    device.busNumber = controller.GetBusNumber();
    vm::SingleDeviceChange change("remove", device);
    std::string task;
    if (Common::Error error = TryReconfigureVm(change.Spec(), task))
        throw WithFaultText(GetSupp(), "VixVirtualMachineImpl::RemoveSCSIControllerById",
                            vm::kErrRemoveScsi, vm::kMsgRemoveScsiFailed)(error);
    GetSupp()->WaitForTaskResultRef("RemoveScsiController", task, vm::kNoTimeout);
    auto& cached = DeviceCache.DiskControllers;
    for (auto it = cached.begin(); it != cached.end(); ++it) {
        if (it->GetId() == id) {
            cached.erase(it);
            break;
        }
    }
}

void VixVirtualMachineImpl::ChangeSCSIControllerType(const std::string& id,
                                                     Virtualization::ControllerType type) {
    ns1__VirtualSCSIController* old = nullptr;
    bool found = false;
    for (ns1__VirtualDevice* device : ReadDevices().VirtualDevice) {
        if (device && MakeDeviceId(device->key) == id) {
            old = dynamic_cast<ns1__VirtualSCSIController*>(device);
            found = true;
            break;
        }
    }
    if (!found || !old)
        throw vm::OperationError("VixVirtualMachineImpl::ChangeSCSIControllerType", __LINE__,
                                 vm::kErrDiskControllerNotFound,
                                 Common::FormatMessage(vm::Text(vm::kMsgScsiAdapterNotFound), id));
    ns1__VirtualDevice removed;
    removed.key = old->key;
    std::unique_ptr<ns1__VirtualSCSIController> added = NewScsiController(type);
    added->busNumber = old->busNumber;
    added->controllerKey = old->controllerKey;
    added->device = old->device;
    added->hotAddRemove = old->hotAddRemove;
    added->key = old->key;
    added->scsiCtlrUnitNumber = old->scsiCtlrUnitNumber;
    added->sharedBus = old->sharedBus;
    added->unitNumber = old->unitNumber;
    std::string remove = "remove";
    std::string add = "add";
    ns1__VirtualDeviceConfigSpec first;
    first.operation = &remove;
    first.device = &removed;
    ns1__VirtualDeviceConfigSpec second;
    second.operation = &add;
    second.device = added.get();
    ns1__VirtualMachineConfigSpec spec;
    spec.deviceChange = {&first, &second};
    ReconfigureAndWait(
        spec,
        vm::OperationError("VixVirtualMachineImpl::ChangeSCSIControllerType", __LINE__,
                           vm::kErrAddScsi, vm::Text(vm::kMsgAddScsiFailed)),
        "ChangeSCSIControllerType");
}

}  // namespace NimbrelRaw
