// The system UUID from the stand-in's firmware table and WMI: each source
// alone, both failing, and WMI answers that hold no usable UUID.
#include "vm/system_uuid.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/guid.h"
#include "core/trace.h"
#include "support/winsys/smbios_fixture.h"
#include "winsys/testing.h"
#include "winsys/testing_wmi.h"

namespace {

namespace sf = smbios_fixture;

const unsigned char kTableUuid[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                      0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};

// The codes of the errors traced while it lives, in order.
class TracedErrors : public Common::TraceSink {
public:
    TracedErrors() { Common::GetTraceSettings().sink = this; }
    ~TracedErrors() override { Common::GetTraceSettings().sink = nullptr; }
    void TraceText(const char*, int, int, int, const char16_t*) override {}
    void TraceWithArgs(const char*, int, std::uint16_t, std::uint16_t, const char16_t*,
                       const Common::TraceArg*, std::size_t) override {}
    void TraceError(const char*, int level, const Common::Error& error) override {
        codes.push_back(error.GetCode());
        levels.push_back(level);
        causes.push_back(error.GetCause().GetCode());
    }
    std::vector<std::uint32_t> codes, causes;
    std::vector<int> levels;
};

std::string WmiProfile(const std::string& instances) {
    return "wmi:\n  root\\cimv2:\n    Win32_ComputerSystemProduct: " + instances + "\n";
}

std::string TableProfile(const sf::Bytes& table) {
    return "firmware:\n  smbios_dump_base64: " + sf::Base64(sf::Dump(table)) + "\n";
}

const char* kZero = "00000000-0000-0000-0000-000000000000";

}  // namespace

TEST(SystemUuid, TheFirmwareTableAnswersWithoutWmi) {
    winsys::testing::LoadProfile(
        TableProfile(sf::Table(
            {sf::BiosInformation(), sf::SystemInformation(kTableUuid), sf::EndOfTable()})) +
        WmiProfile("[{UUID: 99999999-9999-9999-9999-999999999999}]"));
    TracedErrors traced;
    // The first three fields read big-endian, so the memory bytes are the
    // table's bytes in order.
    EXPECT_EQ(Common::GuidToString(Virtualization::GetSystemUuid()),
              "00112233-4455-6677-8899-AABBCCDDEEFF");
    EXPECT_TRUE(winsys::testing::WmiConnectCalls().empty());
    EXPECT_TRUE(traced.codes.empty());
}

TEST(SystemUuid, WithoutATableWmiGivesTheSameByteOrder) {
    struct Case {
        const char* name;
        bool noFunction;
        std::string firmware;
    } cases[] = {
        {"no firmware-table function", true, ""},
        {"no SMBIOS data", false, ""},
        {"a table without type 1", false,
         TableProfile(sf::Table({sf::BiosInformation(), sf::EndOfTable()}))},
        // A type-1 structure of SMBIOS 2.0, too short to hold a UUID.
        {"a short type 1", false,
         TableProfile(sf::Table(
             {sf::Structure(1, 0x100, {1, 2, 3, 4}, {"M", "P", "V", "S"}), sf::EndOfTable()}))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        winsys::testing::ResetHooks();
        winsys::testing::LoadProfile(c.firmware +
                                     WmiProfile("[{UUID: 00112233-4455-6677-8899-AABBCCDDEEFF}]"));
        if (c.noFunction) winsys::testing::SetExportAbsent("kernel32", "GetSystemFirmwareTable");
        TracedErrors traced;
        EXPECT_EQ(Common::GuidToString(Virtualization::GetSystemUuid()),
                  "33221100-5544-7766-8899-AABBCCDDEEFF");
        EXPECT_EQ(winsys::testing::WmiConnectCalls().size(), 1u);
        // A failing table alone is silent.
        EXPECT_TRUE(traced.codes.empty());
    }
}

TEST(SystemUuid, WhatWmiCannotAnswer) {
    struct Case {
        const char* name;
        std::string wmi;
        const char* failStep;
        std::vector<std::uint32_t> traced;
    } cases[] = {
        // No instance is no error: zeros and nothing traced.
        {"no instance", WmiProfile("[]"), nullptr, {}},
        {"connection refused", WmiProfile("[]"), "ConnectServer", {0x0053017A, 0x00530179}},
        {"no namespace", "", nullptr, {0x0053017A, 0x00530179}},
        {"enumeration refused",
         WmiProfile("[{UUID: 00112233-4455-6677-8899-AABBCCDDEEFF}]"),
         "CreateInstanceEnum",
         {0x0053017A, 0x00530179}},
        // A text that is no UUID fails like a failed read, never a silent zero.
        {"unparsable text", WmiProfile("[{UUID: not-a-uuid}]"), nullptr, {0x0053017A, 0x00530179}},
        {"null UUID", WmiProfile("[{UUID: ~}]"), nullptr, {0x0053017A, 0x00530179}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        winsys::testing::ResetHooks();
        winsys::testing::LoadProfile(c.wmi);
        winsys::testing::SetExportAbsent("kernel32", "GetSystemFirmwareTable");
        if (c.failStep)
            winsys::testing::FailWmiStep(c.failStep, 1, static_cast<HRESULT>(0x80041003u));
        TracedErrors traced;
        EXPECT_EQ(Common::GuidToString(Virtualization::GetSystemUuid()), kZero);
        EXPECT_EQ(traced.codes, c.traced);
        for (int level : traced.levels) EXPECT_EQ(level, 4);
        // The firmware error carries the table's own error as its cause.
        if (!c.traced.empty()) {
            EXPECT_EQ(traced.causes.back(), 0x02CB0003u);
        }
    }
}
