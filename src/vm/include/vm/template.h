// A virtual machine that does not exist yet: a template answers the
// machine interface from a recorded description (setters record, getters
// read back, device operations record devices, operations that need the
// machine on the host refuse) and creates the machine in a folder, a
// resource pool or a datastore cluster, or imports it through an HTTP NFC
// lease driven by an upload controller. Used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "vm/config_spec.h"
#include "vm/config_spec_cache.h"
#include "vm/machine.h"
#include "vsphere/vix_supp.h"

namespace NimbrelRaw {

// Where the new machine goes: managed-object ids of the folder, host,
// datastore and datastore cluster, the datastore's name, and the resource
// pool as the server names it (a "ResourcePool" or a "VirtualApp").
struct VirtualMachinePlacement {
    std::string FolderId;
    std::string HostId;
    ObjectRef ResourcePool;
    std::string StorageName;
    std::string StorageId;
    std::string StorageClusterId;
};

// The description a template starts from.
struct VirtualMachineTemplateInfo {
    std::u16string Name;
    std::u16string Annotation;
    Virtualization::GuestOsId GuestOsId = Virtualization::GuestOsId{};
    std::int64_t MemoryMB = 256;
    std::string Version;  // hardware-version key; empty: the host's default
    bool ChangeBlockTracking = false;
    VirtualMachinePlacement Placement;
};

// Drives the HTTP NFC lease of an import: the caller sends the disk data
// to the URLs and reports its progress; the controller tells the host,
// completes or aborts the lease and reports a fault the host puts on it.
// The host keeps the lease in the session that imported the machine: the
// controller keeps that session logged on until it goes, and each
// operation talks to the host through a new connection of it. An aborted
// import (Cancel, or a controller destroyed before Commit or Cancel
// succeeded) also removes the machine the import made.
class VixVMUploadController {
public:
    virtual ~VixVMUploadController() = default;
    // The managed-object id of the machine the import creates.
    virtual std::string GetVMId() = 0;
    // Percent (values above 100 count as 100); sends only when it grows.
    virtual void Update(std::uint32_t percent) = 0;
    virtual void Commit() = 0;
    virtual void Cancel() = 0;
    // The upload URL of the OVF file whose path contains the text ("" when none).
    virtual std::string GetFileUploadUrl(const std::string& text) = 0;
    // The upload URL of the device at bus `first`, unit `second`: the
    // device part of its key ends in exactly "first:second" ("" when none).
    virtual std::string GetUploadUrlByPosition(std::int32_t first, std::int32_t second) = 0;
};

class VixVirtualMachineTemplate : public VixVirtualMachine {
public:
    // Creates the machine; its managed-object id. The template is unchanged.
    virtual std::string Create() = 0;
    // Imports the machine; null when the host gives no lease.
    virtual std::unique_ptr<VixVMUploadController> CreateUploadable() = 0;
    // 0x005301F5 for an empty password, 0x005301F4 for a character outside
    // the password alphabet; the recorded password is then unchanged.
    virtual void SetUserPassword(const std::u16string& password) = 0;
};

// `supp` must not be null; the template keeps it and makes each
// operation's calls through a Clone of it.
std::unique_ptr<VixVirtualMachineTemplate> CreateVixVirtualMachineTemplate(
    std::shared_ptr<VixSupp> supp, ApiVersion version, const VirtualMachineTemplateInfo& info);
// A template over a spec the host made of an OVF descriptor; it takes the
// spec over.
std::unique_ptr<VixVirtualMachineTemplate> CreateVixVirtualMachineTemplateFromConfigSpec(
    std::shared_ptr<VixSupp> supp, ApiVersion version, std::unique_ptr<VixVMConfigSpec> spec,
    const VirtualMachinePlacement& placement);

// The bound of the wait for a lease that stays "initializing" (polled once
// a second); past it the controller aborts the lease and throws 0x00530091.
constexpr std::uint32_t kLeaseInitializingBoundMs = 600000;

}  // namespace NimbrelRaw

namespace NimbrelRaw {

// The inventory client's two ways to make a template, over its session and
// the id of its host.
//
// From a description: the placement is completed first (an empty folder
// id becomes the host's datacenter's machine folder, an empty pool the
// pool of the host's compute resource, HostId the client's host, an empty
// StorageClusterId the datastore cluster that holds the host's datastore
// named StorageName, when there is one); below API 4 the guest 60 becomes
// 32 and 61 becomes 33. Throws what the look-ups throw.
std::unique_ptr<VixVirtualMachineTemplate> CreateVirtualMachineTemplate(
    std::shared_ptr<VixSupp> supp, const std::string& clientHostId,
    VirtualMachineTemplateInfo info);
// From an OVF descriptor: the host makes the import spec for the datastore
// StorageId and the pool (CreateImportSpec, the machine named
// `entityName`); the template takes that spec and its file items over.
// A descriptor the host refuses gives the host's fault (its stable number
// in the error chain); an import spec that reports errors gives the first
// of them.
std::unique_ptr<VixVirtualMachineTemplate> CreateVirtualMachineTemplateFromOvf(
    std::shared_ptr<VixSupp> supp, const std::string& ovfDescriptor,
    const VirtualMachinePlacement& placement, const std::u16string& entityName);

}  // namespace NimbrelRaw
