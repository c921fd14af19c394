// The implementation of an existing machine's object, shared by the source
// files of its configuration, device cache and snapshots.
#pragma once

#include <memory>
#include <string>

#include "vm/device_objects.h"
#include "vm/machine.h"
#include "vm/property_accessor.h"

namespace NimbrelRaw {

// Fills `target` (and, when not null, `devices`) from one retrieval of the
// object `object` (a VirtualMachine or a VirtualMachineSnapshot).
void LoadVirtualMachineConfig(VixSupp* supp, VixLeaseKeeperProvider* provider,
                              const ApiVersion& version, const ns1__ManagedObjectReference& object,
                              VirtualMachine& target, VMDeviceLists* devices);

// The property paths one retrieval asks for.
std::vector<std::string> MachineConfigPaths(const ApiVersion& version, const std::string& type,
                                            bool withDevices);

class VixVirtualMachineImpl : public VixVirtualMachineEx, public VMPropertyAccessor {
public:
    VixVirtualMachineImpl(const std::string& id, VixSupp* supp, VixLeaseKeeperProvider* provider,
                          const VirtualMachine& record, const ApiVersion& version);
    VixVirtualMachineImpl(const VixVirtualMachineImpl&) = default;

    std::unique_ptr<VixVirtualMachine> Clone() const override {
        return std::make_unique<VixVirtualMachineImpl>(*this);
    }

    // The cached record, loaded when there is none; a failed load leaves
    // none, so the next getter asks again.
    const VirtualMachine& GetConfig();
    // What a change of the configuration does: the next cached getter
    // loads a fresh record.
    void DropCachedConfig() { CachedConfig.reset(); }

    const std::string& GetId() const override { return IdValue; }
    std::string GetHostId() override { return GetConfig().HostId; }
    std::u16string GetName() override { return GetConfig().Name; }
    std::string GetGuestFullName() override { return GetConfig().GuestFullName; }
    Virtualization::GuestOsId GetGuestOsId() override { return GetConfig().GuestOsId; }
    std::int64_t GetMemoryMB() override { return GetConfig().MemoryMB; }
    std::int32_t GetProcessorsCount() override { return GetConfig().NumCPU; }
    std::int32_t GetProcessorCoresCount() override { return GetConfig().NumCoresPerSocket; }
    std::string GetConfigFilePath() override { return GetConfig().VmPathName; }
    std::string GetDirectory(std::int32_t kind) override;
    std::vector<std::string> GetDatastores() override { return GetConfig().Datastores; }
    std::u16string GetAnnotation() override { return GetConfig().Annotation; }
    Virtualization::PowerState GetPowerState() override;
    std::string GetGuestIpAddress() override;
    bool IsToolsOk() override { return GetConfig().ToolsOk; }
    bool IsToolsOld() override { return GetConfig().ToolsOld; }
    std::u16string GetGuestHostName() override { return GetConfig().GuestHostName; }
    std::vector<std::string> GetGuestIpAddresses() override { return GetConfig().GuestIpAddresses; }
    std::string GetUuid() override;
    std::string GetInstanceUuid() override;
    Virtualization::FirmwareType GetFirmwareType() override;
    bool IsTemplate() override { return GetConfig().IsTemplate; }
    std::int64_t GetCommittedStorage() override { return GetConfig().CommittedStorage; }
    std::int64_t GetUncommittedStorage() override { return GetConfig().UncommittedStorage; }
    std::int64_t GetCpuReservationMhz() override { return GetConfig().CpuReservationMhz; }
    std::int64_t GetMemoryReservationMB() override { return GetConfig().MemoryReservationMB; }
    std::string GetHardwareVersion() override { return GetConfig().Version; }
    std::map<std::u16string, std::u16string> GetExtraConfiguration() override {
        return GetConfig().ExtraConfig;
    }
    std::string GetExtraConfigurationValue(const std::string& key) override;
    std::string GetFolderId() override { return GetConfig().ParentFolderId; }
    std::string GetResourcePoolId() override;
    bool IsChangeBlockTrackingEnabled() override;
    bool IsVirtualizationBasedSecurityEnabled() override { return GetConfig().VbsEnabled; }
    bool IsEfiSecureBootEnabled() override { return GetConfig().EfiSecureBootEnabled; }

    std::string CreateSnapshot(const std::u16string& name, const std::u16string& description,
                               bool quiesce) override;
    void RemoveSnapshot(const std::string& id) override;
    void RevertCurrentSnapshot() override;
    std::vector<std::string> GetAllSnapshotIDs() override;
    std::unique_ptr<VixSnapshot> GetSnapshot(const std::string& id) override;
    std::optional<std::string> GetCurrentSnapshot() override;
    std::vector<std::unique_ptr<VixSnapshot>> GetSnapshotPathFromCurrent() override;
    void RevertToSnapshot(const std::string& id) override;

    std::unique_ptr<Iterator<VixDisk>> EnumerateHardDisks() override;
    void EnumerateVMVideoCards(std::vector<std::string>& ids) override;
    std::unique_ptr<VixVMVideoCard> GetVMVideoCardById(const std::string& id) override;
    void EnumerateNetworkAdapters(std::vector<std::string>& ids) override;
    std::unique_ptr<VixNetAdapter> GetNetAdapterById(const std::string& id) override;
    void EnumerateCDRoms(std::vector<std::string>& ids) override;
    std::unique_ptr<VixCDRom> GetCDRomById(const std::string& id) override;
    void EnumerateFloppies(std::vector<std::string>& ids) override;
    std::unique_ptr<VixFloppy> GetFloppyById(const std::string& id) override;
    void EnumerateSerialPorts(std::vector<std::string>& ids) override;
    std::unique_ptr<VixSerialPort> GetSerialPortById(const std::string& id) override;
    void EnumerateParallelPorts(std::vector<std::string>& ids) override;
    std::unique_ptr<VixParallelPort> GetParallelPortById(const std::string& id) override;
    void EnumerateSCSIControllers(std::vector<std::string>& ids) override;
    std::unique_ptr<VixDiskController> GetDiskControllerById(const std::string& id) override;
    void GetControllersWithType(Virtualization::DiskBus bus,
                                std::vector<std::shared_ptr<VixDiskController>>& out) override;
    void EnumerateUsbControllers(std::vector<std::string>& ids) override;
    std::unique_ptr<VixUsbController> GetUsbControllerById(const std::string& id) override;
    std::unique_ptr<Iterator<VixFile>> GetFiles() override;
    void Reload() override;
    std::unique_ptr<VixGuestOS> LoginToGuest(const std::u16string& user,
                                             const std::u16string& password) override;

    // Used by the device operations of other files.
    void LoadDeviceLists(VMDeviceLists& lists);
    void RefreshDeviceCache();
    std::vector<VixDiskControllerImpl> ControllersWithType(Virtualization::DiskBus bus);
    static std::vector<VixDiskImpl> GetHardDisksWithControllers(const VMDeviceLists& lists);
    static std::unique_ptr<Iterator<VixDisk>> CreateHardDiskIterator(const VMDeviceLists& lists);

    VMDeviceLists DeviceCache;
    bool DevicesStale = true;
    bool ControllersStale = true;

private:
    std::string IdValue;
    std::string Uuid;
    std::string InstanceUuid;
    ApiVersion Version;
    VixLeaseKeeperProvider* LeaseKeeperProvider;
    std::shared_ptr<VirtualMachine> CachedConfig;
};

}  // namespace NimbrelRaw
