/*
 * Turns a datastore's summary and info into a storage object that answers its getters from values
 * copied at construction and changes the datastore through a shared connection. Nothing refreshes
 * those copies, so free space, for instance, stays as it was after a deletion. Folder creation is
 * done when its call returns, while removal and file search start a host task and then wait for
 * it. Failed calls become errors that carry the host's own text.
 */
#include "vsphere/datastore.h"

#include "core/assert.h"
#include "core/format.h"
#include "storage_common.h"
#include "vsphere/vix_converters.h"
#include "vsphere/vix_faults.h"
#include "vsphere/vix_supp.h"

WI_SOURCE_FILE("enterprise/nimbrel/raw/vmware/vix_soap/vix_traverse_storages");

namespace NimbrelRaw {
namespace {

constexpr std::uint32_t kNoTimeout = 0x7FFFFFFF;

// Whether `path` holds a ".." segment (between '/' or '\' separators).
bool HasParentSegment(const std::string& path) {
    // Compares whole segments, so "a..b" passes. For "a/../b" the first segment is "a" (0 to 1),
    // then start is 2, end is 4 and the segment ".." matches. With a trailing separator, start
    // equals the length; compare accepts that position and sees an empty segment, and the search
    // then ends the loop.
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = path.find_first_of("/\\", start);
        if (path.compare(start, end == std::string::npos ? std::string::npos : end - start, "..") ==
            0)
            return true;
        if (end == std::string::npos) return false;
        start = end + 1;
    }
}

// The error of a failed call: the host's text, the call's error as cause.
Common::Error CallError(VixSupp& supp, std::uint32_t code, const Common::Error& cause,
                        const char* function, std::uint32_t line) {
    Common::Error e = Common::Error::ErrorWithTextFromLocation(WI_LOCATION_AT(function, line), code,
                                                               supp.GetSoapErrorText());
    // The cause is empty when the call itself succeeded but its reply named no task; then only the
    // outer error is reported.
    if (cause) e.AddCause(cause);
    return e;
}

class VixStorageImpl : public VixStorageEx {
public:
    // Sizes arrive in bytes and are shifted right by 20 to get megabytes, dropping the remainder:
    // 5368709120 becomes 5120. MaxFileSize is kept unshifted. A missing maintenance mode or
    // uncommitted size is stored as 0, so getters can't tell it from a reported zero.
    VixStorageImpl(std::shared_ptr<VixSupp> supp, const std::string& id,
                   const ns1__DatastoreSummary& summary, const ns1__DatastoreInfo& info,
                   const std::string& datacenterId, const std::string& accessMode)
        : Supp(std::move(supp)),
          Id(id),
          Name(summary.name),
          Url(summary.url),
          DatacenterId(datacenterId),
          FreeSpaceMB(static_cast<std::uint64_t>(summary.freeSpace) >> 20),
          MaxFileSize(info.maxFileSize),
          Type(static_cast<DatastoreType>(DatastoreTypeFromString(summary.type_))),
          MaintenanceMode(static_cast<DatastoreMaintenanceMode>(
              summary.maintenanceMode ? MaintenanceModeFromNative(*summary.maintenanceMode) : 0)),
          AccessMode(static_cast<DatastoreAccessMode>(DatastoreAccessModeFromString(accessMode))),
          Accessible(summary.accessible),
          CapacityMB(static_cast<std::uint64_t>(summary.capacity) >> 20),
          UncommittedMB(summary.uncommitted ? static_cast<std::uint64_t>(*summary.uncommitted) >> 20
                                            : 0) {
        COMMON_ASSERT(!Id.empty());
        // A type the converter doesn't know stops construction, so no object of unknown type
        // reaches a caller. The message carries the host's type string and the id.
        if (Type == DatastoreUnknown)
            throw Common::Error::ErrorWithTextFromLocation(
                WI_LOCATION_AT("VixStorageImpl::VixStorageImpl", __LINE__), kErrUnknownStorageType,
                Common::FormatMessage(storage::Message(storage::kMsgUnknownStorageType),
                                      summary.type_, Id));
        // The ssd and local flags exist only in the VMFS form of the info, and each is optional
        // there. For other datastore types, or when the host leaves a flag out, Ssd and Local keep
        // their default state.
        if (const auto* vmfs = dynamic_cast<const ns1__VmfsDatastoreInfo*>(&info);
            vmfs && vmfs->vmfs) {
            if (vmfs->vmfs->ssd) Ssd = {true, *vmfs->vmfs->ssd};
            if (vmfs->vmfs->local) Local = {true, *vmfs->vmfs->local};
        }
    }

    // Returns a reference into this object, unlike the string getters below, which return copies.
    const std::string& GetId() const override { return Id; }
    std::string GetName() const override { return Name; }
    std::string GetUrl() const override { return Url; }
    std::string GetDatacenterId() const override { return DatacenterId; }
    DatastoreAccessMode GetAccessMode() const override { return AccessMode; }
    std::uint64_t GetFreeSpaceMB() const override { return FreeSpaceMB; }
    std::int64_t GetMaxFileSize() const override { return MaxFileSize; }
    std::uint64_t GetCapacityMB() const override { return CapacityMB; }
    std::uint64_t GetUncommittedMB() const override { return UncommittedMB; }
    DatastoreType GetType() const override { return Type; }
    DatastoreMaintenanceMode GetMaintenanceMode() const override { return MaintenanceMode; }
    bool IsAccessible() const override { return Accessible; }
    void IsSsd(OptionalBool& ssd) const override { ssd = Ssd; }
    void IsLocal(OptionalBool& local) const override { local = Local; }

    void CreateFolder(const std::string& path, bool createParents) override {
        ns1__ManagedObjectReference manager = FileManager();
        ns1__ManagedObjectReference datacenter = storage::Reference("Datacenter", DatacenterId);
        ns1__MakeDirectoryRequestType request;
        request._USCOREthis = &manager;
        request.name = MakeDatastorePath(Name, path);
        request.datacenter = &datacenter;
        // The request holds addresses of locals and of this by-value parameter, so they must stay
        // in scope until the call returns.
        request.createParentDirectories = &createParents;
        _ns1__MakeDirectoryResponse response;
        // The policy allows no reattempts and one reconnect, so a failed change is not simply sent
        // again.
        Common::Error error = Supp->Call(&soap_call___ns1__MakeDirectory, "MakeDirectory", request,
                                         response, CreateSoapFaultControl(0, 1));
        if (!error) return;
        Common::Error outer = Common::Error::ErrorWithTextFromLocation(
            WI_LOCATION_AT("VixStorageImpl::CreateFolder", __LINE__), kErrCreateFolder,
            Supp->GetSoapErrorText());
        // An existing folder is still a failure, but it gets its own cause with the path, so a
        // caller can tell it from other errors and choose to go on.
        if (HasVimFaultOfType(error, GetVimFaultNumber("FileAlreadyExists")))
            outer.AddCause(Common::Error::ErrorWithTextFromLocation(
                WI_LOCATION_AT("VixStorageImpl::CreateFolder", __LINE__), kErrItemExists,
                Common::FormatMessage(storage::Message(storage::kMsgItemExists), path)));
        throw outer;
    }

    void RemoveItem(const std::string& path) override {
        // The host deletes folders with everything inside, and "" names the
        // datastore's root: such a path is never sent.
        if (path.empty() || HasParentSegment(path))
            throw MakeMissingPropertyError(WI_LOCATION_AT("VixStorageImpl::RemoveItem", __LINE__),
                                           path, "RemoveItem");
        ns1__ManagedObjectReference manager = FileManager();
        ns1__ManagedObjectReference datacenter = storage::Reference("Datacenter", DatacenterId);
        ns1__DeleteDatastoreFileRequestType request;
        request._USCOREthis = &manager;
        request.name = MakeDatastorePath(Name, path);
        request.datacenter = &datacenter;
        _ns1__DeleteDatastoreFile_USCORETaskResponse response;
        Common::Error error =
            Supp->Call(&soap_call___ns1__DeleteDatastoreFile_USCORETask, "DeleteDatastoreFile_Task",
                       request, response, CreateSoapFaultControl(0, 1));
        // A reply without a task reference counts as a failure too, since there would be nothing
        // to wait for.
        if (error || !response.returnval)
            throw CallError(*Supp, kErrRemoveItem, error, "VixStorageImpl::RemoveItem", __LINE__);
        // The reply only means that the host accepted the task, so the method waits here before it
        // returns. The "DeleteFolder" label is used for single files as well.
        Supp->WaitForTaskResultRef("DeleteFolder", response.returnval->__item, kNoTimeout);
    }

    std::vector<std::string> FindFiles(const std::string& folder,
                                       const std::vector<std::string>& patterns) override {
        // The browser is a separate host object, read as a property of the datastore on each
        // search. The cast yields null both when the property is missing and when it has another
        // type.
        const auto* browser = dynamic_cast<const ns1__ManagedObjectReference*>(
            Supp->GetDynamicProperty(storage::Reference("Datastore", Id), "browser"));
        if (!browser)
            throw Common::Error::ErrorWithTextFromLocation(
                WI_LOCATION_AT("VixStorageImpl::FindFiles", __LINE__), kErrServerObject,
                Common::FormatMessage(storage::Message(storage::kMsgServerObject),
                                      std::string("browser"), Id));
        // The collector's reply lives until its next request: copy it.
        ns1__ManagedObjectReference target = storage::Reference(browser->type_, browser->__item);
        ns1__HostDatastoreBrowserSearchSpec spec;
        spec.matchPattern = patterns;
        ns1__SearchDatastoreRequestType request;
        request._USCOREthis = &target;
        // An empty folder means the datastore's root, which needs the bare prefix form instead of
        // a joined path.
        request.datastorePath =
            folder.empty() ? MakeDatastorePathPrefix(Name) : MakeDatastorePath(Name, folder);
        request.searchSpec = &spec;
        _ns1__SearchDatastore_USCORETaskResponse response;
        Common::Error error =
            Supp->Call(&soap_call___ns1__SearchDatastore_USCORETask, "SearchDatastore_Task",
                       request, response, CreateSoapFaultControl(0, 1));
        if (error || !response.returnval)
            throw CallError(*Supp, kErrFindFiles, error, "VixStorageImpl::FindFiles", __LINE__);
        // The matches come from the finished task, not from the reply to the call above. A missing
        // result or one of another type is an error, whereas a search with no matches gives an
        // empty list.
        const auto* results = dynamic_cast<const ns1__HostDatastoreBrowserSearchResults*>(
            Supp->WaitForTaskResult("SearchDatastore", response.returnval->__item, kNoTimeout));
        if (!results)
            throw Common::Error::ErrorWithTextFromLocation(
                WI_LOCATION_AT("VixStorageImpl::FindFiles", __LINE__), kErrFindFiles,
                storage::Message(storage::kMsgNoOperationResult));
        std::vector<std::string> paths;
        // Null entries are skipped. Paths are copied as the host gave them, with no datastore name
        // or folder put in front.
        for (const ns1__FileInfo* file : results->file)
            if (file) paths.push_back(file->path);
        return paths;
    }

    std::unique_ptr<VixStorage> Clone() const override {
        // The copy has its own snapshot values but shares the connection with the original.
        return std::make_unique<VixStorageImpl>(*this);
    }

private:
    // Returns a copy because requests need a pointer to a modifiable reference while the service
    // content is const. Callers keep it in a local for as long as the request is used.
    ns1__ManagedObjectReference FileManager() {
        const ns1__ServiceContent& content = Supp->GetServiceContent();
        COMMON_ASSERT_TEXT(content.fileManager != nullptr, "fileManager");
        return content.fileManager ? *content.fileManager : ns1__ManagedObjectReference();
    }

    std::shared_ptr<VixSupp> Supp;
    std::string Id;
    std::string Name;
    std::string Url;
    std::string DatacenterId;
    std::uint64_t FreeSpaceMB;
    std::int64_t MaxFileSize;
    DatastoreType Type;
    DatastoreMaintenanceMode MaintenanceMode;
    DatastoreAccessMode AccessMode;
    bool Accessible;
    std::uint64_t CapacityMB;
    std::uint64_t UncommittedMB;
    OptionalBool Ssd;
    OptionalBool Local;
};

}  // namespace

std::unique_ptr<VixStorageEx> CreateVixStorage(std::shared_ptr<VixSupp> supp, const std::string& id,
                                               const ns1__DatastoreSummary& summary,
                                               const ns1__DatastoreInfo& info,
                                               const std::string& datacenterId,
                                               const std::string& accessMode) {
    // Summary and info are only read during construction, so the caller may release them
    // afterwards. An unknown datastore type throws from here.
    return std::make_unique<VixStorageImpl>(std::move(supp), id, summary, info, datacenterId,
                                            accessMode);
}

}  // namespace NimbrelRaw
