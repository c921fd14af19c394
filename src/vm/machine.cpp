#include "core/assert.h"
#include "core/format.h"
#include "core/text.h"
#include "machine_impl.h"
#include "vm/disk_areas.h"
#include "vm_messages.h"
#include "vsphere/property_collector.h"
#include "vsphere/vix_converters.h"
#include "vsphere/vix_faults.h"

WI_SOURCE_FILE("enterprise/nimbrel/raw/vmware/vix_soap/vix_vm");

namespace NimbrelRaw {
namespace {

bool AtLeast(const ApiVersion& v, std::uint32_t major, std::uint32_t minor) {
    return v.major > major || (v.major == major && v.minor >= minor);
}

template <class T>
T* As(xsd__anyType* value) {
    return dynamic_cast<T*>(value);
}

// One retrieval's context: the record (and device lists) to fill.
class VirtualMachineConfig {
public:
    VirtualMachineConfig(VixSupp* supp, VixLeaseKeeperProvider* provider, const ApiVersion& version,
                         VirtualMachine* target, std::string snapId, VMDeviceLists* devices)
        : Supp(supp),
          LeaseKeeperProvider(provider),
          Version(version),
          Target(target),
          SnapId(std::move(snapId)),
          DeviceTarget(devices) {}

    void ProcessContent(const ns1__ObjectContent* content);

private:
    VixSupp* Supp;
    VixLeaseKeeperProvider* LeaseKeeperProvider;
    ApiVersion Version;
    VirtualMachine* Target;
    std::string SnapId;
    VMDeviceLists* DeviceTarget;
};

void VirtualMachineConfig::ProcessContent(const ns1__ObjectContent* content) {
    COMMON_ASSERT(content);
    if (!content) return;
    std::map<std::string, xsd__anyType*> props;
    for (ns1__DynamicProperty* p : content->propSet)
        if (p) props.emplace(p->name, p->val);
    auto get = [&](const char* path) -> xsd__anyType* {
        auto it = props.find(path);
        return it == props.end() ? nullptr : it->second;
    };
    auto text = [&](const char* path, std::string& out) {
        if (auto* v = As<xsd__string_>(get(path))) out = v->__item;
    };
    auto wide = [&](const char* path, std::u16string& out) {
        if (auto* v = As<xsd__string_>(get(path))) out = FromUtf8(v->__item);
    };
    auto flag = [&](const char* path, bool& out) {
        if (auto* v = As<xsd__boolean_>(get(path))) out = v->__item;
    };
    auto int32 = [&](const char* path, auto& out) {
        if (auto* v = As<xsd__int_>(get(path))) out = v->__item;
    };
    auto int64 = [&](const char* path, std::int64_t& out) {
        if (auto* v = As<xsd__long_>(get(path))) out = v->__item;
    };
    VirtualMachine& r = *Target;
    text("config.guestFullName", r.GuestFullName);
    if (auto* v = As<xsd__string_>(get("config.guestId"))) {
        r.GuestOsId = GuestOsIdFromNative(v->__item);
        if (r.GuestOsId == Virtualization::GuestUnknown)
            r.GuestOsId = GuestOsIdFromNative("otherGuest");
    }
    wide("config.name", r.Name);
    int32("config.hardware.memoryMB", r.MemoryMB);
    int32("config.hardware.numCPU", r.NumCPU);
    int32("config.hardware.numCoresPerSocket", r.NumCoresPerSocket);
    text("config.files.vmPathName", r.VmPathName);
    flag("config.template", r.IsTemplate);
    if (auto* v = As<ns1__VirtualMachineToolsStatus>(get("guest.toolsStatus"))) {
        r.ToolsOk = v->__item == "toolsOk";
        r.ToolsOld = v->__item == "toolsOld";
    }
    wide("guest.hostName", r.GuestHostName);
    if (auto* v = As<ns1__ArrayOfGuestNicInfo>(get("guest.net"))) {
        r.GuestIpAddresses.clear();
        for (const ns1__GuestNicInfo* nic : v->GuestNicInfo)
            if (nic)
                r.GuestIpAddresses.insert(r.GuestIpAddresses.end(), nic->ipAddress.begin(),
                                          nic->ipAddress.end());
    }
    if (auto* v = As<ns1__ManagedObjectReference>(get("runtime.host"))) r.HostId = v->__item;
    text("config.uuid", r.Uuid);
    text("config.instanceUuid", r.InstanceUuid);
    wide("config.annotation", r.Annotation);
    flag("config.flags.vbsEnabled", r.VbsEnabled);
    flag("config.bootOptions.efiSecureBootEnabled", r.EfiSecureBootEnabled);
    r.Datastores.clear();
    if (auto* v =
            As<ns1__ArrayOfVirtualMachineConfigInfoDatastoreUrlPair>(get("config.datastoreUrl")))
        for (const auto* pair : v->VirtualMachineConfigInfoDatastoreUrlPair)
            if (pair) r.Datastores.push_back(pair->name);
    if (DeviceTarget) {
        if (auto* devices = As<ns1__ArrayOfVirtualDevice>(get("config.hardware.device"))) {
            if (SnapId.empty()) {
                auto* current = As<ns1__ManagedObjectReference>(get("snapshot.currentSnapshot"));
                if (current && current->type_ == "VirtualMachineSnapshot")
                    SnapId = current->__item;
                else
                    COMMON_ASSERT_TEXT(false, "!\"Invalid current snapshot type\"");
            }
            auto areas = CreateVixDiskAreas(r.Id, SnapId, Supp, LeaseKeeperProvider);
            *DeviceTarget = BuildDeviceLists(*devices, areas);
        }
    }
    auto* version = As<xsd__string_>(get("config.version"));
    COMMON_ASSERT_TEXT(version, "version && \"Version expected allway present\"");
    if (version) r.Version = version->__item;
    int64("summary.storage.committed", r.CommittedStorage);
    int64("summary.storage.uncommitted", r.UncommittedStorage);
    flag("config.changeTrackingEnabled", r.ChangeTrackingEnabled);
    int32("summary.config.cpuReservation", r.CpuReservationMhz);
    int32("summary.config.memoryReservation", r.MemoryReservationMB);
    if (auto* v = As<ns1__ArrayOfOptionValue>(get("config.extraConfig"))) {
        for (const ns1__OptionValue* option : v->OptionValue) {
            if (!option) continue;
            auto* value = As<xsd__string_>(option->value);
            r.ExtraConfig.emplace(FromUtf8(option->key),
                                  value ? FromUtf8(value->__item) : std::u16string());
        }
    }
    if (auto* v = As<ns1__ManagedObjectReference>(get("parent"))) r.ParentFolderId = v->__item;
}

}  // namespace

std::vector<std::string> MachineConfigPaths(const ApiVersion& version, const std::string& type,
                                            bool withDevices) {
    std::vector<std::string> paths = {"config.name", "config.uuid"};
    if (version.major >= 4) {
        paths.push_back("config.instanceUuid");
        paths.push_back("config.changeTrackingEnabled");
    }
    paths.push_back("config.hardware.memoryMB");
    paths.push_back("config.hardware.numCPU");
    if (version.major >= 5) paths.push_back("config.hardware.numCoresPerSocket");
    for (const char* p :
         {"config.guestFullName", "config.guestId", "config.files.vmPathName", "config.template"})
        paths.push_back(p);
    if (type == "VirtualMachine") {
        for (const char* p :
             {"guest.toolsStatus", "guest.hostName", "guest.net", "snapshot.currentSnapshot",
              "runtime.host", "summary.config.cpuReservation", "summary.config.memoryReservation"})
            paths.push_back(p);
        if (version.major >= 4) {
            paths.push_back("summary.storage.committed");
            paths.push_back("summary.storage.uncommitted");
        }
    }
    paths.push_back("config.datastoreUrl");
    paths.push_back("config.annotation");
    if (withDevices) paths.push_back("config.hardware.device");
    paths.push_back("config.version");
    paths.push_back("config.extraConfig");
    if (AtLeast(version, 6, 7)) paths.push_back("config.flags.vbsEnabled");
    if (AtLeast(version, 6, 5)) paths.push_back("config.bootOptions.efiSecureBootEnabled");
    // The folder that holds the machine, so that GetFolderId answers it.
    if (type == "VirtualMachine") paths.push_back("parent");
    return paths;
}

void LoadVirtualMachineConfig(VixSupp* supp, VixLeaseKeeperProvider* provider,
                              const ApiVersion& version, const ns1__ManagedObjectReference& object,
                              VirtualMachine& target, VMDeviceLists* devices) {
    COMMON_ASSERT_TEXT(supp != nullptr, "supp");
    if (!supp) return;
    std::string snapId;
    if (object.type_ != "VirtualMachine") snapId = object.__item;
    if (object.type_ == "VirtualMachineSnapshot") COMMON_ASSERT(!snapId.empty());
    VirtualMachineConfig config(supp, provider, version, &target, snapId, devices);
    PropertyCollectorSession(*supp).RetrieveContents(
        MakeObjectSpec(object, false),
        MakePropertySpec(object.type_, false,
                         MachineConfigPaths(version, object.type_, devices != nullptr)),
        MakeContentsHandler(
            {{object.type_, [&](const ns1__ObjectContent& c) { config.ProcessContent(&c); }}}));
}

VixVirtualMachineImpl::VixVirtualMachineImpl(const std::string& id, VixSupp* supp,
                                             VixLeaseKeeperProvider* provider,
                                             const VirtualMachine& record,
                                             const ApiVersion& version)
    : VMPropertyAccessor(id, supp),
      IdValue(id),
      Uuid(record.Uuid),
      InstanceUuid(record.InstanceUuid),
      Version(version),
      LeaseKeeperProvider(provider) {}

std::unique_ptr<VixVirtualMachineEx> OpenVixVirtualMachine(const std::string& id, VixSupp* supp,
                                                           VixLeaseKeeperProvider* provider,
                                                           const VirtualMachine& record,
                                                           const ApiVersion& version) {
    COMMON_ASSERT(supp);
    return std::make_unique<VixVirtualMachineImpl>(id, supp, provider, record, version);
}

const VirtualMachine& VixVirtualMachineImpl::GetConfig() {
    if (CachedConfig) return *CachedConfig;
    auto record = std::make_shared<VirtualMachine>();
    record->Id = IdValue;
    // Stored only once the retrieval has succeeded: after a failure the
    // next getter asks the host again instead of answering defaults.
    LoadVirtualMachineConfig(GetSupp(), LeaseKeeperProvider, Version,
                             MakeReference("VirtualMachine", IdValue), *record, nullptr);
    CachedConfig = std::move(record);
    return *CachedConfig;
}

std::string VixVirtualMachineImpl::GetDirectory(std::int32_t kind) {
    static const char* const kPaths[] = {"config.files.logDirectory",
                                         "config.files.snapshotDirectory",
                                         "config.files.suspendDirectory"};
    if (kind < 0 || kind > 2)
        throw Common::Error::ErrorWithTextFromLocation(
            WI_LOCATION_AT("VixVirtualMachineImpl::GetDirectory", __LINE__),
            vm::kErrUnknownPathType,
            Common::FormatMessage(vm::Text(vm::kMsgUnknownPathType), std::to_string(kind)));
    auto* value = As<xsd__string_>(GetProperty(kPaths[kind]));
    return value ? value->__item : std::string();
}

Virtualization::PowerState VixVirtualMachineImpl::GetPowerState() {
    return PowerStateFromNative(
        GetDynamicPropertyThrow<ns1__VirtualMachinePowerState>("runtime.powerState")->__item);
}

std::string VixVirtualMachineImpl::GetGuestIpAddress() {
    return GetDynamicPropertyThrow<xsd__string_>("guest.ipAddress")->__item;
}

std::string VixVirtualMachineImpl::GetUuid() {
    if (Uuid.empty()) Uuid = GetConfig().Uuid;
    return Uuid;
}

std::string VixVirtualMachineImpl::GetInstanceUuid() {
    if (InstanceUuid.empty()) InstanceUuid = GetConfig().InstanceUuid;
    return InstanceUuid;
}

Virtualization::FirmwareType VixVirtualMachineImpl::GetFirmwareType() {
    if (Version.major <= 4) return Virtualization::FirmwareBios;
    auto* value = As<xsd__string_>(GetProperty("config.firmware"));
    if (!value) return Virtualization::FirmwareBios;
    return FirmwareTypeFromNative(value->__item);
}

std::string VixVirtualMachineImpl::GetExtraConfigurationValue(const std::string& key) {
    const std::map<std::u16string, std::u16string> extra = GetConfig().ExtraConfig;
    auto it = extra.find(FromUtf8(key));
    return it == extra.end() ? std::string() : Core::TryConvertToUtf8(it->second);
}

std::string VixVirtualMachineImpl::GetResourcePoolId() {
    return GetResourcePool().id;
}

ObjectRef VixVirtualMachineImpl::GetResourcePool() {
    auto* value = As<ns1__ManagedObjectReference>(GetProperty("resourcePool"));
    return value ? FromReference(*value) : ObjectRef();
}

bool VixVirtualMachineImpl::IsChangeBlockTrackingEnabled() {
    if (Version.major <= 3) return false;
    auto* value = As<xsd__boolean_>(GetProperty("config.changeTrackingEnabled"));
    return value && value->__item;
}

}  // namespace NimbrelRaw
