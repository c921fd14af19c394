// The disks of one machine as they stand in the machine's current snapshot
// (fixed when the object is made), and their changed areas from the host's
// changed block tracking. Shared by the disk objects of one device build.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vm/devices.h"
#include "vm/extents.h"
#include "vm/property_accessor.h"

namespace NimbrelRaw {

class VixLeaseKeeperProvider;
class VixLeaseHolder;
struct StorageDesc;
struct DiskGeometry;

// One device of the snapshot's configuration: a disk with a backing has its
// key, change id and capacity; any other device has 0, "" and 0.
struct SnapshotDiskInfo {
    std::int32_t Key = 0;
    std::string ChangeId;
    std::int64_t CapacityInBytes = 0;
};

class VixDiskAreas : public VMPropertyAccessor {
public:
    VixDiskAreas(std::string machineId, std::string snapshotId, VixSupp* supp,
                 VixLeaseKeeperProvider* leaseKeeperProvider);

    // "" when the machine had no snapshot (nothing is read then).
    std::string GetChangeId(std::int32_t deviceKey);
    // The changed areas since `changeId` ("*" is sent for ""); `areas` is
    // replaced on success and left as it was on failure.
    void GetChangedAreas(std::int32_t deviceKey, const std::string& changeId,
                         std::vector<DiskArea>& areas);
    // Reads the snapshot's devices on first use; throws 0x0053006D when no
    // disk has the key.
    const SnapshotDiskInfo& FindDeviceByKey(std::int32_t deviceKey);

    // The used areas of one disk file of the disk `deviceKey`; `holder`
    // is replaced only when a lease was taken (a VMFS volume).
    void QueryUsedAreas(std::int32_t deviceKey, const std::string& path,
                        Virtualization::DiskLayout& layout,
                        std::unique_ptr<VixLeaseHolder>& holder);
    StorageDesc GetStorageDesc(std::int32_t deviceKey, const std::string& path);
    // The id of the datastore that holds the disk in the snapshot.
    std::string GetDatastoreKey(std::int32_t deviceKey, const std::string& path);
    DiskGeometry GetDiskGeometry(const std::string& path);

    const std::string& GetSnapshotId() const { return SnapshotId; }
    VixLeaseKeeperProvider* GetLeaseKeeperProvider() const { return LeaseKeeperProvider; }

private:
    void LoadSnapshotDisks();

    std::string SnapshotId;
    VixLeaseKeeperProvider* LeaseKeeperProvider;
    std::optional<std::vector<SnapshotDiskInfo>> SnapshotDisks;
};

std::shared_ptr<VixDiskAreas> CreateVixDiskAreas(const std::string& machineId,
                                                 const std::string& snapshotId, VixSupp* supp,
                                                 VixLeaseKeeperProvider* leaseKeeperProvider);

}  // namespace NimbrelRaw
