// The neutral description of a machine to be created and the cache that
// turns it into the vim25 VirtualMachineConfigSpec of the creation call,
// following the host's configuration options and API version.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vm/config_spec.h"
#include "vm/spec_adders.h"
#include "vsphere/vix_supp.h"

namespace NimbrelRaw {

// The disk to boot from: its bus kind (Virtualization::DiskBus), the bus
// number of its controller and its unit number.
struct BootableDiskPosition {
    std::int32_t busType = 4;
    std::int32_t controllerNum = 0;
    std::int32_t devNumber = 0;
};

struct VirtualMachineParameters {
    std::string HostId;
    std::string StorageName;
    std::u16string Name;
    std::u16string Annotation;
    std::int32_t GuestOsId = 0;
    std::int64_t MemoryMB = 256;
    std::int32_t Processors = 1;
    std::int32_t ProcessorCores = 1;
    std::string Version;
    bool ChangeBlockTracking = false;
    std::int32_t FirmwareType = 0;
    bool VirtualizationBasedSecurity = false;  // not sent
    bool EfiSecureBoot = false;                // not sent
    BootableDiskPosition BootableDisk;
    std::optional<std::u16string> UserPassword;
    std::int64_t CpuReservationMhz = 0;
    std::int64_t MemoryReservationMB = 0;
    std::vector<VixAddDeviceSpec::VMVideoCard> VideoCards;
    std::vector<VixAddDeviceSpec::HDD> SCSIDisks;
    std::vector<VixAddDeviceSpec::HDD> IDEDisks;
    std::vector<VixAddDeviceSpec::HDD> SATADisks;
    std::vector<VixAddDeviceSpec::HDD> NVMEDisks;
    std::vector<VixAddDeviceSpec::NIC> NetworkAdapters;
    std::vector<VixAddDeviceSpec::DvsNIC> DvsNetworkAdapters;
    std::vector<VixAddDeviceSpec::CDD> CDRoms;
    std::vector<VixAddDeviceSpec::FDD> Floppies;
    std::vector<VixAddDeviceSpec::SCI> SerialPorts;
    std::vector<VixAddDeviceSpec::LPT> ParallelPorts;
    std::vector<VixAddDeviceSpec::Usb> UsbControllers;
    std::vector<VixAddDeviceSpec::SCSIController> SCSIControllers;
    std::vector<std::int32_t> SATAControllers;
    std::vector<std::int32_t> NVMEControllers;
    std::vector<VixAddDeviceSpec::AttachedHDD> IDEAttachedDisks;
    std::vector<VixAddDeviceSpec::AttachedHDD> SCSIAttachedDisks;
};

// Extra configuration options, ascending by key.
using ExtraConfiguration = std::map<std::u16string, std::u16string>;

// Builds the configuration: the pool's "owner" and its "environmentBrowser", the
// host's QueryConfigOption (its default devices feed the adders), the
// descriptors when a hardware version is asked for, the password, the
// extra configuration, the devices and the boot disk. The cache fills a
// copy of the inner spec of its own, so that two caches over one inner
// spec each send the devices once and none points into the other; the
// inner spec is left as it is. The parameters and the map are read during
// the call only; `supp` serves only the calls of the constructor.
//
// Errors (Common::Error): 0x0053007A when the pool's "owner" or the
// owner's "environmentBrowser" is no reference; 0x00530013 when
// QueryConfigOption fails (its error as cause); 0x00530091 when its answer
// lacks the option or the default devices, and for caller text that is not
// valid UTF-16 (or UTF-8) or numbers that give no 32-bit key; 0x005301F4
// for a password outside the password alphabet; the adders' and the
// descriptor query's errors unchanged. Nothing is sent when it throws.
std::unique_ptr<VixVMConfigSpec> CreateCachedVMConfigSpec(
    VixSupp& supp, ApiVersion version, const ns1__ManagedObjectReference& resourcePool,
    const VirtualMachineParameters& params, const ExtraConfiguration& extraConfig,
    std::shared_ptr<VixVMConfigSpec> inner);

}  // namespace NimbrelRaw
