// The implementation of an existing machine's object, shared by the source
// files of its configuration, device cache and snapshots.
#pragma once

#include <memory>
#include <string>

#include "vm/device_objects.h"
#include "vm/machine.h"
#include "vm/property_accessor.h"
#include "vm/spec_adders.h"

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
    ObjectRef GetResourcePool() override;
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

    void SetName(const std::u16string& name) override;
    void SetGuestOsId(Virtualization::GuestOsId id) override;
    void SetMemoryMB(std::int64_t mem) override;
    void SetProcessorsCount(std::int32_t count) override;
    void SetProcessorCoresCount(std::int32_t count) override;
    void SetAnnotation(const std::u16string& text) override;
    void SetInstanceUuid(const std::string& uuid) override;
    void SetFirmwareType(Virtualization::FirmwareType type) override;
    void SetExtraConfiguration(const std::map<std::u16string, std::u16string>& values) override;
    void SetCpuReservationMhz(std::int64_t mhz) override;
    void SetMemoryReservationMB(std::int64_t mb) override;
    void SetChangeBlockTracking(bool enabled) override;
    void SetVirtualizationBasedSecurity(bool enabled) override;
    void SetEfiSecureBoot(bool enabled) override;
    bool CanUpgradeHardware() override;
    void UpgradeHardware(const std::string& version) override;
    void MoveToFolder(const std::string& folderId) override;
    void MoveToResourcePool(const std::string& poolId) override;

    void PowerOn() override;
    void PowerOff() override;
    void ShutdownGuest() override;
    std::string CreateScreenshot() override;
    void SendEscViaKeyboard() override;

    void CreateVMVideoCard(std::optional<std::uint32_t> numDisplays,
                           std::optional<std::uint64_t> videoRamSizeInKB) override;
    void CreateNetworkAdapter(Virtualization::NetAdapterType type, const std::string& network,
                              const std::string& mac, bool startConnected) override;
    void CreateDvsNetworkAdapter(Virtualization::NetAdapterType type, const std::string& switchUuid,
                                 const std::string& portgroupKey, const std::string& mac,
                                 bool startConnected) override;
    void CreateCDRom(CDRomBackingType backing, const std::string& name, std::uint32_t controllerNum,
                     std::uint32_t unitNumber) override;
    void CreateFloppy(FloppyBackingType backing, const std::string& name) override;
    void CreateSerialPort(SerialPortBackingType backing, const std::string& name,
                          bool yieldOnPoll) override;
    void CreateParallelPort(ParallelPortBackingType backing, const std::string& name) override;
    void CreateSCSIController(Virtualization::ControllerType type, std::int32_t busNumber) override;
    void RemoveSCSIControllerById(const std::string& id) override;
    void ChangeSCSIControllerType(const std::string& id,
                                  Virtualization::ControllerType type) override;
    void CreateUsbController(UsbControllerType type) override;

    void RebindNetworkAdapterToDvs(const std::string& id) override;
    void UnbindNetworkAdapterFromDvs(const std::string& id) override;

    std::string CreateHardDisk(Virtualization::DiskBus bus, std::int64_t capacityKB,
                               std::int32_t busNumber, std::int32_t unitNumber,
                               const std::string& diskName, const std::string& datastoreName,
                               std::int32_t provisioning,
                               const Virtualization::ControllerType* scsiType) override;
    void AddHardDisk(Virtualization::DiskBus bus, std::int64_t capacityKB, std::int32_t busNumber,
                     std::int32_t unitNumber, const std::string& fileName,
                     std::int32_t provisioning,
                     const Virtualization::ControllerType* scsiType) override;
    void RemoveHardDisk(Virtualization::DiskBus bus, std::int32_t busNumber,
                        std::int32_t unitNumber, std::int32_t deleteFile) override;
    void AttachHardDisk(Virtualization::DiskBus bus, const std::string& fileName,
                        std::int64_t capacityKB, std::int32_t busNumber, std::int32_t unitNumber,
                        std::int32_t mode,
                        const Virtualization::ControllerType* controllerType) override;
    void ModifyHardDisk(Virtualization::DiskBus bus, std::int32_t busNumber,
                        std::int32_t unitNumber, const std::int64_t* capacityKB,
                        const std::int64_t* ioLimit, const Shares* ioShares) override;
    void SetBootableDisk(Virtualization::DiskBus bus, std::int32_t busNumber,
                         std::int32_t unitNumber) override;

    // Sends the configuration in one ReconfigVM_Task (no reattempt, one reconnect):
    // the call's error, or none and the id of the host's task in `task`.
    Common::Error TryReconfigureVm(ns1__VirtualMachineConfigSpec& spec, std::string& task);
    // Sends the configuration in one ReconfigVM_Task (no reattempt, one reconnect);
    // a failed call throws `prepared` with the call's error as its cause.
    // Returns the id of the host's task.
    std::string ReconfigureVm(ns1__VirtualMachineConfigSpec& spec, const Common::Error& prepared);
    // ReconfigureVm, then the wait for its task under `label`.
    void ReconfigureAndWait(ns1__VirtualMachineConfigSpec& spec, const Common::Error& prepared,
                            const std::string& label);
    // The machine's devices, read live ("config.hardware.device").
    ns1__ArrayOfVirtualDevice& ReadDevices();
    // The network adapter with the identifier, read live: 0x005301EA when
    // none has it, 0x005301EB when the device is not a network adapter.
    ns1__VirtualDevice* GetNetworkAdapter(const std::string& id);
    void CreateNetAdapter(const AdderPtr& adder, const std::string& network,
                          const std::string& mac);
    std::int32_t GetHardDiskKey(Virtualization::DiskBus bus, std::int32_t busNumber,
                                std::int32_t unitNumber);
    void SetBootableDisk(std::int32_t deviceKey);
    void RefreshStorageInfo();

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
