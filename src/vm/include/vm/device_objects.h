// The device objects of an existing virtual machine, built from the vim25
// device descriptions of the machine: values that copy what they need out
// of the reply and never read the host again (a disk's area queries go
// through the shared disk-areas object). BuildDeviceLists sorts a device
// array into one vector per family.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vm/devices.h"
#include "vsphere/vim25_types.h"

namespace NimbrelRaw {

// Holds the machine's devices as plain value objects behind the read-only interfaces of devices.h.
// Each constructor takes one vim25 description, and the inline getters hand back the public
// fields. BuildDeviceLists gathers the objects into VMDeviceLists, where FindDeviceById can look
// one up by its identifier. Disks differ from the other families: each owns its controller and I/O
// allocation objects, but shares one VixDiskAreas with the other disks of the machine. Code that
// needs keys or Clone must hold the concrete class, since the device interfaces offer neither.
class VixDiskAreas;

class StorageIOAllocationImpl : public StorageIOAllocation, public Cloner<StorageIOAllocationImpl> {
public:
    explicit StorageIOAllocationImpl(const ns1__StorageIOAllocationInfo& info);
    // Points into the optional, so the pointer is good only while this object lives and Limit is
    // not reset. Null means that no limit was given, which differs from a stored limit of 0.
    const std::int64_t* GetLimit() const override { return Limit ? &*Limit : nullptr; }
    const Shares* GetShares() const override { return SharesValue ? &*SharesValue : nullptr; }
    // The return type has to match the one in Cloner exactly, because unique_ptr results are not
    // covariant. Both fields are held by value, so the clone shares nothing with its source.
    std::unique_ptr<StorageIOAllocationImpl> Clone() const override {
        return std::make_unique<StorageIOAllocationImpl>(*this);
    }

    std::optional<std::int64_t> Limit;
    std::optional<Shares> SharesValue;
};

class VixDiskControllerImpl : public VixDiskController, public Cloner<VixDiskControllerImpl> {
public:
    explicit VixDiskControllerImpl(const ns1__VirtualDevice& device);
    std::string GetId() const override { return Id; }
    Virtualization::ControllerType GetType() const override { return Type; }
    std::int32_t GetBusNumber() const override { return BusNumber; }
    std::unique_ptr<VixDiskControllerImpl> Clone() const override {
        return std::make_unique<VixDiskControllerImpl>(*this);
    }
    // Not part of VixDiskController. A vim25 device names its controller by this number, so it is
    // the counterpart of GetControllerKey on disks and CD-ROMs.
    std::int32_t GetKey() const { return Key; }

    std::string Id;
    Virtualization::ControllerType Type = Virtualization::ControllerUnknown;
    std::int32_t BusNumber = 0;
    std::int32_t Key = 0;
};

// Declaring the copy operations suppresses the implicit moves, so std::move on a disk still copies
// it, and a growing vector of disks copies its elements.
class VixDiskImpl : public VixDisk, public Cloner<VixDiskImpl> {
public:
    VixDiskImpl(std::shared_ptr<VixDiskAreas> areas, const ns1__VirtualDevice& device);
    // The two unique_ptr members rule out an implicit copy, so this constructor and the assignment
    // below are written by hand. When a field is added, check that both carry it over, otherwise
    // clones and vector copies would lose it.
    VixDiskImpl(const VixDiskImpl& other);
    VixDiskImpl& operator=(const VixDiskImpl& other);

    const std::string& GetId() const override { return Id; }
    std::string GetUuid() const override { return Uuid; }
    std::string GetFileName() const override;
    std::int32_t GetBusNumber() const override { return BusNumber; }
    std::int32_t GetUnitNumber() const override { return UnitNumber; }
    std::int64_t GetCapacityInKB() const override { return CapacityInKB; }
    DiskProvisioning GetProvisioning() const override { return Provisioning; }
    bool IsNonPersistent() const override;
    // Null until a controller is set. The disk keeps ownership, so the pointer must not outlive
    // the disk or a replacement of Controller.
    const VixDiskController* GetController() const override { return Controller.get(); }
    DiskMode GetDiskMode() const override { return Mode; }
    bool IsRawDiskMapping() const override { return RawDiskMapping; }
    std::string GetParentFileName() const override;
    // Returns a fresh copy on every call. Store the result before iterating: begin() and end()
    // taken from two calls belong to different vectors.
    std::vector<std::string> GetFileNames() const override { return FileNames; }
    void QueryChangedAreas(const std::string& changeId,
                           std::vector<DiskArea>& areas) const override;
    std::string GetChangeId() const override;
    // Replaces the VixDisk default, which throws for disks that belong to no existing machine.
    // VixLeaseHolder is only forward declared in devices.h, so a caller that destroys the holder
    // needs its full definition.
    void QueryUsedAreas(Virtualization::DiskLayout& layout,
                        std::unique_ptr<VixLeaseHolder>& holder) const override;
    const StorageIOAllocation* GetStorageIOAllocation() const override {
        return StorageIOAllocationValue.get();
    }
    // Goes through the handwritten copy constructor above, unlike the other Clone methods here,
    // which use implicit copies.
    std::unique_ptr<VixDiskImpl> Clone() const override {
        return std::make_unique<VixDiskImpl>(*this);
    }
    std::int32_t GetControllerKey() const { return ControllerKey; }
    std::int32_t GetKey() const { return Key; }

    std::string Id;
    std::string Uuid;
    // In vim25 the bus number belongs to the controller, while the device itself carries only the
    // controller's key and its unit number. A 0 can therefore mean either bus 0 or not set.
    std::int32_t BusNumber = 0;
    std::int32_t UnitNumber = 0;
    std::int32_t Key = 0;
    std::int32_t ControllerKey = 0;
    std::int64_t CapacityInKB = 0;
    // Owned by this disk alone and separate from the entries of VMDeviceLists::DiskControllers, so
    // a change to one does not show in the other.
    std::unique_ptr<VixDiskControllerImpl> Controller;
    DiskMode Mode = DiskModeOther;
    bool RawDiskMapping = false;
    std::vector<std::string> FileNames;
    DiskProvisioning Provisioning = ProvisioningUnknown;
    std::unique_ptr<StorageIOAllocationImpl> StorageIOAllocationValue;
    // A shared_ptr can be held and released with the class only forward declared, because its
    // deleter is fixed at creation. A unique_ptr here would need the full type wherever a disk is
    // destroyed.
    std::shared_ptr<VixDiskAreas> Areas;
    bool UnknownBacking = false;
};

class VixVMVideoCardImpl : public VixVMVideoCard {
public:
    explicit VixVMVideoCardImpl(const ns1__VirtualDevice& device);
    const std::string& GetId() const override { return Id; }
    std::optional<std::int32_t> GetNumDisplays() const override { return NumDisplays; }
    std::optional<std::int64_t> GetVideoRamSizeInKB() const override { return VideoRamSizeInKB; }

    std::string Id;
    // Empty when there is no value, so callers can tell a missing count from a reported 0.
    std::optional<std::int32_t> NumDisplays;
    std::optional<std::int64_t> VideoRamSizeInKB;
};

class VixNetAdapterImpl : public VixNetAdapter {
public:
    explicit VixNetAdapterImpl(const ns1__VirtualDevice& device);
    const std::string& GetId() const override { return Id; }
    std::string GetMacAddress() const override { return MacAddress; }
    std::string GetLabel() const override { return Label; }
    std::u16string GetNetworkName() const override { return NetworkName; }
    std::string GetDvsSwitchUuid() const override { return DvsSwitchUuid; }
    std::string GetDvsPortgroupKey() const override { return DvsPortgroupKey; }
    NetAdapterType GetType() const override { return Type; }
    bool IsStartConnected() const override { return StartConnected; }

    std::string Id;
    std::string Label;
    std::string MacAddress;
    std::string DvsSwitchUuid;
    std::string DvsPortgroupKey;
    // UTF-16, unlike the other text fields of the adapter, so it must be converted before it is
    // compared with them.
    std::u16string NetworkName;
    // The listed adapter kinds start at 1, so 0 matches none of them.
    NetAdapterType Type = NetAdapterType(0);
    bool StartConnected = false;
};

class VixCDRomImpl : public VixCDRom {
public:
    explicit VixCDRomImpl(const ns1__VirtualDevice& device);
    const std::string& GetId() const override { return Id; }
    CDRomBackingType GetBackingType() const override { return BackingType; }
    std::string GetBackingName() const override { return BackingName; }
    std::int32_t GetBusNumber() const override { return BusNumber; }
    std::int32_t GetUnitNumber() const override { return UnitNumber; }
    // A number above 1 is a failed assertion "num < 2"; it is stored all the same.
    void SetBusNumber(std::int32_t num);
    std::int32_t GetControllerKey() const { return ControllerKey; }

    std::string Id;
    std::string BackingName;
    CDRomBackingType BackingType = CDRomBackingUnknown;
    // Starts at 0 and can be changed later through SetBusNumber, so reading it earlier may give 0
    // for a drive on bus 1.
    std::int32_t BusNumber = 0;
    std::int32_t UnitNumber = 0;
    std::int32_t ControllerKey = 0;
};

class VixFloppyImpl : public VixFloppy {
public:
    explicit VixFloppyImpl(const ns1__VirtualDevice& device);
    const std::string& GetId() const override { return Id; }
    std::string GetBackingName() const override { return BackingName; }
    FloppyBackingType GetBackingType() const override { return BackingType; }

    std::string Id;
    std::string BackingName;
    FloppyBackingType BackingType = FloppyBackingUnknown;
};

class VixSerialPortImpl : public VixSerialPort {
public:
    explicit VixSerialPortImpl(const ns1__VirtualDevice& device);
    const std::string& GetId() const override { return Id; }
    SerialPortBackingType GetBackingType() const override { return BackingType; }
    std::string GetBackingName() const override { return BackingName; }
    bool GetYieldOnPoll() const override { return YieldOnPoll; }

    std::string Id;
    std::string BackingName;
    SerialPortBackingType BackingType = SerialPortBackingUnset;
    bool YieldOnPoll = false;
};

class VixParallelPortImpl : public VixParallelPort {
public:
    explicit VixParallelPortImpl(const ns1__VirtualDevice& device);
    const std::string& GetId() const override { return Id; }
    ParallelPortBackingType GetBackingType() const override { return BackingType; }
    std::string GetBackingName() const override { return BackingName; }

    std::string Id;
    std::string BackingName;
    ParallelPortBackingType BackingType = ParallelPortBackingNone;
};

class VixUsbControllerImpl : public VixUsbController {
public:
    explicit VixUsbControllerImpl(const ns1__VirtualDevice& device);
    const std::string& GetId() const override { return Id; }
    UsbControllerType GetType() const override { return Type; }

    std::string Id;
    UsbControllerType Type = UsbControllerUnknown;
};

// Describes an entry of the file layout, not a device. It has no GetId, so FindDeviceById cannot
// be used with it.
class VixFileImpl : public VixFile, public Cloner<VixFileImpl> {
public:
    explicit VixFileImpl(const ns1__VirtualMachineFileLayoutExFileInfo& info);
    std::string GetName() const override { return Name; }
    std::string GetType() const override { return Type; }
    std::int64_t GetSize() const override { return Size; }
    std::unique_ptr<VixFileImpl> Clone() const override {
        return std::make_unique<VixFileImpl>(*this);
    }

    std::int64_t Size = 0;
    std::string Name;
    std::string Type;
};

// The devices of a machine, one vector per family, each in the order of the
// machine's device array.
struct VMDeviceLists {
    std::vector<VixVMVideoCardImpl> VideoCards;
    // Elements are stored by value, so adding to a list can invalidate pointers and references
    // taken from it earlier, including results of FindDeviceById.
    std::vector<VixDiskImpl> HardDisks;
    std::vector<VixNetAdapterImpl> NetAdapters;
    std::vector<VixCDRomImpl> CDRoms;
    std::vector<VixFloppyImpl> Floppies;
    std::vector<VixSerialPortImpl> SerialPorts;
    std::vector<VixParallelPortImpl> ParallelPorts;
    std::vector<VixUsbControllerImpl> UsbControllers;
    std::vector<VixDiskControllerImpl> DiskControllers;
};

// Devices of classes the table does not list (and null entries) are
// skipped; every disk shares `areas`.
VMDeviceLists BuildDeviceLists(const ns1__ArrayOfVirtualDevice& devices,
                               const std::shared_ptr<VixDiskAreas>& areas);
// Takes the vector by value. Passing a named vector copies every disk, while moving it in hands
// over the buffer without copying any.
std::unique_ptr<Iterator<VixDisk>> CreateDiskIterator(std::vector<VixDiskImpl> disks);
std::unique_ptr<Iterator<VixFile>> CreateFileIterator(
    const std::vector<ns1__VirtualMachineFileLayoutExFileInfo*>& files);
std::unique_ptr<VixNetAdapter> CreateVixNetAdapter(const ns1__VirtualDevice& device);

// The first element of `objects` whose identifier is exactly `id`, or null.
template <class T>
const T* FindDeviceById(const std::vector<T>& objects, const std::string& id) {
    // Iterates by reference because the address of the element is returned; a by-value loop
    // variable would leave it dangling. The result points into `objects`, so never pass a
    // temporary vector. The whole text must match: "config.hardware.device[200]" is not found by
    // "config.hardware.device[20]".
    for (const T& object : objects)
        if (object.GetId() == id) return &object;
    // Also reached for an empty vector, so callers must check for null before using the result.
    return nullptr;
}

}  // namespace NimbrelRaw
