#include "vm/template.h"

#include <algorithm>

#include "core/assert.h"
#include "core/format.h"
#include "core/location.h"
#include "core/text.h"
#include "core/trace.h"
#include "creation.h"
#include "template_devices.h"
#include "vm/ovf_env.h"
#include "vm/placement.h"
#include "vm_messages.h"
#include "vsphere/vix_converters.h"

WI_SOURCE_FILE("enterprise/nimbrel/raw/vmware/vix_soap/vix_vm_template");

namespace NimbrelRaw {

namespace TemplateDetail {

namespace {

std::string BusName(Virtualization::DiskBus bus) {
    return Core::TryConvertToUtf8(Virtualization::ToString(bus));
}

}  // namespace

VixDiskTemplate::VixDiskTemplate(Virtualization::DiskBus bus, const VixAddDeviceSpec::HDD& disk,
                                 std::shared_ptr<VixDiskController> controller, DiskMode diskMode)
    : Disk(disk),
      Controller(std::move(controller)),
      Id(BusName(bus) + std::to_string(disk.BusNumber) + ":" + std::to_string(disk.UnitNumber)),
      Mode(diskMode) {}

void VixDiskTemplate::QueryChangedAreas(const std::string&, std::vector<DiskArea>&) const {
    vm::ThrowNotImplemented(WI_LOCATION_AT("VixDiskTemplate::QueryChangedAreas", __LINE__));
}

std::string VixDiskTemplate::GetChangeId() const {
    vm::ThrowNotImplemented(WI_LOCATION_AT("VixDiskTemplate::GetChangeId", __LINE__));
}

}  // namespace TemplateDetail

namespace {

using namespace TemplateDetail;
using Virtualization::DiskBus;

const std::string& EmptyId() {
    static const std::string empty;
    return empty;
}

// A machine name as the host escapes entity names, so that it stays one
// folder name inside a datastore path.
std::string EscapeEntityName(const std::string& name) {
    std::string out;
    for (char c : name) {
        if (c == '%')
            out += "%25";
        else if (c == '/')
            out += "%2f";
        else if (c == '\\')
            out += "%5c";
        else
            out += c;
    }
    return out;
}

class VirtualMachineTemplate : public VixVirtualMachineTemplate {
public:
    VirtualMachineTemplate(std::shared_ptr<VixSupp> supp, ApiVersion version,
                           const VirtualMachinePlacement& placement)
        : Supp(std::move(supp)),
          Version(version),
          HostId(placement.HostId),
          FolderId(placement.FolderId),
          ResourcePool(placement.ResourcePool),
          StorageClusterId(placement.StorageClusterId) {
        COMMON_ASSERT_TEXT(Supp != nullptr, "supp");
        Parameters.HostId = placement.HostId;
        Parameters.StorageName = placement.StorageName;
    }

    // Construction from a description.
    void Describe(const VirtualMachineTemplateInfo& info) {
        DatastorePath = MakeDatastorePathPrefix(info.Placement.StorageName);
        Spec = CreateVixVMConfigSpec();
        Parameters.Name = info.Name;
        Parameters.GuestOsId = info.GuestOsId;
        Parameters.Annotation = info.Annotation;
        Parameters.MemoryMB = info.MemoryMB;
        Parameters.Version = info.Version;
        Parameters.ChangeBlockTracking = info.ChangeBlockTracking;
    }

    // Construction from a spec the host made.
    void Adopt(std::unique_ptr<VixVMConfigSpec> spec) {
        COMMON_ASSERT(spec != nullptr);
        if (!spec) spec = CreateVixVMConfigSpec();
        const ns1__VirtualMachineConfigSpec& s = spec->GetSpec();
        if (s.name) Parameters.Name = FromUtf8(*s.name);
        if (s.annotation) Parameters.Annotation = FromUtf8(*s.annotation);
        if (s.guestId) {
            const Virtualization::GuestOsId id = GuestOsIdFromNative(*s.guestId);
            if (id != Virtualization::GuestUnknown) Parameters.GuestOsId = id;
        }
        if (s.memoryMB) Parameters.MemoryMB = *s.memoryMB;
        if (s.numCPUs) Parameters.Processors = *s.numCPUs;
        if (s.numCoresPerSocket) Parameters.ProcessorCores = *s.numCoresPerSocket;
        if (s.changeTrackingEnabled) Parameters.ChangeBlockTracking = *s.changeTrackingEnabled;
        if (s.version) Parameters.Version = *s.version;
        DatastorePath = s.files && s.files->vmPathName ? *s.files->vmPathName : std::string();
        for (const ns1__OptionValue* option : s.extraConfig) {
            if (!option) continue;
            const auto* text = dynamic_cast<const xsd__string_*>(option->value);
            ExtraConfiguration.emplace(FromUtf8(option->key),
                                       text ? FromUtf8(text->__item) : std::u16string());
        }
        Spec = std::move(spec);
    }

    // --- Recorded values -------------------------------------------------
    const std::string& GetId() const override { return EmptyId(); }
    std::string GetHostId() override { return Parameters.HostId; }
    std::u16string GetName() override { return Parameters.Name; }
    void SetName(const std::u16string& name) override { Parameters.Name = name; }
    std::string GetGuestFullName() override { return ""; }
    Virtualization::GuestOsId GetGuestOsId() override {
        return static_cast<Virtualization::GuestOsId>(Parameters.GuestOsId);
    }
    void SetGuestOsId(Virtualization::GuestOsId id) override { Parameters.GuestOsId = id; }
    std::int64_t GetMemoryMB() override { return Parameters.MemoryMB; }
    void SetMemoryMB(std::int64_t mb) override { Parameters.MemoryMB = mb; }
    std::int32_t GetProcessorsCount() override { return Parameters.Processors; }
    void SetProcessorsCount(std::int32_t n) override { Parameters.Processors = n; }
    std::int32_t GetProcessorCoresCount() override { return Parameters.ProcessorCores; }
    void SetProcessorCoresCount(std::int32_t n) override { Parameters.ProcessorCores = n; }
    std::string GetConfigFilePath() override { return DatastorePath; }
    std::string GetDirectory(std::int32_t) override {
        vm::ThrowNotImplemented(WI_LOCATION_AT("GetDirectory", __LINE__));
    }
    std::vector<std::string> GetDatastores() override { return {Parameters.StorageName}; }
    std::u16string GetAnnotation() override { return Parameters.Annotation; }
    void SetAnnotation(const std::u16string& text) override { Parameters.Annotation = text; }
    void SetBootableDisk(DiskBus bus, std::int32_t busNumber, std::int32_t unitNumber) override {
        Parameters.BootableDisk = BootableDiskPosition{bus, busNumber, unitNumber};
    }
    Virtualization::PowerState GetPowerState() override { return Virtualization::PowerStopped; }
    std::string GetGuestIpAddress() override { return ""; }
    bool IsToolsOk() override { return false; }
    bool IsToolsOld() override { return false; }
    std::u16string GetGuestHostName() override { return u""; }
    std::vector<std::string> GetGuestIpAddresses() override { return {}; }
    std::string GetUuid() override { return ""; }
    std::string GetInstanceUuid() override { return ""; }
    Virtualization::FirmwareType GetFirmwareType() override {
        return static_cast<Virtualization::FirmwareType>(Parameters.FirmwareType);
    }
    void SetFirmwareType(Virtualization::FirmwareType type) override {
        Parameters.FirmwareType = type;
    }
    void SetExtraConfiguration(const std::map<std::u16string, std::u16string>& map) override {
        for (const auto& [key, value] : map) ExtraConfiguration[key] = value;
    }
    bool CanUpgradeHardware() override { return true; }
    void UpgradeHardware(const std::string& version) override { Parameters.Version = version; }
    bool IsTemplate() override { return true; }
    std::int64_t GetCommittedStorage() override { return 0; }
    std::int64_t GetUncommittedStorage() override { return 0; }
    std::int64_t GetCpuReservationMhz() override { return Parameters.CpuReservationMhz; }
    void SetCpuReservationMhz(std::int64_t v) override { Parameters.CpuReservationMhz = v; }
    std::int64_t GetMemoryReservationMB() override { return Parameters.MemoryReservationMB; }
    void SetMemoryReservationMB(std::int64_t v) override { Parameters.MemoryReservationMB = v; }
    std::string GetHardwareVersion() override { return Parameters.Version; }
    std::map<std::u16string, std::u16string> GetExtraConfiguration() override {
        return ExtraConfiguration;
    }
    std::string GetExtraConfigurationValue(const std::string& key) override {
        auto it = ExtraConfiguration.find(FromUtf8(key));
        return it == ExtraConfiguration.end() ? std::string() : Core::TryConvertToUtf8(it->second);
    }
    std::string GetFolderId() override { return FolderId; }
    void MoveToFolder(const std::string& id) override { FolderId = id; }
    std::string GetResourcePoolId() override { return ResourcePool.id; }
    ObjectRef GetResourcePool() override { return ResourcePool; }
    // Only an id is given: the pool is taken for a plain resource pool.
    void MoveToResourcePool(const std::string& id) override { ResourcePool = {"ResourcePool", id}; }
    bool IsChangeBlockTrackingEnabled() override { return Parameters.ChangeBlockTracking; }
    void SetChangeBlockTracking(bool on) override { Parameters.ChangeBlockTracking = on; }
    bool IsVirtualizationBasedSecurityEnabled() override {
        return Parameters.VirtualizationBasedSecurity;
    }
    void SetVirtualizationBasedSecurity(bool on) override {
        Parameters.VirtualizationBasedSecurity = on;
    }
    bool IsEfiSecureBootEnabled() override { return Parameters.EfiSecureBoot; }
    void SetEfiSecureBoot(bool on) override { Parameters.EfiSecureBoot = on; }

    // --- Refused: they need the machine on the host -----------------------
    void PowerOn() override { vm::ThrowNotImplemented(WI_LOCATION_AT("PowerOn", __LINE__)); }
    void PowerOff() override { vm::ThrowNotImplemented(WI_LOCATION_AT("PowerOff", __LINE__)); }
    void ShutdownGuest() override {
        vm::ThrowNotImplemented(WI_LOCATION_AT("ShutdownGuest", __LINE__));
    }
    void SetInstanceUuid(const std::string&) override {
        vm::ThrowNotImplemented(WI_LOCATION_AT("SetInstanceUuid", __LINE__));
    }
    std::string CreateSnapshot(const std::u16string&, const std::u16string&, bool) override {
        vm::ThrowNotImplemented(WI_LOCATION_AT("CreateSnapshot", __LINE__));
    }
    void RemoveSnapshot(const std::string&) override {
        vm::ThrowNotImplemented(WI_LOCATION_AT("RemoveSnapshot", __LINE__));
    }
    void RevertCurrentSnapshot() override {
        vm::ThrowNotImplemented(WI_LOCATION_AT("RevertCurrentSnapshot", __LINE__));
    }
    std::vector<std::string> GetAllSnapshotIDs() override {
        vm::ThrowNotImplemented(WI_LOCATION_AT("GetAllSnapshotIDs", __LINE__));
    }
    std::unique_ptr<VixSnapshot> GetSnapshot(const std::string&) override {
        vm::ThrowNotImplemented(WI_LOCATION_AT("GetSnapshot", __LINE__));
    }
    std::optional<std::string> GetCurrentSnapshot() override {
        vm::ThrowNotImplemented(WI_LOCATION_AT("GetCurrentSnapshot", __LINE__));
    }
    std::vector<std::unique_ptr<VixSnapshot>> GetSnapshotPathFromCurrent() override {
        vm::ThrowNotImplemented(WI_LOCATION_AT("GetSnapshotPathFromCurrent", __LINE__));
    }
    void RevertToSnapshot(const std::string&) override {
        vm::ThrowNotImplemented(WI_LOCATION_AT("RevertToSnapshot", __LINE__));
    }
    std::string CreateScreenshot() override {
        vm::ThrowNotImplemented(WI_LOCATION_AT("CreateScreenshot", __LINE__));
    }
    void SendEscViaKeyboard() override {
        vm::ThrowNotImplemented(WI_LOCATION_AT("SendEscViaKeyboard", __LINE__));
    }
    void RemoveHardDisk(DiskBus, std::int32_t, std::int32_t, std::int32_t) override {
        vm::ThrowNotImplemented(WI_LOCATION_AT("RemoveHardDisk", __LINE__));
    }
    void EnumerateVMVideoCards(std::vector<std::string>&) override {
        vm::ThrowNotImplemented(WI_LOCATION_AT("EnumerateVMVideoCards", __LINE__));
    }
    std::unique_ptr<VixVMVideoCard> GetVMVideoCardById(const std::string&) override {
        vm::ThrowNotImplemented(WI_LOCATION_AT("GetVMVideoCardById", __LINE__));
    }
    void EnumerateNetworkAdapters(std::vector<std::string>&) override {
        vm::ThrowNotImplemented(WI_LOCATION_AT("EnumerateNetworkAdapters", __LINE__));
    }
    std::unique_ptr<VixNetAdapter> GetNetAdapterById(const std::string&) override {
        vm::ThrowNotImplemented(WI_LOCATION_AT("GetNetAdapterById", __LINE__));
    }
    void EnumerateCDRoms(std::vector<std::string>&) override {
        vm::ThrowNotImplemented(WI_LOCATION_AT("EnumerateCDRoms", __LINE__));
    }
    std::unique_ptr<VixCDRom> GetCDRomById(const std::string&) override {
        vm::ThrowNotImplemented(WI_LOCATION_AT("GetCDRomById", __LINE__));
    }
    void EnumerateFloppies(std::vector<std::string>&) override {
        vm::ThrowNotImplemented(WI_LOCATION_AT("EnumerateFloppies", __LINE__));
    }
    std::unique_ptr<VixFloppy> GetFloppyById(const std::string&) override {
        vm::ThrowNotImplemented(WI_LOCATION_AT("GetFloppyById", __LINE__));
    }
    void EnumerateSerialPorts(std::vector<std::string>&) override {
        vm::ThrowNotImplemented(WI_LOCATION_AT("EnumerateSerialPorts", __LINE__));
    }
    std::unique_ptr<VixSerialPort> GetSerialPortById(const std::string&) override {
        vm::ThrowNotImplemented(WI_LOCATION_AT("GetSerialPortById", __LINE__));
    }
    void EnumerateParallelPorts(std::vector<std::string>&) override {
        vm::ThrowNotImplemented(WI_LOCATION_AT("EnumerateParallelPorts", __LINE__));
    }
    std::unique_ptr<VixParallelPort> GetParallelPortById(const std::string&) override {
        vm::ThrowNotImplemented(WI_LOCATION_AT("GetParallelPortById", __LINE__));
    }
    void EnumerateSCSIControllers(std::vector<std::string>&) override {
        vm::ThrowNotImplemented(WI_LOCATION_AT("EnumerateSCSIControllers", __LINE__));
    }
    std::unique_ptr<VixDiskController> GetDiskControllerById(const std::string&) override {
        vm::ThrowNotImplemented(WI_LOCATION_AT("GetDiskControllerById", __LINE__));
    }
    void RemoveSCSIControllerById(const std::string&) override {
        vm::ThrowNotImplemented(WI_LOCATION_AT("RemoveSCSIControllerById", __LINE__));
    }
    void ChangeSCSIControllerType(const std::string&, Virtualization::ControllerType) override {
        vm::ThrowNotImplemented(WI_LOCATION_AT("ChangeSCSIControllerType", __LINE__));
    }
    void EnumerateUsbControllers(std::vector<std::string>&) override {
        vm::ThrowNotImplemented(WI_LOCATION_AT("EnumerateUsbControllers", __LINE__));
    }
    std::unique_ptr<VixUsbController> GetUsbControllerById(const std::string&) override {
        vm::ThrowNotImplemented(WI_LOCATION_AT("GetUsbControllerById", __LINE__));
    }
    std::unique_ptr<Iterator<VixFile>> GetFiles() override {
        vm::ThrowNotImplemented(WI_LOCATION_AT("GetFiles", __LINE__));
    }
    void ModifyHardDisk(DiskBus, std::int32_t, std::int32_t, const std::int64_t*,
                        const std::int64_t*, const Shares*) override {
        vm::ThrowNotImplemented(WI_LOCATION_AT("ModifyHardDisk", __LINE__));
    }
    void Reload() override { vm::ThrowNotImplemented(WI_LOCATION_AT("Reload", __LINE__)); }
    void RebindNetworkAdapterToDvs(const std::string&) override {
        vm::ThrowNotImplemented(WI_LOCATION_AT("RebindNetworkAdapterToDvs", __LINE__));
    }
    void UnbindNetworkAdapterFromDvs(const std::string&) override {
        vm::ThrowNotImplemented(WI_LOCATION_AT("UnbindNetworkAdapterFromDvs", __LINE__));
    }

    // --- Devices: recorded ------------------------------------------------
    std::string CreateHardDisk(DiskBus bus, std::int64_t capacityKB, std::int32_t busNumber,
                               std::int32_t unitNumber, const std::string& /*diskName*/,
                               const std::string& datastoreName, std::int32_t provisioning,
                               const Virtualization::ControllerType* scsiKind) override {
        const std::string& store = datastoreName.empty() ? Parameters.StorageName : datastoreName;
        AddHardDisk(bus, capacityKB, busNumber, unitNumber, MakeDatastorePathPrefix(store),
                    provisioning, scsiKind);
        return "";
    }

    void AddHardDisk(DiskBus bus, std::int64_t capacityKB, std::int32_t busNumber,
                     std::int32_t unitNumber, const std::string& fileName,
                     std::int32_t provisioning,
                     const Virtualization::ControllerType* scsiKind) override {
        const VixAddDeviceSpec::HDD disk{capacityKB, busNumber, unitNumber, fileName, provisioning};
        switch (bus) {
            case Virtualization::BusIde:
                Parameters.IDEDisks.push_back(disk);
                break;
            case Virtualization::BusScsi:
                if (scsiKind && !FindScsiController(busNumber))
                    Parameters.SCSIControllers.push_back({*scsiKind, busNumber});
                Parameters.SCSIDisks.push_back(disk);
                break;
            case Virtualization::BusSata:
                AddBusOnce(Parameters.SATAControllers, busNumber);
                Parameters.SATADisks.push_back(disk);
                break;
            case Virtualization::BusNvme:
                AddBusOnce(Parameters.NVMEControllers, busNumber);
                Parameters.NVMEDisks.push_back(disk);
                break;
            default:
                vm::ThrowNotImplemented(WI_LOCATION_AT("AddHardDisk", __LINE__));
        }
    }

    std::unique_ptr<Iterator<VixDisk>> EnumerateHardDisks() override {
        std::vector<VixDiskTemplate> disks;
        for (const auto& disk : Parameters.SCSIDisks) {
            const VixAddDeviceSpec::SCSIController* c = FindScsiController(disk.BusNumber);
            COMMON_ASSERT_TEXT(c != nullptr, "ctrlIt != Parameters.SCSIControllers.end()");
            disks.emplace_back(
                Virtualization::BusScsi, disk,
                c ? std::make_shared<VixSCSIControllerTemplate>(c->ControllerKind, c->BusNumber)
                  : nullptr);
        }
        AddFixedKindDisks(disks, Virtualization::BusSata, Parameters.SATADisks,
                          Parameters.SATAControllers, Virtualization::ControllerSata,
                          "ctrlIt != Parameters.SATAControllers.end()");
        AddFixedKindDisks(disks, Virtualization::BusNvme, Parameters.NVMEDisks,
                          Parameters.NVMEControllers, Virtualization::ControllerNvme,
                          "ctrlIt != Parameters.NVMEControllers.end()");
        for (const auto& disk : Parameters.IDEDisks)
            disks.emplace_back(Virtualization::BusIde, disk, nullptr);
        return std::make_unique<ObjectsArrayIterator<VixDisk, VixDiskTemplate>>(std::move(disks));
    }

    void CreateVMVideoCard(std::optional<std::uint32_t> numDisplays,
                           std::optional<std::uint64_t> videoRamSizeInKB) override {
        // The record keeps signed values, as a configuration carries them.
        std::optional<std::int32_t> displays;
        std::optional<std::int64_t> ram;
        if (numDisplays) displays = static_cast<std::int32_t>(*numDisplays);
        if (videoRamSizeInKB) ram = static_cast<std::int64_t>(*videoRamSizeInKB);
        Parameters.VideoCards.push_back(
            {displays, ram, static_cast<std::int32_t>(Parameters.VideoCards.size())});
    }
    void CreateNetworkAdapter(NetAdapterType type, const std::string& networkName,
                              const std::string& macAddress, bool startConnected) override {
        Parameters.NetworkAdapters.push_back(
            {type, networkName, macAddress, AdapterCount(), startConnected});
    }
    void CreateDvsNetworkAdapter(NetAdapterType type, const std::string& switchUuid,
                                 const std::string& portgroupKey, const std::string& macAddress,
                                 bool startConnected) override {
        Parameters.DvsNetworkAdapters.push_back(
            {type, switchUuid, portgroupKey, macAddress, AdapterCount(), startConnected});
    }
    // Unit 0xFFFFFFFF (-1) takes the number of drives recorded so far.
    void CreateCDRom(CDRomBackingType backing, const std::string& name, std::uint32_t busNumber,
                     std::uint32_t unitNumber) override {
        const std::int32_t unit = unitNumber == 0xFFFFFFFFu
                                      ? static_cast<std::int32_t>(Parameters.CDRoms.size())
                                      : static_cast<std::int32_t>(unitNumber);
        Parameters.CDRoms.push_back({backing, name, static_cast<std::int32_t>(busNumber), unit});
    }
    void CreateFloppy(FloppyBackingType backing, const std::string& name) override {
        Parameters.Floppies.push_back(
            {backing, name, static_cast<std::int32_t>(Parameters.Floppies.size())});
    }
    void CreateSerialPort(SerialPortBackingType backing, const std::string& name,
                          bool yieldOnPoll) override {
        Parameters.SerialPorts.push_back(
            {backing, name, yieldOnPoll, static_cast<std::int32_t>(Parameters.SerialPorts.size())});
    }
    void CreateParallelPort(ParallelPortBackingType backing, const std::string& name) override {
        Parameters.ParallelPorts.push_back(
            {backing, name, static_cast<std::int32_t>(Parameters.ParallelPorts.size())});
    }
    void GetControllersWithType(DiskBus bus,
                                std::vector<std::shared_ptr<VixDiskController>>& out) override {
        std::vector<std::shared_ptr<VixDiskController>> found;
        if (bus == Virtualization::BusScsi) {
            for (const auto& c : Parameters.SCSIControllers)
                found.push_back(
                    std::make_shared<VixSCSIControllerTemplate>(c.ControllerKind, c.BusNumber));
        } else if (bus == Virtualization::BusSata || bus == Virtualization::BusNvme) {
            const bool sata = bus == Virtualization::BusSata;
            for (std::int32_t n : sata ? Parameters.SATAControllers : Parameters.NVMEControllers)
                found.push_back(std::make_shared<VixFixedKindControllerTemplate>(
                    sata ? Virtualization::ControllerSata : Virtualization::ControllerNvme, n));
        } else {
            vm::ThrowNotImplemented(WI_LOCATION_AT("GetControllersWithType", __LINE__));
        }
        out = std::move(found);
    }
    void CreateSCSIController(Virtualization::ControllerType kind,
                              std::int32_t busNumber) override {
        if (const VixAddDeviceSpec::SCSIController* c = FindScsiController(busNumber)) {
            if (c->ControllerKind == kind) return;
            throw Common::Error::ErrorWithTextFromLocation(
                WI_LOCATION_AT("VirtualMachineTemplate::CreateSCSIController", __LINE__),
                kErrBusTypeDiffers,
                Common::FormatMessage(vm::Text(kMsgBusTypeDiffers),
                                      std::to_string(c->ControllerKind)));
        }
        Parameters.SCSIControllers.push_back({kind, busNumber});
    }
    void CreateUsbController(UsbControllerType kind) override {
        Parameters.UsbControllers.push_back(
            {kind, static_cast<std::int32_t>(Parameters.UsbControllers.size())});
    }
    void AttachHardDisk(DiskBus bus, const std::string& fileName, std::int64_t capacityKB,
                        std::int32_t busNumber, std::int32_t unitNumber, std::int32_t mode,
                        const Virtualization::ControllerType* controllerType) override {
        if (bus != Virtualization::BusIde && bus != Virtualization::BusScsi)
            vm::ThrowNotImplemented(WI_LOCATION_AT("AttachHardDisk", __LINE__));
        VixAddDeviceSpec::AttachedHDD disk;
        disk.mode = mode;
        disk.Capacity = capacityKB;
        disk.BusNumber = busNumber;
        disk.UnitNumber = unitNumber;
        if (mode & ATTACH_CLONE) {
            COMMON_ASSERT_TEXT(!fileName.empty(), "!ParentFilename.empty()");
            disk.ParentFilename = fileName;
            // The child disk goes into the machine's own folder: the name is
            // escaped so that "/" or ".." in it cannot lead elsewhere.
            disk.Filename =
                MakeDatastorePathPrefix(Parameters.StorageName) + " " +
                EscapeEntityName(ToSoapText(Parameters.Name, "Name", "AttachHardDisk")) + "/" +
                MakeChildDiskFileName(fileName);
        } else {
            disk.Filename = fileName;
        }
        if (bus == Virtualization::BusIde) {
            Parameters.IDEAttachedDisks.push_back(disk);
            return;
        }
        COMMON_ASSERT_TEXT(controllerType != nullptr, "controllerType != 0");
        if (controllerType && !FindScsiController(busNumber))
            Parameters.SCSIControllers.push_back({*controllerType, busNumber});
        Parameters.SCSIAttachedDisks.push_back(disk);
    }

    // --- Creation ---------------------------------------------------------
    std::string Create() override {
        CheckText("Create");
        std::unique_ptr<VixSupp> supp = Supp->Clone();
        const Creation::Description d = Describe();
        if (Version.major >= 5 && supp->IsVirtualCenter() && !StorageClusterId.empty())
            return Creation::CreateVmOnDatastoreCluster(*supp, d, StorageClusterId);
        if (Version.major >= 4 &&
            Creation::IsMethodEnabled(*supp, ToReference(ResourcePool), "CreateChildVM_Task"))
            return Creation::CreateChildVM(*supp, d);
        return Creation::CreateVM(*supp, d);
    }

    std::unique_ptr<VixVMUploadController> CreateUploadable() override {
        const ns1__ManagedObjectReference pool = ToReference(ResourcePool);
        CheckText("CreateUploadable");
        std::unique_ptr<VixSupp> supp = Supp->Clone();
        const Creation::Description d = Describe();
        std::unique_ptr<VixVMConfigSpec> cache =
            CreateCachedVMConfigSpec(*supp, Version, pool, Parameters, ExtraConfiguration, Spec);
        std::optional<std::string> lease = Creation::CreateUploadableVM(*supp, d, *cache);
        if (!lease) return nullptr;
        // The lease belongs to the importing session: the controller keeps it.
        return Creation::CreateUploadController(std::move(supp), *lease, std::move(cache));
    }

    void SetUserPassword(const std::u16string& password) override {
        ValidatePassword(password);
        Parameters.UserPassword = password;
    }

private:
    static constexpr std::uint32_t kErrBusTypeDiffers = 0x0053007E;
    static constexpr std::uint32_t kMsgBusTypeDiffers = 5261;

    // The caller's texts, before anything is sent.
    void CheckText(const char* operation) const {
        ToSoapText(Parameters.Name, "Name", operation);
        ToSoapText(Parameters.Annotation, "Annotation", operation);
    }

    Creation::Description Describe() const {
        Creation::Description d;
        d.version = Version;
        d.hostId = HostId;
        d.folderId = FolderId;
        d.pool = ResourcePool;
        d.params = &Parameters;
        d.extraConfig = &ExtraConfiguration;
        d.inner = Spec;
        return d;
    }

    const VixAddDeviceSpec::SCSIController* FindScsiController(std::int32_t busNumber) const {
        for (const auto& c : Parameters.SCSIControllers)
            if (c.BusNumber == busNumber) return &c;
        return nullptr;
    }
    static void AddBusOnce(std::vector<std::int32_t>& buses, std::int32_t busNumber) {
        if (std::find(buses.begin(), buses.end(), busNumber) == buses.end())
            buses.push_back(busNumber);
    }
    static void AddFixedKindDisks(std::vector<VixDiskTemplate>& out, DiskBus bus,
                                  const std::vector<VixAddDeviceSpec::HDD>& disks,
                                  const std::vector<std::int32_t>& controllers,
                                  Virtualization::ControllerType kind, const char* assertion) {
        for (const auto& disk : disks) {
            const bool known = std::find(controllers.begin(), controllers.end(), disk.BusNumber) !=
                               controllers.end();
            COMMON_ASSERT_TEXT(known, assertion);
            out.emplace_back(
                bus, disk,
                known ? std::make_shared<VixFixedKindControllerTemplate>(kind, disk.BusNumber)
                      : nullptr);
        }
    }
    std::int32_t AdapterCount() const {
        return static_cast<std::int32_t>(Parameters.NetworkAdapters.size() +
                                         Parameters.DvsNetworkAdapters.size());
    }

    std::shared_ptr<VixSupp> Supp;
    ApiVersion Version;
    std::string HostId;
    std::string FolderId;
    ObjectRef ResourcePool;
    std::string StorageClusterId;
    VirtualMachineParameters Parameters;
    std::string DatastorePath;
    NimbrelRaw::ExtraConfiguration ExtraConfiguration;
    std::shared_ptr<VixVMConfigSpec> Spec;
};

}  // namespace

std::unique_ptr<VixVirtualMachineTemplate> CreateVixVirtualMachineTemplate(
    std::shared_ptr<VixSupp> supp, ApiVersion version, const VirtualMachineTemplateInfo& info) {
    auto t = std::make_unique<VirtualMachineTemplate>(std::move(supp), version, info.Placement);
    t->Describe(info);
    return t;
}

std::unique_ptr<VixVirtualMachineTemplate> CreateVixVirtualMachineTemplateFromConfigSpec(
    std::shared_ptr<VixSupp> supp, ApiVersion version, std::unique_ptr<VixVMConfigSpec> spec,
    const VirtualMachinePlacement& placement) {
    auto t = std::make_unique<VirtualMachineTemplate>(std::move(supp), version, placement);
    t->Adopt(std::move(spec));
    return t;
}

}  // namespace NimbrelRaw
