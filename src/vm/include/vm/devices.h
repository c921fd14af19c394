// The devices of a virtual machine as read-only objects, one interface per
// family, with the enumerations they report and the cloning and iteration
// helpers of the library's objects. Existing machines (device_objects.h)
// and machines still to be created answer the same operations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vsphere/virtualization.h"
#include "vsphere/vix_objects.h"

namespace Virtualization {
struct DiskLayout;
}

namespace NimbrelRaw {

class VixLeaseHolder;

enum DiskMode : std::int32_t {
    DiskModeOther = 0,
    DiskModePersistent = 1,
    DiskModeIndependentPersistent = 2,
    DiskModeIndependentNonpersistent = 3,
};
enum DiskProvisioning : std::int32_t {
    ProvisioningUnknown = 0,
    ProvisioningThickLazyZeroed = 1,
    ProvisioningThickEagerZeroed = 2,
    ProvisioningThin = 3,
};
enum CDRomBackingType : std::int32_t {
    CDRomBackingUnknown = 0,
    CDRomBackingIso = 1,
    CDRomBackingHostAtapi = 2,
    CDRomBackingRemotePassthrough = 3,
    CDRomBackingRemotePassthroughExclusive = 4,
    CDRomBackingRemoteAtapi = 5,
};
enum FloppyBackingType : std::int32_t {
    FloppyBackingUnknown = 0,
    FloppyBackingImage = 1,
    FloppyBackingHostDevice = 2,
    FloppyBackingRemoteDevice = 3,
};
enum SerialPortBackingType : std::int32_t {
    SerialPortBackingUnset = 0,
    SerialPortBackingHostDevice = 1,
    SerialPortBackingFile = 2,
    SerialPortBackingPipeServerNoRxLoss = 3,
    SerialPortBackingPipeServer = 4,
    SerialPortBackingPipeClientNoRxLoss = 5,
    SerialPortBackingPipeClient = 6,
};
enum ParallelPortBackingType : std::int32_t {
    ParallelPortBackingNone = 0,
    ParallelPortBackingHostDevice = 1,
    ParallelPortBackingFile = 2,
};
enum UsbControllerType : std::int32_t {
    UsbControllerUnknown = 0,
    UsbControllerEhci = 1,
    UsbControllerXhci = 2,
};
// The network adapter kinds (1 E1000, 2 Vmxnet, 3 Vmxnet2, 4 Vmxnet3,
// 5 PCNet32, 6 E1000e, 7 Vmxnet3Vrdma).
using NetAdapterType = Virtualization::NetAdapterType;

// "config.hardware.device[" + key + "]": a device's identifier and the
// property path of that device.
std::string MakeDeviceId(std::int32_t key);

struct DiskArea {
    std::int64_t Start = 0;
    std::int64_t Length = 0;
};

struct Shares {
    std::int32_t Value = 0;
    Virtualization::SharesLevel Level = Virtualization::SharesNormal;
};

class StorageIOAllocation {
public:
    virtual ~StorageIOAllocation() = default;
    // Null when unset; owned by the object.
    virtual const std::int64_t* GetLimit() const = 0;
    virtual const Shares* GetShares() const = 0;
};

class VixDiskController {
public:
    virtual ~VixDiskController() = default;
    virtual std::string GetId() const = 0;
    virtual Virtualization::ControllerType GetType() const = 0;
    virtual std::int32_t GetBusNumber() const = 0;
};

class VixDisk {
public:
    virtual ~VixDisk() = default;
    virtual const std::string& GetId() const = 0;
    virtual std::string GetUuid() const = 0;
    virtual std::string GetFileName() const = 0;
    virtual std::int32_t GetBusNumber() const = 0;
    virtual std::int32_t GetUnitNumber() const = 0;
    virtual std::int64_t GetCapacityInKB() const = 0;
    virtual DiskProvisioning GetProvisioning() const = 0;
    virtual bool IsNonPersistent() const = 0;
    // Not transferred; null while unknown.
    virtual const VixDiskController* GetController() const = 0;
    virtual DiskMode GetDiskMode() const = 0;
    virtual bool IsRawDiskMapping() const = 0;
    virtual std::string GetParentFileName() const = 0;
    virtual std::vector<std::string> GetFileNames() const = 0;
    // The changed areas since `changeId` (all areas for an empty id); the
    // output is replaced. Throws Common::Error.
    virtual void QueryChangedAreas(const std::string& changeId,
                                   std::vector<DiskArea>& areas) const = 0;
    // The disk's change id in the machine's current snapshot.
    virtual std::string GetChangeId() const = 0;
    virtual const StorageIOAllocation* GetStorageIOAllocation() const = 0;
    // The used areas of the disk and its parent files mapped onto their
    // storage, and the holder that keeps the leases taken; both replaced
    // only on success. A disk that is no existing machine's throws
    // 0x00530062.
    virtual void QueryUsedAreas(Virtualization::DiskLayout& layout,
                                std::unique_ptr<VixLeaseHolder>& holder) const;
};

class VixVMVideoCard {
public:
    virtual ~VixVMVideoCard() = default;
    virtual const std::string& GetId() const = 0;
    virtual std::optional<std::int32_t> GetNumDisplays() const = 0;
    virtual std::optional<std::int64_t> GetVideoRamSizeInKB() const = 0;
};

class VixNetAdapter {
public:
    virtual ~VixNetAdapter() = default;
    virtual const std::string& GetId() const = 0;
    virtual std::string GetMacAddress() const = 0;
    virtual std::string GetLabel() const = 0;
    virtual std::u16string GetNetworkName() const = 0;
    virtual std::string GetDvsSwitchUuid() const = 0;
    virtual std::string GetDvsPortgroupKey() const = 0;
    virtual NetAdapterType GetType() const = 0;
    virtual bool IsStartConnected() const = 0;
};

class VixCDRom {
public:
    virtual ~VixCDRom() = default;
    virtual const std::string& GetId() const = 0;
    virtual CDRomBackingType GetBackingType() const = 0;
    virtual std::string GetBackingName() const = 0;
    virtual std::int32_t GetBusNumber() const = 0;
    virtual std::int32_t GetUnitNumber() const = 0;
};

class VixFloppy {
public:
    virtual ~VixFloppy() = default;
    virtual const std::string& GetId() const = 0;
    virtual std::string GetBackingName() const = 0;
    virtual FloppyBackingType GetBackingType() const = 0;
};

class VixSerialPort {
public:
    virtual ~VixSerialPort() = default;
    virtual const std::string& GetId() const = 0;
    virtual SerialPortBackingType GetBackingType() const = 0;
    virtual std::string GetBackingName() const = 0;
    virtual bool GetYieldOnPoll() const = 0;
};

class VixParallelPort {
public:
    virtual ~VixParallelPort() = default;
    virtual const std::string& GetId() const = 0;
    virtual ParallelPortBackingType GetBackingType() const = 0;
    virtual std::string GetBackingName() const = 0;
};

class VixUsbController {
public:
    virtual ~VixUsbController() = default;
    virtual const std::string& GetId() const = 0;
    virtual UsbControllerType GetType() const = 0;
};

// One entry of a machine's file layout.
class VixFile {
public:
    virtual ~VixFile() = default;
    virtual std::string GetName() const = 0;
    virtual std::string GetType() const = 0;
    virtual std::int64_t GetSize() const = 0;
};

// By controller type: SCSI (1 to 4 and 8 to 11), SATA (6), NVMe (7).
bool IsScsiController(const VixDiskController& controller);
bool IsSataController(const VixDiskController& controller);
bool IsNvmeController(const VixDiskController& controller);

}  // namespace NimbrelRaw
