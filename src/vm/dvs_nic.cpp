// Network adapters of an existing machine on a distributed switch: a new
// port in the same port group (rebind) or no switch at all (unbind). The
// adapter is read live and sent back edited.
#include "core/format.h"
#include "core/trace.h"
#include "machine_impl.h"
#include "reconfigure_common.h"
#include "vsphere/vix_converters.h"
#include "vsphere/vix_faults.h"

WI_SOURCE_FILE("enterprise/nimbrel/raw/vmware/vix_soap/vix_vm");

namespace NimbrelRaw {
namespace {

constexpr int kVmModule = 0x49;

// The adapter's distributed-port backing, or null (traced at level 1 with
// `skipped`) when it has another one or none; the operation then sends
// nothing.
ns1__VirtualEthernetCardDistributedVirtualPortBackingInfo* DvsBacking(ns1__VirtualDevice& adapter,
                                                                      std::uint32_t skipped,
                                                                      const std::string& id) {
    auto* backing =
        adapter.backing && adapter.backing->soap_type() ==
                               SOAP_TYPE_ns1__VirtualEthernetCardDistributedVirtualPortBackingInfo
            ? static_cast<ns1__VirtualEthernetCardDistributedVirtualPortBackingInfo*>(
                  adapter.backing)
            : nullptr;
    if (!backing) {
        const std::u16string text = Common::FormatMessage(vm::Text(skipped), id);
        Common::Trace(1, kVmModule, 0, text.c_str());
        return nullptr;
    }
    return backing;
}

// Sends the adapter with its new port as the one "edit" change.
void SendEdit(VixVirtualMachineImpl& machine, ns1__VirtualDevice& adapter,
              ns1__DistributedVirtualSwitchPortConnection& port, const Common::Error& prepared,
              const char* label) {
    ns1__VirtualEthernetCardDistributedVirtualPortBackingInfo backing;
    backing.port = &port;
    adapter.slotInfo = nullptr;
    adapter.backing = &backing;
    vm::SingleDeviceChange change("edit", adapter);
    machine.ReconfigureAndWait(change.Spec(), prepared, label);
}

}  // namespace

ns1__VirtualDevice* VixVirtualMachineImpl::GetNetworkAdapter(const std::string& id) {
    for (ns1__VirtualDevice* device : ReadDevices().VirtualDevice) {
        if (!device || MakeDeviceId(device->key) != id) continue;
        if (!IsEthernetCardDevice(device))
            throw vm::OperationError(
                "VixVirtualMachineImpl::GetNetworkAdapter", __LINE__, vm::kErrNotNetworkAdapter,
                Common::FormatMessage(vm::Text(vm::kMsgNotNetworkAdapter), id));
        return device;
    }
    throw vm::OperationError("VixVirtualMachineImpl::GetNetworkAdapter", __LINE__,
                             vm::kErrNicIdNotFound,
                             Common::FormatMessage(vm::Text(vm::kMsgNicIdNotFound), id));
}

void VixVirtualMachineImpl::RebindNetworkAdapterToDvs(const std::string& id) {
    ns1__VirtualDevice* adapter = GetNetworkAdapter(id);
    auto* current = DvsBacking(*adapter, vm::kMsgRebindSkipped, id);
    if (!current) return;
    const Common::Error prepared = vm::OperationError(
        "VixVirtualMachineImpl::RebindNetworkAdapterToDvs", __LINE__, vm::kErrRebind,
        Common::FormatMessage(vm::Text(vm::kMsgRebindFailed), id));
    // A distributed-port backing without its port is not valid vim25 data:
    // there is no switch or port group to keep.
    if (!current->port) {
        Common::Error error = prepared;
        error.AddCause(MakeMissingPropertyError(
            WI_LOCATION_AT("VixVirtualMachineImpl::RebindNetworkAdapterToDvs", __LINE__), "port",
            "VirtualEthernetCardDistributedVirtualPortBackingInfo"));
        throw error;
    }
    ns1__DistributedVirtualSwitchPortConnection port;
    port.switchUuid = current->port->switchUuid;
    std::string group;
    if (current->port->portgroupKey) {
        group = *current->port->portgroupKey;
        port.portgroupKey = &group;
    }
    SendEdit(*this, *adapter, port, prepared, "RebindNetworkAdapterToDvs");
}

void VixVirtualMachineImpl::UnbindNetworkAdapterFromDvs(const std::string& id) {
    ns1__VirtualDevice* adapter = GetNetworkAdapter(id);
    if (!DvsBacking(*adapter, vm::kMsgUnbindSkipped, id)) return;
    ns1__DistributedVirtualSwitchPortConnection port;
    if (adapter->connectable) adapter->connectable->startConnected = false;
    SendEdit(*this, *adapter, port,
             vm::OperationError("VixVirtualMachineImpl::UnbindNetworkAdapterFromDvs", __LINE__,
                                vm::kErrUnbind,
                                Common::FormatMessage(vm::Text(vm::kMsgUnbindFailed), id)),
             "UnbindNetworkAdapterFromDvs");
}

}  // namespace NimbrelRaw
