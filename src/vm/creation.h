// Creating a machine from a template's description on the host: in a
// folder, in a resource pool, on a datastore cluster through Storage DRS,
// or as an import through ImportVApp, and the upload controller of the
// import's HTTP NFC lease. Shared by the template's source files.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "vm/config_spec_cache.h"
#include "vm/template.h"

namespace NimbrelRaw::Creation {

// What every creation path builds the configuration from.
struct Description {
    ApiVersion version;
    std::string hostId;
    std::string folderId;
    ObjectRef pool;
    const VirtualMachineParameters* params = nullptr;
    const ExtraConfiguration* extraConfig = nullptr;
    std::shared_ptr<VixVMConfigSpec> inner;
};

ns1__ManagedObjectReference Reference(const std::string& type, const std::string& id);

// Each returns the new machine's managed-object id. Errors: 0x00530013
// "Failed to create virtual machine '{0}' ({1})." for a refused call (its
// error as cause), a Storage DRS fault, no recommendation or no machine in
// the task result; 0x0053007A without a storage resource manager; the
// configuration's and the task wait's errors unchanged.
std::string CreateVM(VixSupp& supp, const Description& d);
std::string CreateChildVM(VixSupp& supp, const Description& d);
std::string CreateVmOnDatastoreCluster(VixSupp& supp, const Description& d,
                                       const std::string& storageClusterId);
// ImportVApp with the built configuration; the lease, or none when the
// answer holds no HttpNfcLease. No folder is sent into a vApp, whose
// machines have the vApp as their parent. A refused call throws 0x00530079
// (the edition text for RestrictedVersion).
std::optional<std::string> CreateUploadableVM(VixSupp& supp, const Description& d,
                                              VixVMConfigSpec& cache);

// True when the object's "disabledMethod" is a list of texts without the
// method; false for a list with it, and for a missing or unreadable one.
bool IsMethodEnabled(VixSupp& supp, const ns1__ManagedObjectReference& object,
                     const std::string& method);

// The controller of a lease made by the session `session`, which it takes
// over (the host keeps the lease in that session) together with the cache
// that holds the import's configuration. Waits until the lease has left
// "initializing"; when that fails, the lease is aborted, the machine the
// import made removed and the error thrown.
std::unique_ptr<VixVMUploadController> CreateUploadController(
    std::unique_ptr<VixSupp> session, const std::string& leaseId,
    std::unique_ptr<VixVMConfigSpec> cache);

}  // namespace NimbrelRaw::Creation
