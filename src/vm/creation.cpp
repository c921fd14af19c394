#include "creation.h"

#include <algorithm>

#include "core/assert.h"
#include "core/format.h"
#include "core/location.h"
#include "vm_messages.h"
#include "vsphere/vix_converters.h"
#include "vsphere/vix_faults.h"

WI_SOURCE_FILE("enterprise/nimbrel/raw/vmware/vix_soap/vix_vm_template");

namespace NimbrelRaw::Creation {
namespace {

constexpr std::uint32_t kErrCreateVm = 0x00530013;
constexpr std::uint32_t kErrCreateUploadable = 0x00530079;
constexpr std::uint32_t kMsgCreateVm = 5257;
constexpr std::uint32_t kMsgCreateRestricted = 5258;
constexpr std::uint32_t kMsgNoOperationResult = 5307;
constexpr std::uint32_t kMsgNoRecommendedDatastore = 4500;

Common::Error MakeCreateVmError(const Common::ErrorLocation& location, const std::u16string& name,
                                const std::u16string& reason) {
    return Common::Error::ErrorWithTextFromLocation(
        location, kErrCreateVm, Common::FormatMessage(vm::Text(kMsgCreateVm), name, reason));
}

[[noreturn]] void ThrowCallFailed(VixSupp& supp, const Common::ErrorLocation& location,
                                  const std::u16string& name, const Common::Error& cause) {
    Common::Error error = MakeCreateVmError(location, name, supp.GetSoapErrorText());
    error.AddCause(cause);
    throw error;
}

std::unique_ptr<VixVMConfigSpec> BuildSpec(VixSupp& supp, const Description& d,
                                           const ns1__ManagedObjectReference& pool) {
    return CreateCachedVMConfigSpec(supp, d.version, pool, *d.params, *d.extraConfig, d.inner);
}

// The id of the machine the creation task returns.
template <class Response>
std::string WaitForMachine(VixSupp& supp, const Response& response, const char* operation,
                           const char* responseName, const char* function, std::uint32_t line) {
    if (!response.returnval)
        throw MakeMissingPropertyError(WI_LOCATION_AT(function, line), "returnval", responseName);
    return supp.WaitForTaskResultRef(operation, response.returnval->__item, 0x7FFFFFFF);
}

}  // namespace

ns1__ManagedObjectReference Reference(const std::string& type, const std::string& id) {
    ns1__ManagedObjectReference r;
    r.type_ = type;
    r.__item = id;
    return r;
}

std::string CreateVM(VixSupp& supp, const Description& d) {
    ns1__ManagedObjectReference pool = ToReference(d.pool);
    ns1__ManagedObjectReference folder = Reference("Folder", d.folderId);
    ns1__ManagedObjectReference host = Reference("HostSystem", d.hostId);
    std::unique_ptr<VixVMConfigSpec> spec = BuildSpec(supp, d, pool);
    ns1__CreateVMRequestType request;
    request._USCOREthis = &folder;
    request.config = &spec->GetSpec();
    request.pool = &pool;
    request.host = d.hostId.empty() ? nullptr : &host;
    _ns1__CreateVM_USCORETaskResponse response;
    Common::Error error = supp.Call(&soap_call___ns1__CreateVM_USCORETask, "CreateVM_Task", request,
                                    response, CreateSoapFaultControl(0, 1));
    if (error) ThrowCallFailed(supp, WI_LOCATION_AT("CreateVM", __LINE__), d.params->Name, error);
    return WaitForMachine(supp, response, "CreateVirtualMachine", "CreateVM_TaskResponse",
                          "CreateVM", __LINE__);
}

std::string CreateChildVM(VixSupp& supp, const Description& d) {
    ns1__ManagedObjectReference pool = ToReference(d.pool);
    ns1__ManagedObjectReference host = Reference("HostSystem", d.hostId);
    std::unique_ptr<VixVMConfigSpec> spec = BuildSpec(supp, d, pool);
    ns1__CreateChildVMRequestType request;
    request._USCOREthis = &pool;
    request.config = &spec->GetSpec();
    request.host = d.hostId.empty() ? nullptr : &host;
    _ns1__CreateChildVM_USCORETaskResponse response;
    Common::Error error =
        supp.Call(&soap_call___ns1__CreateChildVM_USCORETask, "CreateChildVM_Task", request,
                  response, CreateSoapFaultControl(0, 1));
    if (error)
        ThrowCallFailed(supp, WI_LOCATION_AT("CreateChildVM", __LINE__), d.params->Name, error);
    return WaitForMachine(supp, response, "CreateChildVirtualMachine", "CreateChildVM_TaskResponse",
                          "CreateChildVM", __LINE__);
}

std::string CreateVmOnDatastoreCluster(VixSupp& supp, const Description& d,
                                       const std::string& storageClusterId) {
    const ns1__ServiceContent& content = supp.GetServiceContent();
    if (!content.storageResourceManager)
        throw MakeObjectNotFoundError(WI_LOCATION_AT("CreateVmOnDatastoreCluster", __LINE__), "",
                                      "storageResourceManager");
    ns1__ManagedObjectReference manager = *content.storageResourceManager;
    ns1__ManagedObjectReference pool = ToReference(d.pool);
    ns1__ManagedObjectReference folder = Reference("Folder", d.folderId);
    ns1__ManagedObjectReference host = Reference("HostSystem", d.hostId);
    ns1__ManagedObjectReference pod = Reference("StoragePod", storageClusterId);
    std::unique_ptr<VixVMConfigSpec> cache = BuildSpec(supp, d, pool);
    ns1__VirtualMachineConfigSpec& spec = cache->GetSpec();

    // The new disks, each placed on the cluster.
    std::vector<ns1__PodDiskLocator> locators;
    for (ns1__VirtualDeviceConfigSpec* change : spec.deviceChange) {
        auto* disk = change ? dynamic_cast<ns1__VirtualDisk*>(change->device) : nullptr;
        if (!disk) continue;
        ns1__PodDiskLocator& locator = locators.emplace_back();
        locator.diskId = disk->key;
        locator.diskBackingInfo = disk->backing;
    }
    ns1__VmPodConfigForPlacement placement;
    placement.storagePod = &pod;
    for (ns1__PodDiskLocator& locator : locators) placement.disk.push_back(&locator);
    ns1__StorageDrsPodSelectionSpec selection;
    selection.storagePod = &pod;
    if (!locators.empty()) selection.initialVmConfig.push_back(&placement);

    ns1__StoragePlacementSpec placementSpec;
    placementSpec.type_ = "create";
    placementSpec.podSelectionSpec = &selection;
    placementSpec.configSpec = &spec;
    placementSpec.resourcePool = &pool;
    placementSpec.host = &host;
    placementSpec.folder = &folder;
    ns1__RecommendDatastoresRequestType request;
    request._USCOREthis = &manager;
    request.storageSpec = &placementSpec;
    _ns1__RecommendDatastoresResponse response;
    Common::Error error = supp.Call(&soap_call___ns1__RecommendDatastores, "RecommendDatastores",
                                    request, response, CreateSoapFaultControl(0, 1));
    const std::u16string& name = d.params->Name;
    if (error)
        ThrowCallFailed(supp, WI_LOCATION_AT("CreateVmOnDatastoreCluster", __LINE__), name, error);
    ns1__StoragePlacementResult* result = response.returnval;
    if (result && result->drsFault) {
        Common::Error fault =
            MakeCreateVmError(WI_LOCATION_AT("CreateVmOnDatastoreCluster", __LINE__), name,
                              FromUtf8(result->drsFault->reason));
        const auto& byVm = result->drsFault->faultsByVm;
        if (!byVm.empty() && byVm.front() && !byVm.front()->fault.empty() &&
            byVm.front()->fault.front())
            fault.AddCause(
                MakeErrorFromLocalizedFault(WI_LOCATION_AT("CreateVmOnDatastoreCluster", __LINE__),
                                            *byVm.front()->fault.front()));
        throw fault;
    }
    std::vector<ns1__ClusterRecommendation*> recommendations;
    if (result)
        for (ns1__ClusterRecommendation* r : result->recommendations)
            if (r) recommendations.push_back(r);
    if (recommendations.empty())
        throw MakeCreateVmError(WI_LOCATION_AT("CreateVmOnDatastoreCluster", __LINE__), name,
                                vm::Text(kMsgNoRecommendedDatastore));
    std::stable_sort(recommendations.begin(), recommendations.end(),
                     [](const auto* a, const auto* b) { return a->rating > b->rating; });

    ns1__ApplyStorageDrsRecommendationRequestType apply;
    apply._USCOREthis = &manager;
    apply.key.push_back(recommendations.front()->key);
    _ns1__ApplyStorageDrsRecommendation_USCORETaskResponse applied;
    error = supp.Call(&soap_call___ns1__ApplyStorageDrsRecommendation_USCORETask,
                      "ApplyStorageDrsRecommendation_Task", apply, applied,
                      CreateSoapFaultControl(0, 1));
    if (error)
        ThrowCallFailed(supp, WI_LOCATION_AT("CreateVmOnDatastoreCluster", __LINE__), name, error);
    if (!applied.returnval)
        throw MakeMissingPropertyError(WI_LOCATION_AT("CreateVmOnDatastoreCluster", __LINE__),
                                       "returnval", "ApplyStorageDrsRecommendation_TaskResponse");
    xsd__anyType* value =
        supp.WaitForTaskResult("CreateVirtualMachine", applied.returnval->__item, 0x7FFFFFFF);
    auto* machine = dynamic_cast<ns1__ApplyStorageRecommendationResult*>(value);
    if (!machine || !machine->vm)
        throw MakeCreateVmError(WI_LOCATION_AT("CreateVmOnDatastoreCluster", __LINE__), name,
                                vm::Text(kMsgNoOperationResult));
    return machine->vm->__item;
}

std::optional<std::string> CreateUploadableVM(VixSupp& supp, const Description& d,
                                              VixVMConfigSpec& cache) {
    ns1__ManagedObjectReference pool = ToReference(d.pool);
    ns1__ManagedObjectReference folder = Reference("Folder", d.folderId);
    ns1__ManagedObjectReference host = Reference("HostSystem", d.hostId);
    ns1__VirtualMachineImportSpec importSpec;
    importSpec.configSpec = &cache.GetSpec();
    ns1__ImportVAppRequestType request;
    request._USCOREthis = &pool;
    request.spec = &importSpec;
    if (d.pool.type != "VirtualApp") request.folder = &folder;
    request.host = &host;
    _ns1__ImportVAppResponse response;
    Common::Error error = supp.Call(&soap_call___ns1__ImportVApp, "ImportVApp", request, response,
                                    CreateSoapFaultControl(0, 1));
    if (error) {
        const bool restricted =
            GetSoapFaultTypeId(supp.GetBinding().Soap()) == GetVimFaultNumber("RestrictedVersion");
        Common::Error failure = Common::Error::ErrorWithTextFromLocation(
            WI_LOCATION_AT("CreateUploadableVM", __LINE__), kErrCreateUploadable,
            Common::FormatMessage(vm::Text(restricted ? kMsgCreateRestricted : kMsgCreateVm),
                                  d.params->Name, supp.GetSoapErrorText()));
        failure.AddCause(error);
        throw failure;
    }
    if (!response.returnval || response.returnval->type_ != "HttpNfcLease") return std::nullopt;
    return response.returnval->__item;
}

bool IsMethodEnabled(VixSupp& supp, const ns1__ManagedObjectReference& object,
                     const std::string& method) {
    auto* list =
        dynamic_cast<ns1__ArrayOfString*>(supp.GetDynamicProperty(object, "disabledMethod"));
    if (!list) return false;
    return std::find(list->string_.begin(), list->string_.end(), method) == list->string_.end();
}

}  // namespace NimbrelRaw::Creation
