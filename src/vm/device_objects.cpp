/*
 * Turns the virtual device records of a vSphere reply into the program's own device objects.
 * BuildDeviceLists sorts the records by their exact SOAP type into one list per family, and each
 * constructor then copies what it needs from the record and, by dynamic cast, from its backing.
 * Optional values that the host left out keep the members' defaults. Identifiers come from the
 * device key, and the controller key links disks and CD-ROM drives to their controllers. Bus
 * numbers of disks and drives are not set during construction: the caller joins them in once both
 * lists exist.
 */
#include "vm/device_objects.h"

#include "core/assert.h"
#include "core/format.h"
#include "core/trace.h"
#include "vm/disk_areas.h"
#include "vm_messages.h"
#include "vsphere/vix_converters.h"

WI_SOURCE_FILE("enterprise/nimbrel/raw/vmware/vix_soap/vix_devices");

namespace NimbrelRaw {
namespace {

// Gives null for a null pointer and for an object of another class, so callers need no separate
// null check. Unlike a comparison of soap_type(), it also accepts classes derived from T.
template <class T>
const T* As(const xsd__anyType* value) {
    return dynamic_cast<const T*>(value);
}

// Follows the parent links of a disk backing, appending each parent's file.
template <class Backing>
void AppendParents(const Backing& backing, std::vector<std::string>& names) {
    // Starts at the parent, so the backing's own file is not added here; the disk constructor has
    // already put it first. For a disk c whose parents are b and then a, the list becomes c, b, a.
    for (const Backing* parent = backing.parent; parent; parent = parent->parent)
        names.push_back(parent->fileName);
}

// Serves the backings that have a plain diskMode and an optional uuid. The Ver1 backings are read
// separately in the disk constructor; a missing uuid leaves the output as it was.
template <class Backing>
void ReadChain(const Backing& backing, std::vector<std::string>& names, std::string& mode,
               std::string& uuid) {
    AppendParents(backing, names);
    mode = backing.diskMode;
    if (backing.uuid) uuid = *backing.uuid;
}

// Decides by exact class. A plain SCSI controller is reported as LSI Logic and an AHCI controller
// as SATA. Another class trips the assertion and, if execution goes on, counts as unknown.
Virtualization::ControllerType ControllerTypeOf(const ns1__VirtualDevice& device) {
    switch (device.soap_type()) {
        case SOAP_TYPE_ns1__VirtualLsiLogicController:
        case SOAP_TYPE_ns1__VirtualSCSIController:
            return Virtualization::ControllerLsiLogic;
        case SOAP_TYPE_ns1__VirtualLsiLogicSASController:
            return Virtualization::ControllerLsiLogicSas;
        case SOAP_TYPE_ns1__VirtualBusLogicController:
            return Virtualization::ControllerBusLogic;
        case SOAP_TYPE_ns1__ParaVirtualSCSIController:
            return Virtualization::ControllerParavirtual;
        case SOAP_TYPE_ns1__VirtualIDEController:
            return Virtualization::ControllerIde;
        case SOAP_TYPE_ns1__VirtualSATAController:
        case SOAP_TYPE_ns1__VirtualAHCIController:
            return Virtualization::ControllerSata;
        case SOAP_TYPE_ns1__VirtualNVMEController:
            return Virtualization::ControllerNvme;
        default:
            COMMON_ASSERT_TEXT(false, "!\"Unknown controller\"");
            return Virtualization::ControllerUnknown;
    }
}

// The cases match the network classes that BuildDeviceLists accepts, so a class added there needs
// a case here too. An unlisted class trips the assertion and then gets 5, the same value as a
// PCNet32 card.
NetAdapterType NetAdapterTypeOf(const ns1__VirtualDevice& device) {
    switch (device.soap_type()) {
        case SOAP_TYPE_ns1__VirtualE1000:
            return NetAdapterType(1);
        case SOAP_TYPE_ns1__VirtualVmxnet:
            return NetAdapterType(2);
        case SOAP_TYPE_ns1__VirtualVmxnet2:
            return NetAdapterType(3);
        case SOAP_TYPE_ns1__VirtualVmxnet3:
            return NetAdapterType(4);
        case SOAP_TYPE_ns1__VirtualPCNet32:
            return NetAdapterType(5);
        case SOAP_TYPE_ns1__VirtualE1000e:
            return NetAdapterType(6);
        case SOAP_TYPE_ns1__VirtualVmxnet3Vrdma:
            return NetAdapterType(7);
        default:
            COMMON_ASSERT_TEXT(false, "!\"Unknown network adapter\"");
            return NetAdapterType(5);
    }
}

// The common start of a constructor: the identifier and, where asked, the
// check of the device's exact class.
std::string StartDevice(const ns1__VirtualDevice& device, int expectedType) {
    std::string id = MakeDeviceId(device.key);
    COMMON_ASSERT(!id.empty());
    // Zero means that the constructor accepts several classes, as for controllers, network
    // adapters and USB controllers, which sort out the class themselves.
    if (expectedType != 0)
        COMMON_ASSERT_TEXT(device.soap_type() == expectedType, "Unexpected device");
    return id;
}

}  // namespace

// The key 4000 gives "config.hardware.device[4000]". The device lookups compare against this exact
// text, so a change of format makes identifiers kept by callers unusable.
std::string MakeDeviceId(std::int32_t key) {
    return "config.hardware.device[" + std::to_string(key) + "]";
}

// This and the next two forward to the overloads that take a ControllerType; the argument type
// differs, so they do not call themselves.
bool IsScsiController(const VixDiskController& controller) {
    return IsScsiController(controller.GetType());
}
bool IsSataController(const VixDiskController& controller) {
    return IsSataController(controller.GetType());
}
bool IsNvmeController(const VixDiskController& controller) {
    return IsNvmeController(controller.GetType());
}

// Limit and shares are optional in the reply and are read independently: either may be present
// without the other. The share count is kept together with its converted level.
StorageIOAllocationImpl::StorageIOAllocationImpl(const ns1__StorageIOAllocationInfo& info) {
    if (info.limit) Limit = *info.limit;
    if (info.shares)
        SharesValue = Shares{info.shares->shares, SharesLevelFromNative(info.shares->level)};
}

// Key is the value that a disk's or drive's controller key is matched against. Several classes are
// allowed here, so no exact type is passed to StartDevice.
VixDiskControllerImpl::VixDiskControllerImpl(const ns1__VirtualDevice& device)
    : Id(StartDevice(device, 0)), Type(ControllerTypeOf(device)), Key(device.key) {
    if (const auto* controller = As<ns1__VirtualController>(&device))
        BusNumber = controller->busNumber;
}

// Reads placement, capacity, file chain, mode and provisioning from one record. Controller and
// BusNumber are not set here, because the record holds only the controller's key;
// GetHardDisksWithControllers adds them later.
VixDiskImpl::VixDiskImpl(std::shared_ptr<VixDiskAreas> areas, const ns1__VirtualDevice& device)
    : Id(StartDevice(device, SOAP_TYPE_ns1__VirtualDisk)),
      Key(device.key),
      Areas(std::move(areas)) {
    // Both values are optional pointers in the record. The assertion reports a missing one, and
    // the separate tests below keep a null pointer from being read.
    COMMON_ASSERT(device.controllerKey && device.unitNumber);
    if (device.controllerKey) ControllerKey = *device.controllerKey;
    if (device.unitNumber) UnitNumber = *device.unitNumber;
    const auto* disk = As<ns1__VirtualDisk>(&device);
    // A record that is no virtual disk ends here, with an identifier and placement but no
    // capacity, files or mode.
    if (!disk) return;
    CapacityInKB = disk->capacityInKB;
    if (disk->storageIOAllocation)
        StorageIOAllocationValue =
            std::make_unique<StorageIOAllocationImpl>(*disk->storageIOAllocation);
    const xsd__anyType* backing = device.backing;
    // The disk's own file must be added before any parents: GetFileName reads index 0 and
    // GetParentFileName index 1.
    if (const auto* file = As<ns1__VirtualDeviceFileBackingInfo>(backing))
        FileNames.push_back(file->fileName);
    // Collected as text because the backing classes store it differently; it is converted once,
    // after the branches.
    std::string mode;
    // Each branch adds the parents of its own backing class, since the parent link is declared per
    // class and not on the common file backing. The Ver1 branches read no uuid.
    if (const auto* b = As<ns1__VirtualDiskSeSparseBackingInfo>(backing)) {
        ReadChain(*b, FileNames, mode, Uuid);
    } else if (const auto* b1 = As<ns1__VirtualDiskSparseVer1BackingInfo>(backing)) {
        AppendParents(*b1, FileNames);
        mode = b1->diskMode;
    } else if (const auto* b2 = As<ns1__VirtualDiskSparseVer2BackingInfo>(backing)) {
        ReadChain(*b2, FileNames, mode, Uuid);
    } else if (const auto* f1 = As<ns1__VirtualDiskFlatVer1BackingInfo>(backing)) {
        AppendParents(*f1, FileNames);
        mode = f1->diskMode;
    } else if (const auto* f2 = As<ns1__VirtualDiskFlatVer2BackingInfo>(backing)) {
        ReadChain(*f2, FileNames, mode, Uuid);
        // If thinProvisioned is absent, the provisioning keeps its default. If it is true the disk
        // is thin and eagerlyScrub is not looked at. If it is false, eagerlyScrub true gives eager
        // zeroed, while false or absent gives lazy zeroed.
        if (f2->thinProvisioned) {
            if (*f2->thinProvisioned)
                Provisioning = ProvisioningThin;
            else
                Provisioning = f2->eagerlyScrub && *f2->eagerlyScrub ? ProvisioningThickEagerZeroed
                                                                     : ProvisioningThickLazyZeroed;
        }
    } else if (const auto* rdm = As<ns1__VirtualDiskRawDiskMappingVer1BackingInfo>(backing)) {
        AppendParents(*rdm, FileNames);
        // In a raw device mapping the mode is an optional pointer, unlike in the other backings,
        // so it cannot go through ReadChain.
        if (rdm->diskMode) mode = *rdm->diskMode;
        if (rdm->uuid) Uuid = *rdm->uuid;
        RawDiskMapping = true;
    } else {
        // The disk is kept and marked rather than refused. The trace message names the disk by its
        // file, so it is written only if there is one.
        UnknownBacking = true;
        if (!FileNames.empty())
            Common::Trace(
                1, 0x53, 0,
                Common::FormatMessage(vm::Text(vm::kMsgUnknownBacking), FileNames.front()).c_str());
    }
    Mode = static_cast<DiskMode>(DiskModeFromString(mode));
}

// Controller and storage allocation are cloned, so each copy has its own, while Areas stays shared
// and copies reuse the snapshot data already loaded. A new member must be added here and in the
// assignment below, or copies will lose its value.
VixDiskImpl::VixDiskImpl(const VixDiskImpl& other)
    : Id(other.Id),
      Uuid(other.Uuid),
      BusNumber(other.BusNumber),
      UnitNumber(other.UnitNumber),
      Key(other.Key),
      ControllerKey(other.ControllerKey),
      CapacityInKB(other.CapacityInKB),
      Controller(other.Controller ? other.Controller->Clone() : nullptr),
      Mode(other.Mode),
      RawDiskMapping(other.RawDiskMapping),
      FileNames(other.FileNames),
      Provisioning(other.Provisioning),
      StorageIOAllocationValue(
          other.StorageIOAllocationValue ? other.StorageIOAllocationValue->Clone() : nullptr),
      Areas(other.Areas),
      UnknownBacking(other.UnknownBacking) {}

VixDiskImpl& VixDiskImpl::operator=(const VixDiskImpl& other) {
    if (this != &other) {
        // All copying happens in this local object first. If an allocation or a clone throws, the
        // target is still unchanged; the moves below only take over finished values.
        VixDiskImpl copy(other);
        Id = std::move(copy.Id);
        Uuid = std::move(copy.Uuid);
        BusNumber = copy.BusNumber;
        UnitNumber = copy.UnitNumber;
        Key = copy.Key;
        ControllerKey = copy.ControllerKey;
        CapacityInKB = copy.CapacityInKB;
        Controller = std::move(copy.Controller);
        Mode = copy.Mode;
        RawDiskMapping = copy.RawDiskMapping;
        FileNames = std::move(copy.FileNames);
        Provisioning = copy.Provisioning;
        StorageIOAllocationValue = std::move(copy.StorageIOAllocationValue);
        Areas = std::move(copy.Areas);
        UnknownBacking = copy.UnknownBacking;
    }
    return *this;
}

// Gives the file of the disk itself, the first in the chain, or an empty string for a backing
// without a file.
std::string VixDiskImpl::GetFileName() const {
    return FileNames.empty() ? std::string() : FileNames.front();
}

// Only the two persistent modes count as persistent; every other value of Mode makes this true.
bool VixDiskImpl::IsNonPersistent() const {
    return Mode != DiskModePersistent && Mode != DiskModeIndependentPersistent;
}

// Gives the direct parent, not the root of the chain: for the files c, b, a the answer is b. A
// disk without a parent gives an empty string.
std::string VixDiskImpl::GetParentFileName() const {
    return FileNames.size() > 1 ? FileNames[1] : std::string();
}

// The device key identifies the disk within the snapshot. Without an areas object the assertion
// fires and the caller's vector is left as it was.
void VixDiskImpl::QueryChangedAreas(const std::string& changeId,
                                    std::vector<DiskArea>& areas) const {
    COMMON_ASSERT(Areas);
    if (Areas) Areas->GetChangedAreas(Key, changeId, areas);
}

// An empty answer can mean that there is no snapshot or that the snapshot's disk has no change
// identifier. A disk that the snapshot does not contain causes an exception instead.
std::string VixDiskImpl::GetChangeId() const {
    COMMON_ASSERT(Areas);
    return Areas ? Areas->GetChangeId(Key) : std::string();
}

// Display count and video memory are optional in the record; each is taken only when the host sent
// it.
VixVMVideoCardImpl::VixVMVideoCardImpl(const ns1__VirtualDevice& device)
    : Id(StartDevice(device, SOAP_TYPE_ns1__VirtualMachineVideoCard)) {
    if (const auto* card = As<ns1__VirtualMachineVideoCard>(&device)) {
        if (card->numDisplays) NumDisplays = *card->numDisplays;
        if (card->videoRamSizeInKB) VideoRamSizeInKB = *card->videoRamSizeInKB;
    }
}

VixNetAdapterImpl::VixNetAdapterImpl(const ns1__VirtualDevice& device)
    : Id(StartDevice(device, 0)), Type(NetAdapterTypeOf(device)) {
    if (device.deviceInfo) Label = device.deviceInfo->label;
    if (const auto* card = As<ns1__VirtualEthernetCard>(&device)) {
        // Only an address set by hand is kept. For one that was generated or assigned by the
        // server, MacAddress keeps its default, even though the record holds an address.
        if (card->macAddress && card->addressType && *card->addressType == "manual")
            MacAddress = *card->macAddress;
    }
    // A standard network is known by name, a distributed port by switch uuid and an optional port
    // group key. At most one of the two sets is filled, and another kind of backing fills neither.
    if (const auto* network = As<ns1__VirtualEthernetCardNetworkBackingInfo>(device.backing)) {
        NetworkName = FromUtf8(network->deviceName);
    } else if (const auto* port =
                   As<ns1__VirtualEthernetCardDistributedVirtualPortBackingInfo>(device.backing)) {
        if (port->port) {
            DvsSwitchUuid = port->port->switchUuid;
            if (port->port->portgroupKey) DvsPortgroupKey = *port->port->portgroupKey;
        }
    }
    if (device.connectable) StartConnected = device.connectable->startConnected;
}

// Builds one adapter directly from a record, without the type filter of BuildDeviceLists, so here
// the fallback in NetAdapterTypeOf can be reached.
std::unique_ptr<VixNetAdapter> CreateVixNetAdapter(const ns1__VirtualDevice& device) {
    return std::make_unique<VixNetAdapterImpl>(device);
}

// The backing class decides both the type and the meaning of BackingName: a file name for an ISO
// image, a device name for the other kinds.
VixCDRomImpl::VixCDRomImpl(const ns1__VirtualDevice& device)
    : Id(StartDevice(device, SOAP_TYPE_ns1__VirtualCdrom)) {
    const xsd__anyType* backing = device.backing;
    if (const auto* iso = As<ns1__VirtualCdromIsoBackingInfo>(backing)) {
        BackingType = CDRomBackingIso;
        BackingName = iso->fileName;
    } else if (const auto* pass = As<ns1__VirtualCdromRemotePassthroughBackingInfo>(backing)) {
        // Both kinds of passthrough share one backing class; the exclusive flag alone separates
        // them.
        BackingType = pass->exclusive ? CDRomBackingRemotePassthroughExclusive
                                      : CDRomBackingRemotePassthrough;
        BackingName = pass->deviceName;
    } else if (const auto* remote = As<ns1__VirtualCdromRemoteAtapiBackingInfo>(backing)) {
        BackingType = CDRomBackingRemoteAtapi;
        BackingName = remote->deviceName;
    } else if (const auto* atapi = As<ns1__VirtualCdromAtapiBackingInfo>(backing)) {
        BackingType = CDRomBackingHostAtapi;
        BackingName = atapi->deviceName;
    } else {
        COMMON_ASSERT_TEXT(false, "!\"Unknown backing\"");
    }
    // Unit number and controller key are checked and read as for disks. The controller key is what
    // EnumerateCDRoms uses later to find the bus number.
    COMMON_ASSERT(device.unitNumber && device.controllerKey);
    if (device.unitNumber) UnitNumber = *device.unitNumber;
    if (device.controllerKey) ControllerKey = *device.controllerKey;
}

void VixCDRomImpl::SetBusNumber(std::int32_t num) {
    // Bus numbers of 2 and above trip the assertion; the number is then stored as given.
    COMMON_ASSERT(num < 2);
    BusNumber = num;
}

// Tells host device, image file and remote device apart. A backing of another class trips the
// assertion and leaves type and name at their defaults.
VixFloppyImpl::VixFloppyImpl(const ns1__VirtualDevice& device)
    : Id(StartDevice(device, SOAP_TYPE_ns1__VirtualFloppy)) {
    const xsd__anyType* backing = device.backing;
    if (const auto* host = As<ns1__VirtualFloppyDeviceBackingInfo>(backing)) {
        BackingType = FloppyBackingHostDevice;
        BackingName = host->deviceName;
    } else if (const auto* image = As<ns1__VirtualFloppyImageBackingInfo>(backing)) {
        BackingType = FloppyBackingImage;
        BackingName = image->fileName;
    } else if (const auto* remote = As<ns1__VirtualFloppyRemoteDeviceBackingInfo>(backing)) {
        BackingType = FloppyBackingRemoteDevice;
        BackingName = remote->deviceName;
    } else {
        COMMON_ASSERT_TEXT(false, "!\"Unknown backing\"");
    }
}

VixSerialPortImpl::VixSerialPortImpl(const ns1__VirtualDevice& device)
    : Id(StartDevice(device, SOAP_TYPE_ns1__VirtualSerialPort)) {
    const xsd__anyType* backing = device.backing;
    if (const auto* file = As<ns1__VirtualSerialPortFileBackingInfo>(backing)) {
        BackingType = SerialPortBackingFile;
        BackingName = file->fileName;
    } else if (const auto* pipe = As<ns1__VirtualSerialPortPipeBackingInfo>(backing)) {
        BackingName = pipe->pipeName;
        // Without noRxLoss the pipe counts as one that may lose data.
        const bool noRxLoss = pipe->noRxLoss && *pipe->noRxLoss;
        // The endpoint and the loss flag together choose one of four types: "client" with noRxLoss
        // true gives the client type without loss, and "server" with the flag absent gives the
        // plain server type. With any other endpoint the name is set but the type keeps its
        // default.
        if (pipe->endpoint == "client")
            BackingType =
                noRxLoss ? SerialPortBackingPipeClientNoRxLoss : SerialPortBackingPipeClient;
        else if (pipe->endpoint == "server")
            BackingType =
                noRxLoss ? SerialPortBackingPipeServerNoRxLoss : SerialPortBackingPipeServer;
    } else if (const auto* host = As<ns1__VirtualSerialPortDeviceBackingInfo>(backing)) {
        BackingType = SerialPortBackingHostDevice;
        BackingName = host->deviceName;
    } else {
        COMMON_ASSERT_TEXT(false, "!\"Unknown backing\"");
    }
    // This setting belongs to the port and not to its backing, so it is read whatever the backing
    // is.
    if (const auto* port = As<ns1__VirtualSerialPort>(&device)) YieldOnPoll = port->yieldOnPoll;
}

// Unlike the floppy and serial constructors, this one accepts an unknown backing without an
// assertion and keeps the defaults.
VixParallelPortImpl::VixParallelPortImpl(const ns1__VirtualDevice& device)
    : Id(StartDevice(device, SOAP_TYPE_ns1__VirtualParallelPort)) {
    const xsd__anyType* backing = device.backing;
    if (const auto* file = As<ns1__VirtualParallelPortFileBackingInfo>(backing)) {
        BackingType = ParallelPortBackingFile;
        BackingName = file->fileName;
    } else if (const auto* host = As<ns1__VirtualParallelPortDeviceBackingInfo>(backing)) {
        BackingType = ParallelPortBackingHostDevice;
        BackingName = host->deviceName;
    }
}

// The controller class alone determines the type. For the older class an assertion also requires
// that USB 2.0 (EHCI) is enabled, since a controller without it is not supported.
VixUsbControllerImpl::VixUsbControllerImpl(const ns1__VirtualDevice& device)
    : Id(StartDevice(device, 0)) {
    if (device.soap_type() == SOAP_TYPE_ns1__VirtualUSBController) {
        Type = UsbControllerEhci;
        const auto* usb = As<ns1__VirtualUSBController>(&device);
        COMMON_ASSERT_TEXT(usb && usb->ehciEnabled && *usb->ehciEnabled,
                           "Unsupported usb 1.0 controller");
    } else if (device.soap_type() == SOAP_TYPE_ns1__VirtualUSBXHCIController) {
        Type = UsbControllerXhci;
    } else {
        COMMON_ASSERT_TEXT(false, "Unknown device");
    }
}

VixFileImpl::VixFileImpl(const ns1__VirtualMachineFileLayoutExFileInfo& info)
    : Size(info.size), Name(info.name), Type(info.type_) {}

// Each list keeps the order of the host's array. Disks are not joined to controllers here, as a
// disk may come before its controller in that order.
VMDeviceLists BuildDeviceLists(const ns1__ArrayOfVirtualDevice& devices,
                               const std::shared_ptr<VixDiskAreas>& areas) {
    VMDeviceLists lists;
    for (const ns1__VirtualDevice* device : devices.VirtualDevice) {
        if (!device) continue;
        // The comparison is by exact type: a class derived from a listed one does not match and
        // needs its own case. For the controller and network families the case must also exist in
        // ControllerTypeOf or NetAdapterTypeOf.
        switch (device->soap_type()) {
            case SOAP_TYPE_ns1__VirtualMachineVideoCard:
                lists.VideoCards.emplace_back(*device);
                break;
            case SOAP_TYPE_ns1__VirtualDisk:
                lists.HardDisks.emplace_back(areas, *device);
                break;
            case SOAP_TYPE_ns1__VirtualE1000:
            case SOAP_TYPE_ns1__VirtualE1000e:
            case SOAP_TYPE_ns1__VirtualVmxnet:
            case SOAP_TYPE_ns1__VirtualVmxnet2:
            case SOAP_TYPE_ns1__VirtualVmxnet3:
            case SOAP_TYPE_ns1__VirtualPCNet32:
            case SOAP_TYPE_ns1__VirtualVmxnet3Vrdma:
                lists.NetAdapters.emplace_back(*device);
                break;
            case SOAP_TYPE_ns1__VirtualCdrom:
                lists.CDRoms.emplace_back(*device);
                break;
            case SOAP_TYPE_ns1__VirtualFloppy:
                lists.Floppies.emplace_back(*device);
                break;
            case SOAP_TYPE_ns1__VirtualSerialPort:
                lists.SerialPorts.emplace_back(*device);
                break;
            case SOAP_TYPE_ns1__VirtualParallelPort:
                lists.ParallelPorts.emplace_back(*device);
                break;
            case SOAP_TYPE_ns1__VirtualUSBController:
            case SOAP_TYPE_ns1__VirtualUSBXHCIController:
                lists.UsbControllers.emplace_back(*device);
                break;
            case SOAP_TYPE_ns1__VirtualBusLogicController:
            case SOAP_TYPE_ns1__VirtualLsiLogicController:
            case SOAP_TYPE_ns1__VirtualLsiLogicSASController:
            case SOAP_TYPE_ns1__ParaVirtualSCSIController:
            case SOAP_TYPE_ns1__VirtualSCSIController:
            case SOAP_TYPE_ns1__VirtualIDEController:
            case SOAP_TYPE_ns1__VirtualSATAController:
            case SOAP_TYPE_ns1__VirtualAHCIController:
            case SOAP_TYPE_ns1__VirtualNVMEController:
                lists.DiskControllers.emplace_back(*device);
                break;
            // Devices of no interest here, such as keyboards or the PCI controller, are skipped
            // without an error.
            default:
                break;
        }
    }
    return lists;
}

// Takes the disks by value and moves them into the iterator, which therefore does not depend on
// the caller's lists.
std::unique_ptr<Iterator<VixDisk>> CreateDiskIterator(std::vector<VixDiskImpl> disks) {
    return std::make_unique<ObjectsArrayIterator<VixDisk, VixDiskImpl>>(std::move(disks));
}

std::unique_ptr<Iterator<VixFile>> CreateFileIterator(
    const std::vector<ns1__VirtualMachineFileLayoutExFileInfo*>& files) {
    std::vector<VixFileImpl> objects;
    // Null entries are skipped, and the rest are converted before the function returns, so the
    // iterator does not walk the reply's pointers.
    for (const ns1__VirtualMachineFileLayoutExFileInfo* file : files)
        if (file) objects.emplace_back(*file);
    return std::make_unique<ObjectsArrayIterator<VixFile, VixFileImpl>>(std::move(objects));
}

}  // namespace NimbrelRaw
