// The configuration option descriptors of a compute resource's environment
// browser that apply to one host: which virtual hardware versions the host
// can create machines with.
#pragma once

#include <string>
#include <vector>

#include "vsphere/vix_supp.h"

namespace NimbrelRaw {

struct ConfigOptionDescriptor {
    bool CreateSupported = false;
    std::string Key;
};

// QueryConfigOptionDescriptor on the environment browser (policy 0
// reattempts, 1 reconnect; its error is thrown unchanged). A descriptor
// without hosts is listed once; otherwise once per entry of its host list
// whose value equals `hostId` byte for byte.
std::vector<ConfigOptionDescriptor> QueryConfigOptionDescriptors(
    const std::string& hostId, VixSupp& supp,
    const ns1__ManagedObjectReference* environmentBrowser);

}  // namespace NimbrelRaw
