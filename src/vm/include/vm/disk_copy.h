// The disk manager of a datacenter: copies a virtual disk file on the
// host's datastores into a new disk of a chosen provisioning kind and
// adapter type, as a host task the caller follows.
#pragma once

#include <memory>
#include <string>

#include "vsphere/virtualization.h"
#include "vsphere/vix_task_status.h"

namespace NimbrelRaw {

class VixSupp;

class VixDiskManager {
public:
    virtual ~VixDiskManager() = default;
    // Starts CopyVirtualDisk_Task from `source` to `target` (datastore
    // paths "[ds] path") and returns the task's status object without
    // waiting. Throws 0x0053012C for a disk kind other than 0 to 2 and
    // 0x00530091 for a path that is not valid UTF-16, before anything is
    // sent, and 0x0053012D quoting both paths when the call fails.
    virtual std::unique_ptr<VixTaskStatus> CopyVirtualDisk(const std::u16string& source,
                                                           const std::u16string& target,
                                                           Virtualization::DiskType kind,
                                                           Virtualization::DiskBus bus) = 0;
};

// Source paths resolve in the datacenter `datacenterId`. Does not contact
// the host.
std::unique_ptr<VixDiskManager> CreateVixDiskManager(std::shared_ptr<VixSupp> supp,
                                                     const std::string& datacenterId);

}  // namespace NimbrelRaw
