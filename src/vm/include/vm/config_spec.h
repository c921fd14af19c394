// NimbrelRaw::VixVMConfigSpec: a vim25 VirtualMachineConfigSpec under
// construction together with the device adders whose changes it holds, so
// that every change the configuration points to lives as long as the object.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "vm/spec_adders.h"
#include "vsphere/vix_supp.h"

namespace NimbrelRaw {

class VixVMConfigSpec {
public:
    virtual ~VixVMConfigSpec() = default;
    // The spec being built; the caller may change and send it while the
    // object lives.
    virtual ns1__VirtualMachineConfigSpec& GetSpec() = 0;
    // The first OVF file item whose path contains the text, or null.
    virtual ns1__OvfFileItem* FindFileItem(const std::string& text) = 0;
    // Keeps the adder (not null) and applies it to the configuration.
    virtual void AddDevice(const std::shared_ptr<VixAddDeviceSpec>& adder) = 0;
};

// A spec the server made (an import spec's configSpec and its file items):
// it is copied member by member, the objects it points to stay shared
// with the reply, which the kept session holds.
std::unique_ptr<VixVMConfigSpec> CreateVixVMConfigSpec(std::shared_ptr<VixSupp> supp,
                                                       const ns1__VirtualMachineConfigSpec& spec,
                                                       std::vector<ns1__OvfFileItem*> fileItems);
// An empty spec: no field set, no file items, no adders.
std::unique_ptr<VixVMConfigSpec> CreateVixVMConfigSpec();

// The spec as the XML element "spec" of a request (UTF-8, namespaces
// declared on it): what a reconfiguration or creation call would send.
std::string SerializeConfigSpec(const ns1__VirtualMachineConfigSpec& spec);

}  // namespace NimbrelRaw
