// Resource pools and vApps on a vSphere host: creating them, opening a
// vApp, reading a pool's or vApp's name, parents and configuration,
// changing a vApp's configuration, powering it, and registering a machine
// in a pool. Every call asks the host (nothing is cached) on the caller's
// thread; objects have no locks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vsphere/virtualization.h"
#include "vsphere/vix_supp.h"

namespace NimbrelRaw {

struct VixResourceAllocation {
    std::int64_t Reservation = 0;
    bool ExpandableReservation = false;
    std::int64_t Limit = -1;
    // Low, normal, high or custom; any other value is sent as normal.
    Virtualization::SharesLevel Level = Virtualization::SharesNormal;
    std::int32_t Shares = 0;
};

struct VixResourcePoolConfig {
    std::u16string Name;
    VixResourceAllocation CpuAllocation;
    VixResourceAllocation MemoryAllocation;
};

// The start and stop behaviour of one machine of a vApp.
struct VixVAppEntityConfig {
    std::string Tag;
    std::int32_t StartOrder = 0;
    std::int32_t StartDelay = 120;
    bool WaitingForGuest = false;
    std::string StartAction;
    std::int32_t StopDelay = 120;
    std::string StopAction;
    std::string VirtualMachineId;
};

struct VixVAppProduct {
    std::int32_t Key = 0;
    std::string ClassId, InstanceId, Name, Vendor, Version, FullVersion, VendorUrl, ProductUrl,
        AppUrl;
};

struct VixVAppProperty {
    std::int32_t Key = 0;
    std::string ClassId, Id, InstanceId, Label, Category, Description, Type, DefaultValue, Value;
};

struct VixVAppConfig {
    std::string Annotation;
    std::u16string Name;
    std::vector<std::string> SupportedIpAllocationSchemes;
    std::string IpAllocationPolicy;
    std::vector<std::string> SupportedIpProtocols;
    std::string IpProtocol;
    std::vector<VixVAppEntityConfig> EntityConfigs;
    VixResourceAllocation CpuAllocation;
    VixResourceAllocation MemoryAllocation;
    std::vector<VixVAppProduct> Products;
    std::vector<VixVAppProperty> Properties;
};

class VixResourcePool {
public:
    virtual ~VixResourcePool() = default;
    virtual std::u16string GetName() = 0;
    virtual std::string GetId() = 0;
    // The parent pool or vApp, or "" (a root pool's parent is a compute
    // resource).
    virtual std::string GetParentPoolId() = 0;
    // Registers the machine whose configuration file is `path`; throws
    // 0x00530022.
    virtual void RegisterVM(const std::string& name, const std::string& path) = 0;
    // Fills the name and both allocations.
    virtual void GetConfig(VixResourcePoolConfig& config) = 0;
};

class VixVApp : public VixResourcePool {
public:
    using VixResourcePool::GetConfig;
    virtual void PowerOn() = 0;
    virtual void PowerOff() = 0;
    // Sends the annotation, IP assignment, entities, products and
    // properties ("edit"); never the name or the allocations.
    virtual void SetConfig(const VixVAppConfig& config) = 0;
    // Appends to the lists of `config`: pass an empty record.
    virtual void GetConfig(VixVAppConfig& config) = 0;
    virtual std::string GetParentFolderId() = 0;
};

// On a host that is not a vCenter: 0x0053006B before anything is sent.
// An empty folder id lets the host choose the folder. A name that exists
// throws 0x00530095 with the host's text; another failure 0x005300D9.
std::unique_ptr<VixVApp> CreateVixVApp(std::shared_ptr<VixSupp> supp, const std::u16string& name,
                                       const std::string& folderId,
                                       const std::string& resourcePoolId,
                                       const VixVAppConfig& config);
// Errors as CreateVixVApp; no vCenter check. The record's name is not used.
std::unique_ptr<VixResourcePool> CreateVixResourcePool(std::shared_ptr<VixSupp> supp,
                                                       const std::u16string& name,
                                                       const std::string& parentPoolId,
                                                       const VixResourcePoolConfig& config);
// 0x0053006B on a host that is not a vCenter; 0x005300DE when the host
// refuses to read the id as a vApp.
std::unique_ptr<VixVApp> GetVixVApp(const std::string& id, std::shared_ptr<VixSupp> supp);
// No check and no call: serves pools and vApps alike. An id alone names a
// "ResourcePool"; a vApp is reached through its reference as the server
// gave it (type "VirtualApp").
std::unique_ptr<VixVApp> CreateVixVAppObject(const std::string& id, std::shared_ptr<VixSupp> supp);
std::unique_ptr<VixVApp> CreateVixVAppObject(const ObjectRef& pool, std::shared_ptr<VixSupp> supp);

constexpr std::uint32_t kErrNotVirtualCenter = 0x0053006B;
constexpr std::uint32_t kErrDuplicateName = 0x00530095;
constexpr std::uint32_t kErrCreateVApp = 0x005300D9;
constexpr std::uint32_t kErrNotVApp = 0x005300DE;
constexpr std::uint32_t kErrServerObject = 0x0053002C;
constexpr std::uint32_t kErrUpdateVApp = 0x005300DA;
constexpr std::uint32_t kErrPowerOnVApp = 0x0053008D;
constexpr std::uint32_t kErrPowerOffVApp = 0x0053008E;
constexpr std::uint32_t kErrRegisterVM = 0x00530022;

}  // namespace NimbrelRaw
