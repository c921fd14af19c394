// The device cache of an existing machine: enumerations that read the
// devices from the host and lookups by identifier that answer from the
// cache alone.
#include "core/assert.h"
#include "core/format.h"
#include "machine_impl.h"
#include "vm/disk_areas.h"
#include "vm_messages.h"
#include "vsphere/vix_converters.h"

WI_SOURCE_FILE("enterprise/nimbrel/raw/vmware/vix_soap/vix_vm");

namespace NimbrelRaw {
namespace {

// The identifiers are gathered in a local vector and moved into ids at the end, so the caller's
// old content is replaced rather than extended, and an exception while copying leaves it as it
// was.
template <class T>
void IdsOf(const std::vector<T>& objects, std::vector<std::string>& ids) {
    std::vector<std::string> out;
    out.reserve(objects.size());
    for (const T& object : objects) out.push_back(object.GetId());
    ids = std::move(out);
}

// The reported location is the same for each device family, so only the code and the message text,
// with the identifier filled in, tell which kind of lookup failed.
[[noreturn]] void ThrowLookupError(std::uint32_t code, std::uint32_t message,
                                   const std::string& id) {
    throw Common::Error::ErrorWithTextFromLocation(
        WI_LOCATION_AT("VixVirtualMachineImpl::GetDeviceById", __LINE__), code,
        Common::FormatMessage(vm::Text(message), id));
}

// A new copy of the cached object with the identifier, or the family's error.
template <class Interface, class T>
std::unique_ptr<Interface> CopyById(const std::vector<T>& objects, const std::string& id,
                                    std::uint32_t code, std::uint32_t message) {
    // The caller owns the copy, so a later refresh that replaces the cached vector does not touch
    // it. An empty cache ends in the error below, because no host read is tried here.
    if (const T* found = FindDeviceById(objects, id)) return std::make_unique<T>(*found);
    ThrowLookupError(code, message, id);
}

// Returns the first controller with the key, or null when there is none. The pointer refers to an
// element of the vector and must not be used after that vector is changed or moved from.
const VixDiskControllerImpl* FindControllerByKey(const std::vector<VixDiskControllerImpl>& all,
                                                 std::int32_t key) {
    for (const VixDiskControllerImpl& controller : all)
        if (controller.GetKey() == key) return &controller;
    return nullptr;
}

}  // namespace

// Each call reads the device array anew. All disks built from it share one areas object, so
// snapshot data loaded for one disk serves the others. Without a current snapshot the areas object
// gets an empty identifier, for which its GetChangeId returns an empty string.
void VixVirtualMachineImpl::LoadDeviceLists(VMDeviceLists& lists) {
    std::optional<std::string> current = GetCurrentSnapshot();
    auto areas = CreateVixDiskAreas(IdValue, current.value_or(std::string()), GetSupp(),
                                    LeaseKeeperProvider);
    auto* devices = GetDynamicPropertyThrow<ns1__ArrayOfVirtualDevice>("config.hardware.device");
    lists = BuildDeviceLists(*devices, areas);
}

// Fills the six lists that share the DevicesStale flag. Hard disks, CD-ROMs and disk controllers
// from this load are dropped, since their own enumerations read them.
void VixVirtualMachineImpl::RefreshDeviceCache() {
    if (!DevicesStale) return;
    VMDeviceLists fresh;
    LoadDeviceLists(fresh);
    DeviceCache.VideoCards = std::move(fresh.VideoCards);
    DeviceCache.NetAdapters = std::move(fresh.NetAdapters);
    DeviceCache.Floppies = std::move(fresh.Floppies);
    DeviceCache.SerialPorts = std::move(fresh.SerialPorts);
    DeviceCache.ParallelPorts = std::move(fresh.ParallelPorts);
    DeviceCache.UsbControllers = std::move(fresh.UsbControllers);
    // Cleared last: if the load throws, the flag stays set, the old lists stay in place and the
    // next enumeration tries again.
    DevicesStale = false;
}

// Joins disks to controllers by key. A disk with controller key 1000 takes the bus number of the
// controller whose key is 1000 and gets its own clone of it, so two disks on one controller do not
// share an object. A disk without a match keeps the values it was built with.
std::vector<VixDiskImpl> VixVirtualMachineImpl::GetHardDisksWithControllers(
    const VMDeviceLists& lists) {
    std::vector<VixDiskImpl> disks = lists.HardDisks;
    for (VixDiskImpl& disk : disks) {
        if (const VixDiskControllerImpl* controller =
                FindControllerByKey(lists.DiskControllers, disk.GetControllerKey())) {
            disk.BusNumber = controller->GetBusNumber();
            disk.Controller = controller->Clone();
        }
    }
    return disks;
}

std::unique_ptr<Iterator<VixDisk>> VixVirtualMachineImpl::CreateHardDiskIterator(
    const VMDeviceLists& lists) {
    return CreateDiskIterator(GetHardDisksWithControllers(lists));
}

// Reads the host on each call, whatever the stale flags say, and caches only the controllers. The
// disks themselves live in the returned iterator.
std::unique_ptr<Iterator<VixDisk>> VixVirtualMachineImpl::EnumerateHardDisks() {
    VMDeviceLists fresh;
    LoadDeviceLists(fresh);
    // Must come before the move below, because the join still reads the controllers from fresh;
    // afterwards the disks would find no controller.
    auto iterator = CreateHardDiskIterator(fresh);
    DeviceCache.DiskControllers = std::move(fresh.DiskControllers);
    return iterator;
}

// This and the other enumerations built on RefreshDeviceCache share one load: after the first of
// them the rest answer from the cache until DevicesStale is set again.
void VixVirtualMachineImpl::EnumerateVMVideoCards(std::vector<std::string>& ids) {
    RefreshDeviceCache();
    IdsOf(DeviceCache.VideoCards, ids);
}

void VixVirtualMachineImpl::EnumerateNetworkAdapters(std::vector<std::string>& ids) {
    RefreshDeviceCache();
    IdsOf(DeviceCache.NetAdapters, ids);
}

void VixVirtualMachineImpl::EnumerateFloppies(std::vector<std::string>& ids) {
    RefreshDeviceCache();
    IdsOf(DeviceCache.Floppies, ids);
}

void VixVirtualMachineImpl::EnumerateSerialPorts(std::vector<std::string>& ids) {
    RefreshDeviceCache();
    IdsOf(DeviceCache.SerialPorts, ids);
}

void VixVirtualMachineImpl::EnumerateParallelPorts(std::vector<std::string>& ids) {
    RefreshDeviceCache();
    IdsOf(DeviceCache.ParallelPorts, ids);
}

void VixVirtualMachineImpl::EnumerateUsbControllers(std::vector<std::string>& ids) {
    RefreshDeviceCache();
    IdsOf(DeviceCache.UsbControllers, ids);
}

// Reads the host each time. The bus number is not part of a drive's own record, so it is taken
// from the matching controller before the drives are cached, and GetCDRomById then returns copies
// that carry it.
void VixVirtualMachineImpl::EnumerateCDRoms(std::vector<std::string>& ids) {
    VMDeviceLists fresh;
    LoadDeviceLists(fresh);
    for (VixCDRomImpl& drive : fresh.CDRoms)
        if (const VixDiskControllerImpl* controller =
                FindControllerByKey(fresh.DiskControllers, drive.GetControllerKey()))
            drive.SetBusNumber(controller->GetBusNumber());
    IdsOf(fresh.CDRoms, ids);
    DeviceCache.CDRoms = std::move(fresh.CDRoms);
    DeviceCache.DiskControllers = std::move(fresh.DiskControllers);
}

// Returns copies of the cached controllers of one bus kind, loading the list first only if
// ControllersStale is set. The bus is checked after that load, so an unsupported bus can still
// cause a host read before the error.
std::vector<VixDiskControllerImpl> VixVirtualMachineImpl::ControllersWithType(
    Virtualization::DiskBus bus) {
    if (ControllersStale) {
        VMDeviceLists fresh;
        LoadDeviceLists(fresh);
        DeviceCache.DiskControllers = std::move(fresh.DiskControllers);
        ControllersStale = false;
    }
    using Kind = bool (*)(Virtualization::ControllerType);
    // The pointer type selects the overload that takes a ControllerType; another overload with the
    // same name takes a VixDiskController.
    Kind keep = nullptr;
    switch (bus) {
        case Virtualization::BusScsi:
            keep = &NimbrelRaw::IsScsiController;
            break;
        case Virtualization::BusSata:
            keep = &NimbrelRaw::IsSataController;
            break;
        case Virtualization::BusNvme:
            keep = &NimbrelRaw::IsNvmeController;
            break;
        default:
            throw Common::Error::ErrorWithTextFromLocation(
                WI_LOCATION_AT("VixVirtualMachineImpl::GetControllersWithType", __LINE__),
                vm::kErrNotImplemented, vm::Text(vm::kMsgNotImplemented));
    }
    std::vector<VixDiskControllerImpl> out;
    for (const VixDiskControllerImpl& controller : DeviceCache.DiskControllers)
        if (keep(controller.GetType())) out.push_back(controller);
    return out;
}

// Hands out clones, because the vector being looped over is a temporary that ends with the loop.
// On an unsupported bus the exception passes through and out keeps its content.
void VixVirtualMachineImpl::GetControllersWithType(
    Virtualization::DiskBus bus, std::vector<std::shared_ptr<VixDiskController>>& out) {
    std::vector<std::shared_ptr<VixDiskController>> result;
    for (const VixDiskControllerImpl& controller : ControllersWithType(bus))
        result.push_back(std::shared_ptr<VixDiskController>(controller.Clone()));
    out = std::move(result);
}

void VixVirtualMachineImpl::EnumerateSCSIControllers(std::vector<std::string>& ids) {
    IdsOf(ControllersWithType(Virtualization::BusScsi), ids);
}

// Like the other lookups by identifier, this does not refresh the cache: a device is found only
// after an enumeration has stored it.
std::unique_ptr<VixVMVideoCard> VixVirtualMachineImpl::GetVMVideoCardById(const std::string& id) {
    return CopyById<VixVMVideoCard>(DeviceCache.VideoCards, id, vm::kErrVideoCardNotFound,
                                    vm::kMsgVideoCardNotFound);
}

std::unique_ptr<VixNetAdapter> VixVirtualMachineImpl::GetNetAdapterById(const std::string& id) {
    return CopyById<VixNetAdapter>(DeviceCache.NetAdapters, id, vm::kErrNetAdapterNotFound,
                                   vm::kMsgNetAdapterNotFound);
}

// Depends on EnumerateCDRoms, since RefreshDeviceCache does not fill the CD-ROM list.
std::unique_ptr<VixCDRom> VixVirtualMachineImpl::GetCDRomById(const std::string& id) {
    return CopyById<VixCDRom>(DeviceCache.CDRoms, id, vm::kErrCDRomNotFound, vm::kMsgCDRomNotFound);
}

std::unique_ptr<VixFloppy> VixVirtualMachineImpl::GetFloppyById(const std::string& id) {
    return CopyById<VixFloppy>(DeviceCache.Floppies, id, vm::kErrFloppyNotFound,
                               vm::kMsgFloppyNotFound);
}

std::unique_ptr<VixSerialPort> VixVirtualMachineImpl::GetSerialPortById(const std::string& id) {
    return CopyById<VixSerialPort>(DeviceCache.SerialPorts, id, vm::kErrSerialPortNotFound,
                                   vm::kMsgSerialPortNotFound);
}

std::unique_ptr<VixParallelPort> VixVirtualMachineImpl::GetParallelPortById(const std::string& id) {
    return CopyById<VixParallelPort>(DeviceCache.ParallelPorts, id, vm::kErrParallelPortNotFound,
                                     vm::kMsgParallelPortNotFound);
}

// Searches controllers of every kind, IDE included, not only SCSI. The list is filled by the hard
// disk and CD-ROM enumerations and by ControllersWithType.
std::unique_ptr<VixDiskController> VixVirtualMachineImpl::GetDiskControllerById(
    const std::string& id) {
    return CopyById<VixDiskController>(DeviceCache.DiskControllers, id,
                                       vm::kErrDiskControllerNotFound, vm::kMsgScsiAdapterNotFound);
}

std::unique_ptr<VixUsbController> VixVirtualMachineImpl::GetUsbControllerById(
    const std::string& id) {
    return CopyById<VixUsbController>(DeviceCache.UsbControllers, id, vm::kErrUsbControllerNotFound,
                                      vm::kMsgUsbControllerNotFound);
}

// Bypasses the device cache and reads the file layout on each call; the iterator works on objects
// built from the reply.
std::unique_ptr<Iterator<VixFile>> VixVirtualMachineImpl::GetFiles() {
    auto* files =
        GetDynamicPropertyThrow<ns1__ArrayOfVirtualMachineFileLayoutExFileInfo>("layoutEx.file");
    return CreateFileIterator(files->VirtualMachineFileLayoutExFileInfo);
}

}  // namespace NimbrelRaw
