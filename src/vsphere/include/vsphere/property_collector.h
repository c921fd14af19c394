// Property-collector requests over one session: builders of object,
// property and traversal specs, paged retrieval and handlers that dispatch
// the returned contents by type and property.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "vsphere/vix_supp.h"

namespace NimbrelRaw {

// Builders append to the request's lists; what they append (and what it
// points to) must live until RetrieveContents returns.
using ObjectSpecBuilder = std::function<void(std::vector<ns1__ObjectSpec*>&)>;
using PropertySpecBuilder = std::function<void(std::vector<ns1__PropertySpec*>&)>;
using SelectionBuilder = std::function<void(std::vector<ns1__SelectionSpec*>&)>;
// Receives each page of the answer, in order.
using ContentsHandler = std::function<void(const std::vector<ns1__ObjectContent*>&)>;
using ObjectContentHandler = std::function<void(const ns1__ObjectContent&)>;
using PropertyHandler = std::function<void(xsd__anyType* value)>;

class PropertyCollectorSession {
public:
    explicit PropertyCollectorSession(VixSupp& supp) : supp_(supp) {}
    // RetrievePropertiesEx with at most `maxObjects` objects a page, then
    // ContinueRetrievePropertiesEx while a token comes back, the handler
    // called once per page; the fault policy (0, 1) on every call. The
    // call's error is thrown unchanged; a handler's exception passes out.
    void RetrieveContents(const ObjectSpecBuilder& objects, const PropertySpecBuilder& properties,
                          const ContentsHandler& handler, int maxObjects = 1000);
    // As RetrieveContents; the handler answers false to read no further
    // page. Returns whether the first answer had a "returnval".
    bool RetrievePages(const ObjectSpecBuilder& objects, const PropertySpecBuilder& properties,
                       const std::function<bool(const std::vector<ns1__ObjectContent*>&)>& handler,
                       int maxObjects = 1000);

private:
    VixSupp& supp_;
};

// An object spec of `object`, its skip flag and the selections the builder
// appends. The builder keeps copies of what it is given.
ObjectSpecBuilder MakeObjectSpec(const ns1__ManagedObjectReference& object, bool skip,
                                 SelectionBuilder selections = nullptr);
// A property spec of managed-object type `type`: all properties, or the
// listed paths.
PropertySpecBuilder MakePropertySpec(const std::string& type, bool all,
                                     std::vector<std::string> paths);
// Several property specs in one request.
PropertySpecBuilder MakePropertySpecs(std::vector<PropertySpecBuilder> builders);

// A traversal spec: from objects of `type` along `path` to the objects it
// names, with nested selections by name.
class TraversalSpec {
public:
    TraversalSpec(const std::string& name, const std::string& type, const std::string& path,
                  bool skip, const std::vector<std::string>& selections);
    TraversalSpec(const TraversalSpec&) = delete;
    TraversalSpec& operator=(const TraversalSpec&) = delete;
    // The vim25 TraversalSpec itself.
    ns1__TraversalSpec* Get() { return &spec_; }
    // A selection spec that refers to it by name.
    ns1__SelectionSpec* GetReference() { return &reference_; }
    // Adds a nested selection by name.
    void AddSelection(const std::string& name);

private:
    ns1__TraversalSpec spec_;
    ns1__SelectionSpec reference_;
    std::string referenceName_;
    std::vector<std::unique_ptr<ns1__SelectionSpec>> nested_;
    std::vector<std::unique_ptr<std::string>> names_;
    std::unique_ptr<bool> skip_;
};

std::unique_ptr<TraversalSpec> MakeTraversalSpec(const std::string& name, const std::string& type,
                                                 const std::string& path, bool skip,
                                                 const std::vector<std::string>& selections);

// Dispatches each content by its object's type (exact); other types are
// ignored.
ContentsHandler MakeContentsHandler(std::map<std::string, ObjectContentHandler> byType);
// Calls the handler of each property of the content that has one, in the
// content's order.
void DispatchProperties(const std::map<std::string, PropertyHandler>& byPath,
                        const ns1__ObjectContent& content);

// One host of the inventory and its datacenter.
struct HostResource {
    std::string hostId;
    std::string datacenterId;
};

// The host-resources traversal: from the root folder to every host, with
// the parents that lead to each host's datacenter; the handler fills
// `hosts` (which must outlive it).
ObjectSpecBuilder MakeHostResourcesObjectSpec(VixSupp& supp);
PropertySpecBuilder MakeHostResourcesPropertySpec();
ContentsHandler MakeHostResourcesContentsHandler(std::vector<HostResource>& hosts);

// Every host below the root folder with the id of its datacenter.
// Throws the property collector's Common::Error.
std::vector<HostResource> RetrieveHostResources(VixSupp& supp);

// The traversal from the root folder through folders, datacenters and
// compute resources that reaches every host and every virtual machine (the
// inventory walk), as an object spec of the root folder.
ObjectSpecBuilder MakeInventoryObjectSpec(VixSupp& supp);

}  // namespace NimbrelRaw
