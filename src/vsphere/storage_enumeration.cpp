/*
 * Collects the datastores of a host and the storage pods above them with a single property query.
 * The walk goes from the host to its datastores and on to their parents, and the handler map sends
 * each returned object to the datastore or cluster lambda by its type. Both append to a local
 * collection that replaces the caller's lists only after the retrieval succeeds, so an exception
 * on the way leaves the caller's data untouched.
 */
#include <map>

#include "core/assert.h"
#include "storage_common.h"
#include "vsphere/datastore.h"
#include "vsphere/property_collector.h"
#include "vsphere/vix_supp.h"

WI_SOURCE_FILE("enterprise/nimbrel/raw/vmware/vix_soap/vix_traverse_storages");

namespace NimbrelRaw {
namespace {

// The fields are public so that the retrieval code can fill them one property at a time; a
// property that never arrives leaves its zero, false or empty default.
class VixStorageClusterImpl : public VixStorageClusterEx {
public:
    explicit VixStorageClusterImpl(std::string id) : Id(std::move(id)) {}

    std::string GetId() const override { return Id; }
    std::string GetName() const override { return Name; }
    std::uint64_t GetFreeSpaceMB() const override { return FreeSpaceMB; }
    std::uint64_t GetCapacityMB() const override { return CapacityMB; }
    bool IsStorageDrsEnabled() const override { return StorageDrsEnabled; }
    void GetDatastores(std::vector<std::string>& datastores) const override {
        datastores = Datastores;
    }
    std::unique_ptr<VixStorageCluster> Clone() const override {
        return std::make_unique<VixStorageClusterImpl>(*this);
    }

    std::string Id;
    std::string Name;
    std::uint64_t CapacityMB = 0;
    std::uint64_t FreeSpaceMB = 0;
    bool StorageDrsEnabled = false;
    // Object ids of the pod's child entities, not their display names.
    std::vector<std::string> Datastores;
};

// The selections of the walk from the host: to its datastores, and from
// API 4 on from each datastore to its parent (a cluster or a folder).
class HostStorageBuilder {
public:
    explicit HostStorageBuilder(const ApiVersion& version)
        : Version(version),
          ToStorage(MakeTraversalSpec("TraverseToStorage", "HostSystem", "datastore", false, {})),
          ToCluster(
              MakeTraversalSpec("TraverseToStorageCluster", "Datastore", "parent", false, {})) {
        // The string must equal the name given to ToCluster above, because the selection refers to
        // that spec by name and operator() supplies it separately.
        if (Version.major >= 4) ToStorage->AddSelection("TraverseToStorageCluster");
    }
    // The pointers stay owned by the builder, so it must outlive the request; the shared_ptr
    // captured at the call site sees to that.
    void operator()(std::vector<ns1__SelectionSpec*>& out) const {
        out.push_back(ToStorage->Get());
        if (Version.major >= 4) out.push_back(ToCluster->Get());
    }

private:
    ApiVersion Version;
    std::unique_ptr<TraversalSpec> ToStorage;
    std::unique_ptr<TraversalSpec> ToCluster;
};

}  // namespace

void RetrieveHostStorages(std::shared_ptr<VixSupp> supp, const ApiVersion& version,
                          const std::string& hostId, const std::string& datacenterId,
                          StorageCollection& collection) {
    COMMON_ASSERT_TEXT(supp != nullptr, "supp");
    auto builder = std::make_shared<HostStorageBuilder>(version);
    std::vector<PropertySpecBuilder> properties = {
        MakePropertySpec("Datastore", false, {"summary", "info", "host"})};
    // Version 4 walks to the parents too but asks for no pod properties.
    if (version.major >= 5)
        properties.push_back(MakePropertySpec(
            "StoragePod", false,
            {"summary", "podStorageDrsEntry.storageDrsConfig.podConfig.enabled", "childEntity"}));

    StorageCollection fresh;
    auto datastore = [&](const ns1__ObjectContent& content) {
        const ns1__DatastoreSummary* summary = nullptr;
        const ns1__DatastoreInfo* info = nullptr;
        std::map<std::string, std::string> mounts;
        DispatchProperties(
            {{"summary",
              [&](xsd__anyType* v) { summary = dynamic_cast<ns1__DatastoreSummary*>(v); }},
             {"info", [&](xsd__anyType* v) { info = dynamic_cast<ns1__DatastoreInfo*>(v); }},
             {"host",
              [&](xsd__anyType* v) {
                  const auto* list = dynamic_cast<ns1__ArrayOfDatastoreHostMount*>(v);
                  if (!list) return;
                  // For a repeated host id emplace keeps the first entry, and a mount without
                  // mountInfo is recorded with an empty access mode.
                  for (const ns1__DatastoreHostMount* mount : list->DatastoreHostMount)
                      if (mount && mount->key)
                          mounts.emplace(mount->key->__item,
                                         mount->mountInfo ? mount->mountInfo->accessMode : "");
              }}},
            content);
        // A datastore is dropped without an error if its summary, info or reference is missing; a
        // pod, in contrast, is kept even then.
        if (!summary || !info || !content.obj) return;
        const auto mount = mounts.find(hostId);
        fresh.Storages.push_back(CreateVixStorage(supp, content.obj->__item, *summary, *info,
                                                  datacenterId,
                                                  mount == mounts.end() ? "" : mount->second));
    };
    auto cluster = [&](const ns1__ObjectContent& content) {
        auto pod = std::make_shared<VixStorageClusterImpl>(content.obj ? content.obj->__item : "");
        DispatchProperties(
            {{"summary",
              [&](xsd__anyType* v) {
                  if (const auto* s = dynamic_cast<ns1__StoragePodSummary*>(v)) {
                      pod->Name = s->name;
                      // Shifting by 20 divides bytes by 1048576 and drops the rest: 1073741824
                      // becomes 1024, and 1500000 becomes 1.
                      pod->CapacityMB = static_cast<std::uint64_t>(s->capacity) >> 20;
                      pod->FreeSpaceMB = static_cast<std::uint64_t>(s->freeSpace) >> 20;
                  }
              }},
             {"podStorageDrsEntry.storageDrsConfig.podConfig.enabled",
              [&](xsd__anyType* v) {
                  if (const auto* b = dynamic_cast<xsd__boolean_*>(v))
                      pod->StorageDrsEnabled = b->__item;
              }},
             {"childEntity",
              [&](xsd__anyType* v) {
                  if (const auto* list = dynamic_cast<ns1__ArrayOfManagedObjectReference*>(v))
                      for (const ns1__ManagedObjectReference* r : list->ManagedObjectReference)
                          if (r) pod->Datastores.push_back(r->__item);
              }}},
            content);
        fresh.Clusters.push_back(std::move(pod));
    };
    // The lambdas capture locals by reference, so they must not be called after this function
    // returns.
    PropertyCollectorSession(*supp).RetrieveContents(
        MakeObjectSpec(storage::Reference("HostSystem", hostId), false,
                       [builder](std::vector<ns1__SelectionSpec*>& out) { (*builder)(out); }),
        MakePropertySpecs(std::move(properties)),
        MakeContentsHandler({{"Datastore", datastore}, {"StoragePod", cluster}}));
    // Swapping replaces both lists instead of appending to them; the previous contents go away
    // with the local collection.
    collection.Storages.swap(fresh.Storages);
    collection.Clusters.swap(fresh.Clusters);
}

}  // namespace NimbrelRaw
