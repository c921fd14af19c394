// The used areas of a disk file mapped onto the storage it lies on: the
// storage description of the file, the disk-region lease and block-map
// requests, the choice of the storage an element of a block map names, and
// the holder that keeps several leases.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "vm/extents.h"
#include "vm/lease_keeper.h"

namespace NimbrelRaw {

class VixSupp;

enum StorageDescType : std::int32_t {
    StorageNfsVolume = 1,  // the NFS export: "host:path"
    StorageIscsiVmfs = 2,  // the disk names of the volume's iSCSI LUNs
    StorageLocalVmfs = 3,  // neither iSCSI nor Fibre Channel: no identifiers
};

// Where one disk file lies.
struct StorageDesc {
    std::int32_t Type = 0;
    std::set<std::string> ExternalStorageIDs;
    std::string Path;
};

struct DiskGeometry {
    std::int64_t Cylinders = 0;
    std::int32_t Heads = 0;
    std::int32_t Sectors = 0;
};

struct DiskBlockExtent {
    std::int64_t LogicalStart = 0;
    std::int64_t PhysicalStart = 0;
    std::int64_t Length = 0;
    std::optional<bool> LazyZero;
};

struct DiskBlockMapping {
    std::string Element;
    std::vector<DiskBlockExtent> Extents;
};

// A copy of a block-map reply (HostDiskBlockInfo).
struct DiskBlockInfo {
    std::int64_t Size = 0;
    std::int64_t Granularity = 0;
    std::int64_t MinBlockSize = 0;
    std::int64_t MapStart = 0;
    std::int64_t MapLength = 0;
    std::vector<DiskBlockMapping> Map;
};

// The identifier a block-map element refers to: the only one for an NFS
// volume, the iSCSI disk whose name after its first '.' or ':' equals the
// element's (case ignored), "" for a local VMFS volume. Throws 0x00530148
// "An internal error." when nothing matches, since an extent on the wrong
// storage would be read.
std::string ChooseStorageId(std::int32_t type, const std::set<std::string>& ids,
                            const std::string& element);

// The text between the first '[' and the first ']' ("" without both, or
// when the '[' comes after the ']').
std::string DatastoreNameOfPath(const std::string& path);

// The layout header of a disk file: 512-byte sectors, the low 8 bits of
// the geometry's heads and sectors.
void FillLayoutHeader(Virtualization::DiskLayout& layout, const std::string& path,
                      std::uint64_t capacityInBytes, const DiskGeometry& geometry);

// AcquireLease on the disk manager ("DiskManager" on vCenter,
// "ha-blklist-service" on a host) for the snapshot's disk file.
VixLeaseDescriptor AcquireLease(VixSupp& supp, const std::string& snapshotId,
                                const std::string& diskPath);
// LeaseMapDiskRegion from `mapStart` (length 0: as much as the host gives).
DiskBlockInfo RequestMapDiskRegion(VixSupp& supp, const VixLeaseDescriptor& lease,
                                   std::int64_t mapStart);

// The extents of the block map from `start` on, read under the lease: each
// reply's mappings in order (elements holding "<" skipped), until the next
// start reaches the disk's size. A reply that does not move forward
// (mapLength 0) ends with 0x00530148 "An internal error.".
void ReadBlockMap(VixSupp& supp, const VixLeaseDescriptor& lease, const StorageDesc& desc,
                  std::vector<Virtualization::DiskExtent>& extents);

// Keeps several leases; made empty.
class VixLeaseCompositeHolder : public VixLeaseHolder {
public:
    void Add(std::unique_ptr<VixLeaseHolder> holder);
    // Releases in order; the first failure leaves at once.
    void Release() override;
    // The first held lease in trouble, else the empty error.
    void GetStatus(Common::Error& status) override;
    std::size_t Size() const { return Holders.size(); }

private:
    std::vector<std::unique_ptr<VixLeaseHolder>> Holders;
};

std::unique_ptr<VixLeaseCompositeHolder> CreateVixLeaseCompositeHolder();

constexpr std::uint32_t kErrUsedAreas = 0x00530148;
constexpr std::uint32_t kErrUnknownBackingInfo = 0x0053014C;
constexpr std::uint32_t kErrHostNotFound = 0x00530021;
constexpr std::uint32_t kErrDiskGeometry = 0x00530159;

}  // namespace NimbrelRaw
