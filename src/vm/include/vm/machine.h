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
