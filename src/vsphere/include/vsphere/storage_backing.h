// Where a datastore lives: the NFS export of a NAS datastore, or the SCSI
// disks under a VMFS datastore with the iSCSI or Fibre Channel adapters and
// targets through which a host reaches them; and the hosts that mount a
// datastore.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace NimbrelRaw {

class VixSupp;

struct LunEntry {
    std::string DiskName;     // canonical name of the SCSI disk under the extent
    std::int32_t Lun = 0;     // the number under which the target presents it
    std::string DisplayName;  // the disk's display name, else its uuid
};

struct IscsiTarget {
    std::string Address;  // the first of the target's addresses, or ""
    std::string IscsiName;
    std::vector<LunEntry> Luns;
};

struct IscsiAdapter {
    std::string IscsiName;
    std::vector<IscsiTarget> Targets;
};

struct FcTarget {
    std::uint64_t NodeWwn = 0;
    std::uint64_t PortWwn = 0;
    std::vector<LunEntry> Luns;
};

struct FcAdapter {
    std::uint64_t NodeWwn = 0;
    std::uint64_t PortWwn = 0;
    std::vector<FcTarget> Targets;
};

struct NasVolume {
    std::string Name;
    std::string RemoteHost;
    std::string RemotePath;
};

struct VmfsVolume {
    std::string Name;
    std::vector<IscsiAdapter> IscsiAdapters;
    std::vector<FcAdapter> FcAdapters;
};

class StorageBacking {
public:
    virtual ~StorageBacking() = default;
    // True and the volume copied out when the name (exact bytes) is known;
    // else false and `volume` untouched.
    virtual bool FindNasVolume(const std::string& name, NasVolume& volume) const = 0;
    virtual bool FindVmfsVolume(const std::string& name, VmfsVolume& volume) const = 0;
    virtual std::unique_ptr<StorageBacking> Clone() const = 0;
};

using StorageBackingEx = StorageBacking;

// Reads the volumes and storage devices of the host's storage system
// ("HToSS") once. Throws 0x00530040 when the host gives no volume info.
std::unique_ptr<StorageBackingEx> CreateDatastoreBacking(std::shared_ptr<VixSupp> supp,
                                                         const std::string& hostId);

// The hosts that mount the datastore, in the datastore's order; empty when
// the host returns nothing. Throws 0x00530040 naming the datastore when its
// "host" list is missing.
std::vector<std::u16string> GetDatastoreHosts(std::shared_ptr<VixSupp> supp,
                                              const std::string& datastoreId);

}  // namespace NimbrelRaw
