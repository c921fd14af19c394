// An existing virtual machine on an ESXi or vCenter host: its configuration
// (read once in one property-collector round trip and kept until a change
// drops it), live facts read on every call, snapshots, and its devices with
// their cache. Used by one thread at a time.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vm/devices.h"
#include "vm/snapshot.h"
#include "vsphere/virtual_machine.h"
#include "vsphere/vix_supp.h"

namespace NimbrelRaw {

class VixLeaseKeeperProvider;

class VixVirtualMachine {
public:
    virtual ~VixVirtualMachine() = default;
    virtual const std::string& GetId() const = 0;
    virtual std::string GetHostId() = 0;
    virtual std::u16string GetName() = 0;
    virtual std::string GetGuestFullName() = 0;
    virtual Virtualization::GuestOsId GetGuestOsId() = 0;
    virtual std::int64_t GetMemoryMB() = 0;
    virtual std::int32_t GetProcessorsCount() = 0;
    virtual std::int32_t GetProcessorCoresCount() = 0;
    virtual std::string GetConfigFilePath() = 0;
    // 0 log, 1 snapshot, 2 suspend directory; another kind throws 0x005300BE.
    virtual std::string GetDirectory(std::int32_t kind) = 0;
    virtual std::vector<std::string> GetDatastores() = 0;
    virtual std::u16string GetAnnotation() = 0;
    virtual Virtualization::PowerState GetPowerState() = 0;
    virtual std::string GetGuestIpAddress() = 0;
    virtual bool IsToolsOk() = 0;
    virtual bool IsToolsOld() = 0;
    virtual std::u16string GetGuestHostName() = 0;
    virtual std::vector<std::string> GetGuestIpAddresses() = 0;
    virtual std::string GetUuid() = 0;
    virtual std::string GetInstanceUuid() = 0;
    virtual Virtualization::FirmwareType GetFirmwareType() = 0;
    virtual bool IsTemplate() = 0;
    virtual std::int64_t GetCommittedStorage() = 0;
    virtual std::int64_t GetUncommittedStorage() = 0;
    virtual std::int64_t GetCpuReservationMhz() = 0;
    virtual std::int64_t GetMemoryReservationMB() = 0;
    virtual std::string GetHardwareVersion() = 0;
    virtual std::map<std::u16string, std::u16string> GetExtraConfiguration() = 0;
    virtual std::string GetExtraConfigurationValue(const std::string& key) = 0;
    virtual std::string GetFolderId() = 0;
    virtual std::string GetResourcePoolId() = 0;
    virtual bool IsChangeBlockTrackingEnabled() = 0;
    virtual bool IsVirtualizationBasedSecurityEnabled() = 0;
    virtual bool IsEfiSecureBootEnabled() = 0;
    // An empty name takes the default "Vudozud_" + the UTC time in the
    // asctime form. Returns the new snapshot's id.
    virtual std::string CreateSnapshot(const std::u16string& name,
                                       const std::u16string& description, bool quiesce) = 0;
    virtual void RemoveSnapshot(const std::string& id) = 0;
    virtual void RevertCurrentSnapshot() = 0;
    virtual std::vector<std::string> GetAllSnapshotIDs() = 0;
    virtual std::unique_ptr<VixSnapshot> GetSnapshot(const std::string& id) = 0;
    virtual std::optional<std::string> GetCurrentSnapshot() = 0;
    // From the current snapshot up to its root.
    virtual std::vector<std::unique_ptr<VixSnapshot>> GetSnapshotPathFromCurrent() = 0;
    virtual void RevertToSnapshot(const std::string& id) = 0;
    virtual std::unique_ptr<Iterator<VixDisk>> EnumerateHardDisks() = 0;
    virtual void EnumerateVMVideoCards(std::vector<std::string>& ids) = 0;
    virtual std::unique_ptr<VixVMVideoCard> GetVMVideoCardById(const std::string& id) = 0;
    virtual void EnumerateNetworkAdapters(std::vector<std::string>& ids) = 0;
    virtual std::unique_ptr<VixNetAdapter> GetNetAdapterById(const std::string& id) = 0;
    virtual void EnumerateCDRoms(std::vector<std::string>& ids) = 0;
    virtual std::unique_ptr<VixCDRom> GetCDRomById(const std::string& id) = 0;
    virtual void EnumerateFloppies(std::vector<std::string>& ids) = 0;
    virtual std::unique_ptr<VixFloppy> GetFloppyById(const std::string& id) = 0;
    virtual void EnumerateSerialPorts(std::vector<std::string>& ids) = 0;
    virtual std::unique_ptr<VixSerialPort> GetSerialPortById(const std::string& id) = 0;
    virtual void EnumerateParallelPorts(std::vector<std::string>& ids) = 0;
    virtual std::unique_ptr<VixParallelPort> GetParallelPortById(const std::string& id) = 0;
    virtual void EnumerateSCSIControllers(std::vector<std::string>& ids) = 0;
    virtual std::unique_ptr<VixDiskController> GetDiskControllerById(const std::string& id) = 0;
    // Bus 1 SCSI, 2 SATA, 3 NVMe; any other throws 0x00530062.
    virtual void GetControllersWithType(Virtualization::DiskBus bus,
                                        std::vector<std::shared_ptr<VixDiskController>>& out) = 0;
    virtual void EnumerateUsbControllers(std::vector<std::string>& ids) = 0;
    virtual std::unique_ptr<VixUsbController> GetUsbControllerById(const std::string& id) = 0;
    virtual std::unique_ptr<Iterator<VixFile>> GetFiles() = 0;

    // Operations that change the machine or need it on the host. A kind of
    // machine that does not offer one keeps this answer: 0x00530062 "Not
    // implemented.", nothing changed.
    virtual void SetName(const std::u16string&) { RefuseOperation("SetName"); }
    virtual void SetGuestOsId(Virtualization::GuestOsId) { RefuseOperation("SetGuestOsId"); }
    virtual void SetMemoryMB(std::int64_t) { RefuseOperation("SetMemoryMB"); }
    virtual void SetProcessorsCount(std::int32_t) { RefuseOperation("SetProcessorsCount"); }
    virtual void SetProcessorCoresCount(std::int32_t) { RefuseOperation("SetProcessorCoresCount"); }
    virtual void SetAnnotation(const std::u16string&) { RefuseOperation("SetAnnotation"); }
    virtual void SetBootableDisk(Virtualization::DiskBus, std::int32_t /*busNumber*/,
                                 std::int32_t /*unitNumber*/) {
        RefuseOperation("SetBootableDisk");
    }
    virtual void PowerOn() { RefuseOperation("PowerOn"); }
    virtual void PowerOff() { RefuseOperation("PowerOff"); }
    virtual void ShutdownGuest() { RefuseOperation("ShutdownGuest"); }
    virtual void SetInstanceUuid(const std::string&) { RefuseOperation("SetInstanceUuid"); }
    virtual void SetFirmwareType(Virtualization::FirmwareType) {
        RefuseOperation("SetFirmwareType");
    }
    virtual void SetExtraConfiguration(const std::map<std::u16string, std::u16string>&) {
        RefuseOperation("SetExtraConfiguration");
    }
    virtual bool CanUpgradeHardware() { return RefuseOperation("CanUpgradeHardware"), false; }
    virtual void UpgradeHardware(const std::string&) { RefuseOperation("UpgradeHardware"); }
    virtual void SetCpuReservationMhz(std::int64_t) { RefuseOperation("SetCpuReservationMhz"); }
    virtual void SetMemoryReservationMB(std::int64_t) { RefuseOperation("SetMemoryReservationMB"); }
    virtual void MoveToFolder(const std::string&) { RefuseOperation("MoveToFolder"); }
    virtual void MoveToResourcePool(const std::string&) { RefuseOperation("MoveToResourcePool"); }
    virtual void SetChangeBlockTracking(bool) { RefuseOperation("SetChangeBlockTracking"); }
    virtual void SetVirtualizationBasedSecurity(bool) {
        RefuseOperation("SetVirtualizationBasedSecurity");
    }
    virtual void SetEfiSecureBoot(bool) { RefuseOperation("SetEfiSecureBoot"); }
    virtual std::string CreateScreenshot() { return RefuseOperation("CreateScreenshot"), ""; }
    virtual void SendEscViaKeyboard() { RefuseOperation("SendEscViaKeyboard"); }
    // Capacities in KB; `provisioning` a DiskProvisioning value; the SCSI
    // controller kind only for SCSI (null: none given). Returns the new
    // disk's file name.
    virtual std::string CreateHardDisk(Virtualization::DiskBus, std::int64_t /*capacityKB*/,
                                       std::int32_t /*busNumber*/, std::int32_t /*unitNumber*/,
                                       const std::string& /*diskName*/,
                                       const std::string& /*datastoreName*/,
                                       std::int32_t /*provisioning*/,
                                       const Virtualization::ControllerType* /*scsiKind*/) {
        return RefuseOperation("CreateHardDisk"), "";
    }
    virtual void AddHardDisk(Virtualization::DiskBus, std::int64_t /*capacityKB*/,
                             std::int32_t /*busNumber*/, std::int32_t /*unitNumber*/,
                             const std::string& /*fileName*/, std::int32_t /*provisioning*/,
                             const Virtualization::ControllerType* /*scsiKind*/) {
        RefuseOperation("AddHardDisk");
    }
    virtual void RemoveHardDisk(Virtualization::DiskBus, std::int32_t /*busNumber*/,
                                std::int32_t /*unitNumber*/, std::int32_t /*fileChoice*/) {
        RefuseOperation("RemoveHardDisk");
    }
    virtual void CreateVMVideoCard(std::optional<std::int32_t> /*numDisplays*/,
                                   std::optional<std::int64_t> /*videoRamSizeInKB*/) {
        RefuseOperation("CreateVMVideoCard");
    }
    virtual void CreateNetworkAdapter(NetAdapterType, const std::string& /*networkName*/,
                                      const std::string& /*macAddress*/, bool /*startConnected*/) {
        RefuseOperation("CreateNetworkAdapter");
    }
    virtual void CreateDvsNetworkAdapter(NetAdapterType, const std::string& /*switchUuid*/,
                                         const std::string& /*portgroupKey*/,
                                         const std::string& /*macAddress*/,
                                         bool /*startConnected*/) {
        RefuseOperation("CreateDvsNetworkAdapter");
    }
    virtual void CreateCDRom(CDRomBackingType, const std::string& /*backingName*/,
                             std::int32_t /*busNumber*/, std::int32_t /*unitNumber*/) {
        RefuseOperation("CreateCDRom");
    }
    virtual void CreateFloppy(FloppyBackingType, const std::string& /*backingName*/) {
        RefuseOperation("CreateFloppy");
    }
    virtual void CreateSerialPort(SerialPortBackingType, const std::string& /*backingName*/,
                                  bool /*yieldOnPoll*/) {
        RefuseOperation("CreateSerialPort");
    }
    virtual void CreateParallelPort(ParallelPortBackingType, const std::string& /*backingName*/) {
        RefuseOperation("CreateParallelPort");
    }
    virtual void CreateSCSIController(Virtualization::ControllerType, std::int32_t /*busNumber*/) {
        RefuseOperation("CreateSCSIController");
    }
    virtual void RemoveSCSIControllerById(const std::string&) {
        RefuseOperation("RemoveSCSIControllerById");
    }
    virtual void ChangeSCSIControllerType(const std::string&, Virtualization::ControllerType) {
        RefuseOperation("ChangeSCSIControllerType");
    }
    virtual void CreateUsbController(UsbControllerType) { RefuseOperation("CreateUsbController"); }
    // `mode` holds AttachMode flags; the controller kind is required for SCSI.
    virtual void AttachHardDisk(Virtualization::DiskBus, const std::string& /*fileName*/,
                                std::int64_t /*capacityKB*/, std::int32_t /*busNumber*/,
                                std::int32_t /*unitNumber*/, std::int32_t /*mode*/,
                                const Virtualization::ControllerType* /*controllerType*/) {
        RefuseOperation("AttachHardDisk");
    }
    virtual void ModifyHardDisk(Virtualization::DiskBus, std::int32_t /*busNumber*/,
                                std::int32_t /*unitNumber*/, const std::int64_t* /*capacityKB*/,
                                const std::int64_t* /*ioLimit*/, const Shares* /*ioShares*/) {
        RefuseOperation("ModifyHardDisk");
    }
    virtual void Reload() { RefuseOperation("Reload"); }
    virtual void RebindNetworkAdapterToDvs(const std::string&) {
        RefuseOperation("RebindNetworkAdapterToDvs");
    }
    virtual void UnbindNetworkAdapterFromDvs(const std::string&) {
        RefuseOperation("UnbindNetworkAdapterFromDvs");
    }

protected:
    // Throws 0x00530062 "Not implemented." (the operation's name in the trace).
    [[noreturn]] static void RefuseOperation(const char* operation);
};

class VixVirtualMachineEx : public VixVirtualMachine, public Cloner<VixVirtualMachine> {};

// Does not contact the host. `supp` must not be null (assertion "supp") and
// must outlive the object; of `record` only Uuid and InstanceUuid are taken.
std::unique_ptr<VixVirtualMachineEx> OpenVixVirtualMachine(const std::string& id, VixSupp* supp,
                                                           VixLeaseKeeperProvider* provider,
                                                           const VirtualMachine& record,
                                                           const ApiVersion& version);

}  // namespace NimbrelRaw
