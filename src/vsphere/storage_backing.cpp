/*
 * Finds the NAS shares and VMFS volumes behind a host's storage system, and the hosts that mount a
 * datastore, by property collector queries. CreateDatastoreBacking walks from the host to its
 * storage system and gives the first object returned to Init, which fills two maps keyed by volume
 * name. Each VMFS extent is followed from disk name to disk key, from there to the topology
 * targets that expose it, and on to the adapter that owns the interface. After that, lookups read
 * the maps alone and send no request.
 */
#include "vsphere/storage_backing.h"

#include "core/format.h"
#include "core/text.h"
#include "storage_common.h"
#include "vsphere/property_collector.h"
#include "vsphere/vix_supp.h"

WI_SOURCE_FILE("enterprise/nimbrel/raw/vmware/vix_soap/vix_traverse_storages");

namespace NimbrelRaw {
namespace {

// The match is on canonicalName, which the caller compares with an extent's diskName, and a LUN
// without one is skipped. The result points into the device info and lives no longer than it does.
const ns1__ScsiLun* FindDisk(const ns1__HostStorageDeviceInfo& device, const std::string& name) {
    for (const ns1__ScsiLun* lun : device.scsiLun)
        if (lun && lun->canonicalName && *lun->canonicalName == name) return lun;
    return nullptr;
}

const ns1__HostHostBusAdapter* FindAdapter(const ns1__HostStorageDeviceInfo& device,
                                           const std::string& key) {
    for (const ns1__HostHostBusAdapter* hba : device.hostBusAdapter)
        if (hba && hba->key && *hba->key == key) return hba;
    return nullptr;
}

class DatastoreBackingImpl : public StorageBackingEx {
public:
    // On a miss the output argument keeps its former content, so callers must test the result
    // before using it.
    bool FindNasVolume(const std::string& name, NasVolume& volume) const override {
        const auto it = NasVolumes.find(name);
        if (it == NasVolumes.end()) return false;
        volume = it->second;
        return true;
    }
    bool FindVmfsVolume(const std::string& name, VmfsVolume& volume) const override {
        const auto it = VmfsVolumes.find(name);
        if (it == VmfsVolumes.end()) return false;
        volume = it->second;
        return true;
    }
    std::unique_ptr<StorageBacking> Clone() const override {
        return std::make_unique<DatastoreBackingImpl>(*this);
    }

    // Fills the maps from the host storage system's content.
    void Init(const ns1__ObjectContent& content) {
        // Both pointers borrow from the content and stay null when the property is absent or has
        // another type, since dynamic_cast then yields null.
        const ns1__HostStorageDeviceInfo* device = nullptr;
        const ns1__HostFileSystemVolumeInfo* volumes = nullptr;
        DispatchProperties(
            {{"storageDeviceInfo",
              [&](xsd__anyType* v) { device = dynamic_cast<ns1__HostStorageDeviceInfo*>(v); }},
             {"fileSystemVolumeInfo",
              [&](xsd__anyType* v) { volumes = dynamic_cast<ns1__HostFileSystemVolumeInfo*>(v); }}},
            content);
        if (!volumes)
            throw Common::Error::ErrorWithTextFromLocation(
                WI_LOCATION_AT("DatastoreBackingImpl::Init", __LINE__), storage::kErrNoStorageInfo,
                storage::Message(storage::kMsgNoVolumeInfo));
        // A mount that is neither VMFS nor NAS is ignored, and if two mounts share a name and
        // kind, the later one replaces the earlier in the map.
        for (const ns1__HostFileSystemMountInfo* mount : volumes->mountInfo) {
            if (!mount || !mount->volume) continue;
            if (const auto* vmfs = dynamic_cast<const ns1__HostVmfsVolume*>(mount->volume))
                AddVmfs(*vmfs, device);
            else if (const auto* nas = dynamic_cast<const ns1__HostNasVolume*>(mount->volume))
                NasVolumes[nas->name] = NasVolume{nas->name, nas->remoteHost, nas->remotePath};
        }
    }

private:
    // Stores a record even if no path to a disk is found, so FindVmfsVolume can succeed for a
    // volume without adapters.
    void AddVmfs(const ns1__HostVmfsVolume& volume, const ns1__HostStorageDeviceInfo* device) {
        VmfsVolume record;
        record.Name = volume.name;
        // A device info without a SCSI topology names no adapters.
        if (device && device->scsiTopology) {
            for (const ns1__HostScsiDiskPartition* part : volume.extent) {
                if (!part) continue;
                // Extents know the disk by name but the topology knows it by key, hence this
                // lookup; an extent without a matching disk or key is left out.
                const ns1__ScsiLun* disk = FindDisk(*device, part->diskName);
                if (!disk || !disk->key) continue;
                const std::string display = disk->displayName ? *disk->displayName : disk->uuid;
                // Adapters are added per extent and interface and are not merged: two extents,
                // each reachable through the same two iSCSI adapters, give four adapter entries.
                for (const ns1__HostScsiTopologyInterface* face : device->scsiTopology->adapter)
                    if (face)
                        AddInterface(record, *device, *face, *disk->key, part->diskName, display);
            }
        }
        VmfsVolumes[volume.name] = std::move(record);
    }

    static void AddInterface(VmfsVolume& record, const ns1__HostStorageDeviceInfo& device,
                             const ns1__HostScsiTopologyInterface& face, const std::string& key,
                             const std::string& diskName, const std::string& display) {
        std::vector<const ns1__HostScsiTopologyTarget*> targets;
        std::int32_t lunNumber = 0;
        for (const ns1__HostScsiTopologyTarget* target : face.target) {
            if (!target) continue;
            for (const ns1__HostScsiTopologyLun* lun : target->lun) {
                if (lun && lun->scsiLun == key) {
                    targets.push_back(target);
                    lunNumber = lun->lun;
                    break;
                }
            }
        }
        if (targets.empty()) return;
        const ns1__HostHostBusAdapter* hba = FindAdapter(device, face.adapter);
        if (!hba) return;
        const std::vector<LunEntry> luns = {LunEntry{diskName, lunNumber, display}};
        if (const auto* iscsi = dynamic_cast<const ns1__HostInternetScsiHba*>(hba)) {
            IscsiAdapter adapter{iscsi->iScsiName, {}};
            // Targets whose transport is not iSCSI are dropped, yet the adapter itself is kept
            // even if none remain. Only the first address is used, or an empty string when the
            // list is empty.
            for (const ns1__HostScsiTopologyTarget* target : targets)
                if (const auto* t = dynamic_cast<const ns1__HostInternetScsiTargetTransport*>(
                        target->transport))
                    adapter.Targets.push_back(IscsiTarget{
                        t->address.empty() ? "" : t->address.front(), t->iScsiName, luns});
            record.IscsiAdapters.push_back(std::move(adapter));
        } else if (const auto* fc = dynamic_cast<const ns1__HostFibreChannelHba*>(hba)) {
            // Conversion to an unsigned 64-bit value is modulo 2^64, so a name decoded as -1
            // becomes 0xFFFFFFFFFFFFFFFF and keeps its bit pattern.
            FcAdapter adapter{static_cast<std::uint64_t>(fc->nodeWorldWideName),
                              static_cast<std::uint64_t>(fc->portWorldWideName),
                              {}};
            for (const ns1__HostScsiTopologyTarget* target : targets)
                if (const auto* t = dynamic_cast<const ns1__HostFibreChannelTargetTransport*>(
                        target->transport))
                    adapter.Targets.push_back(
                        FcTarget{static_cast<std::uint64_t>(t->nodeWorldWideName),
                                 static_cast<std::uint64_t>(t->portWorldWideName), luns});
            record.FcAdapters.push_back(std::move(adapter));
        }
    }

    std::map<std::string, NasVolume> NasVolumes;
    std::map<std::string, VmfsVolume> VmfsVolumes;
};

// Hands the first object content of the answer to `first`, once.
ContentsHandler FirstContent(const std::function<void(const ns1__ObjectContent&)>& first) {
    // The flag is on the heap because copies of the handler must share it: if each copy had its
    // own flag, a later page could trigger a second call.
    auto seen = std::make_shared<bool>(false);
    return [first, seen](const std::vector<ns1__ObjectContent*>& page) {
        for (const ns1__ObjectContent* content : page) {
            if (*seen || !content) continue;
            *seen = true;
            first(*content);
        }
    };
}

}  // namespace

// If the query returns no object, Init never runs and the result is a backing with empty maps
// instead of an exception; an error thrown by Init is not caught here.
std::unique_ptr<StorageBackingEx> CreateDatastoreBacking(std::shared_ptr<VixSupp> supp,
                                                         const std::string& hostId) {
    // Shared ownership keeps the spec alive in every copy of the lambda below, which hands out the
    // bare pointer from Get.
    auto toStorageSystem = std::shared_ptr<TraversalSpec>(
        MakeTraversalSpec("HToSS", "HostSystem", "configManager.storageSystem", false, {}));
    auto backing = std::make_unique<DatastoreBackingImpl>();
    PropertyCollectorSession(*supp).RetrieveContents(
        MakeObjectSpec(storage::Reference("HostSystem", hostId), true,
                       [toStorageSystem](std::vector<ns1__SelectionSpec*>& out) {
                           out.push_back(toStorageSystem->Get());
                       }),
        MakePropertySpec("HostStorageSystem", false, {"fileSystemVolumeInfo", "storageDeviceInfo"}),
        FirstContent([&](const ns1__ObjectContent& content) { backing->Init(content); }));
    return backing;
}

// An empty vector can mean that no object came back or that the mount list holds no usable key; a
// missing host property throws instead.
std::vector<std::u16string> GetDatastoreHosts(std::shared_ptr<VixSupp> supp,
                                              const std::string& datastoreId) {
    std::vector<std::u16string> hosts;
    PropertyCollectorSession(*supp).RetrieveContents(
        MakeObjectSpec(storage::Reference("Datastore", datastoreId), false),
        MakePropertySpec("Datastore", false, {"host"}),
        FirstContent([&](const ns1__ObjectContent& content) {
            const ns1__ArrayOfDatastoreHostMount* mounts = nullptr;
            DispatchProperties({{"host",
                                 [&](xsd__anyType* v) {
                                     mounts = dynamic_cast<ns1__ArrayOfDatastoreHostMount*>(v);
                                 }}},
                               content);
            if (!mounts)
                throw Common::Error::ErrorWithTextFromLocation(
                    WI_LOCATION_AT("DatastoreHostRequest::Collect", __LINE__),
                    storage::kErrNoStorageInfo,
                    Common::FormatMessage(storage::Message(storage::kMsgNoDatastoreHosts),
                                          datastoreId));
            for (const ns1__DatastoreHostMount* mount : mounts->DatastoreHostMount)
                if (mount && mount->key) hosts.push_back(Core::WidenUtf8String(mount->key->__item));
        }));
    return hosts;
}

}  // namespace NimbrelRaw
