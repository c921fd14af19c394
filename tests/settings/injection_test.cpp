// Data injected into the certificate area of signed PE files built with
// MinGW and signed with osslsigncode (tests/data/pe/make_pe_fixtures.sh).
#include "settings/injection.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "settings/xml_packet_deserializer.h"
#include "support/settings/test_util.h"

using Injection::AnalysisRecord;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Fixture(const char* name) {
    std::ifstream in(std::string(WI_SETTINGS_TEST_DATA) + "/pe/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::uint32_t U32(const Bytes& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t{b[at + 3]} << 24);
}

void PutU32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Appends the block, the tag and its size inside the last (only)
// certificate entry, growing the entry and the security directory.
Bytes Inject(Bytes file, const Bytes& block) {
    const std::uint32_t pe = U32(file, 0x3C);
    const bool plus = (file[pe + 24] | (file[pe + 25] << 8)) == 0x20B;
    const std::size_t directory = pe + 24 + (plus ? 144 : 128);
    const std::uint32_t table = U32(file, directory);
    const std::uint32_t tableSize = U32(file, directory + 4);
    EXPECT_EQ(file.size(), std::size_t{table} + tableSize);
    const std::uint32_t length = U32(file, table);
    const std::uint32_t rounded = (length + 7) & ~7u;
    file.resize(std::size_t{table} + rounded, 0);
    std::size_t append = block.size() + 8;
    const std::size_t pad = (8 - append % 8) % 8;
    file.insert(file.end(), pad, 0);
    file.insert(file.end(), block.begin(), block.end());
    Bytes tail(8);
    PutU32(tail, 0, Injection::kTag);
    PutU32(tail, 4, static_cast<std::uint32_t>(block.size()));
    file.insert(file.end(), tail.begin(), tail.end());
    append += pad;
    PutU32(file, table, rounded + static_cast<std::uint32_t>(append));
    PutU32(file, directory + 4, rounded + static_cast<std::uint32_t>(append));
    return file;
}

// The shipped form: a 1,024-byte slot, its start filled, the rest '~'.
Bytes Slot(const std::string& content) {
    Bytes slot(1024, '~');
    std::memcpy(slot.data(), content.data(), content.size());
    return slot;
}

bool Read(const Bytes& file, Bytes& data, AnalysisRecord* out = nullptr) {
    Serialization::MemoryFile f(file);
    AnalysisRecord record;
    if (!Injection::AnalyzeFile(f, record)) return false;
    if (out) *out = record;
    return Injection::ReadInjectedData(f, record, data);
}

}  // namespace

TEST(Injection, UnsignedFilesHaveNoTable) {
    for (const char* name : {"unsigned32.exe", "unsigned64.exe"}) {
        Serialization::MemoryFile f(Fixture(name));
        AnalysisRecord record;
        EXPECT_FALSE(Injection::AnalyzeFile(f, record)) << name;
    }
}

TEST(Injection, SignedFilesAnalyseToTheirOnlyEntry) {
    for (const char* name : {"signed32.exe", "signed64.exe"}) {
        const Bytes file = Fixture(name);
        Serialization::MemoryFile f(file);
        AnalysisRecord record;
        ASSERT_TRUE(Injection::AnalyzeFile(f, record)) << name;
        const std::uint32_t pe = U32(file, 0x3C);
        const bool plus = std::string(name) == "signed64.exe";
        EXPECT_EQ(pe + 24 + (plus ? 144u : 128u) + 4, record.securitySizeOffset) << name;
        EXPECT_EQ(U32(file, record.securitySizeOffset), record.tableSize);
        EXPECT_EQ(U32(file, record.securitySizeOffset - 4), record.lastEntryOffset);
        EXPECT_EQ(file.size(), std::size_t{record.lastEntryOffset} + record.tableSize);
        // Signed, but nothing injected: no tag at the end.
        Bytes data;
        EXPECT_FALSE(Injection::ReadInjectedData(f, record, data));
    }
}

TEST(Injection, FilledSlotIsReturnedWhole) {
    const std::string base64 = settings_test::EncodeBase64("https://dc.example.test/reg?brand=7");
    for (const char* name : {"signed32.exe", "signed64.exe"}) {
        const Bytes file = Inject(Fixture(name), Slot(base64));
        Bytes data;
        AnalysisRecord record;
        ASSERT_TRUE(Read(file, data, &record)) << name;
        ASSERT_EQ(1024u, data.size());
        EXPECT_EQ(base64, std::string(data.begin(), data.begin() + base64.size()));
        EXPECT_EQ('~', data.back());
        EXPECT_EQ(file.size(), std::size_t{record.lastEntryOffset} + record.tableSize);
    }
    Bytes data;
    ASSERT_TRUE(Read(Inject(Fixture("signed32.exe"), {}), data));
    EXPECT_TRUE(data.empty());
}

TEST(Injection, UnfilledSlotAndSizesThatDoNotFit) {
    Bytes data;
    EXPECT_FALSE(Read(Inject(Fixture("signed32.exe"), Slot("incipiens")), data));
    EXPECT_TRUE(Read(Inject(Fixture("signed32.exe"), Slot("incipienS")), data));

    Bytes file = Inject(Fixture("signed32.exe"), Slot("data"));
    AnalysisRecord record;
    ASSERT_TRUE(Read(file, data, &record));
    const std::size_t sizeAt = file.size() - 4;
    struct Case {
        std::uint64_t size;
        bool ok;
    };
    const Case cases[] = {
        {record.lastEntryLength - 9u, true},   // N + 8 just below the entry's length
        {record.lastEntryLength - 8u, false},  // N + 8 equal to it
        {record.lastEntryLength, false},
        {0xFFFFFFF8u, false},  // would wrap to 0 in 32 bits
        {0xFFFFFFFFu, false},
        {0xFFFFFFF9u, false},
    };
    for (const Case& c : cases) {
        Bytes changed = file;
        PutU32(changed, sizeAt, static_cast<std::uint32_t>(c.size));
        data.clear();
        EXPECT_EQ(c.ok, Read(changed, data)) << c.size;
        if (!c.ok) {
            EXPECT_TRUE(data.empty()) << c.size;
        }
    }
    // A length the file cannot hold: the entry claims more than the file has.
    Bytes claims = file;
    PutU32(claims, record.lastEntryOffset, 0x7FFFFFF0u);
    PutU32(claims, record.securitySizeOffset, 0x7FFFFFF0u);
    PutU32(claims, sizeAt, 0x10000000u);
    EXPECT_FALSE(Read(claims, data));
}

TEST(Injection, MalformedHeadersGiveNoBlock) {
    const Bytes good = Fixture("signed32.exe");
    const std::uint32_t pe = U32(good, 0x3C);
    auto change = [&](std::size_t at, std::uint8_t value) {
        Bytes b = good;
        b[at] = value;
        return b;
    };
    Bytes data;
    EXPECT_FALSE(Read(change(0, 'X'), data));         // not MZ
    EXPECT_FALSE(Read(change(pe + 2, 1), data));      // not "PE\0\0"
    EXPECT_FALSE(Read(change(pe + 24, 0x0C), data));  // unknown magic
    Bytes zeroLength = good;
    PutU32(zeroLength, U32(good, pe + 24 + 128), 0);
    EXPECT_FALSE(Read(zeroLength, data));
    Bytes overrun = good;  // the entry ends past the table
    PutU32(overrun, U32(good, pe + 24 + 128), U32(good, pe + 24 + 132) + 8);
    EXPECT_FALSE(Read(overrun, data));
    // The table claims a second entry behind the end of the file: reading
    // its length fails.
    Bytes chained = good;
    PutU32(chained, pe + 24 + 132, U32(good, pe + 24 + 132) + 16);
    try {
        Read(chained, data);
        FAIL();
    } catch (const Common::Error& e) {
        EXPECT_EQ(Injection::kReadFailed, e.GetCode());
    }
    // A second entry that is there: the first one is not the last.
    Bytes two = good;
    const std::uint32_t table = U32(good, pe + 24 + 128);
    const std::uint32_t first = U32(good, table);
    Bytes second(16, 0);
    PutU32(second, 0, 16);
    two.insert(two.end(), second.begin(), second.end());
    PutU32(two, pe + 24 + 132, ((first + 7) & ~7u) + 16);
    AnalysisRecord record;
    Serialization::MemoryFile f(two);
    ASSERT_TRUE(Injection::AnalyzeFile(f, record));
    EXPECT_EQ(table + ((first + 7) & ~7u), record.lastEntryOffset);
    EXPECT_EQ(16u, record.lastEntryLength);
}

TEST(Injection, ReadFailuresRaise) {
    const Bytes whole = Fixture("signed32.exe");
    Bytes truncated(whole.begin(), whole.begin() + 0x30);
    Serialization::MemoryFile f(truncated);
    AnalysisRecord record;
    try {
        Injection::AnalyzeFile(f, record);
        FAIL();
    } catch (const Common::Error& e) {
        EXPECT_EQ(Injection::kReadFailed, e.GetCode());
        EXPECT_EQ(u"Failed to read from the file.", e.GetText());
    }
}

TEST(Injection, FromAFileOfTheMachine) {
    const std::u16string folder = settings_test::TestFolder();
    const Bytes injected = Inject(Fixture("signed64.exe"), Slot("payload"));
    FileUtils::WriteBinaryFile(folder + u"\\setup.exe", injected.data(),
                               static_cast<std::uint32_t>(injected.size()));
    const Bytes plain = Fixture("unsigned32.exe");
    FileUtils::WriteBinaryFile(folder + u"\\plain.exe", plain.data(),
                               static_cast<std::uint32_t>(plain.size()));
    Bytes data;
    EXPECT_TRUE(Injection::ReadInjectedDataFromFile(folder + u"\\setup.exe", data));
    EXPECT_EQ("payload", std::string(data.begin(), data.begin() + 7));
    settings_test::LogCapture log("injection-log");
    Logging::SetDefaultChannel("injection-log");
    EXPECT_FALSE(Injection::ReadInjectedDataFromFile(folder + u"\\plain.exe", data));
    EXPECT_NE(std::string::npos, log.All().find("is not a signed PE file")) << log.All();
}
