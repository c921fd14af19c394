// The neutral model's name tables, the vim25 converters and the fixed
// fault numbers.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "vsphere/virtualization.h"
#include "vsphere/vix_converters.h"
#include "vsphere/vix_faults.h"

using namespace NimbrelRaw;
using namespace Virtualization;

namespace {

std::set<std::int32_t> Values(const NameTable& t) {
    std::set<std::int32_t> out;
    for (std::size_t i = 0; i < t.count; ++i) out.insert(t.rows[i].value);
    return out;
}

}  // namespace

TEST(Model, NameTablesAndTheirDefaults) {
    struct Case {
        const NameTable& table;
        std::int32_t value;
        const char16_t* name;
    } cases[] = {
        {kDiskBusTable, 0, u"IDE"},
        {kDiskBusTable, 3, u"NVME"},
        {kDiskBusTable, 4, u"Unknown"},
        {kDiskBusTable, 5, u"Unknown"},
        {kDiskBusTable, -1, u"Unknown"},
        {kGuestOsIdTable, 29, u"DOS"},
        {kGuestOsIdTable, 60, u"Windows7"},
        {kGuestOsIdTable, 61, u"Windows7_64"},
        {kGuestOsIdTable, 240, u"Rocky Linux 10 (64-bit)"},
        {kGuestOsIdTable, 241, u"Unknown"},
        {kNetAdapterTypeTable, 6, u"E1000E"},
        {kNetAdapterTypeTable, 0, u"Unknown"},
        {kStorageTypeTable, 4, u"Vsan"},
        {kBusTypeTable, 9, u"BusSCSI"},
        {kArchitectureTable, 0, u"ArchUnknown"},
        {kArchitectureTable, 1, u"x86"},
        {kSharesLevelTable, 1, u"Normal"},
        {kBootDeviceTable, 7, u"HD"},
        {kPowerStateTable, 0, u"Unknown"},
    };
    for (const Case& c : cases) EXPECT_EQ(NameOf(c.table, c.value), c.name) << c.value;
    EXPECT_EQ(ToString(static_cast<DiskBus>(5)), u"Unknown");
    EXPECT_EQ(ToString(static_cast<DiskBus>(-1)), u"Unknown");
    EXPECT_EQ(ToString(BusSata), u"SATA");
    std::set<std::int32_t> guests = Values(kGuestOsIdTable);
    EXPECT_EQ(kGuestOsIdTable.count, 241u);
    EXPECT_EQ(guests.size(), 241u);
    EXPECT_EQ(*guests.begin(), 0);
    EXPECT_EQ(*guests.rbegin(), 240);
    EXPECT_EQ(Values(kStorageTypeTable).count(3), 0u);
}

TEST(Model, Vim25Converters) {
    EXPECT_EQ(PowerStateFromNative("poweredOn"), PowerRunning);
    EXPECT_EQ(PowerStateFromNative("poweredOff"), PowerStopped);
    EXPECT_EQ(PowerStateFromNative("suspended"), PowerSuspended);
    EXPECT_EQ(PowerStateFromNative("PoweredOn"), PowerUnknown);
    EXPECT_EQ(FirmwareTypeFromNative("efi"), FirmwareEfi);
    EXPECT_EQ(FirmwareTypeFromNative("bios"), FirmwareBios);
    EXPECT_EQ(FirmwareTypeToNative(FirmwareEfi), "efi");
    EXPECT_EQ(FirmwareTypeToNative(FirmwareQ35SecureBoot), "bios");
    EXPECT_EQ(SharesLevelFromNative("custom"), SharesCustom);
    EXPECT_EQ(SharesLevelFromNative("odd"), SharesNormal);
    EXPECT_EQ(SharesLevelToNative(static_cast<SharesLevel>(9)), "normal");
    EXPECT_EQ(DiskTypeToNative(DiskFixedEagerZeroed), "eagerZeroedThick");
    try {
        DiskTypeToNative(DiskUnknownType);
        FAIL();
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.GetCode(), kErrDiskTypeNotSupported);
        EXPECT_EQ(e.GetText(), u"Disk type '3' is not supported.");
    }
    EXPECT_EQ(DiskAdapterTypeToNative(0), "ide");
    EXPECT_EQ(DiskAdapterTypeToNative(-7), "lsiLogic");
    EXPECT_EQ(DiskModeFromString("independent_nonpersistent"), 3);
    EXPECT_EQ(DiskModeFromString("Persistent"), 0);
    EXPECT_EQ(DatastoreAccessModeFromString(""), 0);
    EXPECT_EQ(DatastoreTypeFromString("NFS41"), 2);
    EXPECT_EQ(DatastoreTypeFromString("vmfs"), 0);
    EXPECT_EQ(MaintenanceModeFromNative("inMaintenance"), 2);
    EXPECT_EQ(MakeDatastorePathPrefix(""), "[]");
    EXPECT_EQ(MakeDatastorePath("ds1", "vm/a.vmx"), "[ds1] vm/a.vmx");
    EXPECT_EQ(DecodeEntityName("a%2fb%25%"), u"a/b%%");
    EXPECT_EQ(DecodeEntityName("caf%C3%A9"), u"caf\u00e9");
    EXPECT_EQ(FromUtf8("\xff"
                       "a"),
              u"\u00ff"
              u"a");
    EXPECT_TRUE(IsScsiController(ControllerVirtioScsi));
    EXPECT_FALSE(IsScsiController(ControllerIde));
    EXPECT_TRUE(IsSataController(ControllerSata));
    EXPECT_TRUE(IsNvmeController(ControllerNvme));
}

TEST(Model, GuestIdentifiersAreVim25s) {
    struct Case {
        const char* id;
        std::int32_t value;
    } cases[] = {{"dosGuest", 29},         {"win31Guest", 9},        {"win95Guest", 10},
                 {"windows7Guest", 60},    {"windows7_64Guest", 61}, {"rhel8_64Guest", 51},
                 {"vmkernel65Guest", 170}, {"noSuchGuest", 0}};
    for (const Case& c : cases) EXPECT_EQ(GuestOsIdFromNative(c.id), c.value) << c.id;
    EXPECT_EQ(GuestOsIdToNative(static_cast<GuestOsId>(61)), "windows7_64Guest");
    EXPECT_EQ(GuestOsIdToNative(static_cast<GuestOsId>(170)), "vmkernel6Guest");
    EXPECT_EQ(GuestOsIdToNative(static_cast<GuestOsId>(240)), "otherGuest");
    // Every identifier of the mapping is one of the schema's.
    std::ifstream in(std::string(WI_GOVMOMI_DIR) + "/vim25/types/enum.go");
    std::stringstream text;
    text << in.rdbuf();
    for (std::size_t i = 0; i < GuestOsMappingSize(); ++i)
        EXPECT_NE(text.str().find(std::string("\"") + GuestOsMappingId(i) + "\""),
                  std::string::npos)
            << GuestOsMappingId(i);
}

TEST(Model, EveryFaultClassHasAFixedNumber) {
    std::ifstream in(WI_VIM25_FAULTS_TSV);
    std::string line;
    std::set<std::uint32_t> numbers;
    int rows = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        const std::string name = line.substr(0, line.find('\t'));
        const std::uint32_t number = std::stoul(line.substr(line.find('\t') + 1), nullptr, 16);
        EXPECT_TRUE(numbers.insert(number).second) << line;
        EXPECT_EQ(number & 0xFFFF8000u, 0x00538000u) << line;
        if (name != "*") {
            EXPECT_TRUE(IsVimFaultClass(name)) << name;
            EXPECT_EQ(GetVimFaultNumber(name), number);
        }
        ++rows;
    }
    EXPECT_GT(rows, 600);
    EXPECT_EQ(GetVimFaultNumber("*"), kGenericVimFaultNumber);
    EXPECT_EQ(GetVimFaultNumber("NoSuchFault"), kGenericVimFaultNumber);
    EXPECT_NE(GetVimFaultNumber("InvalidLogin"), kGenericVimFaultNumber);
    EXPECT_NE(GetVimFaultNumber("NotAuthenticated"), GetVimFaultNumber("InvalidLogin"));
}
