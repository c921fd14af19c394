// Datastores and datastore clusters of a host as value objects: identity,
// capacity figures, type and flags as they were at the last enumeration,
// plus the datastore's file operations (folders, deletion, search), and
// the one retrieval that enumerates both from the host.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vsphere/vim25_types.h"

namespace NimbrelRaw {

class VixSupp;
struct ApiVersion;

enum DatastoreType : std::int32_t {
    DatastoreUnknown = 0,
    DatastoreVmfs = 1,
    DatastoreNfs = 2,
    DatastoreLocal = 3,
    DatastoreVsan = 4,
    DatastoreVvol = 5,
    DatastorePmem = 6,
};

enum DatastoreAccessMode : std::int32_t {
    DatastoreAccessUnknown = 0,
    DatastoreReadWrite = 1,
    DatastoreReadOnly = 2,
};

enum DatastoreMaintenanceMode : std::int32_t {
    DatastoreMaintenanceNormal = 0,
    DatastoreEnteringMaintenance = 1,
    DatastoreInMaintenance = 2,
};

// A flag that may be unknown: `Value` means something only with `HasValue`.
struct OptionalBool {
    bool HasValue = false;
    bool Value = false;
};

class VixStorage {
public:
    virtual ~VixStorage() = default;
    virtual const std::string& GetId() const = 0;
    virtual std::string GetName() const = 0;
    virtual std::string GetUrl() const = 0;
    virtual std::string GetDatacenterId() const = 0;
    virtual DatastoreAccessMode GetAccessMode() const = 0;
    virtual std::uint64_t GetFreeSpaceMB() const = 0;
    virtual std::int64_t GetMaxFileSize() const = 0;
    virtual std::uint64_t GetCapacityMB() const = 0;
    virtual std::uint64_t GetUncommittedMB() const = 0;
    virtual DatastoreType GetType() const = 0;
    virtual DatastoreMaintenanceMode GetMaintenanceMode() const = 0;
    virtual bool IsAccessible() const = 0;
    virtual void IsSsd(OptionalBool& ssd) const = 0;
    virtual void IsLocal(OptionalBool& local) const = 0;
    // MakeDirectory of "[name] path". Throws 0x00530079 with the host's
    // text; its cause is 0x005300DF naming `path` when the folder exists.
    virtual void CreateFolder(const std::string& path, bool createParents) = 0;
    // Deletes the file or folder (a folder with what it holds) and waits
    // for the deletion. An empty path (the datastore's root) or one with a
    // ".." segment is refused with 0x00530091 before any call; a failed
    // call throws 0x005300A0.
    virtual void RemoveItem(const std::string& path) = 0;
    // The paths of the entries of `folder` ("" the root) that match one of
    // the patterns, in the host's order. Throws 0x0053002C without a
    // browser and 0x00530111 when the search fails.
    virtual std::vector<std::string> FindFiles(const std::string& folder,
                                               const std::vector<std::string>& patterns) = 0;
    virtual std::unique_ptr<VixStorage> Clone() const = 0;
};

// The name under which the client's cache holds its datastores.
using VixStorageEx = VixStorage;

class VixStorageCluster {
public:
    virtual ~VixStorageCluster() = default;
    virtual std::string GetId() const = 0;
    virtual std::string GetName() const = 0;
    virtual std::uint64_t GetFreeSpaceMB() const = 0;
    virtual std::uint64_t GetCapacityMB() const = 0;
    virtual bool IsStorageDrsEnabled() const = 0;
    virtual void GetDatastores(std::vector<std::string>& datastores) const = 0;
    virtual std::unique_ptr<VixStorageCluster> Clone() const = 0;
};

using VixStorageClusterEx = VixStorageCluster;

// The datastores and clusters a host reaches, in the host's order.
struct StorageCollection {
    std::vector<std::shared_ptr<VixStorageEx>> Storages;
    std::vector<std::shared_ptr<VixStorageClusterEx>> Clusters;
};

// A datastore object from the host's summary and info. `accessMode` is
// the mount text of the client's host ("" when it has no mount). Throws
// 0x00530157 naming the type text and the id when the type is unknown.
std::unique_ptr<VixStorageEx> CreateVixStorage(std::shared_ptr<VixSupp> supp, const std::string& id,
                                               const ns1__DatastoreSummary& summary,
                                               const ns1__DatastoreInfo& info,
                                               const std::string& datacenterId,
                                               const std::string& accessMode);

// Walks from the host to its datastores ("TraverseToStorage") and, from
// API 4 on, to their parents ("TraverseToStorageCluster"); clusters are
// read from API 5 on. The collection is replaced only when the whole
// retrieval succeeded.
void RetrieveHostStorages(std::shared_ptr<VixSupp> supp, const ApiVersion& version,
                          const std::string& hostId, const std::string& datacenterId,
                          StorageCollection& collection);

constexpr std::uint32_t kErrUnknownStorageType = 0x00530157;
constexpr std::uint32_t kErrCreateFolder = 0x00530079;
constexpr std::uint32_t kErrItemExists = 0x005300DF;
constexpr std::uint32_t kErrRemoveItem = 0x005300A0;
constexpr std::uint32_t kErrFindFiles = 0x00530111;
constexpr std::uint32_t kErrServerObject = 0x0053002C;

}  // namespace NimbrelRaw
