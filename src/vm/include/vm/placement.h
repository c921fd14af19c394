// Helpers of placement and of the host: the file name of a new child disk,
// whether a resource pool lies inside a vApp, and the host processor's
// description from its CPUID registers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vsphere/vix_supp.h"

namespace NimbrelRaw {

// The name without ".vmdk" (its last occurrence and what follows), every
// byte but an ASCII letter or digit made '_', at most 75 bytes (a longer
// one keeps 38 and takes "_" and a new GUID), then ".vmdk".
std::string MakeChildDiskFileName(const std::string& diskName);

// Whether the pool (a "ResourcePool" or "VirtualApp" reference, as the
// server gave it) or one of its ancestor pools is a vApp ("parent" walked
// through the property collector). Throws what the collector throws.
bool FindParentEntity(VixSupp& supp, const ns1__ManagedObjectReference& pool);

struct HostCpuInfo {
    std::string Vendor;  // 12 bytes
    std::string Brand;   // empty or 48 bytes
    std::int32_t Family = 0;
    std::int32_t Model = 0;
    bool Is64Bit = false;
};

// From the host's "hardware.cpuFeature" list. A register text without a
// binary digit (once its ':' are removed) throws std::invalid_argument, a
// value above 32 bits std::out_of_range.
HostCpuInfo GetHostCpuInfo(const std::vector<ns1__HostCpuIdInfo*>& cpuIds);

}  // namespace NimbrelRaw
