#include "vm/config_options.h"

#include "core/assert.h"
#include "vsphere/vix_faults.h"

namespace NimbrelRaw {

std::vector<ConfigOptionDescriptor> QueryConfigOptionDescriptors(
    const std::string& hostId, VixSupp& supp,
    const ns1__ManagedObjectReference* environmentBrowser) {
    std::vector<ConfigOptionDescriptor> result;
    COMMON_ASSERT(environmentBrowser != nullptr);
    if (!environmentBrowser) return result;
    ns1__ManagedObjectReference self = *environmentBrowser;
    ns1__QueryConfigOptionDescriptorRequestType request;
    request._USCOREthis = &self;
    _ns1__QueryConfigOptionDescriptorResponse response;
    Common::Error error =
        supp.Call(&soap_call___ns1__QueryConfigOptionDescriptor, "QueryConfigOptionDescriptor",
                  request, response, CreateSoapFaultControl(0, 1));
    if (error) throw error;
    for (const ns1__VirtualMachineConfigOptionDescriptor* descriptor : response.returnval) {
        COMMON_ASSERT(descriptor != nullptr);
        if (!descriptor) continue;
        const ConfigOptionDescriptor entry{
            descriptor->createSupported ? *descriptor->createSupported : false, descriptor->key};
        if (descriptor->host.empty()) {
            result.push_back(entry);
            continue;
        }
        for (const ns1__ManagedObjectReference* host : descriptor->host) {
            COMMON_ASSERT(host != nullptr);
            if (host && host->__item == hostId) result.push_back(entry);
        }
    }
    return result;
}

}  // namespace NimbrelRaw
