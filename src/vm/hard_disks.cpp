// The hard disks of an existing machine, addressed by position (bus type,
// bus number, unit number): new disks, existing files attached (also as a
// raw mapping or as a new child disk), removal with or without the file,
// changes of capacity and storage I/O, the boot disk and the host's
// storage information.
#include "core/assert.h"
#include "core/format.h"
#include "core/text.h"
#include "core/trace.h"
#include "logging/logging.h"
#include "machine_impl.h"
#include "reconfigure_common.h"
#include "vm/config_spec.h"
#include "vm/placement.h"
#include "vsphere/vix_converters.h"
#include "vsphere/vix_faults.h"

WI_SOURCE_FILE("enterprise/nimbrel/raw/vmware/vix_soap/vix_vm");

namespace NimbrelRaw {
namespace {

using Virtualization::DiskBus;

constexpr int kVmModule = 73;
// Temporary negative keys for devices that do not exist yet. The host assigns the real ones; until
// then a new disk names its new controller within the same request by -200, so the two values must
// differ from each other.
constexpr int kAttachedControllerKey = -200;
constexpr int kAttachedDiskKey = -100;

std::string Dec(std::int64_t value) {
    return std::to_string(value);
}

void TraceText(const std::u16string& text) {
    Common::Trace(2, kVmModule, 0, text.c_str());
}

[[noreturn]] void ThrowNotImplemented(const char* function) {
    // The line recorded is that of this helper whoever calls it, so the function name passed in is
    // what identifies the refusing method.
    throw vm::OperationError(function, __LINE__, vm::kErrNotImplemented,
                             vm::Text(vm::kMsgNotImplemented));
}

// The bus type of a controller kind; 4 (unknown) for kinds without one.
DiskBus BusOfController(Virtualization::ControllerType kind) {
    if (IsScsiController(kind)) return Virtualization::BusScsi;
    if (kind == Virtualization::ControllerIde) return Virtualization::BusIde;
    if (IsSataController(kind)) return Virtualization::BusSata;
    if (IsNvmeController(kind)) return Virtualization::BusNvme;
    return Virtualization::BusUnknownDisk;
}

// A disk without a controller object counts as IDE.
bool AtPosition(const VixDisk& disk, DiskBus bus, std::int32_t busNumber, std::int32_t unitNumber) {
    const VixDiskController* controller = disk.GetController();
    const DiskBus diskBus =
        controller ? BusOfController(controller->GetType()) : Virtualization::BusIde;
    return diskBus == bus && disk.GetBusNumber() == busNumber && disk.GetUnitNumber() == unitNumber;
}

// The first disk of the enumeration at the position, or null.
std::unique_ptr<VixDisk> FindHardDisk(Iterator<VixDisk>& disks, DiskBus bus, std::int32_t busNumber,
                                      std::int32_t unitNumber) {
    std::unique_ptr<VixDisk> disk;
    // The search advances the caller's iterator and stops at the match, so a second search needs a
    // fresh enumeration.
    while (disks.Next(disk))
        if (AtPosition(*disk, bus, busNumber, unitNumber)) return disk;
    return nullptr;
}

// The SOAP type ids of the controllers that belong to a bus, used by ModifyHardDisk to pick a disk
// by its controller. SCSI needs several ids because each adapter model has its own class. The
// lists are static, so the returned reference stays valid; a bus without an entry gets an empty
// list.
const std::vector<long>& ControllerClasses(DiskBus bus) {
    static const std::vector<long> kIde = {SOAP_TYPE_ns1__VirtualIDEController};
    static const std::vector<long> kScsi = {
        SOAP_TYPE_ns1__VirtualBusLogicController, SOAP_TYPE_ns1__VirtualLsiLogicController,
        SOAP_TYPE_ns1__VirtualLsiLogicSASController, SOAP_TYPE_ns1__ParaVirtualSCSIController,
        SOAP_TYPE_ns1__VirtualSCSIController};
    static const std::vector<long> kSata = {SOAP_TYPE_ns1__VirtualSATAController};
    static const std::vector<long> kNvme = {SOAP_TYPE_ns1__VirtualNVMEController};
    static const std::vector<long> kNone;
    switch (bus) {
        case Virtualization::BusIde:
            return kIde;
        case Virtualization::BusScsi:
            return kScsi;
        case Virtualization::BusSata:
            return kSata;
        case Virtualization::BusNvme:
            return kNvme;
        default:
            return kNone;
    }
}

// A new disk controller of the kind for a disk attached on a bus without
// one; null for a kind that cannot be made.
std::unique_ptr<ns1__VirtualController> NewAttachController(Virtualization::ControllerType kind) {
    // Only the object is made here: the caller still has to set its key and bus number. IDE falls
    // into the default branch, and AttachHardDisk turns the resulting null into a "not
    // implemented" error.
    switch (kind) {
        case Virtualization::ControllerLsiLogic:
        case Virtualization::ControllerLsiLogicSas:
        case Virtualization::ControllerBusLogic:
        case Virtualization::ControllerParavirtual:
            return NewScsiController(kind);
        case Virtualization::ControllerSata:
            return NewSataController();
        case Virtualization::ControllerNvme:
            return NewNvmeController();
        default:
            return nullptr;
    }
}

// The vim25 disk mode of the model's; "persistent" for any other.
std::string DiskModeName(DiskMode mode) {
    switch (mode) {
        case DiskModeIndependentPersistent:
            return "independent_persistent";
        case DiskModeIndependentNonpersistent:
            return "independent_nonpersistent";
        default:
            return "persistent";
    }
}

Common::Error CreateFailed(const char* function) {
    return vm::OperationError(function, __LINE__, vm::kErrCreateHardDisk,
                              vm::Text(vm::kMsgCreateHardDiskFailed));
}

}  // namespace

// Adds the disk through AddHardDisk and then looks it up again by position to learn its file name.
// The lookup is needed because AddHardDisk is given a datastore prefix and no file name, so the
// name is not known until the host has made the disk.
std::string VixVirtualMachineImpl::CreateHardDisk(
    Virtualization::DiskBus bus, std::int64_t capacityKB, std::int32_t busNumber,
    std::int32_t unitNumber, const std::string& diskName, const std::string& datastoreName,
    std::int32_t provisioning, const Virtualization::ControllerType* scsiType) {
    // What passes is decided by the numeric order of the enumerators: a new bus value placed
    // between these two would be accepted here and would reach the default branch of AddHardDisk.
    if (bus < Virtualization::BusIde || bus > Virtualization::BusNvme)
        ThrowNotImplemented("VixVirtualMachineImpl::CreateHardDisk");
    if (bus == Virtualization::BusScsi)
        COMMON_ASSERT_TEXT(GetSupp() != nullptr && capacityKB != 0, "Supp && size != 0");
    const std::u16string busName = Virtualization::ToString(bus);
    TraceText(Common::FormatMessage(vm::Text(vm::kMsgCreatingHardDisk), Dec(capacityKB), busName,
                                    Dec(busNumber), Dec(unitNumber), diskName));
    std::string datastore = datastoreName;
    // Without a datastore name the first of the machine's datastores is used. If the machine
    // reports none, the name stays empty and the path prefix is made from the empty name.
    if (datastore.empty()) {
        const std::vector<std::string> datastores = GetDatastores();
        if (!datastores.empty()) datastore = datastores.front();
    }
    AddHardDisk(bus, capacityKB, busNumber, unitNumber, MakeDatastorePathPrefix(datastore),
                provisioning, scsiType);
    // Enumerated only after AddHardDisk has returned, because that call waits for the
    // reconfiguration; before it there is no disk to find.
    std::unique_ptr<Iterator<VixDisk>> disks = EnumerateHardDisks();
    if (std::unique_ptr<VixDisk> disk = FindHardDisk(*disks, bus, busNumber, unitNumber))
        return disk->GetFileName();
    // Reached when the host accepted the change but no disk shows at the position. Nothing is
    // rolled back, so the error does not mean that the machine is unchanged.
    throw vm::OperationError("VixVirtualMachineImpl::CreateHardDisk", __LINE__,
                             vm::kErrNoDiskAtLocation,
                             Common::FormatMessage(vm::Text(vm::kMsgNoDiskAtLocation), busName,
                                                   Dec(busNumber), Dec(unitNumber)));
}

// Puts the new disk, and where needed its controller, into a single config spec, so both are sent
// in one reconfiguration. The position, size and provisioning go to the adder for the bus, which
// is built from the machine's current device list.
void VixVirtualMachineImpl::AddHardDisk(Virtualization::DiskBus bus, std::int64_t capacityKB,
                                        std::int32_t busNumber, std::int32_t unitNumber,
                                        const std::string& fileName, std::int32_t provisioning,
                                        const Virtualization::ControllerType* scsiType) {
    if (bus < Virtualization::BusIde || bus > Virtualization::BusNvme)
        ThrowNotImplemented("VixVirtualMachineImpl::AddHardDisk");
    std::unique_ptr<VixVMConfigSpec> spec = CreateVixVMConfigSpec();
    const DeviceList& devices = ReadDevices().VirtualDevice;
    VixAddDeviceSpec::HDD disk;
    disk.Capacity = capacityKB;
    disk.BusNumber = busNumber;
    disk.UnitNumber = unitNumber;
    disk.Filename = fileName;
    disk.DiskType = provisioning;
    // Both adders are made before either is applied: a refused one leaves
    // the spec empty.
    AdderPtr controller;
    AdderPtr adder;
    const char* label = nullptr;
    // The buses differ in how they get a controller. IDE never asks for one, SCSI asks only when
    // the caller names a type, and SATA and NVMe always ask through an optional adder. The default
    // branch stands for NVMe, given the range check above.
    switch (bus) {
        case Virtualization::BusIde:
            adder = CreateIdeHDDAdder(devices, disk);
            label = "CreateIdeHardDisk";
            break;
        case Virtualization::BusScsi:
            if (scsiType) controller = CreateSCSIOptionalAdder(devices, {*scsiType, busNumber});
            adder = CreateScsiHDDAdder(devices, disk);
            label = "CreateScsiHardDisk";
            break;
        case Virtualization::BusSata:
            controller = CreateSATAOptionalAdder(devices, busNumber);
            adder = CreateSataHDDAdder(devices, disk);
            label = "CreateSataHardDisk";
            break;
        default:
            controller = CreateNVMEOptionalAdder(devices, busNumber);
            adder = CreateNvmeHDDAdder(devices, disk);
            label = "CreateNvmeHardDisk";
            break;
    }
    // The controller goes in before the disk that sits on it. The pointer is still null for IDE
    // and for SCSI without a given type, and then the disk is the only device added.
    if (controller) spec->AddDevice(controller);
    spec->AddDevice(adder);
    ReconfigureAndWait(spec->GetSpec(), CreateFailed("VixVirtualMachineImpl::AddHardDisk"), label);
    // The disk already exists at this point, so an error from the refresh reaches the caller even
    // though the add itself went through.
    RefreshStorageInfo();
}

void VixVirtualMachineImpl::RemoveHardDisk(Virtualization::DiskBus bus, std::int32_t busNumber,
                                           std::int32_t unitNumber, std::int32_t deleteFile) {
    COMMON_ASSERT_TEXT(GetSupp() != nullptr, "Supp");
    const std::u16string busName = Virtualization::ToString(bus);
    TraceText(Common::FormatMessage(vm::Text(vm::kMsgDetachingHardDisk), busName, Dec(busNumber),
                                    Dec(unitNumber)));
    std::unique_ptr<Iterator<VixDisk>> disks = EnumerateHardDisks();
    std::unique_ptr<VixDisk> found = FindHardDisk(*disks, bus, busNumber, unitNumber);
    if (!found)
        throw vm::OperationError("VixVirtualMachineImpl::RemoveHardDisk", __LINE__,
                                 vm::kErrRemoveHardDisk,
                                 Common::FormatMessage(vm::Text(vm::kMsgRemoveNoDisk), busName,
                                                       Dec(busNumber), Dec(unitNumber)));
    // The cast is unchecked: it relies on EnumerateHardDisks yielding only VixDiskImpl objects.
    // The key and the controller key come from that class.
    const auto& disk = static_cast<const VixDiskImpl&>(*found);
    int controllerKey = disk.GetControllerKey();
    int unit = unitNumber;
    // The device is rebuilt from the enumerated disk and not sent back as read. Its key tells the
    // host which disk is meant. The controller key and unit number are held by pointer, so the
    // locals above must live until the reconfiguration has finished.
    ns1__VirtualDisk device;
    device.key = disk.GetKey();
    device.controllerKey = &controllerKey;
    device.unitNumber = &unit;
    device.capacityInKB = disk.GetCapacityInKB();
    // 0 detaches the disk and keeps its file; any other value deletes it,
    // and then the backing names the file to delete.
    ns1__VirtualDiskFlatVer2BackingInfo flat;
    ns1__VirtualDiskRawDiskMappingVer1BackingInfo raw;
    // The raw backing holds its mode by pointer, so the string lives at this level beside the
    // backings. Inside the block below it would be gone before the request is sent.
    std::string rawMode;
    if (deleteFile != 0) {
        const std::string mode = DiskModeName(disk.GetDiskMode());
        if (disk.IsRawDiskMapping()) {
            rawMode = mode;
            raw.fileName = disk.GetFileName();
            raw.diskMode = &rawMode;
            device.backing = &raw;
        } else {
            flat.fileName = disk.GetFileName();
            flat.diskMode = mode;
            device.backing = &flat;
        }
    }
    // With deleteFile 0 the change is a "remove" without backing or file operation, sent as
    // "DetachHardDisk"; with 1 it carries "destroy" and the backing, sent as "RemoveHardDisk".
    vm::SingleDeviceChange change("remove", device, deleteFile != 0 ? "destroy" : nullptr);
    ReconfigureAndWait(
        change.Spec(),
        vm::OperationError("VixVirtualMachineImpl::RemoveHardDisk", __LINE__,
                           vm::kErrRemoveHardDisk, vm::Text(vm::kMsgRemoveHardDiskFailed)),
        deleteFile != 0 ? "RemoveHardDisk" : "DetachHardDisk");
}

// Attaches an existing file, or with ATTACH_CLONE a new child disk whose parent is that file. IDE
// leaves the device to an attacher in the config spec; for the other buses the controller, backing
// and disk are put together here. The mode argument is a set of bits, tested one by one.
void VixVirtualMachineImpl::AttachHardDisk(Virtualization::DiskBus bus, const std::string& fileName,
                                           std::int64_t capacityKB, std::int32_t busNumber,
                                           std::int32_t unitNumber, std::int32_t mode,
                                           const Virtualization::ControllerType* controllerType) {
    if (bus == Virtualization::BusIde) {
        std::string childFile;
        if (mode & ATTACH_CLONE)
            childFile = GetDirectory(1) + "/" + MakeChildDiskFileName(fileName);
        VixAddDeviceSpec::AttachedHDD disk;
        disk.mode = mode;
        disk.Capacity = capacityKB;
        disk.BusNumber = busNumber;
        disk.UnitNumber = unitNumber;
        // For a clone the roles shift: the new child file becomes the disk's own file and the file
        // given by the caller becomes its parent. Otherwise the parent name is left unset.
        disk.Filename = (mode & ATTACH_CLONE) ? childFile : fileName;
        if (mode & ATTACH_CLONE) disk.ParentFilename = fileName;
        std::unique_ptr<VixVMConfigSpec> spec = CreateVixVMConfigSpec();
        spec->AddDevice(CreateIDEDiskAttacher(ReadDevices().VirtualDevice, disk));
        ReconfigureAndWait(spec->GetSpec(),
                           CreateFailed("VixVirtualMachineImpl::AttachIdeHardDisk"),
                           "AttachIdeHardDisk");
        return;
    }
    if (bus < Virtualization::BusIde || bus > Virtualization::BusNvme)
        ThrowNotImplemented("VixVirtualMachineImpl::AttachHardDisk");
    COMMON_ASSERT_TEXT(controllerType != nullptr, "controllerType != 0");
    // Tested again after the assertion, so that the dereference below does not depend on the
    // assertion ending the call.
    if (!controllerType) ThrowNotImplemented("VixVirtualMachineImpl::AttachHardDisk");
    // From here on the controller kind decides and not the bus argument: the bus to search, the
    // controller class to create and the task label all follow from it.
    const Virtualization::ControllerType kind = *controllerType;

    // The disk on a SCSI, SATA or NVMe controller of the kind.
    COMMON_ASSERT_TEXT(GetSupp() != nullptr, "Supp");
    TraceText(Common::FormatMessage(vm::Text(vm::kMsgAddingHardDisk), fileName, Dec(busNumber),
                                    Dec(unitNumber)));
    // The request is a tree of pointers to the locals of this method, down to the operation
    // strings. They are declared at the top level of the method, outside the branches that fill
    // them, so that they last until ReconfigureAndWait returns.
    ns1__VirtualMachineConfigSpec spec;
    std::string add = "add";
    std::string create = "create";
    int controllerKey = 0;
    bool hotAddRemove = true;
    std::unique_ptr<ns1__VirtualController> newController;
    ns1__VirtualDeviceConfigSpec controllerChange;
    const std::vector<VixDiskControllerImpl> controllers =
        ControllersWithType(BusOfController(kind));
    // Points into the controllers vector above, which must therefore stay alive and unchanged
    // while this pointer is used.
    const VixDiskControllerImpl* found = nullptr;
    for (const VixDiskControllerImpl& controller : controllers) {
        if (controller.GetBusNumber() == busNumber) {
            found = &controller;
            break;
        }
    }
    if (found) {
        // A bus number holds one controller, so an existing one of another kind is neither
        // replaced nor used. With an LSI Logic controller on bus 0, asking for a paravirtual one
        // on bus 0 throws, while asking for it on a free bus 1 creates it.
        if (found->GetType() != kind)
            throw vm::OperationError(
                "VixVirtualMachineImpl::AttachScsiSataNvmeHardDisk", __LINE__,
                vm::kErrCreateHardDisk,
                Common::FormatMessage(vm::Text(vm::kMsgBusTypeDiffers), Dec(found->GetType())));
        controllerKey = found->GetKey();
    } else {
        newController = NewAttachController(kind);
        if (!newController)
            ThrowNotImplemented("VixVirtualMachineImpl::AttachScsiSataNvmeHardDisk");
        newController->key = kAttachedControllerKey;
        newController->busNumber = busNumber;
        // Hot add and remove is a property of SCSI controllers only; for SATA and NVMe the cast
        // gives null and the step is skipped.
        if (auto* scsi = dynamic_cast<ns1__VirtualSCSIController*>(newController.get()))
            scsi->hotAddRemove = &hotAddRemove;
        controllerChange.operation = &add;
        controllerChange.device = newController.get();
        // Pushed before the disk's change, so the controller precedes the disk that refers to it
        // by the temporary key.
        spec.deviceChange.push_back(&controllerChange);
        controllerKey = kAttachedControllerKey;
    }

    const std::string diskMode = DiskModeText(mode);
    const bool clone = (mode & ATTACH_CLONE) != 0;
    const std::string childFile =
        clone ? GetDirectory(1) + "/" + MakeChildDiskFileName(fileName) : std::string();
    ns1__VirtualDiskRawDiskMappingVer1BackingInfo rawGiven;
    ns1__VirtualDiskRawDiskMappingVer1BackingInfo rawChild;
    ns1__VirtualDiskFlatVer2BackingInfo flatGiven;
    ns1__VirtualDiskFlatVer2BackingInfo flatChild;
    std::string rawMode = diskMode;
    ns1__VirtualDeviceBackingInfo* backing = nullptr;
    // Raw mappings and flat files need different backing classes, and a clone needs two objects of
    // the same class. The child names the new file and points to the given file's backing as its
    // parent, and only the child is then hung on the disk. Without a clone the given file's
    // backing is used directly.
    if (mode & ATTACH_RAW_DISK) {
        rawGiven.fileName = fileName;
        rawGiven.diskMode = &rawMode;
        backing = &rawGiven;
        if (clone) {
            rawChild.fileName = childFile;
            rawChild.diskMode = &rawMode;
            rawChild.parent = &rawGiven;
            backing = &rawChild;
        }
    } else {
        flatGiven.fileName = fileName;
        flatGiven.diskMode = diskMode;
        backing = &flatGiven;
        if (clone) {
            flatChild.fileName = childFile;
            flatChild.diskMode = diskMode;
            flatChild.parent = &flatGiven;
            backing = &flatChild;
        }
    }
    ns1__VirtualDeviceConnectInfo connect;
    connect.startConnected = true;
    connect.allowGuestControl = false;
    connect.connected = true;
    int unit = unitNumber;
    ns1__VirtualDisk disk;
    disk.key = kAttachedDiskKey;
    disk.controllerKey = &controllerKey;
    disk.unitNumber = &unit;
    // The caller's capacity counts only for a disk attached as it is; a child is sent with 0
    // because it takes its size from the parent.
    disk.capacityInKB = clone ? 0 : capacityKB;
    disk.connectable = &connect;
    disk.backing = backing;
    ns1__VirtualDeviceConfigSpec diskChange;
    diskChange.operation = &add;
    // Asks the host to create the child file. When an existing file is attached the operation
    // stays unset, as there is no file to make.
    if (clone) diskChange.fileOperation = &create;
    diskChange.device = &disk;
    spec.deviceChange.push_back(&diskChange);
    const char* label = kind == Virtualization::ControllerSata   ? "AttachSataHardDisk"
                        : kind == Virtualization::ControllerNvme ? "AttachNvmeHardDisk"
                                                                 : "AttachScsiHardDisk";
    ReconfigureAndWait(spec, CreateFailed("VixVirtualMachineImpl::AttachScsiSataNvmeHardDisk"),
                       label);
    // Set only when this call added a controller, and only after the reconfiguration has
    // succeeded, since a failure throws before this line. Attaching to an existing controller
    // leaves the set of controllers as it was.
    if (newController) ControllersStale = true;
}

// Reads the live device, changes only what the caller passed and sends the whole device back as an
// "edit". A null capacity, limit or shares pointer leaves that setting as the host reported it.
void VixVirtualMachineImpl::ModifyHardDisk(Virtualization::DiskBus bus, std::int32_t busNumber,
                                           std::int32_t unitNumber, const std::int64_t* capacityKB,
                                           const std::int64_t* ioLimit, const Shares* ioShares) {
    VixSupp* supp = GetSupp();
    // The cast also covers a property that is missing or of another type: devices is then null.
    auto* devices = dynamic_cast<ns1__ArrayOfVirtualDevice*>(supp->GetDynamicProperty(
        MakeReference("VirtualMachine", IdValue), "config.hardware.device"));
    ns1__VirtualDevice* found =
        devices ? FindDeviceAtPosition(devices->VirtualDevice, busNumber, unitNumber,
                                       ControllerClasses(bus), {SOAP_TYPE_ns1__VirtualDisk})
                : nullptr;
    // No device list counts as no disk at the position.
    if (!found)
        throw vm::OperationError("VixVirtualMachineImpl::ModifyHardDisk", __LINE__,
                                 vm::kErrNoDiskToModify, u"");
    auto* disk = static_cast<ns1__VirtualDisk*>(found);
    LONG64 bytes = 0;
    if (capacityKB) {
        disk->capacityInKB = *capacityKB;
        // The byte count is optional in the device, so it is updated only where the host sent one.
        // It has to agree with the new size in KB: 1048576 KB becomes 1048576 * 1024 = 1073741824
        // bytes, and keeping the old count would send two different sizes.
        if (disk->capacityInBytes) {
            bytes = *capacityKB * 1024;
            disk->capacityInBytes = &bytes;
        }
    }
    ns1__StorageIOAllocationInfo allocation;
    ns1__SharesInfo shares;
    LONG64 limit = 0;
    if (ioLimit || ioShares) {
        // An allocation the host already reported is edited in place, so changing just the limit
        // keeps the shares and the other way round. The empty local one is used only where the
        // device has none; the shares object below follows the same rule.
        if (!disk->storageIOAllocation) disk->storageIOAllocation = &allocation;
        if (ioLimit) {
            limit = *ioLimit;
            disk->storageIOAllocation->limit = &limit;
        }
        if (ioShares) {
            if (!disk->storageIOAllocation->shares) disk->storageIOAllocation->shares = &shares;
            disk->storageIOAllocation->shares->shares = ioShares->Value;
            disk->storageIOAllocation->shares->level = SharesLevelToNative(ioShares->Level);
        }
    }
    // The task label is the same for every bus, and also when only the I/O settings change.
    vm::SingleDeviceChange change("edit", *disk);
    ReconfigureAndWait(change.Spec(), CreateFailed("VixVirtualMachineImpl::ModifyHardDisk"),
                       "ResizeScsiHardDisk");
}

std::int32_t VixVirtualMachineImpl::GetHardDiskKey(Virtualization::DiskBus bus,
                                                   std::int32_t busNumber,
                                                   std::int32_t unitNumber) {
    // The disks are paired with their controllers from freshly loaded lists, because AtPosition
    // needs the controller to tell the bus; a disk without one would be taken for IDE.
    VMDeviceLists lists;
    LoadDeviceLists(lists);
    for (const VixDiskImpl& disk : GetHardDisksWithControllers(lists))
        if (AtPosition(disk, bus, busNumber, unitNumber)) return disk.GetKey();
    throw vm::OperationError(
        "VixVirtualMachineImpl::GetHardDiskKey", __LINE__, vm::kErrSetting,
        Common::FormatMessage(vm::Text(vm::kMsgHardDiskCannotBeFound),
                              Virtualization::ToString(bus), Dec(busNumber), Dec(unitNumber)));
}

void VixVirtualMachineImpl::SetBootableDisk(Virtualization::DiskBus bus, std::int32_t busNumber,
                                            std::int32_t unitNumber) {
    // If no disk is at the position the key lookup throws, so no reconfiguration is started.
    SetBootableDisk(GetHardDiskKey(bus, busNumber, unitNumber));
}

void VixVirtualMachineImpl::SetBootableDisk(std::int32_t deviceKey) {
    const std::string record = Core::TryConvertToUtf8(
        Common::FormatMessage(vm::Text(vm::kMsgSetBootableDisk), Dec(deviceKey)));
    Logging::WriteText(nullptr, Logging::DEBUG_TRACE, record.data(), record.size());
    ns1__VirtualMachineBootOptionsBootableDiskDevice disk;
    disk.deviceKey = deviceKey;
    ns1__VirtualMachineBootOptions boot;
    // The boot order sent holds this one disk and names no other device.
    boot.bootOrder.push_back(&disk);
    ns1__VirtualMachineConfigSpec spec;
    spec.bootOptions = &boot;
    std::string task;
    // Starting the task and waiting for it are separate steps here. An error at the start is
    // wrapped with the machine's name; a failure of the running task comes from the wait below and
    // does not get this message.
    if (Common::Error error = TryReconfigureVm(spec, task))
        throw vm::OperationError(
            "VixVirtualMachineImpl::SetBootableDisk", __LINE__, vm::kErrSetting,
            Common::FormatMessage(vm::Text(vm::kMsgBootOptionsFailed), GetName()), error);
    GetSupp()->WaitForTaskResultRef("SetBootableDisk", task, vm::kNoTimeout);
}

void VixVirtualMachineImpl::RefreshStorageInfo() {
    // Does nothing below major version 4: a 3.5 machine returns here silently, while 4.0 goes on
    // to the call. AddHardDisk can therefore call this without checking the version itself.
    if (Version.major < 4) return;
    ns1__ManagedObjectReference machine = MakeReference("VirtualMachine", IdValue);
    ns1__RefreshStorageInfoRequestType request;
    request._USCOREthis = &machine;
    _ns1__RefreshStorageInfoResponse response;
    Common::Error error =
        GetSupp()->Call(&soap_call___ns1__RefreshStorageInfo, "RefreshStorageInfo", request,
                        response, CreateSoapFaultControl(0, 1));
    if (error)
        throw vm::OperationError("VixVirtualMachineImpl::RefreshStorageInfo", __LINE__,
                                 vm::kErrRefreshStorage, vm::Text(vm::kMsgRefreshStorageFailed),
                                 error);
}

}  // namespace NimbrelRaw
