// The name tables of the virtual-machine model's enumerations, in table
// order, and their defaults.
#include <iterator>

#include "vsphere/virtualization.h"

namespace Virtualization {
namespace {

// Value 4 is a real row named Unknown, and that is also the fallback, so the text alone does not
// tell a stored 4 from an unlisted value such as 9.
constexpr NameRow kDiskBusRows[] = {
    {0, u"IDE"}, {1, u"SCSI"}, {2, u"SATA"}, {3, u"NVME"}, {4, u"Unknown"},
};
// The unknown entry has value 0 but comes last. That works because NameOf compares the value
// column and never uses the value as an index: 0 is found in the seventh row.
constexpr NameRow kArchitectureRows[] = {
    {1, u"x86"},     {2, u"Amd64"},   {3, u"Arm64"},       {4, u"Armhf"},
    {5, u"RiscV32"}, {6, u"RiscV64"}, {0, u"ArchUnknown"},
};
// The values match those of kDiskBusRows, but each name carries a Bus prefix, so the two sets of
// strings are not interchangeable.
constexpr NameRow kBusTypeRows[] = {
    {0, u"BusIDE"}, {1, u"BusSCSI"}, {2, u"BusSATA"}, {3, u"BusNVME"}, {4, u"BusUnknown"},
};
constexpr NameRow kBootDeviceRows[] = {
    {0, u"CDRom"},
    {1, u"HD"},
    {2, u"Network"},
};
// Chipset names are capitalised here, I440fx and Q35, whereas kChipsetRows uses i440fx and q35; a
// case-sensitive search for one form in the other fails.
constexpr NameRow kFirmwareTypeRows[] = {
    {0, u"I440fxSeaBios"},
    {1, u"Q35Ovmf"},
    {2, u"Q35SeaBios"},
    {3, u"Q35SecureBoot"},
};
constexpr NameRow kChipsetRows[] = {
    {0, u"i440fx"},
    {1, u"q35"},
};
constexpr NameRow kConsoleTypeRows[] = {
    {0, u"TTY"},
    {1, u"Shell"},
    {2, u"Console"},
};
constexpr NameRow kDiskMediaTypeRows[] = {
    {0, u"SSD"},
    {1, u"HDD"},
    {2, u"Unknown"},
};
// The values skip 3, so from the fourth row on position and value differ: Vsan is at index 3 with
// value 4. Looking up 3 finds no row and returns the default, Local, the same text as for 0.
constexpr NameRow kStorageTypeRows[] = {
    {0, u"Local"}, {1, u"Nas"}, {2, u"Vmfs"}, {4, u"Vsan"}, {5, u"VmfsLocal"}, {6, u"VmfsRemote"},
};
// Spelling is not uniform: value 11 has a hyphen, Virtio-Scsi, while value 12 is VirtioScsiSingle.
// NameOf returns the text as written, so a comparison has to use these exact forms.
constexpr NameRow kControllerTypeRows[] = {
    {0, u"Unknown"},
    {1, u"LSILogic"},
    {2, u"LSILogicSAS"},
    {3, u"BusLogic"},
    {4, u"Paravirtual"},
    {5, u"IDE"},
    {6, u"SATA"},
    {7, u"NVME"},
    {8, u"AutoScsi"},
    {9, u"IbmVScsi"},
    {10, u"LsiSas1078"},
    {11, u"Virtio-Scsi"},
    {12, u"VirtioScsiSingle"},
    {13, u"LSI53C895A"},
    {14, u"LSI53C810"},
    {15, u"MegaRaidSas8708EM2"},
};
// DiskUnknown is reached only through value 3; a value outside 0 to 3 is reported as DiskFixed,
// the table's default.
constexpr NameRow kDiskTypeRows[] = {
    {0, u"DiskDynamic"},
    {1, u"DiskFixed"},
    {2, u"DiskFixedEagerZeroed"},
    {3, u"DiskUnknown"},
};
constexpr NameRow kAioModeRows[] = {
    {0, u"Native"},
    {1, u"Threads"},
    {2, u"IOUring"},
};
// Here None is an actual row with value 0 and also the fallback, so an unlisted value such as 5
// reads as None.
constexpr NameRow kDiskCacheModeRows[] = {
    {0, u"None"}, {1, u"WriteThrough"}, {2, u"WriteBack"}, {3, u"Unsafe"}, {4, u"DirectSync"},
};
constexpr NameRow kFaultToleranceRoleRows[] = {
    {0, u"None"},
    {1, u"Primary"},
    {2, u"Secondary"},
};
// Value 0 is named Unset here but None in kFaultToleranceRoleRows, so a text test for value 0
// needs the string of the right table.
constexpr NameRow kFaultToleranceTypeRows[] = {
    {0, u"Unset"},
    {1, u"Checkpointing"},
    {2, u"RecordReplay"},
};
constexpr NameRow kMigrationAffinityRows[] = {
    {0, u"Migratable"},
    {1, u"Pinned"},
    {2, u"UserMigratable"},
};
// Value 0 has no row, and E1000E stands next to E1000 although its value is 6. The numbers belong
// to this table alone: kNetAdapterModelRows gives E1000 the value 2, not 1, and PCNet32 the value
// 4, not 5.
constexpr NameRow kNetAdapterTypeRows[] = {
    {1, u"E1000"},   {6, u"E1000E"},  {2, u"VMXNet"}, {3, u"VMXNet2"},
    {4, u"VMXNet3"}, {5, u"PCNet32"}, {7, u"VRDMA"},
};
// The names are the digits as text, so looking up 0 returns a one-character string, not a number.
constexpr NameRow kOnOffFlagRows[] = {
    {0, u"0"},
    {1, u"1"},
};
constexpr NameRow kResumeBehaviorRows[] = {
    {0, u"AutoResume"},
    {1, u"Kill"},
    {2, u"LeavePaused"},
};
// Rows are not in value order: Normal, with value 1, comes last. Code that walks the rows meets
// Low, High, Custom, Normal, while a lookup by value is unaffected.
constexpr NameRow kSharesLevelRows[] = {
    {0, u"Low"},
    {2, u"High"},
    {3, u"Custom"},
    {1, u"Normal"},
};
// The value is a code, not the version: 0 stands for 1.2 and 1 for 2.0.
constexpr NameRow kTpmVersionRows[] = {
    {0, u"1.2"},
    {1, u"2.0"},
};
// These names are all lower case, unlike None in the watchdog action and disk cache tables, so
// none and None are different strings.
constexpr NameRow kIommuModelRows[] = {
    {0, u"none"},
    {1, u"virtio"},
    {2, u"intel"},
};
// Values start at 1, so a zero-initialised state matches no row and comes out as Unknown, the same
// text as value 5.
constexpr NameRow kPowerStateRows[] = {
    {1, u"Running"}, {2, u"Stopped"}, {3, u"Suspended"}, {4, u"WaitInput"}, {5, u"Unknown"},
};
// Numbering starts at 1; a zero falls through to the default, VIRTIO, and so looks like value 3.
constexpr NameRow kNetAdapterModelRows[] = {
    {1, u"RTL"},
    {2, u"E1000"},
    {3, u"VIRTIO"},
    {4, u"PCNet32"},
};
constexpr NameRow kVmTypeRows[] = {
    {0, u"Desktop"},
    {1, u"HighPerformance"},
    {2, u"Server"},
};
// None is value 1, not 0. A zero-initialised action therefore names Dump, while an unlisted value
// such as 7 names None.
constexpr NameRow kWatchdogActionRows[] = {
    {0, u"Dump"},  {1, u"None"},     {2, u"Pause"},     {3, u"Poweroff"},
    {4, u"Reset"}, {5, u"Shutdown"}, {6, u"Injectnmi"},
};
constexpr NameRow kWatchdogModelRows[] = {
    {0, u"DIAG288"},
    {1, u"I6300ESB"},
    {2, u"IB700"},
};
// Values run from 0 to 240 without gaps and equal the row position, yet NameOf still scans, so 240
// takes 241 comparisons. Numbers are not grouped by system: Windows 10 (64-bit) is 70 and Windows
// 11 is 178, so a numeric range does not identify a family. Near-duplicates are separate entries,
// for example 217 for ESXi 8.x or later and 237 for ESXi 8.x, and spellings differ too, as in Suse
// at 36 and SUSE at 188.
constexpr NameRow kGuestOsIdRows[] = {
    {0, u"Unknown"},
    {1, u"Windows"},
    {2, u"Windows64bit"},
    {3, u"Linux"},
    {4, u"Windows2000"},
    {5, u"Windows2000Professional"},
    {6, u"Windows2000AdvancedServer"},
    {7, u"Windows2000Server"},
    {8, u"WindowsServer2003"},
    {9, u"Windows3.1"},
    {10, u"Windows95"},
    {11, u"Windows98"},
    {12, u"WindowsME"},
    {13, u"WindowsNT"},
    {14, u"Windows Server 2003, Enterprise Edition"},
    {15, u"Windows Server 2003, Enterprise Edition (64bit)"},
    {16, u"Windows Small BusinessServer2003"},
    {17, u"Windows Server 2003, Standard Edition"},
    {18, u"Windows Server 2003, Standard Edition (64bit)"},
    {19, u"Windows Server 2003, Web Edition"},
    {20, u"WindowsXP"},
    {21, u"WindowsXPHome"},
    {22, u"WindowsXPProfessional"},
    {23, u"WindowsXPProfessional64bit"},
    {24, u"WindowsVista"},
    {25, u"WindowsVista64bit"},
    {26, u"LinuxRedhat"},
    {27, u"FreeBSD"},
    {28, u"OS/2"},
    {29, u"DOS"},
    {30, u"Windows Server 2003, Datacenter Edition"},
    {31, u"Windows Server 2003, Datacenter Edition (64bit) (Experimental)"},
    {32, u"Windows Server 2008"},
    {33, u"Windows Server 2008 (64bit)"},
    {34, u"Ubuntu Linux"},
    {35, u"Ubuntu Linux(64bit) (experimental)"},
    {36, u"Suse Linux Enterprise Server9"},
    {37, u"Suse Linux Enterprise Server10"},
    {38, u"Suse Linux Enterprise Server9(64bit) (experimental)"},
    {39, u"Suse Linux Enterprise Server10(64bit) (experimental)"},
    {40, u"Red Hat Enterprise Linux 2"},
    {41, u"Red Hat Enterprise Linux 3"},
    {42, u"Red Hat Enterprise Linux 3(64bit) (experimental)"},
    {43, u"Red Hat Enterprise Linux 4"},
    {44, u"Red Hat Enterprise Linux 4(64bit) (experimental)"},
    {45, u"Red Hat Enterprise Linux 5"},
    {46, u"Red Hat Enterprise Linux 5(64bit) (experimental)"},
    {47, u"Red Hat Enterprise Linux 6"},
    {48, u"Red Hat Enterprise Linux 6(64bit) (experimental)"},
    {49, u"Red Hat Enterprise Linux 7 (32-bit)"},
    {50, u"Red Hat Enterprise Linux 7 (64-bit)"},
    {51, u"Red Hat Enterprise Linux 8 (64-bit)"},
    {52, u"CentOS (32bit)"},
    {53, u"CentOS (64bit)"},
    {54, u"Open Enterprise Server"},
    {55, u"Novell NetWare 5.1"},
    {56, u"Novell NetWare 6.x"},
    {57, u"Solaris 10(32bit) (experimental)"},
    {58, u"Solaris 10(64bit) (experimental)"},
    {59, u"Linux64bit"},
    {60, u"Windows7"},
    {61, u"Windows7_64"},
    {62, u"Microsoft Windows 8 (32-bit)"},
    {63, u"Microsoft Windows 8 (64-bit)"},
    {64, u"Microsoft Windows 8.1 (32-bit)"},
    {65, u"Microsoft Windows 8.1 (64-bit)"},
    {66, u"Windows Server 2008 R2 (64bit)"},
    {67, u"Microsoft Windows Server 2012 (64-bit)"},
    {68, u"Microsoft Windows Server 2012 R2 (64-bit)"},
    {69, u"Microsoft Windows 10 (32-bit)"},
    {70, u"Microsoft Windows 10 (64-bit)"},
    {71, u"Microsoft Windows Server 2016 (64-bit)"},
    {72, u"Other 2.6.x Linux (32-bit)"},
    {73, u"Other 2.6.x Linux (64-bit)"},
    {74, u"Other 3.x Linux (64-bit)"},
    {75, u"CentOS 6 (32bit)"},
    {76, u"CentOS 6 (64bit)"},
    {77, u"CentOS 7 (32bit)"},
    {78, u"CentOS 7 (64bit)"},
    {79, u"CentOS 8 (64bit)"},
    {80, u"Debian GNU/Linux 7 (32-bit)"},
    {81, u"Debian GNU/Linux 7 (64-bit)"},
    {82, u"Debian GNU/Linux 8 (32-bit)"},
    {83, u"Debian GNU/Linux 8 (64-bit)"},
    {84, u"Debian GNU/Linux 9 (32-bit)"},
    {85, u"Debian GNU/Linux 9 (64-bit)"},
    {86, u"Debian GNU/Linux 10 (32-bit)"},
    {87, u"Debian GNU/Linux 10 (64-bit)"},
    {88, u"Microsoft Windows Server 2019 (64-bit)"},
    {89, u"FreeBSD (64-bit)"},
    {90, u"Other 4.x Linux"},
    {91, u"Red Hat Enterprise Linux CoreOS (64-bit)"},
    {92, u"Red Hat Atomic 7.x (64-bit)"},
    {93, u"ROSA Desktop (32-bit)"},
    {94, u"ROSA Desktop (64-bit)"},
    {95, u"ROSA Server (64-bit)"},
    {96, u"Suse Linux Enterprise Server 11"},
    {97, u"Ubuntu Linux 12.04"},
    {98, u"Ubuntu Linux 12.10"},
    {99, u"Ubuntu Linux 13.04"},
    {100, u"Ubuntu Linux 13.10"},
    {101, u"Ubuntu Linux 14.04"},
    {102, u"Ubuntu Linux 18.04"},
    {103, u"Windows Server 2003 (64-bit)"},
    {104, u"ALT Linux"},
    {105, u"Astra Linux"},
    {106, u"Debian GNU/Linux"},
    {107, u"RED-OS 7"},
    {108, u"Virtuozzo Linux"},
    {109, u"Virtuozzo Linux 7"},
    {110, u"Virtuozzo Linux 8"},
    {111, u"CloudLinux"},
    {112, u"CloudLinux 7"},
    {113, u"Other 2.4.x Linux (32-bit)"},
    {114, u"Other 2.4.x Linux (64-bit)"},
    {115, u"Other 3.x Linux (32-bit)"},
    {116, u"Other 4.x Linux (64-bit)"},
    {117, u"Linux Chrome OS (64-bit)"},
    {118, u"Linux Oracle 4 or later (32-bit)"},
    {119, u"Linux Oracle 4 or later (64-bit)"},
    {120, u"Linux Oracle 6 (32-bit)"},
    {121, u"Linux Oracle 6 (64-bit)"},
    {122, u"Linux Oracle 7 (64-bit)"},
    {123, u"Linux Oracle 8 (64-bit)"},
    {124, u"Linux Fedora (32-bit)"},
    {125, u"Linux Fedora (64-bit)"},
    {126, u"Debian GNU/Linux 4 (32-bit)"},
    {127, u"Debian GNU/Linux 4 (64-bit)"},
    {128, u"Debian GNU/Linux 5 (32-bit)"},
    {129, u"Debian GNU/Linux 5 (64-bit)"},
    {130, u"Debian GNU/Linux 6 (32-bit)"},
    {131, u"Debian GNU/Linux 6 (64-bit)"},
    {132, u"Debian GNU/Linux 11 (32-bit)"},
    {133, u"Debian GNU/Linux 11 (64-bit)"},
    {134, u"Linux ECP VeiL (64-bit)"},
    {135, u"ALT Linux 9 (64-bit)"},
    {136, u"Astra Linux Orel (64-bit)"},
    {137, u"Astra Linux Smolensk (64-bit)"},
    {138, u"Elbrus Linux (64-bit)"},
    {139, u"CentOS 4 or later (32-bit)"},
    {140, u"CentOS 4 or later (64-bit)"},
    {141, u"CentOS Stream (64-bit)"},
    {142, u"Suse Linux Enterprise Server 8 or later"},
    {143, u"Suse Linux Enterprise Server 8 or later (64-bit)"},
    {144, u"Suse Linux Enterprise Server 11 (64-bit)"},
    {145, u"Suse Linux Enterprise Server 12 (64-bit)"},
    {146, u"Suse Linux Enterprise Server 15 (64-bit)"},
    {147, u"Linux VMWare Photon"},
    {148, u"macOS 10.6"},
    {149, u"macOS 10.6 (64-bit)"},
    {150, u"macOS 10.7"},
    {151, u"macOS 10.7 (64-bit)"},
    {152, u"macOS 10.8 (64-bit)"},
    {153, u"macOS 10.9 (64-bit)"},
    {154, u"macOS 10.10 (64-bit)"},
    {155, u"macOS 10.11 (64-bit)"},
    {156, u"macOS 10.12 (64-bit)"},
    {157, u"macOS 10.13 (64-bit)"},
    {158, u"macOS 10.14 (64-bit)"},
    {159, u"macOS 10.15 (64-bit)"},
    {160, u"macOS 11 (64-bit)"},
    {161, u"macOS 12 (64-bit)"},
    {162, u"FreeBSD 11 (64-bit)"},
    {163, u"FreeBSD 12 (64-bit)"},
    {164, u"FreeBSD 13 (64-bit)"},
    {165, u"Solaris 8"},
    {166, u"Solaris 9"},
    {167, u"Solaris 11 (64-bit)"},
    {168, u"VMWare ESXi 4.x"},
    {169, u"VMWare ESXi 5.x"},
    {170, u"VMWare ESXi 6.x"},
    {171, u"VMWare ESXi 7.x"},
    {172, u"eCOM Station 1"},
    {173, u"eCOM Station 2"},
    {174, u"SCO UnixWare 7"},
    {175, u"SCO OpenServer 5"},
    {176, u"SCO OpenServer 6"},
    {177, u"Red Hat Enterprise Linux 9 (64-bit)"},
    {178, u"Microsoft Windows 11 (64-bit)"},
    {179, u"RED-OS 7 (64-bit)"},
    {180, u"Microsoft Windows Server 2022 (64-bit)"},
    {181, u"Rocky Linux 8 (64-bit)"},
    {182, u"Alma Linux 8 (64-bit)"},
    {183, u"Alma Linux 9 (64-bit)"},
    {184, u"Other 5.x Linux"},
    {185, u"Other 5.x Linux (64-bit)"},
    {186, u"Microsoft Windows 12 (64-bit)"},
    {187, u"Microsoft Windows Server 2025 (64-bit)"},
    {188, u"SUSE Linux Enterprise Server 16 (64-bit)"},
    {189, u"CentOS 9 (64-bit)"},
    {190, u"Linux Oracle 9 (64-bit)"},
    {191, u"openSUSE Linux (32-bit)"},
    {192, u"openSUSE Linux (64-bit)"},
    {193, u"Mandriva Linux"},
    {194, u"Xandros Linux"},
    {195, u"Red Hat Enterprise Linux"},
    {196, u"Mageia Linux"},
    {197, u"Linux Mint"},
    {198, u"Linux Oracle 5 (32-bit)"},
    {199, u"Linux Oracle 5 (64-bit)"},
    {200, u"Solaris"},
    {201, u"Devuan Linux"},
    {202, u"Arch Linux"},
    {203, u"Alpine Linux"},
    {204, u"Gentoo Linux"},
    {205, u"NixOS Linux"},
    {206, u"Debian GNU/Linux 12 (32-bit)"},
    {207, u"Debian GNU/Linux 12 (64-bit)"},
    {208, u"Ubuntu Linux 20.04 (64-bit)"},
    {209, u"Ubuntu Linux 22.04 (64-bit)"},
    {210, u"Ubuntu Linux 24.04 (64-bit)"},
    {211, u"Linux VMWare CRX Pod 1 (64-bit)"},
    {212, u"FreeBSD 14 or later (64-bit)"},
    {213, u"FreeBSD 11 (32-bit)"},
    {214, u"FreeBSD 12 (32-bit)"},
    {215, u"FreeBSD 13 (32-bit)"},
    {216, u"FreeBSD 14 or later (32-bit)"},
    {217, u"VMWare ESXi 8.x or later"},
    {218, u"Rocky Linux (64-bit)"},
    {219, u"Red Hat Enterprise Linux 10 (64-bit)"},
    {220, u"Linux Oracle 10 (64-bit)"},
    {221, u"Pardus Linux (64-bit)"},
    {222, u"FusionOS (64-bit)"},
    {223, u"Kylin Linux (64-bit)"},
    {224, u"ProLinux (64-bit)"},
    {225, u"Miracle Linux (64-bit)"},
    {226, u"Debian GNU/Linux 13 (32-bit)"},
    {227, u"Debian GNU/Linux 13 (64-bit)"},
    {228, u"Linux VMWare CRX Sys 1 (64-bit)"},
    {229, u"Other 6.x Linux"},
    {230, u"Other 6.x Linux (64-bit)"},
    {231, u"Other 7.x Linux"},
    {232, u"Other 7.x Linux (64-bit)"},
    {233, u"FreeBSD 14 (32-bit)"},
    {234, u"FreeBSD 14 (64-bit)"},
    {235, u"FreeBSD 15 or later (32-bit)"},
    {236, u"FreeBSD 15 or later (64-bit)"},
    {237, u"VMWare ESXi 8.x"},
    {238, u"VMWare ESXi 9.x or later"},
    {239, u"Rocky Linux 9 (64-bit)"},
    {240, u"Rocky Linux 10 (64-bit)"},
};

}  // namespace

// Each table pairs its rows with their count and the name returned for unlisted values. std::size
// takes the count from the array, so a new row is covered without editing this line. It must be
// given the array itself, as it does not compile for a pointer.
const NameTable kDiskBusTable = {kDiskBusRows, std::size(kDiskBusRows), u"Unknown"};
const NameTable kArchitectureTable = {kArchitectureRows, std::size(kArchitectureRows),
                                      u"ArchUnknown"};
// The fallback is BusSCSI although the rows contain BusUnknown: value 4 gives BusUnknown, but 5
// gives BusSCSI.
const NameTable kBusTypeTable = {kBusTypeRows, std::size(kBusTypeRows), u"BusSCSI"};
const NameTable kBootDeviceTable = {kBootDeviceRows, std::size(kBootDeviceRows), u"HD"};
// The fallback is the second row's name, so 0 gives I440fxSeaBios, while 4 gives Q35Ovmf.
const NameTable kFirmwareTypeTable = {kFirmwareTypeRows, std::size(kFirmwareTypeRows), u"Q35Ovmf"};
const NameTable kChipsetTable = {kChipsetRows, std::size(kChipsetRows), u"i440fx"};
const NameTable kConsoleTypeTable = {kConsoleTypeRows, std::size(kConsoleTypeRows), u"TTY"};
const NameTable kDiskMediaTypeTable = {kDiskMediaTypeRows, std::size(kDiskMediaTypeRows),
                                       u"Unknown"};
const NameTable kStorageTypeTable = {kStorageTypeRows, std::size(kStorageTypeRows), u"Local"};
const NameTable kControllerTypeTable = {kControllerTypeRows, std::size(kControllerTypeRows),
                                        u"Unknown"};
const NameTable kDiskTypeTable = {kDiskTypeRows, std::size(kDiskTypeRows), u"DiskFixed"};
const NameTable kAioModeTable = {kAioModeRows, std::size(kAioModeRows), u"Native"};
const NameTable kDiskCacheModeTable = {kDiskCacheModeRows, std::size(kDiskCacheModeRows), u"None"};
const NameTable kFaultToleranceRoleTable = {kFaultToleranceRoleRows,
                                            std::size(kFaultToleranceRoleRows), u"None"};
const NameTable kFaultToleranceTypeTable = {kFaultToleranceTypeRows,
                                            std::size(kFaultToleranceTypeRows), u"Unset"};
const NameTable kMigrationAffinityTable = {kMigrationAffinityRows,
                                           std::size(kMigrationAffinityRows), u"Migratable"};
// The default Unknown is not among the rows, unlike in the other tables here, so this text shows
// for certain that the value was unlisted; 0 and 8 both produce it.
const NameTable kNetAdapterTypeTable = {kNetAdapterTypeRows, std::size(kNetAdapterTypeRows),
                                        u"Unknown"};
// Every value but 0 yields the string 1, so 2 and -1 read the same as 1.
const NameTable kOnOffFlagTable = {kOnOffFlagRows, std::size(kOnOffFlagRows), u"1"};
const NameTable kResumeBehaviorTable = {kResumeBehaviorRows, std::size(kResumeBehaviorRows),
                                        u"AutoResume"};
const NameTable kSharesLevelTable = {kSharesLevelRows, std::size(kSharesLevelRows), u"Normal"};
// An unlisted value yields 2.0, the name of value 1, not that of value 0.
const NameTable kTpmVersionTable = {kTpmVersionRows, std::size(kTpmVersionRows), u"2.0"};
const NameTable kIommuModelTable = {kIommuModelRows, std::size(kIommuModelRows), u"none"};
const NameTable kPowerStateTable = {kPowerStateRows, std::size(kPowerStateRows), u"Unknown"};
const NameTable kNetAdapterModelTable = {kNetAdapterModelRows, std::size(kNetAdapterModelRows),
                                         u"VIRTIO"};
const NameTable kVmTypeTable = {kVmTypeRows, std::size(kVmTypeRows), u"Desktop"};
const NameTable kWatchdogActionTable = {kWatchdogActionRows, std::size(kWatchdogActionRows),
                                        u"None"};
const NameTable kWatchdogModelTable = {kWatchdogModelRows, std::size(kWatchdogModelRows),
                                       u"I6300ESB"};
const NameTable kGuestOsIdTable = {kGuestOsIdRows, std::size(kGuestOsIdRows), u"Unknown"};

}  // namespace Virtualization

namespace Virtualization {

// Scans the rows from the top and returns the name of the first match, so row order would matter
// only if a value were repeated. A miss is not reported: the caller gets defaultName, which can
// also be the name of a real row. Code that has to detect unlisted values must therefore check
// before calling. A table with a count of 0 yields its default for every value.
std::u16string NameOf(const NameTable& table, std::int32_t value) {
    for (std::size_t i = 0; i < table.count; ++i)
        if (table.rows[i].value == value) return table.rows[i].name;
    return table.defaultName;
}

// Passing the enumerator as std::int32_t relies on an implicit conversion, which a scoped enum
// would not allow without a cast. For values 2 and 9 the results are SATA and Unknown.
std::u16string ToString(DiskBus bus) {
    return NameOf(kDiskBusTable, bus);
}

}  // namespace Virtualization
