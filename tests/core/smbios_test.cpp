#include "core/smbios.h"

#include <gtest/gtest.h>

#include "core/guid.h"
#include "support/winsys/smbios_fixture.h"
#include "winsys/testing.h"
#include "winsys/windows.h"

namespace {

namespace sf = smbios_fixture;

const unsigned char kUuid[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};

SMBIOS::Table TableOf(const sf::Bytes& bytes) {
    SMBIOS::Table t;
    t.bytes = bytes;
    return t;
}

TEST(Smbios, LoadsTheFirmwareTableAndReadsTheUuid) {
    sf::Bytes table =
        sf::Table({sf::BiosInformation(), sf::SystemInformation(kUuid), sf::EndOfTable()});
    winsys::testing::LoadProfile("firmware:\n  smbios_dump_base64: " + sf::Base64(sf::Dump(table)) +
                                 "\n");
    SMBIOS::Table t;
    t.structureCount = 5;
    ASSERT_EQ(SMBIOS::LoadTable(t).GetCode(), 0u);
    EXPECT_EQ(t.structureCount, 0u);
    EXPECT_EQ(t.bytes, table);
    GUID g{};
    ASSERT_EQ(SMBIOS::GetBiosGuid(t, g).GetCode(), 0u);
    EXPECT_EQ(Common::GuidToString(g), "00112233-4455-6677-8899-AABBCCDDEEFF");
    winsys::testing::LoadProfile("");
}

TEST(Smbios, LoadFailures) {
    winsys::testing::LoadProfile("");
    SMBIOS::Table t;
    Common::Error e = SMBIOS::LoadTable(t);
    EXPECT_EQ(e.GetCode(), 0x02CB0002u);
    EXPECT_EQ(e.GetNumber("LastError"), static_cast<std::uint64_t>(ERROR_NOT_FOUND));
    winsys::testing::SetExportAbsent("kernel32.dll", "GetSystemFirmwareTable");
    EXPECT_EQ(SMBIOS::LoadTable(t).GetCode(), 0x02CB0003u);
}

TEST(Smbios, SearchStaysInsideTheTable) {
    GUID g{};
    // Structures with empty string sets before the type-1 structure.
    sf::Bytes empty1 = sf::Structure(2, 0x200, {1, 2, 3, 4}, {});
    sf::Bytes empty2 = sf::Structure(3, 0x300, {}, {});
    EXPECT_EQ(
        SMBIOS::GetBiosGuid(TableOf(sf::Table({empty1, empty2, sf::SystemInformation(kUuid)})), g)
            .GetCode(),
        0u);
    EXPECT_EQ(g.Data1, 0x00112233u);

    // A formatted area that runs past the end: not found, no read outside.
    sf::Bytes cut = sf::SystemInformation(kUuid);
    cut.resize(12);
    struct Case {
        const char* what;
        sf::Bytes bytes;
    } cases[] = {
        {"formatted area past the end", cut},
        {"no type 1", sf::Table({sf::BiosInformation(), sf::EndOfTable()})},
        {"strings without their end", sf::Bytes{0, 4, 0, 0, 'a', 'b'}},
        {"fewer than 4 bytes", sf::Bytes{1, 24}},
        {"empty", sf::Bytes{}},
        {"type 1 too short for a UUID", sf::Structure(1, 0x100, {1, 2, 3, 4}, {"x"})},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SMBIOS::GetBiosGuid(TableOf(c.bytes), g).GetCode(), 0x02CB0008u) << c.what;

    // A structure count limits the scan.
    SMBIOS::Table limited =
        TableOf(sf::Table({sf::BiosInformation(), sf::SystemInformation(kUuid)}));
    limited.structureCount = 1;
    EXPECT_EQ(SMBIOS::GetBiosGuid(limited, g).GetCode(), 0x02CB0008u);
    limited.structureCount = 2;
    EXPECT_EQ(SMBIOS::GetBiosGuid(limited, g).GetCode(), 0u);
}

}  // namespace
