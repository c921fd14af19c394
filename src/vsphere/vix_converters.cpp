#include "vsphere/vix_converters.h"

#include <iterator>

#include "core/error.h"
#include "core/format.h"
#include "core/location.h"
#include "core/messages.h"
#include "core/text.h"

WI_SOURCE_FILE("enterprise/nimbrel/raw/vmware/vix_soap/vix_converters");

namespace NimbrelRaw {
namespace {

constexpr std::uint32_t kMsgDiskTypeNotSupported = 5306;

struct GuestRow {
    const char* id;
    std::int32_t value;
};

// vim25 guest identifiers whose names plainly match a GuestOsId row; the
// first row of a value is its vim25 form.
constexpr GuestRow kGuests[] = {
    {"otherGuest", 0},
    {"windowsGuest", 1},
    {"linuxGuest", 3},
    {"genericLinuxGuest", 3},
    {"otherLinuxGuest", 3},
    {"win2000ProGuest", 5},
    {"win2000AdvServGuest", 6},
    {"win2000ServGuest", 7},
    {"win31Guest", 9},
    {"win95Guest", 10},
    {"win98Guest", 11},
    {"winMeGuest", 12},
    {"winNTGuest", 13},
    {"winNetEnterpriseGuest", 14},
    {"winNetEnterprise64Guest", 15},
    {"winNetBusinessGuest", 16},
    {"winNetStandardGuest", 17},
    {"winNetStandard64Guest", 18},
    {"winNetWebGuest", 19},
    {"winXPHomeGuest", 21},
    {"winXPProGuest", 22},
    {"winXPPro64Guest", 23},
    {"winVistaGuest", 24},
    {"winVista64Guest", 25},
    {"redhatGuest", 26},
    {"freebsdGuest", 27},
    {"os2Guest", 28},
    {"dosGuest", 29},
    {"winNetDatacenterGuest", 30},
    {"winNetDatacenter64Guest", 31},
    {"winLonghornGuest", 32},
    {"winLonghorn64Guest", 33},
    {"ubuntuGuest", 34},
    {"ubuntu64Guest", 35},
    {"rhel2Guest", 40},
    {"rhel3Guest", 41},
    {"rhel3_64Guest", 42},
    {"rhel4Guest", 43},
    {"rhel4_64Guest", 44},
    {"rhel5Guest", 45},
    {"rhel5_64Guest", 46},
    {"rhel6Guest", 47},
    {"rhel6_64Guest", 48},
    {"rhel7Guest", 49},
    {"rhel7_64Guest", 50},
    {"rhel8_64Guest", 51},
    {"centosGuest", 52},
    {"centos64Guest", 53},
    {"oesGuest", 54},
    {"netware5Guest", 55},
    {"netware6Guest", 56},
    {"solaris10Guest", 57},
    {"solaris10_64Guest", 58},
    {"otherLinux64Guest", 59},
    {"windows7Guest", 60},
    {"windows7_64Guest", 61},
    {"windows8Guest", 62},
    {"windows8_64Guest", 63},
    {"windows7Server64Guest", 66},
    {"windows8Server64Guest", 67},
    {"windows9Guest", 69},
    {"windows9_64Guest", 70},
    {"windows9Server64Guest", 71},
    {"other26xLinuxGuest", 72},
    {"other26xLinux64Guest", 73},
    {"other3xLinux64Guest", 74},
    {"centos6Guest", 75},
    {"centos6_64Guest", 76},
    {"centos7Guest", 77},
    {"centos7_64Guest", 78},
    {"centos8_64Guest", 79},
    {"debian7Guest", 80},
    {"debian7_64Guest", 81},
    {"debian8Guest", 82},
    {"debian8_64Guest", 83},
    {"debian9Guest", 84},
    {"debian9_64Guest", 85},
    {"debian10Guest", 86},
    {"debian10_64Guest", 87},
    {"windows2019srv_64Guest", 88},
    {"freebsd64Guest", 89},
    {"other4xLinuxGuest", 90},
    {"sles11Guest", 96},
    {"other24xLinuxGuest", 113},
    {"other24xLinux64Guest", 114},
    {"other3xLinuxGuest", 115},
    {"other4xLinux64Guest", 116},
    {"oracleLinuxGuest", 118},
    {"oracleLinux64Guest", 119},
    {"oracleLinux6Guest", 120},
    {"oracleLinux6_64Guest", 121},
    {"oracleLinux7_64Guest", 122},
    {"oracleLinux8_64Guest", 123},
    {"fedoraGuest", 124},
    {"fedora64Guest", 125},
    {"debian4Guest", 126},
    {"debian4_64Guest", 127},
    {"debian5Guest", 128},
    {"debian5_64Guest", 129},
    {"debian6Guest", 130},
    {"debian6_64Guest", 131},
    {"debian11Guest", 132},
    {"debian11_64Guest", 133},
    {"sles11_64Guest", 144},
    {"sles12_64Guest", 145},
    {"sles15_64Guest", 146},
    {"vmwarePhoton64Guest", 147},
    {"darwin10Guest", 148},
    {"darwin10_64Guest", 149},
    {"darwin11Guest", 150},
    {"darwin11_64Guest", 151},
    {"darwin12_64Guest", 152},
    {"darwin13_64Guest", 153},
    {"darwin14_64Guest", 154},
    {"darwin15_64Guest", 155},
    {"darwin16_64Guest", 156},
    {"darwin17_64Guest", 157},
    {"darwin18_64Guest", 158},
    {"darwin19_64Guest", 159},
    {"darwin20_64Guest", 160},
    {"darwin21_64Guest", 161},
    {"freebsd11_64Guest", 162},
    {"freebsd12_64Guest", 163},
    {"freebsd13_64Guest", 164},
    {"solaris8Guest", 165},
    {"solaris9Guest", 166},
    {"solaris11_64Guest", 167},
    {"vmkernelGuest", 168},
    {"vmkernel5Guest", 169},
    {"vmkernel6Guest", 170},
    {"vmkernel65Guest", 170},
    {"vmkernel7Guest", 171},
    {"eComStationGuest", 172},
    {"eComStation2Guest", 173},
    {"unixWare7Guest", 174},
    {"openServer5Guest", 175},
    {"openServer6Guest", 176},
    {"rhel9_64Guest", 177},
    {"other5xLinuxGuest", 184},
    {"other5xLinux64Guest", 185},
    {"sles16_64Guest", 188},
    {"centos9_64Guest", 189},
    {"oracleLinux9_64Guest", 190},
    {"opensuseGuest", 191},
    {"opensuse64Guest", 192},
    {"mandrivaGuest", 193},
    {"solarisGuest", 200},
    {"freebsd11Guest", 213},
    {"freebsd12Guest", 214},
    {"freebsd13Guest", 215},
    {"crxPod1Guest", 211},
};

}  // namespace

Virtualization::PowerState PowerStateFromNative(const std::string& state) {
    if (state == "poweredOn") return Virtualization::PowerRunning;
    if (state == "poweredOff") return Virtualization::PowerStopped;
    if (state == "suspended") return Virtualization::PowerSuspended;
    return Virtualization::PowerUnknown;
}

Virtualization::FirmwareType FirmwareTypeFromNative(const std::string& firmware) {
    return firmware == "efi" ? Virtualization::FirmwareEfi : Virtualization::FirmwareBios;
}

std::string FirmwareTypeToNative(Virtualization::FirmwareType firmware) {
    return firmware == Virtualization::FirmwareEfi ? "efi" : "bios";
}

Virtualization::SharesLevel SharesLevelFromNative(const std::string& level) {
    if (level == "low") return Virtualization::SharesLow;
    if (level == "high") return Virtualization::SharesHigh;
    if (level == "custom") return Virtualization::SharesCustom;
    return Virtualization::SharesNormal;
}

std::string SharesLevelToNative(Virtualization::SharesLevel level) {
    switch (level) {
        case Virtualization::SharesLow:
            return "low";
        case Virtualization::SharesHigh:
            return "high";
        case Virtualization::SharesCustom:
            return "custom";
        default:
            return "normal";
    }
}

std::string DiskTypeToNative(Virtualization::DiskType type) {
    switch (type) {
        case Virtualization::DiskDynamic:
            return "thin";
        case Virtualization::DiskFixed:
            return "thick";
        case Virtualization::DiskFixedEagerZeroed:
            return "eagerZeroedThick";
        default: {
            const char16_t* text = Common::GetMessageText(kMsgDiskTypeNotSupported);
            throw Common::Error::ErrorWithTextFromLocation(
                WI_LOCATION_AT("NimbrelRaw::ToNative", __LINE__), kErrDiskTypeNotSupported,
                Common::FormatMessage(text ? text : u"", std::to_string(static_cast<int>(type))));
        }
    }
}

std::string DiskAdapterTypeToNative(std::int32_t bus) {
    return bus == 0 ? "ide" : "lsiLogic";
}

Virtualization::GuestOsId GuestOsIdFromNative(const std::string& id) {
    for (const GuestRow& row : kGuests)
        if (id == row.id) return static_cast<Virtualization::GuestOsId>(row.value);
    return Virtualization::GuestUnknown;
}

std::string GuestOsIdToNative(Virtualization::GuestOsId id) {
    for (const GuestRow& row : kGuests)
        if (row.value == id) return row.id;
    return "otherGuest";
}

std::size_t GuestOsMappingSize() {
    return std::size(kGuests);
}

const char* GuestOsMappingId(std::size_t index) {
    return index < std::size(kGuests) ? kGuests[index].id : nullptr;
}

std::int32_t DiskModeFromString(const std::string& mode) {
    if (mode == "persistent") return 1;
    if (mode == "independent_persistent") return 2;
    if (mode == "independent_nonpersistent") return 3;
    return 0;
}

std::int32_t DatastoreAccessModeFromString(const std::string& mode) {
    if (mode == "readWrite") return 1;
    if (mode == "readOnly") return 2;
    return 0;
}

std::int32_t DatastoreTypeFromString(const std::string& type) {
    if (type == "VMFS") return 1;
    if (type == "NFS" || type == "NFS41" || type == "NAS") return 2;
    if (type == "local") return 3;
    if (type == "vsan") return 4;
    if (type == "VVOL") return 5;
    if (type == "PMEM") return 6;
    return 0;
}

std::int32_t MaintenanceModeFromNative(const std::string& state) {
    if (state == "enteringMaintenance") return 1;
    if (state == "inMaintenance") return 2;
    return 0;
}

std::string MakeDatastorePathPrefix(const std::string& name) {
    return "[" + name + "]";
}

std::string MakeDatastorePath(const std::string& name, const std::string& path) {
    return "[" + name + "] " + path;
}

std::u16string FromUtf8(const std::string& text) {
    std::u16string out;
    if (Core::DecodeUtf8(out, text.data(), text.size()) && out.size() <= text.size()) return out;
    out.clear();
    for (unsigned char c : text) out += static_cast<char16_t>(c);
    return out;
}

std::u16string DecodeEntityName(const std::string& name) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string bytes;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '%' && i + 2 < name.size() && hex(name[i + 1]) >= 0 &&
            hex(name[i + 2]) >= 0) {
            bytes += static_cast<char>(hex(name[i + 1]) * 16 + hex(name[i + 2]));
            i += 2;
        } else {
            bytes += name[i];
        }
    }
    return FromUtf8(bytes);
}

bool IsEthernetCardDevice(const ns1__VirtualDevice* device) {
    if (!device) return false;
    switch (device->soap_type()) {
        case SOAP_TYPE_ns1__VirtualE1000:
        case SOAP_TYPE_ns1__VirtualE1000e:
        case SOAP_TYPE_ns1__VirtualPCNet32:
        case SOAP_TYPE_ns1__VirtualVmxnet:
        case SOAP_TYPE_ns1__VirtualVmxnet2:
        case SOAP_TYPE_ns1__VirtualVmxnet3:
        case SOAP_TYPE_ns1__VirtualVmxnet3Vrdma:
            return true;
        default:
            return false;
    }
}

bool IsScsiController(Virtualization::ControllerType type) {
    return (type >= 1 && type <= 4) || (type >= 8 && type <= 11);
}

bool IsSataController(Virtualization::ControllerType type) {
    return type == Virtualization::ControllerSata;
}

bool IsNvmeController(Virtualization::ControllerType type) {
    return type == Virtualization::ControllerNvme;
}

}  // namespace NimbrelRaw
