#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "internal/machine.h"
#include "support/winsys/smbios_fixture.h"
#include "winsys/testing.h"
#include "winsys/windows.h"

namespace {

namespace sf = smbios_fixture;

const unsigned char kUuid[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};

std::string Shell(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[512];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
    return out;
}

TEST(Firmware, RawSmbiosFromADumpFileWithTheSizeProtocol) {
    sf::Bytes table =
        sf::Table({sf::BiosInformation(), sf::SystemInformation(kUuid), sf::EndOfTable()});
    sf::Bytes dump = sf::Dump(table);
    std::string path = winsys::RootDir() + "/smbios.bin";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(dump.data()),
               static_cast<std::streamsize>(dump.size()));
    winsys::testing::LoadProfile("firmware:\n  smbios_dump: smbios.bin\n");

    UINT size = GetSystemFirmwareTable(RSMB_SIGNATURE, 0, nullptr, 0);
    ASSERT_EQ(size, 8 + table.size());
    std::vector<unsigned char> raw(size - 1);
    EXPECT_EQ(GetSystemFirmwareTable(RSMB_SIGNATURE, 0, raw.data(), size - 1), size);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    raw.resize(size);
    ASSERT_EQ(GetSystemFirmwareTable(RSMB_SIGNATURE, 0, raw.data(), size), size);
    EXPECT_EQ(raw[1], 3);  // major
    EXPECT_EQ(raw[2], 2);  // minor
    EXPECT_EQ(raw[4] | raw[5] << 8, static_cast<int>(table.size()));
    EXPECT_TRUE(std::equal(table.begin(), table.end(), raw.begin() + 8));

    // The same dump inline.
    winsys::testing::LoadProfile("firmware:\n  smbios_dump_base64: " + sf::Base64(dump) + "\n");
    EXPECT_EQ(GetSystemFirmwareTable(RSMB_SIGNATURE, 0, nullptr, 0), size);

    // The fixture is a valid dump: dmidecode reads the same UUID from it.
    std::string uuid =
        Shell(std::string(WI_DMIDECODE) + " --from-dump " + path + " -s system-uuid 2>/dev/null");
    // SMBIOS 2.6 and later store the first three fields little-endian.
    EXPECT_EQ(uuid, "33221100-5544-7766-8899-aabbccddeeff\n");
}

TEST(Firmware, MissingOrUnreadableDataAndOtherProviders) {
    winsys::testing::LoadProfile("");
    EXPECT_EQ(GetSystemFirmwareTable(RSMB_SIGNATURE, 0, nullptr, 0), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_FOUND));
    winsys::testing::LoadProfile("firmware:\n  smbios_dump_base64: AAAA\n");
    EXPECT_EQ(GetSystemFirmwareTable(RSMB_SIGNATURE, 0, nullptr, 0), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
    EXPECT_EQ(GetSystemFirmwareTable(0x41435049 /* 'ACPI' */, 0, nullptr, 0), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
    winsys::testing::LoadProfile("");
}

}  // namespace
