#include "vm/used_areas.h"

#include <algorithm>
#include <cctype>

#include "core/assert.h"
#include "core/format.h"
#include "core/text.h"
#include "core/trace.h"
#include "logging/logging.h"
#include "vm/device_objects.h"
#include "vm/disk_areas.h"
#include "vm_messages.h"
#include "vsphere/property_collector.h"
#include "vsphere/storage_backing.h"
#include "vsphere/vix_faults.h"
#include "vsphere/vix_supp.h"

WI_SOURCE_FILE("enterprise/nimbrel/raw/vmware/vix_soap/vix_devices");

namespace NimbrelRaw {
namespace {

constexpr const char* kDumpChannel = "nimbrel_core_extra";

// A dump line to the extra channel, only when it takes level 1; the host's
// texts cut as in errors.
template <class Value>
void Dump(const char* name, const Value& value) {
    if (!Logging::CheckLevel(kDumpChannel, 1)) return;
    std::string text = name;
    text += ' ';
    if constexpr (std::is_same_v<Value, std::string>)
        text += Core::ConvertToUtf8(ServerText(value));
    else
        text += std::to_string(value);
    Logging::WriteText(kDumpChannel, 1, text.c_str(), text.size());
}

void TraceText(const std::u16string& text) {
    Common::Trace(1, 0x53, 0, text.c_str());
}

Common::Error Fail(std::uint32_t code, const std::u16string& text, const char* function,
                   std::uint32_t line, const Common::Error& cause = Common::Error()) {
    Common::Error e =
        Common::Error::ErrorWithTextFromLocation(WI_LOCATION_AT(function, line), code, text);
    if (cause) e.AddCause(cause);
    return e;
}

// What follows the first '.' or ':' ("" without one, or when it ends the text).
std::string Stripped(const std::string& id) {
    const std::size_t at = id.find_first_of(".:");
    return at == std::string::npos ? std::string() : id.substr(at + 1);
}

bool SameIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) !=
            std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::shared_ptr<VixSupp> Borrowed(VixSupp* supp) {
    return std::shared_ptr<VixSupp>(supp, [](VixSupp*) {});
}

}  // namespace

std::string ChooseStorageId(std::int32_t type, const std::set<std::string>& ids,
                            const std::string& element) {
    const auto internal = [] {
        return Fail(kErrUsedAreas, vm::Text(vm::kMsgInternalError), "ChooseStorageId", __LINE__);
    };
    switch (type) {
        case StorageLocalVmfs:
            COMMON_ASSERT_TEXT(ids.empty(), "IDs.empty()");
            return std::string();
        case StorageNfsVolume:
            COMMON_ASSERT_TEXT(ids.size() == 1, "IDs.size() == 1");
            if (ids.empty()) throw internal();
            return *ids.begin();
        case StorageIscsiVmfs: {
            const std::string element_ = Stripped(element);
            COMMON_ASSERT_TEXT(!element_.empty(), "strippedLogicalID.size()");
            if (!element_.empty()) {
                for (const std::string& id : ids) {
                    const std::string current = Stripped(id);
                    COMMON_ASSERT_TEXT(!current.empty(), "strippedCurrentID.size()");
                    if (!current.empty() && SameIgnoringCase(current, element_)) return id;
                }
            }
            break;
        }
        default:
            break;
    }
    COMMON_ASSERT_TEXT(false, "false");
    throw internal();
}

std::string DatastoreNameOfPath(const std::string& path) {
    const std::size_t open = path.find('[');
    const std::size_t close = path.find(']');
    if (open == std::string::npos || close == std::string::npos || open > close) return "";
    return path.substr(open + 1, close - open - 1);
}

void FillLayoutHeader(Virtualization::DiskLayout& layout, const std::string& path,
                      std::uint64_t capacityInBytes, const DiskGeometry& geometry) {
    layout.Path = Core::WidenUtf8String(path);
    layout.CapacityInBytes = capacityInBytes;
    layout.SectorSize = 512;
    layout.LastSector = capacityInBytes ? capacityInBytes / 512 - 1 : 0;
    layout.Cylinders = static_cast<std::uint64_t>(geometry.Cylinders);
    layout.Heads = static_cast<std::uint8_t>(geometry.Heads & 0xFF);
    layout.SectorsPerTrack = static_cast<std::uint8_t>(geometry.Sectors & 0xFF);
}

VixLeaseDescriptor AcquireLease(VixSupp& supp, const std::string& snapshotId,
                                const std::string& diskPath) {
    ns1__ManagedObjectReference manager = MakeReference(
        "HostDiskManager", supp.IsVirtualCenter() ? "DiskManager" : "ha-blklist-service");
    ns1__ManagedObjectReference snapshot = MakeReference("VirtualMachineSnapshot", snapshotId);
    ns1__AcquireLeaseRequestType request;
    request._USCOREthis = &manager;
    request.snapshot = &snapshot;
    request.diskPath = diskPath;
    _ns1__AcquireLeaseResponse response;
    Common::Error error = supp.Call(&soap_call___ns1__AcquireLease, "AcquireLease", request,
                                    response, CreateSoapFaultControl(0, 1));
    if (error)
        throw Fail(
            kErrUsedAreas,
            Common::FormatMessage(vm::Text(vm::kMsgUsedAreasFailed), supp.GetSoapErrorText()),
            "AcquireLease", __LINE__, error);
    COMMON_ASSERT_TEXT(response.returnval && response.returnval->lease, "leaseResponse.returnval");
    if (!response.returnval || !response.returnval->lease)
        throw Fail(kErrUsedAreas, vm::Text(vm::kMsgInternalError), "AcquireLease", __LINE__);
    VixLeaseDescriptor lease;
    lease.LeaseID = response.returnval->lease->__item;
    // A timeout of zero or less counts as none: the keeper would otherwise
    // renew the lease without pause and report it expired at once.
    const int* timeout = response.returnval->leaseTimeout;
    lease.LeaseTimeoutSeconds = timeout && *timeout > 0 ? *timeout : 60;
    Dump("VixLeaseDescriptor::LeaseID", lease.LeaseID);
    Dump("VixLeaseDescriptor::LeaseTimeoutSeconds", lease.LeaseTimeoutSeconds);
    return lease;
}

DiskBlockInfo RequestMapDiskRegion(VixSupp& supp, const VixLeaseDescriptor& lease,
                                   std::int64_t mapStart) {
    ns1__ManagedObjectReference ref = MakeReference("HostDiskManagerLease", lease.LeaseID);
    ns1__LeaseMapDiskRegionRequestType request;
    request._USCOREthis = &ref;
    request.mapStart = mapStart;
    request.mapLength = 0;
    _ns1__LeaseMapDiskRegionResponse response;
    Common::Error error = supp.Call(&soap_call___ns1__LeaseMapDiskRegion, "LeaseMapDiskRegion",
                                    request, response, CreateSoapFaultControl(0, 1));
    if (error)
        throw Fail(
            kErrUsedAreas,
            Common::FormatMessage(vm::Text(vm::kMsgUsedAreasFailed), supp.GetSoapErrorText()),
            "RequestMapDiskRegion", __LINE__, error);
    COMMON_ASSERT_TEXT(response.returnval, "diskRegionResponse.returnval");
    if (!response.returnval)
        throw Fail(kErrUsedAreas, vm::Text(vm::kMsgInternalError), "RequestMapDiskRegion",
                   __LINE__);
    const ns1__HostDiskBlockInfo& r = *response.returnval;
    Dump("HostDiskBlockInfo::size", r.size);
    Dump("HostDiskBlockInfo::granularity", r.granularity);
    Dump("HostDiskBlockInfo::minBlockSize", r.minBlockSize);
    Dump("HostDiskBlockInfo::mapStart", r.mapStart);
    Dump("HostDiskBlockInfo::mapLength", r.mapLength);
    DiskBlockInfo info{r.size, r.granularity, r.minBlockSize, r.mapStart, r.mapLength, {}};
    for (const ns1__HostDiskBlockInfoMapping* m : r.map) {
        if (!m) continue;
        DiskBlockMapping mapping{m->element, {}};
        for (const ns1__HostDiskBlockInfoExtent* e : m->extent)
            if (e)
                mapping.Extents.push_back(DiskBlockExtent{
                    e->logicalStart, e->physicalStart, e->length,
                    e->lazyZero ? std::optional<bool>(*e->lazyZero) : std::nullopt});
        info.Map.push_back(std::move(mapping));
    }
    return info;
}

void ReadBlockMap(VixSupp& supp, const VixLeaseDescriptor& lease, const StorageDesc& desc,
                  std::vector<Virtualization::DiskExtent>& extents) {
    std::int64_t start = 0;
    for (;;) {
        const DiskBlockInfo reply = RequestMapDiskRegion(supp, lease, start);
        for (const DiskBlockMapping& m : reply.Map) {
            Dump("HostDiskBlockInfoMapping::element", m.Element);
            if (m.Element.find('<') != std::string::npos) continue;
            const std::u16string id = Core::WidenUtf8String(
                ChooseStorageId(desc.Type, desc.ExternalStorageIDs, m.Element));
            for (const DiskBlockExtent& e : m.Extents) {
                Dump("HostDiskBlockInfoExtent::logicalStart", e.LogicalStart);
                Dump("HostDiskBlockInfoExtent::physicalStart", e.PhysicalStart);
                Dump("HostDiskBlockInfoExtent::length", e.Length);
                Dump("HostDiskBlockInfoExtent::lazyZero", e.LazyZero.value_or(false) ? 1 : 0);
                Virtualization::DiskExtent x;
                x.Storage.Type = desc.Type;
                x.Storage.Id = id;
                x.LogicalExtent.Start = static_cast<std::uint64_t>(e.LogicalStart);
                x.LogicalExtent.Length = static_cast<std::uint64_t>(e.Length);
                x.PhysicalStart = static_cast<std::uint64_t>(e.PhysicalStart);
                extents.push_back(std::move(x));
            }
        }
        // A reply that does not move forward would be asked for again and
        // again: the map ends in an error instead.
        COMMON_ASSERT_TEXT(reply.MapLength != 0, "diskBlockInfo.mapLength");
        if (reply.MapLength <= 0)
            throw Fail(kErrUsedAreas, vm::Text(vm::kMsgInternalError), "ReadBlockMap", __LINE__);
        start = reply.MapStart + reply.MapLength;
        if (start >= reply.Size) break;
    }
    Virtualization::SortExtents(extents);
}

void VixLeaseCompositeHolder::Add(std::unique_ptr<VixLeaseHolder> holder) {
    COMMON_ASSERT(holder);
    if (holder) Holders.push_back(std::move(holder));
}

void VixLeaseCompositeHolder::Release() {
    for (const auto& item : Holders) {
        COMMON_ASSERT(item);
        if (item) item->Release();
    }
}

void VixLeaseCompositeHolder::GetStatus(Common::Error& status) {
    for (const auto& item : Holders) {
        COMMON_ASSERT(item);
        if (!item) continue;
        Common::Error one;
        item->GetStatus(one);
        if (one.GetCode() != 0) {
            status = one;
            return;
        }
    }
    status = Common::Error();
}

std::unique_ptr<VixLeaseCompositeHolder> CreateVixLeaseCompositeHolder() {
    return std::make_unique<VixLeaseCompositeHolder>();
}

void VixDisk::QueryUsedAreas(Virtualization::DiskLayout&, std::unique_ptr<VixLeaseHolder>&) const {
    throw Fail(vm::kErrNotImplemented, vm::Text(vm::kMsgNotImplemented), "VixDisk::QueryUsedAreas",
               __LINE__);
}

void VixDiskImpl::QueryUsedAreas(Virtualization::DiskLayout& layout,
                                 std::unique_ptr<VixLeaseHolder>& holder) const {
    const std::string file = GetFileName();
    TraceText(Common::FormatMessage(vm::Text(vm::kMsgStartedUsedAreas), file));
    if (UnknownBacking || FileNames.empty() || !Areas)
        throw Fail(kErrUnknownBackingInfo, vm::Text(vm::kMsgBackingInfoUnknown),
                   "VixDiskImpl::QueryUsedAreas", __LINE__);
    auto composite = CreateVixLeaseCompositeHolder();
    std::vector<Virtualization::DiskLayout> layers;
    for (const std::string& name : FileNames) {
        Virtualization::DiskLayout one;
        std::unique_ptr<VixLeaseHolder> lease;
        Areas->QueryUsedAreas(Key, name, one, lease);
        layers.push_back(std::move(one));
        if (lease) composite->Add(std::move(lease));
    }
    layout = Virtualization::CombineLayers(layers);
    holder = std::move(composite);
    TraceText(Common::FormatMessage(vm::Text(vm::kMsgEndedUsedAreas), file));
}

void VixDiskAreas::QueryUsedAreas(std::int32_t deviceKey, const std::string& path,
                                  Virtualization::DiskLayout& layout,
                                  std::unique_ptr<VixLeaseHolder>& holder) {
    if (GetSnapshotId().empty())
        throw Fail(kErrUsedAreas, vm::Text(vm::kMsgNoSnapshotForUsedAreas),
                   "VixDiskAreas::QueryUsedAreas", __LINE__);
    TraceText(Common::FormatMessage(vm::Text(vm::kMsgGetUsedAreas), std::to_string(deviceKey), path,
                                    GetSnapshotId()));
    const StorageDesc desc = GetStorageDesc(deviceKey, path);
    const SnapshotDiskInfo disk = FindDeviceByKey(deviceKey);
    const std::uint64_t capacity =
        static_cast<std::uint64_t>(std::max<std::int64_t>(disk.CapacityInBytes, 0));
    Virtualization::DiskLayout result;
    if (desc.Type == StorageNfsVolume) {
        COMMON_ASSERT_TEXT(desc.ExternalStorageIDs.size() == 1,
                           "storageDesc.ExternalStorageIDs.size() == 1");
        const std::string id =
            desc.ExternalStorageIDs.empty() ? "" : *desc.ExternalStorageIDs.begin();
        TraceText(
            Common::FormatMessage(vm::Text(vm::kMsgLogicalExtent), path, GetSnapshotId(), id));
        FillLayoutHeader(result, path, capacity, GetDiskGeometry(path));
        Virtualization::DiskExtent x;
        x.Storage.Type = StorageNfsVolume;
        x.Storage.Id = Core::WidenUtf8String(id);
        x.LogicalExtent.Length = capacity;
        if (capacity) result.Extents.push_back(std::move(x));
        layout = std::move(result);
        return;
    }
    if (desc.Type != StorageIscsiVmfs && desc.Type != StorageLocalVmfs)
        throw Fail(kErrUsedAreas, vm::Text(vm::kMsgNotImplemented), "VixDiskAreas::QueryUsedAreas",
                   __LINE__);
    std::string joined;
    for (const std::string& id : desc.ExternalStorageIDs)
        joined += (joined.empty() ? "" : "/") + id;
    TraceText(
        Common::FormatMessage(vm::Text(vm::kMsgMappedExtents), path, GetSnapshotId(), joined));
    VixSupp* supp = GetSupp();
    COMMON_ASSERT_TEXT(supp != nullptr && GetLeaseKeeperProvider() != nullptr, "supp");
    if (!supp || !GetLeaseKeeperProvider())
        throw Fail(kErrUsedAreas, vm::Text(vm::kMsgInternalError), "VixDiskAreas::QueryUsedAreas",
                   __LINE__);
    std::shared_ptr<VixLeaseKeeper> keeper = GetLeaseKeeperProvider()->GetLeaseKeeper();
    FillLayoutHeader(result, path, capacity, GetDiskGeometry(path));
    const VixLeaseDescriptor lease = AcquireLease(*supp, GetSnapshotId(), path);
    holder = keeper->KeepLease(lease);
    ReadBlockMap(*supp, lease, desc, result.Extents);
    layout = std::move(result);
}

StorageDesc VixDiskAreas::GetStorageDesc(std::int32_t deviceKey, const std::string& path) {
    VixSupp* supp = GetSupp();
    COMMON_ASSERT_TEXT(supp != nullptr, "supp");
    const std::string datastore = GetDatastoreKey(deviceKey, path);
    const std::vector<std::u16string> hosts = GetDatastoreHosts(Borrowed(supp), datastore);
    if (hosts.empty())
        throw Fail(kErrUsedAreas,
                   Common::FormatMessage(vm::Text(vm::kMsgNoDatastoreHosts), datastore),
                   "VixDiskAreas::GetStorageDesc", __LINE__);
    const std::string name = DatastoreNameOfPath(path);
    std::string host;
    Core::EncodeUtf8(host, hosts.front().data(), hosts.front().size());
    auto backing = CreateDatastoreBacking(Borrowed(supp), host);
    StorageDesc desc;
    desc.Path = path;
    NasVolume nas;
    VmfsVolume vmfs;
    if (backing->FindNasVolume(name, nas)) {
        desc.Type = StorageNfsVolume;
        desc.ExternalStorageIDs.insert(nas.RemoteHost + ":" + nas.RemotePath);
        return desc;
    }
    if (backing->FindVmfsVolume(name, vmfs)) {
        if (!vmfs.IscsiAdapters.empty()) {
            for (const IscsiAdapter& a : vmfs.IscsiAdapters)
                for (const IscsiTarget& t : a.Targets)
                    for (const LunEntry& l : t.Luns) desc.ExternalStorageIDs.insert(l.DiskName);
            if (desc.ExternalStorageIDs.empty())
                throw Fail(kErrUsedAreas, vm::Text(vm::kMsgInternalError),
                           "VixDiskAreas::GetStorageDesc", __LINE__);
            desc.Type = StorageIscsiVmfs;
            return desc;
        }
        if (vmfs.FcAdapters.empty()) {
            desc.Type = StorageLocalVmfs;
            return desc;
        }
    }
    throw Fail(kErrUsedAreas, Common::FormatMessage(vm::Text(vm::kMsgDatastoreNotSupported), name),
               "VixDiskAreas::GetStorageDesc", __LINE__);
}

std::string VixDiskAreas::GetDatastoreKey(std::int32_t deviceKey, const std::string& path) {
    TraceText(Common::FormatMessage(vm::Text(vm::kMsgGetDatastoreKey), std::to_string(deviceKey),
                                    path, GetSnapshotId()));
    VixSupp* supp = GetSupp();
    COMMON_ASSERT_TEXT(supp != nullptr, "supp");
    if (supp) {
        const auto* devices = dynamic_cast<const ns1__ArrayOfVirtualDevice*>(
            supp->GetDynamicProperty(MakeReference("VirtualMachineSnapshot", GetSnapshotId()),
                                     "config.hardware.device"));
        if (devices) {
            for (const ns1__VirtualDevice* d : devices->VirtualDevice) {
                if (!d || d->key != deviceKey) continue;
                const auto* file =
                    dynamic_cast<const ns1__VirtualDeviceFileBackingInfo*>(d->backing);
                if (file && file->datastore) return file->datastore->__item;
            }
        }
    }
    throw Fail(kErrUsedAreas, Common::FormatMessage(vm::Text(vm::kMsgNoDatastoreForDisk), path),
               "VixDiskAreas::GetDatastoreKey", __LINE__);
}

DiskGeometry VixDiskAreas::GetDiskGeometry(const std::string& path) {
    VixSupp* supp = GetSupp();
    COMMON_ASSERT_TEXT(supp != nullptr, "supp");
    if (!supp)
        throw Fail(kErrUsedAreas, vm::Text(vm::kMsgInternalError), "GetDiskGeometry", __LINE__);
    std::string datacenter = "ha-datacenter";
    if (supp->IsVirtualCenter()) {
        const auto hostNotFound = [] {
            return Fail(kErrHostNotFound, vm::Text(vm::kMsgHostNotFound),
                        "VixDiskAreas::GetDiskGeometry", __LINE__);
        };
        const auto* host =
            dynamic_cast<const ns1__ManagedObjectReference*>(GetProperty("runtime.host"));
        if (!host || host->__item.empty()) throw hostNotFound();
        const std::string hostId = host->__item;
        bool found = false;
        for (const HostResource& r : RetrieveHostResources(*supp))
            if (r.hostId == hostId) {
                datacenter = r.datacenterId;
                found = true;
                break;
            }
        if (!found) throw hostNotFound();
    }
    TraceText(Common::FormatMessage(vm::Text(vm::kMsgGetDiskGeometry), path));
    ns1__ManagedObjectReference manager;
    if (const auto* m = supp->GetServiceContent().virtualDiskManager) manager = *m;
    ns1__ManagedObjectReference dc = MakeReference("Datacenter", datacenter);
    ns1__QueryVirtualDiskGeometryRequestType request;
    request._USCOREthis = &manager;
    request.name = path;
    request.datacenter = &dc;
    _ns1__QueryVirtualDiskGeometryResponse response;
    Common::Error error =
        supp->Call(&soap_call___ns1__QueryVirtualDiskGeometry, "QueryVirtualDiskGeometry", request,
                   response, CreateSoapFaultControl(0, 1));
    if (error || !response.returnval)
        throw Fail(
            kErrDiskGeometry,
            Common::FormatMessage(vm::Text(vm::kMsgDiskGeometryFailed), supp->GetSoapErrorText()),
            "VixDiskAreas::GetDiskGeometry", __LINE__, error);
    return DiskGeometry{response.returnval->cylinder, response.returnval->head,
                        response.returnval->sector};
}

}  // namespace NimbrelRaw
