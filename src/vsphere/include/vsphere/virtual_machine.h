// The plain record of a virtual machine's configuration that the inventory
// views and the machine object fill (value semantics).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "vsphere/virtualization.h"

namespace NimbrelRaw {

struct VirtualMachine {
    std::string Id;
    std::string HostId;
    std::u16string Name;
    std::string Uuid;
    std::string InstanceUuid;
    std::int64_t MemoryMB = 0;
    std::int32_t NumCPU = 0;
    std::int32_t NumCoresPerSocket = 1;
    std::u16string Annotation;
    std::string VmPathName;
    std::vector<std::string> Datastores;
    bool IsTemplate = false;
    std::string Version;
    std::int64_t CommittedStorage = 0;
    std::int64_t UncommittedStorage = 0;
    std::string ParentFolderId;
    std::map<std::u16string, std::u16string> ExtraConfig;
    Virtualization::GuestOsId GuestOsId = Virtualization::GuestUnknown;
    std::string GuestFullName;
    bool ToolsOk = false;
    bool ToolsOld = false;
    std::u16string GuestHostName;
    std::vector<std::string> GuestIpAddresses;
    bool VbsEnabled = false;
    bool EfiSecureBootEnabled = false;
    bool ChangeTrackingEnabled = false;
    std::int64_t CpuReservationMhz = 0;
    std::int64_t MemoryReservationMB = 0;
    Virtualization::PowerState PowerState = Virtualization::PowerUnknown;
};

}  // namespace NimbrelRaw
