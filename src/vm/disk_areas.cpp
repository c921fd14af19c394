/*
 * Answers which areas of a virtual disk have changed, using the host's changed block tracking for
 * one machine and one snapshot. The snapshot's disks are read on the first lookup and then kept,
 * so later questions about any disk reuse them. GetChangedAreas takes the capacity from that list
 * and queries the host piece by piece until the end of the disk is reached.
 */
#include "vm/disk_areas.h"

#include "core/assert.h"
#include "core/format.h"
#include "core/trace.h"
#include "vm_messages.h"
#include "vsphere/vix_faults.h"

WI_SOURCE_FILE("enterprise/nimbrel/raw/vmware/vix_soap/vix_devices");

namespace NimbrelRaw {
namespace {

template <class Backing>
bool ChangeIdOf(const xsd__anyType* backing, std::string& changeId) {
    // The result tells whether the backing has this class, not whether an identifier was found: a
    // match without a changeId returns true and leaves the string alone.
    const auto* b = dynamic_cast<const Backing*>(backing);
    if (!b) return false;
    if (b->changeId) changeId = *b->changeId;
    return true;
}

void TraceText(const std::u16string& text) {
    Common::Trace(1, 0x53, 0, text.c_str());
}

}  // namespace

VixDiskAreas::VixDiskAreas(std::string machineId, std::string snapshotId, VixSupp* supp,
                           VixLeaseKeeperProvider* leaseKeeperProvider)
    : VMPropertyAccessor(std::move(machineId), supp),
      SnapshotId(std::move(snapshotId)),
      LeaseKeeperProvider(leaseKeeperProvider) {}

std::shared_ptr<VixDiskAreas> CreateVixDiskAreas(const std::string& machineId,
                                                 const std::string& snapshotId, VixSupp* supp,
                                                 VixLeaseKeeperProvider* leaseKeeperProvider) {
    return std::make_shared<VixDiskAreas>(machineId, snapshotId, supp, leaseKeeperProvider);
}

// Reads the devices as they were in the snapshot, not those of the running machine, because change
// identifiers belong to the snapshot's disks.
void VixDiskAreas::LoadSnapshotDisks() {
    COMMON_ASSERT_TEXT(GetSupp() != nullptr, "supp");
    if (!GetSupp()) return;
    xsd__anyType* value = GetSupp()->GetDynamicProperty(
        MakeReference("VirtualMachineSnapshot", SnapshotId), "config.hardware.device");
    const auto* devices = dynamic_cast<const ns1__ArrayOfVirtualDevice*>(value);
    // A snapshot without a device array is read as a snapshot without disks.
    std::vector<SnapshotDiskInfo> disks;
    if (devices) {
        for (const ns1__VirtualDevice* device : devices->VirtualDevice) {
            SnapshotDiskInfo info;
            if (const auto* disk = dynamic_cast<const ns1__VirtualDisk*>(device)) {
                // The host reports kilobytes, while the change query counts in bytes: 2048 KB
                // becomes 2097152.
                info.CapacityInBytes = disk->capacityInKB * 1024;
                if (disk->backing) {
                    info.Key = disk->key;
                    // Tries the backing classes in turn and stops at the first that fits. For
                    // other backings the change identifier stays as constructed.
                    ChangeIdOf<ns1__VirtualDiskSeSparseBackingInfo>(disk->backing, info.ChangeId) ||
                        ChangeIdOf<ns1__VirtualDiskSparseVer2BackingInfo>(disk->backing,
                                                                          info.ChangeId) ||
                        ChangeIdOf<ns1__VirtualDiskFlatVer2BackingInfo>(disk->backing,
                                                                        info.ChangeId);
                }
            }
            disks.push_back(std::move(info));
        }
    }
    // Stored only when complete. After an exception the list is still unset and the next lookup
    // reads again, while an empty list counts as loaded.
    SnapshotDisks = std::move(disks);
}

// The reference points into SnapshotDisks, so it is valid only while that list is not replaced. An
// unknown key throws and does not cause a second read.
const SnapshotDiskInfo& VixDiskAreas::FindDeviceByKey(std::int32_t deviceKey) {
    if (!SnapshotDisks) LoadSnapshotDisks();
    if (SnapshotDisks)
        for (const SnapshotDiskInfo& info : *SnapshotDisks)
            if (info.Key == deviceKey) return info;
    throw Common::Error::ErrorWithTextFromLocation(
        WI_LOCATION_AT("VixDiskAreas::FindDeviceByKey", __LINE__), vm::kErrDiskNotFound,
        vm::Text(vm::kMsgDiskNotFound));
}

std::string VixDiskAreas::GetChangeId(std::int32_t deviceKey) {
    // With no snapshot there is nothing to look up, so the host is not asked and the missing disk
    // is no error.
    if (SnapshotId.empty()) return std::string();
    return FindDeviceByKey(deviceKey).ChangeId;
}

// Collects the changes since changeId across as many host calls as needed. The caller's vector is
// replaced only on full success.
void VixDiskAreas::GetChangedAreas(std::int32_t deviceKey, const std::string& changeId,
                                   std::vector<DiskArea>& areas) {
    VixSupp* supp = GetSupp();
    COMMON_ASSERT_TEXT(supp != nullptr, "supp");
    if (!supp) return;
    ns1__ManagedObjectReference machine = MakeReference("VirtualMachine", GetId());
    ns1__ManagedObjectReference snapshot = MakeReference("VirtualMachineSnapshot", SnapshotId);
    ns1__QueryChangedDiskAreasRequestType request;
    // The request holds the addresses of the two local references, so both must live until the
    // last call of the loop.
    request._USCOREthis = &machine;
    request.snapshot = &snapshot;
    request.deviceKey = deviceKey;
    request.startOffset = 0;
    // The host takes "*" as a request for all areas in use rather than for changes since a given
    // point.
    request.changeId = changeId.empty() ? "*" : changeId;
    TraceText(Common::FormatMessage(vm::Text(vm::kMsgGetChangedAreas), changeId,
                                    std::to_string(deviceKey)));
    const SnapshotDiskInfo& disk = FindDeviceByKey(deviceKey);
    TraceText(Common::FormatMessage(vm::Text(vm::kMsgDeviceChangeId), disk.ChangeId));
    const std::int64_t capacity = disk.CapacityInBytes;
    std::vector<DiskArea> collected;
    // With a capacity of 1000, a reply covering 0 to 600 moves the offset to 600, and one covering
    // 600 to 1000 ends the loop. A capacity of zero makes no call and yields an empty result.
    while (request.startOffset < capacity) {
        _ns1__QueryChangedDiskAreasResponse response;
        Common::Error error =
            supp->Call(&soap_call___ns1__QueryChangedDiskAreas, "QueryChangedDiskAreas", request,
                       response, CreateSoapFaultControl(0, 1));
        // A call that succeeds but brings no result is treated as a failure too; only a real call
        // error is attached as the cause.
        if (error || !response.returnval) {
            Common::Error failure = Common::Error::ErrorWithTextFromLocation(
                WI_LOCATION_AT("VixDiskAreas::GetChangedAreas", __LINE__), vm::kErrChangedAreas,
                Common::FormatMessage(vm::Text(vm::kMsgChangedAreasFailed),
                                      supp->GetSoapErrorText()));
            if (error) failure.AddCause(error);
            throw failure;
        }
        const ns1__DiskChangeInfo& info = *response.returnval;
        // A reply without any area ends the query, even if the offset has not reached the
        // capacity.
        if (info.changedArea.empty()) break;
        for (const ns1__DiskChangeExtent* extent : info.changedArea)
            if (extent) collected.push_back(DiskArea{extent->start, extent->length});
        // A reply that does not move the offset forward would be asked again
        // for ever: it is a failure of the host's answer.
        const std::int64_t next = info.startOffset + info.length;
        // For example, at offset 600 a reply with start 0 and length 600 gives 600 again and is
        // refused.
        if (info.length <= 0 || next <= request.startOffset)
            throw Common::Error::ErrorWithTextFromLocation(
                WI_LOCATION_AT("VixDiskAreas::GetChangedAreas", __LINE__), vm::kErrChangedAreas,
                Common::FormatMessage(vm::Text(vm::kMsgChangedAreasFailed),
                                      "startOffset=" + std::to_string(info.startOffset) +
                                          " length=" + std::to_string(info.length)));
        request.startOffset = next;
    }
    TraceText(
        Common::FormatMessage(vm::Text(vm::kMsgGotChangedAreas), std::to_string(collected.size())));
    areas = std::move(collected);
}

}  // namespace NimbrelRaw
