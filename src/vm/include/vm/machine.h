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
#include "vsphere/guest.h"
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
    // The pool as the server names it ("ResourcePool" or "VirtualApp").
    virtual ObjectRef GetResourcePool() = 0;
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

    // Changes of the settings: each sends one reconfiguration, waits for its
    // task and drops the cached record where the change shows in it.
    // Text that is not valid UTF-16 throws 0x00530091 and sends nothing.
    virtual void SetName(const std::u16string& name) = 0;
    virtual void SetGuestOsId(Virtualization::GuestOsId id) = 0;
    virtual void SetMemoryMB(std::int64_t mem) = 0;
    virtual void SetProcessorsCount(std::int32_t count) = 0;
    virtual void SetProcessorCoresCount(std::int32_t count) = 0;
    virtual void SetAnnotation(const std::u16string& text) = 0;
    // Keeps the cached record and the UUID this object knew.
    virtual void SetInstanceUuid(const std::string& uuid) = 0;
    // Nothing is sent below API 5.
    virtual void SetFirmwareType(Virtualization::FirmwareType type) = 0;
    // Sends only the given keys, in the map's order.
    virtual void SetExtraConfiguration(const std::map<std::u16string, std::u16string>& values) = 0;
    virtual void SetCpuReservationMhz(std::int64_t mhz) = 0;
    virtual void SetMemoryReservationMB(std::int64_t mb) = 0;
    // Nothing is sent below API 4; keeps the cached record.
    virtual void SetChangeBlockTracking(bool enabled) = 0;
    virtual void SetVirtualizationBasedSecurity(bool enabled) = 0;
    virtual void SetEfiSecureBoot(bool enabled) = 0;
    virtual bool CanUpgradeHardware() = 0;
    // An empty version lets the host choose; keeps the cached record.
    virtual void UpgradeHardware(const std::string& version) = 0;
    // Does nothing for a machine whose pool lies inside a vApp.
    virtual void MoveToFolder(const std::string& folderId) = 0;
    virtual void MoveToResourcePool(const std::string& poolId) = 0;

    // Power and console. ShutdownGuest returns once the host accepted it.
    virtual void PowerOn() = 0;
    virtual void PowerOff() = 0;
    virtual void ShutdownGuest() = 0;
    // The task's result text.
    virtual std::string CreateScreenshot() = 0;
    virtual void SendEscViaKeyboard() = 0;

    // New devices, one reconfiguration each.
    virtual void CreateVMVideoCard(std::optional<std::uint32_t> numDisplays,
                                   std::optional<std::uint64_t> videoRamSizeInKB) = 0;
    // An empty MAC address lets the host generate one.
    virtual void CreateNetworkAdapter(Virtualization::NetAdapterType type,
                                      const std::string& network, const std::string& mac,
                                      bool startConnected) = 0;
    virtual void CreateDvsNetworkAdapter(Virtualization::NetAdapterType type,
                                         const std::string& switchUuid,
                                         const std::string& portgroupKey, const std::string& mac,
                                         bool startConnected) = 0;
    virtual void CreateCDRom(CDRomBackingType backing, const std::string& name,
                             std::uint32_t controllerNum, std::uint32_t unitNumber) = 0;
    virtual void CreateFloppy(FloppyBackingType backing, const std::string& name) = 0;
    virtual void CreateSerialPort(SerialPortBackingType backing, const std::string& name,
                                  bool yieldOnPoll) = 0;
    virtual void CreateParallelPort(ParallelPortBackingType backing, const std::string& name) = 0;
    virtual void CreateSCSIController(Virtualization::ControllerType type,
                                      std::int32_t busNumber) = 0;
    // Only a SCSI controller of the cached list; another kind throws
    // 0x005300DC and sends nothing.
    virtual void RemoveSCSIControllerById(const std::string& id) = 0;
    virtual void ChangeSCSIControllerType(const std::string& id,
                                          Virtualization::ControllerType type) = 0;
    virtual void CreateUsbController(UsbControllerType type) = 0;

    // Network adapters on a distributed port; an adapter on another backing
    // is left alone (a level-1 trace says so).
    virtual void RebindNetworkAdapterToDvs(const std::string& id) = 0;
    virtual void UnbindNetworkAdapterFromDvs(const std::string& id) = 0;

    // Hard disks at a position (bus type, bus number, unit number).
    // Returns the file name the host chose.
    virtual std::string CreateHardDisk(Virtualization::DiskBus bus, std::int64_t capacityKB,
                                       std::int32_t busNumber, std::int32_t unitNumber,
                                       const std::string& diskName,
                                       const std::string& datastoreName, std::int32_t provisioning,
                                       const Virtualization::ControllerType* scsiType) = 0;
    virtual void AddHardDisk(Virtualization::DiskBus bus, std::int64_t capacityKB,
                             std::int32_t busNumber, std::int32_t unitNumber,
                             const std::string& fileName, std::int32_t provisioning,
                             const Virtualization::ControllerType* scsiType) = 0;
    // `deleteFile` 0 detaches the disk and keeps its file; any other value
    // deletes the file with the device.
    virtual void RemoveHardDisk(Virtualization::DiskBus bus, std::int32_t busNumber,
                                std::int32_t unitNumber, std::int32_t deleteFile) = 0;
    // `mode`: AttachMode flags; `controllerType` is required for SCSI, SATA
    // and NVMe.
    virtual void AttachHardDisk(Virtualization::DiskBus bus, const std::string& fileName,
                                std::int64_t capacityKB, std::int32_t busNumber,
                                std::int32_t unitNumber, std::int32_t mode,
                                const Virtualization::ControllerType* controllerType) = 0;
    virtual void ModifyHardDisk(Virtualization::DiskBus bus, std::int32_t busNumber,
                                std::int32_t unitNumber, const std::int64_t* capacityKB,
                                const std::int64_t* ioLimit, const Shares* ioShares) = 0;
    virtual void SetBootableDisk(Virtualization::DiskBus bus, std::int32_t busNumber,
                                 std::int32_t unitNumber) = 0;
    // The host reads the configuration again from its files; what this
    // object cached stays until it is read again. Throws 0x00530086. An
    // object that is not an existing machine answers 0x00530062.
    virtual void Reload();
    // Guest access over a connection of its own, with credentials it owns;
    // text that is not valid UTF-16 throws 0x00530091. An object that is
    // not an existing machine answers 0x00530062.
    virtual std::unique_ptr<VixGuestOS> LoginToGuest(const std::u16string& user,
                                                     const std::u16string& password);
};

class VixVirtualMachineEx : public VixVirtualMachine, public Cloner<VixVirtualMachine> {};

// Does not contact the host. `supp` must not be null (assertion "supp") and
// must outlive the object; of `record` only Uuid and InstanceUuid are taken.
std::unique_ptr<VixVirtualMachineEx> OpenVixVirtualMachine(const std::string& id, VixSupp* supp,
                                                           VixLeaseKeeperProvider* provider,
                                                           const VirtualMachine& record,
                                                           const ApiVersion& version);

}  // namespace NimbrelRaw
