// The inventory client's template factories.
#include <optional>
#include <vector>

#include "core/assert.h"
#include "core/format.h"
#include "core/location.h"
#include "creation.h"
#include "vm/template.h"
#include "vm_messages.h"
#include "vsphere/property_collector.h"
#include "vsphere/vix_converters.h"
#include "vsphere/vix_faults.h"

WI_SOURCE_FILE("enterprise/nimbrel/raw/vmware/vix_soap/vix_vm_template");

namespace NimbrelRaw {
namespace {

using Creation::Reference;

// A copy: the reply's memory serves only until the next request.
std::optional<ns1__ManagedObjectReference> ReferenceProperty(
    VixSupp& supp, const ns1__ManagedObjectReference& object, const std::string& path) {
    auto* value = dynamic_cast<ns1__ManagedObjectReference*>(supp.GetDynamicProperty(object, path));
    if (!value) return std::nullopt;
    return *value;
}

ObjectRef RequiredReference(VixSupp& supp, const ns1__ManagedObjectReference& object,
                            const std::string& path, std::uint32_t line) {
    std::optional<ns1__ManagedObjectReference> value = ReferenceProperty(supp, object, path);
    if (!value)
        throw MakeObjectNotFoundError(WI_LOCATION_AT("CreateVirtualMachineTemplate", line),
                                      object.__item, path);
    return FromReference(*value);
}

// The datacenter above an entity ("" when none).
std::string DatacenterOf(VixSupp& supp, ns1__ManagedObjectReference object) {
    for (int depth = 0; depth < 64; ++depth) {
        if (object.type_ == "Datacenter") return object.__item;
        std::optional<ns1__ManagedObjectReference> parent =
            ReferenceProperty(supp, object, "parent");
        if (!parent) return "";
        object = *parent;
    }
    return "";
}

// The datastore cluster that holds the host's datastore `name` ("" when
// the host has no such datastore or it is in no cluster).
std::string StorageClusterOf(VixSupp& supp, const std::string& hostId, const std::string& name) {
    auto* stores = dynamic_cast<ns1__ArrayOfManagedObjectReference*>(
        supp.GetDynamicProperty(Reference("HostSystem", hostId), "datastore"));
    if (!stores) return "";
    std::vector<ns1__ManagedObjectReference> list;
    for (const ns1__ManagedObjectReference* store : stores->ManagedObjectReference)
        if (store) list.push_back(*store);
    for (const ns1__ManagedObjectReference& store : list) {
        auto* storeName = dynamic_cast<xsd__string_*>(supp.GetDynamicProperty(store, "name"));
        if (!storeName || storeName->__item != name) continue;
        std::optional<ns1__ManagedObjectReference> parent =
            ReferenceProperty(supp, store, "parent");
        return parent && parent->type_ == "StoragePod" ? parent->__item : std::string();
    }
    return "";
}

}  // namespace

std::unique_ptr<VixVirtualMachineTemplate> CreateVirtualMachineTemplate(
    std::shared_ptr<VixSupp> supp, const std::string& clientHostId,
    VirtualMachineTemplateInfo info) {
    COMMON_ASSERT_TEXT(supp != nullptr, "supp");
    VirtualMachinePlacement& p = info.Placement;
    p.HostId = clientHostId;
    const ns1__ManagedObjectReference host = Reference("HostSystem", clientHostId);
    if (p.FolderId.empty()) {
        const std::string datacenter = DatacenterOf(*supp, host);
        if (!datacenter.empty())
            p.FolderId =
                RequiredReference(*supp, Reference("Datacenter", datacenter), "vmFolder", __LINE__)
                    .id;
    }
    if (p.ResourcePool.id.empty()) {
        std::optional<ns1__ManagedObjectReference> compute =
            ReferenceProperty(*supp, host, "parent");
        if (!compute)
            throw MakeObjectNotFoundError(WI_LOCATION_AT("CreateVirtualMachineTemplate", __LINE__),
                                          clientHostId, "parent");
        p.ResourcePool = RequiredReference(*supp, *compute, "resourcePool", __LINE__);
    }
    if (p.StorageClusterId.empty())
        p.StorageClusterId = StorageClusterOf(*supp, clientHostId, p.StorageName);
    const ApiVersion version = supp->GetApiVersion();
    if (version.major < 4) {
        if (info.GuestOsId == Virtualization::GuestOsId(60))
            info.GuestOsId = Virtualization::GuestOsId(32);
        if (info.GuestOsId == Virtualization::GuestOsId(61))
            info.GuestOsId = Virtualization::GuestOsId(33);
    }
    return CreateVixVirtualMachineTemplate(std::move(supp), version, info);
}

std::unique_ptr<VixVirtualMachineTemplate> CreateVirtualMachineTemplateFromOvf(
    std::shared_ptr<VixSupp> supp, const std::string& ovfDescriptor,
    const VirtualMachinePlacement& placement, const std::u16string& entityName) {
    COMMON_ASSERT_TEXT(supp != nullptr, "supp");
    const char* operation = "CreateImportSpec";
    ns1__CreateImportSpecRequestType request;
    ns1__ManagedObjectReference manager;
    const ns1__ServiceContent& content = supp->GetServiceContent();
    if (!content.ovfManager)
        throw MakeObjectNotFoundError(
            WI_LOCATION_AT("CreateVirtualMachineTemplateFromOvf", __LINE__), "", "ovfManager");
    manager = *content.ovfManager;
    ns1__ManagedObjectReference pool = ToReference(placement.ResourcePool);
    ns1__ManagedObjectReference datastore = Reference("Datastore", placement.StorageId);
    ns1__ManagedObjectReference host = Reference("HostSystem", placement.HostId);
    ns1__OvfCreateImportSpecParams params;
    params.entityName = ToSoapText(entityName, "entityName", operation);
    if (!placement.HostId.empty()) params.hostSystem = &host;
    request._USCOREthis = &manager;
    request.ovfDescriptor = ovfDescriptor;
    request.resourcePool = &pool;
    request.datastore = &datastore;
    request.cisp = &params;
    // The reply's objects stay with the session, which the template keeps:
    // the import configuration and its file items point into them.
    _ns1__CreateImportSpecResponse response;
    Common::Error error = supp->Call(&soap_call___ns1__CreateImportSpec, operation, request,
                                     response, CreateSoapFaultControl(0, 1));
    if (error) throw error;
    ns1__OvfCreateImportSpecResult* result = response.returnval;
    if (!result)
        throw MakeMissingPropertyError(
            WI_LOCATION_AT("CreateVirtualMachineTemplateFromOvf", __LINE__), "returnval",
            "CreateImportSpecResponse");
    for (ns1__LocalizedMethodFault* fault : result->error)
        if (fault)
            throw MakeErrorFromLocalizedFault(
                WI_LOCATION_AT("CreateVirtualMachineTemplateFromOvf", __LINE__), *fault);
    auto* importSpec = dynamic_cast<ns1__VirtualMachineImportSpec*>(result->importSpec);
    if (!importSpec || !importSpec->configSpec)
        throw MakeMissingPropertyError(
            WI_LOCATION_AT("CreateVirtualMachineTemplateFromOvf", __LINE__), "importSpec",
            "CreateImportSpecResponse");
    std::unique_ptr<VixVMConfigSpec> spec =
        CreateVixVMConfigSpec(supp, *importSpec->configSpec, result->fileItem);
    const ApiVersion version = supp->GetApiVersion();
    return CreateVixVirtualMachineTemplateFromConfigSpec(std::move(supp), version, std::move(spec),
                                                         placement);
}

}  // namespace NimbrelRaw
