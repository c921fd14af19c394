// Conversions between vim25 values (texts of the vim25 enumerations) and
// the neutral model, and small helpers of datastore paths, entity names
// and device kinds.
#pragma once

#include <cstdint>
#include <string>

#include "vsphere/vim25_types.h"
#include "vsphere/virtualization.h"

namespace NimbrelRaw {

// The error of a disk type without a vim25 form.
constexpr std::uint32_t kErrDiskTypeNotSupported = 0x0053012C;

// "poweredOn" 1, "poweredOff" 2, "suspended" 3, anything else 5.
Virtualization::PowerState PowerStateFromNative(const std::string& state);
// "efi" 1, anything else 0; back: 1 "efi", any other value "bios".
Virtualization::FirmwareType FirmwareTypeFromNative(const std::string& firmware);
std::string FirmwareTypeToNative(Virtualization::FirmwareType firmware);
// "low" 0, "normal" 1, "high" 2, "custom" 3; unknown values on either side
// give "normal".
Virtualization::SharesLevel SharesLevelFromNative(const std::string& level);
std::string SharesLevelToNative(Virtualization::SharesLevel level);
// 0 "thin", 1 "thick", 2 "eagerZeroedThick"; other values throw
// 0x0053012C "Disk type '{0}' is not supported.".
std::string DiskTypeToNative(Virtualization::DiskType type);
// "ide" for bus 0, "lsiLogic" for every other value.
std::string DiskAdapterTypeToNative(std::int32_t bus);
// The vim25 guest identifiers that plainly name a row of GuestOsId; every
// other identifier is 0 ("Unknown"). Back, the first identifier of the
// value, "otherGuest" for a value without one.
Virtualization::GuestOsId GuestOsIdFromNative(const std::string& id);
std::string GuestOsIdToNative(Virtualization::GuestOsId id);
// Every vim25 identifier of the guest mapping, in table order (for checks).
std::size_t GuestOsMappingSize();
const char* GuestOsMappingId(std::size_t index);

// 1 "persistent", 2 "independent_persistent", 3 "independent_nonpersistent", else 0.
std::int32_t DiskModeFromString(const std::string& mode);
// "readWrite" 1, "readOnly" 2, else 0.
std::int32_t DatastoreAccessModeFromString(const std::string& mode);
// "VMFS" 1; "NFS", "NFS41", "NAS" 2; "local" 3; "vsan" 4; "VVOL" 5; "PMEM" 6; else 0.
std::int32_t DatastoreTypeFromString(const std::string& type);
// "enteringMaintenance" 1, "inMaintenance" 2, else 0.
std::int32_t MaintenanceModeFromNative(const std::string& state);

// "[" + name + "]" and "[" + name + "] " + path.
std::string MakeDatastorePathPrefix(const std::string& name);
std::string MakeDatastorePath(const std::string& name, const std::string& path);
// A vim25 entity name (UTF-8 with %-escapes) decoded to wide text.
std::u16string DecodeEntityName(const std::string& name);
// UTF-8 to wide text; input that is not valid UTF-8 is widened byte by byte.
std::u16string FromUtf8(const std::string& text);

// The device's exact class is one of the network adapter classes.
bool IsEthernetCardDevice(const ns1__VirtualDevice* device);
// By controller type: SCSI (1 to 4 and 8 to 11), SATA (6), NVMe (7).
bool IsScsiController(Virtualization::ControllerType type);
bool IsSataController(Virtualization::ControllerType type);
bool IsNvmeController(Virtualization::ControllerType type);

}  // namespace NimbrelRaw
