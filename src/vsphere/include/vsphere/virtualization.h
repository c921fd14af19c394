// The virtual-machine model's neutral enumerations: 32-bit values with a
// constant name table each (rows in table order) and a default name for a
// value without a row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Virtualization {

enum DiskBus : std::int32_t {
    BusIde = 0,
    BusScsi = 1,
    BusSata = 2,
    BusNvme = 3,
    BusUnknownDisk = 4
};
enum PowerState : std::int32_t {
    PowerRunning = 1,
    PowerStopped = 2,
    PowerSuspended = 3,
    PowerWaitInput = 4,
    PowerUnknown = 5,
};
enum FirmwareType : std::int32_t {
    FirmwareBios = 0,
    FirmwareEfi = 1,
    FirmwareQ35SeaBios = 2,
    FirmwareQ35SecureBoot = 3
};
enum SharesLevel : std::int32_t {
    SharesLow = 0,
    SharesNormal = 1,
    SharesHigh = 2,
    SharesCustom = 3
};
enum DiskType : std::int32_t {
    DiskDynamic = 0,
    DiskFixed = 1,
    DiskFixedEagerZeroed = 2,
    DiskUnknownType = 3
};
enum ControllerType : std::int32_t {
    ControllerUnknown = 0,
    ControllerLsiLogic = 1,
    ControllerLsiLogicSas = 2,
    ControllerBusLogic = 3,
    ControllerParavirtual = 4,
    ControllerIde = 5,
    ControllerSata = 6,
    ControllerNvme = 7,
    ControllerAutoScsi = 8,
    ControllerIbmVScsi = 9,
    ControllerLsiSas1078 = 10,
    ControllerVirtioScsi = 11,
};
// 0 "Unknown" to 240; the table names every value.
enum GuestOsId : std::int32_t { GuestUnknown = 0 };
// The other enumerations carry their numbering in their tables.
enum Architecture : std::int32_t {};
enum BusType : std::int32_t {};
enum BootDevice : std::int32_t {};
enum Chipset : std::int32_t {};
enum ConsoleType : std::int32_t {};
enum DiskMediaType : std::int32_t {};
enum StorageType : std::int32_t {};
enum AioMode : std::int32_t {};
enum DiskCacheMode : std::int32_t {};
enum FaultToleranceRole : std::int32_t {};
enum FaultToleranceType : std::int32_t {};
enum MigrationAffinity : std::int32_t {};
enum NetAdapterType : std::int32_t {};
enum OnOffFlag : std::int32_t {};
enum ResumeBehavior : std::int32_t {};
enum TpmVersion : std::int32_t {};
enum IommuModel : std::int32_t {};
enum NetAdapterModel : std::int32_t {};
enum VmType : std::int32_t {};
enum WatchdogAction : std::int32_t {};
enum WatchdogModel : std::int32_t {};

struct NameRow {
    std::int32_t value;
    const char16_t* name;
};

// The rows in table order and the name of a value without a row (for a
// default row, that row's name).
struct NameTable {
    const NameRow* rows;
    std::size_t count;
    const char16_t* defaultName;
};

extern const NameTable kDiskBusTable;
extern const NameTable kArchitectureTable;
extern const NameTable kBusTypeTable;
extern const NameTable kBootDeviceTable;
extern const NameTable kFirmwareTypeTable;
extern const NameTable kChipsetTable;
extern const NameTable kConsoleTypeTable;
extern const NameTable kDiskMediaTypeTable;
extern const NameTable kStorageTypeTable;
extern const NameTable kControllerTypeTable;
extern const NameTable kDiskTypeTable;
extern const NameTable kAioModeTable;
extern const NameTable kDiskCacheModeTable;
extern const NameTable kFaultToleranceRoleTable;
extern const NameTable kFaultToleranceTypeTable;
extern const NameTable kMigrationAffinityTable;
extern const NameTable kNetAdapterTypeTable;
extern const NameTable kOnOffFlagTable;
extern const NameTable kResumeBehaviorTable;
extern const NameTable kSharesLevelTable;
extern const NameTable kTpmVersionTable;
extern const NameTable kIommuModelTable;
extern const NameTable kPowerStateTable;
extern const NameTable kNetAdapterModelTable;
extern const NameTable kVmTypeTable;
extern const NameTable kWatchdogActionTable;
extern const NameTable kWatchdogModelTable;
extern const NameTable kGuestOsIdTable;

// The name of the first row with the value, else the table's default.
std::u16string NameOf(const NameTable& table, std::int32_t value);
// "IDE", "SCSI", "SATA", "NVME", "Unknown"; "Unknown" for any other value.
std::u16string ToString(DiskBus bus);

}  // namespace Virtualization
