// Device adders: each prepares one "add" change of a vim25
// VirtualMachineConfigSpec for one new device (disks, CD drives, disk
// controllers, network adapters, ports, floppy drives, USB controllers and
// video cards) and appends it to a spec when applied.
//
// New devices get negative provisional keys, unique within one spec; a
// device refers to a controller added to the same spec by that
// controller's provisional key. An adder owns its device, the backing and
// every value the change points to: the configuration only points into it, so the
// adder must outlive every use of a spec it was applied to.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vm/devices.h"
#include "vsphere/vim25_types.h"

namespace NimbrelRaw {

// The devices a machine has, or will have, as far as the caller knows.
using DeviceList = std::vector<ns1__VirtualDevice*>;

// The attach modes of an existing disk file (flags).
enum AttachMode : std::int32_t {
    ATTACH_NONPERSISTENT = 1,
    ATTACH_RAW_DISK = 2,
    ATTACH_CLONE = 4,
    ATTACH_DEPENDENT = 8,
};

// The disk mode of an attach mode: "persistent" or "nonpersistent" with
// ATTACH_DEPENDENT, else "independent_persistent" or
// "independent_nonpersistent", as ATTACH_NONPERSISTENT says.
std::string DiskModeText(std::int32_t mode);

class VixAddDeviceSpec {
public:
    virtual ~VixAddDeviceSpec() = default;
    // Appends the adder's device change to the configuration's deviceChange.
    virtual void Apply(ns1__VirtualMachineConfigSpec& spec) = 0;

    // A new hard disk.
    struct HDD {
        std::int64_t Capacity = 0;  // KB
        std::int32_t BusNumber = 0;
        std::int32_t UnitNumber = 0;
        std::string Filename;  // datastore path of the file to create
        // A DiskProvisioning value (3 thin, 2 eager-zeroed thick, any other
        // value thick), not a Virtualization::DiskType (where 0 is thin).
        std::int32_t DiskType = 0;
    };
    struct CDD {
        std::int32_t BackingType = 0;  // CDRomBackingType
        std::string Filename;
        std::int32_t BusNumber = 0;
        std::int32_t UnitNumber = 0;
    };
    // An existing disk file.
    struct AttachedHDD {
        std::int32_t mode = 0;  // AttachMode flags
        std::int64_t Capacity = 0;
        std::int32_t BusNumber = 0;
        std::int32_t UnitNumber = 0;
        std::string Filename;
        std::string ParentFilename;  // with ATTACH_CLONE only
    };
    struct SCSIController {
        std::int32_t ControllerKind = 0;  // Virtualization::ControllerType
        std::int32_t BusNumber = 0;
    };
    struct NIC {
        std::int32_t AdapterType = 0;  // Virtualization::NetAdapterType
        std::string NetworkName;
        std::string MacAddress;  // empty: a generated address
        std::int32_t Index = 0;
        bool StartConnected = true;
    };
    struct DvsNIC {
        std::int32_t AdapterType = 0;
        std::string SwitchUuid;
        std::string PortgroupKey;
        std::string MacAddress;
        std::int32_t Index = 0;
        bool StartConnected = true;
    };
    struct FDD {
        std::int32_t BackingType = 0;  // FloppyBackingType
        std::string Filename;
        std::int32_t Index = 0;
    };
    struct LPT {
        std::int32_t BackingType = 0;  // ParallelPortBackingType
        std::string Filename;
        std::int32_t Index = 0;
    };
    struct SCI {
        std::int32_t BackingType = 0;  // SerialPortBackingType
        std::string Filename;
        bool YieldOnPoll = false;
        std::int32_t Index = 0;
    };
    struct Usb {
        std::int32_t UsbKind = 0;  // UsbControllerType
        std::int32_t Index = 0;
    };
    struct VMVideoCard {
        std::optional<std::int32_t> NumDisplays;
        std::optional<std::int64_t> VideoRamSizeInKB;
        std::int32_t Index = 0;
    };
};

using AdderPtr = std::shared_ptr<VixAddDeviceSpec>;

// Every factory reads the device list and the record only during the call.
// Text fields must be valid UTF-8 and numbers must give provisional keys
// that fit 32 bits; otherwise 0x00530091 "Invalid argument '{0}' for
// '{1}'." names the field and the factory, and no adder is made.
AdderPtr CreateIdeHDDAdder(const DeviceList& devices, const VixAddDeviceSpec::HDD& disk);
AdderPtr CreateScsiHDDAdder(const DeviceList& devices, const VixAddDeviceSpec::HDD& disk);
AdderPtr CreateSataHDDAdder(const DeviceList& devices, const VixAddDeviceSpec::HDD& disk);
AdderPtr CreateNvmeHDDAdder(const DeviceList& devices, const VixAddDeviceSpec::HDD& disk);
AdderPtr CreateCDAdder(const DeviceList& devices, const VixAddDeviceSpec::CDD& cd);
AdderPtr CreateIDEDiskAttacher(const DeviceList& devices,
                               const VixAddDeviceSpec::AttachedHDD& disk);
AdderPtr CreateSCSIDiskAttacher(const DeviceList& devices,
                                const VixAddDeviceSpec::AttachedHDD& disk);
AdderPtr CreateSCSIAdder(const DeviceList& devices,
                         const VixAddDeviceSpec::SCSIController& controller);
AdderPtr CreateSATAAdder(const DeviceList& devices, std::int32_t busNumber);
AdderPtr CreateNVMEAdder(const DeviceList& devices, std::int32_t busNumber);
// Add a controller only when the bus has none yet. The SCSI variant throws
// 0x0053007E "The current bus type differs: '{0}'." when the bus holds a
// SCSI controller of another kind.
AdderPtr CreateSCSIOptionalAdder(const DeviceList& devices,
                                 const VixAddDeviceSpec::SCSIController& controller);
AdderPtr CreateSATAOptionalAdder(const DeviceList& devices, std::int32_t busNumber);
AdderPtr CreateNVMEOptionalAdder(const DeviceList& devices, std::int32_t busNumber);

AdderPtr CreateNICAdder(const DeviceList& devices, const VixAddDeviceSpec::NIC& nic);
AdderPtr CreateDvsNICAdder(const DeviceList& devices, const VixAddDeviceSpec::DvsNIC& nic);
AdderPtr CreateFDDAdder(const DeviceList& devices, const VixAddDeviceSpec::FDD& floppy);
AdderPtr CreateSCIAdder(const DeviceList& devices, const VixAddDeviceSpec::SCI& port);
AdderPtr CreateLPTAdder(const DeviceList& devices, const VixAddDeviceSpec::LPT& port);
AdderPtr CreateUsbAdder(const DeviceList& devices, const VixAddDeviceSpec::Usb& usb);
AdderPtr CreateVideoCardAdder(const DeviceList& devices, const VixAddDeviceSpec::VMVideoCard& card);

// An empty SCSI controller of a ControllerType (2 LSI Logic SAS, 3
// BusLogic, 4 paravirtual, any other value LSI Logic), sharedBus
// "noSharing"; an empty AHCI and NVMe controller. The caller owns them.
std::unique_ptr<ns1__VirtualSCSIController> NewScsiController(std::int32_t kind);
std::unique_ptr<ns1__VirtualAHCIController> NewSataController();
std::unique_ptr<ns1__VirtualNVMEController> NewNvmeController();

// The first device of a type in `deviceTypes` (binding type ids, exact)
// with a controller key and the unit number, whose controller is of a type
// in `controllerTypes` on the bus; null when there is none.
ns1__VirtualDevice* FindDeviceAtPosition(const DeviceList& devices, std::int32_t busNumber,
                                         std::int32_t unitNumber,
                                         const std::vector<long>& controllerTypes,
                                         const std::vector<long>& deviceTypes);

}  // namespace NimbrelRaw
