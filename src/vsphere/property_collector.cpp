#include "vsphere/property_collector.h"

#include <set>
#include <unordered_map>

#include "vsphere/vix_faults.h"

WI_SOURCE_FILE("enterprise/nimbrel/raw/vmware/vix_soap/property_collector");

namespace NimbrelRaw {
namespace {

// What a builder appends: the object and property specifications, owned by the builder's state
// and alive as long as the builder.
struct ObjectSpecState {
    ns1__ManagedObjectReference object;
    bool skip = false;
    ns1__ObjectSpec spec;
};

struct PropertySpecState {
    bool all = false;
    ns1__PropertySpec spec;
};

}  // namespace

void PropertyCollectorSession::RetrieveContents(const ObjectSpecBuilder& objects,
                                                const PropertySpecBuilder& properties,
                                                const ContentsHandler& handler, int maxObjects) {
    RetrievePages(
        objects, properties,
        [&](const std::vector<ns1__ObjectContent*>& page) {
            handler(page);
            return true;
        },
        maxObjects);
}

bool PropertyCollectorSession::RetrievePages(
    const ObjectSpecBuilder& objects, const PropertySpecBuilder& properties,
    const std::function<bool(const std::vector<ns1__ObjectContent*>&)>& handler, int maxObjects) {
    const ns1__ServiceContent& content = supp_.GetServiceContent();
    ns1__ManagedObjectReference collector;
    if (content.propertyCollector) collector = *content.propertyCollector;
    ns1__PropertyFilterSpec filter;
    if (properties) properties(filter.propSet);
    if (objects) objects(filter.objectSet);
    ns1__RetrieveOptions options;
    options.maxObjects = &maxObjects;
    ns1__RetrievePropertiesExRequestType request;
    request._USCOREthis = &collector;
    request.specSet.push_back(&filter);
    request.options = &options;
    supp_.GetCollectorBinding().ReleaseReplies();
    _ns1__RetrievePropertiesExResponse response;
    Common::Error error =
        supp_.CallCollector(&soap_call___ns1__RetrievePropertiesEx, "RetrievePropertiesEx", request,
                            response, CreateSoapFaultControl(0, 1));
    if (error) throw error;
    ns1__RetrieveResult* page = response.returnval;
    const bool answered = page != nullptr;
    while (page) {
        if (!handler(page->objects)) break;
        if (!page->token || page->token->empty()) break;
        ns1__ContinueRetrievePropertiesExRequestType next;
        next._USCOREthis = &collector;
        next.token = *page->token;
        _ns1__ContinueRetrievePropertiesExResponse more;
        error = supp_.CallCollector(&soap_call___ns1__ContinueRetrievePropertiesEx,
                                    "ContinueRetrievePropertiesEx", next, more,
                                    CreateSoapFaultControl(0, 1));
        if (error) throw error;
        page = more.returnval;
    }
    return answered;
}

ObjectSpecBuilder MakeObjectSpec(const ns1__ManagedObjectReference& object, bool skip,
                                 SelectionBuilder selections) {
    auto state = std::make_shared<ObjectSpecState>();
    state->object.type_ = object.type_;
    state->object.__item = object.__item;
    state->skip = skip;
    state->spec.obj = &state->object;
    state->spec.skip = &state->skip;
    return [state, selections](std::vector<ns1__ObjectSpec*>& out) {
        state->spec.selectSet.clear();
        if (selections) selections(state->spec.selectSet);
        out.push_back(&state->spec);
    };
}

PropertySpecBuilder MakePropertySpec(const std::string& type, bool all,
                                     std::vector<std::string> paths) {
    auto state = std::make_shared<PropertySpecState>();
    state->all = all;
    state->spec.type_ = type;
    state->spec.all = &state->all;
    state->spec.pathSet = std::move(paths);
    return [state](std::vector<ns1__PropertySpec*>& out) { out.push_back(&state->spec); };
}

PropertySpecBuilder MakePropertySpecs(std::vector<PropertySpecBuilder> builders) {
    return [builders](std::vector<ns1__PropertySpec*>& out) {
        for (const PropertySpecBuilder& b : builders) b(out);
    };
}

TraversalSpec::TraversalSpec(const std::string& name, const std::string& type,
                             const std::string& path, bool skip,
                             const std::vector<std::string>& selections)
    : referenceName_(name) {
    spec_.name = std::make_unique<std::string>(name).release();
    names_.emplace_back(spec_.name);
    spec_.type_ = type;
    spec_.path = path;
    spec_.skip = std::make_unique<bool>(skip).release();
    skip_.reset(spec_.skip);
    reference_.name = &referenceName_;
    for (const std::string& s : selections) AddSelection(s);
}

void TraversalSpec::AddSelection(const std::string& name) {
    auto selection = std::make_unique<ns1__SelectionSpec>();
    names_.push_back(std::make_unique<std::string>(name));
    selection->name = names_.back().get();
    spec_.selectSet.push_back(selection.get());
    nested_.push_back(std::move(selection));
}

std::unique_ptr<TraversalSpec> MakeTraversalSpec(const std::string& name, const std::string& type,
                                                 const std::string& path, bool skip,
                                                 const std::vector<std::string>& selections) {
    return std::make_unique<TraversalSpec>(name, type, path, skip, selections);
}

ContentsHandler MakeContentsHandler(std::map<std::string, ObjectContentHandler> byType) {
    return [byType = std::move(byType)](const std::vector<ns1__ObjectContent*>& page) {
        for (const ns1__ObjectContent* content : page) {
            if (!content || !content->obj) continue;
            auto it = byType.find(content->obj->type_);
            if (it != byType.end()) it->second(*content);
        }
    };
}

void DispatchProperties(const std::map<std::string, PropertyHandler>& byPath,
                        const ns1__ObjectContent& content) {
    for (const ns1__DynamicProperty* p : content.propSet) {
        if (!p) continue;
        auto it = byPath.find(p->name);
        if (it != byPath.end()) it->second(p->val);
    }
}

ObjectSpecBuilder MakeInventoryObjectSpec(VixSupp& supp) {
    const ns1__ServiceContent& content = supp.GetServiceContent();
    if (!content.rootFolder)
        throw MakeObjectNotFoundError(WI_LOCATION_AT("MakeInventoryObjectSpec", __LINE__),
                                      "ServiceInstance", "rootFolder");
    // The specs live as long as the builder.
    auto specs = std::make_shared<std::vector<std::unique_ptr<TraversalSpec>>>();
    specs->push_back(MakeTraversalSpec(
        "folderTraversal", "Folder", "childEntity", false,
        {"folderTraversal", "dcToHostFolder", "dcToVmFolder", "crToHost", "vappToVm"}));
    specs->push_back(MakeTraversalSpec("dcToHostFolder", "Datacenter", "hostFolder", false,
                                       {"folderTraversal"}));
    specs->push_back(
        MakeTraversalSpec("dcToVmFolder", "Datacenter", "vmFolder", false, {"folderTraversal"}));
    specs->push_back(MakeTraversalSpec("crToHost", "ComputeResource", "host", false, {}));
    specs->push_back(MakeTraversalSpec("vappToVm", "VirtualApp", "vm", false, {}));
    return MakeObjectSpec(*content.rootFolder, false,
                          [specs](std::vector<ns1__SelectionSpec*>& out) {
                              for (auto& s : *specs) out.push_back(s->Get());
                          });
}

ObjectSpecBuilder MakeHostResourcesObjectSpec(VixSupp& supp) {
    return MakeInventoryObjectSpec(supp);
}

PropertySpecBuilder MakeHostResourcesPropertySpec() {
    return MakePropertySpecs({MakePropertySpec("Folder", false, {"parent"}),
                              MakePropertySpec("Datacenter", false, {}),
                              MakePropertySpec("ComputeResource", false, {"parent"}),
                              MakePropertySpec("HostSystem", false, {"parent"})});
}

ContentsHandler MakeHostResourcesContentsHandler(std::vector<HostResource>& hosts) {
    // Parents by id; datacenters; hosts in the order they come.
    auto parents = std::make_shared<std::unordered_map<std::string, std::string>>();
    auto datacenters = std::make_shared<std::set<std::string>>();
    auto order = std::make_shared<std::vector<std::string>>();
    auto keepParent = [parents](const ns1__ObjectContent& c) {
        DispatchProperties({{"parent",
                             [&](xsd__anyType* v) {
                                 if (auto* ref = dynamic_cast<ns1__ManagedObjectReference*>(v))
                                     (*parents)[c.obj->__item] = ref->__item;
                             }}},
                           c);
    };
    ContentsHandler dispatch = MakeContentsHandler({
        {"Folder", keepParent},
        {"ComputeResource", keepParent},
        {"ClusterComputeResource", keepParent},
        {"Datacenter",
         [datacenters](const ns1__ObjectContent& c) { datacenters->insert(c.obj->__item); }},
        {"HostSystem",
         [keepParent, order](const ns1__ObjectContent& c) {
             keepParent(c);
             order->push_back(c.obj->__item);
         }},
    });
    return [dispatch, parents, datacenters, order,
            &hosts](const std::vector<ns1__ObjectContent*>& page) {
        dispatch(page);
        // Resolved again after each page: a host's ancestors may come later.
        hosts.clear();
        for (const std::string& host : *order) {
            std::string at = host;
            for (int depth = 0; depth < 64 && !datacenters->count(at); ++depth) {
                auto it = parents->find(at);
                if (it == parents->end()) {
                    at.clear();
                    break;
                }
                at = it->second;
            }
            hosts.push_back(HostResource{host, datacenters->count(at) ? at : std::string()});
        }
    };
}

std::vector<HostResource> RetrieveHostResources(VixSupp& supp) {
    std::vector<HostResource> hosts;
    PropertyCollectorSession(supp).RetrieveContents(MakeHostResourcesObjectSpec(supp),
                                                    MakeHostResourcesPropertySpec(),
                                                    MakeHostResourcesContentsHandler(hosts));
    return hosts;
}

}  // namespace NimbrelRaw
