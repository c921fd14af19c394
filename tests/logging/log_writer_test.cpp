// The numbered file family and the text writer: cutting batches at
// records, renumbering, closing gaps, rotation at the size limit and the
// one-thread rule.
#include "logging/log_writer.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/logging/logging_test_util.h"

using namespace Logging;
using logtest::MachineFileExists;
using logtest::ReadMachineFile;
using logtest::WriteMachineFile;

namespace {

class LogWriterTest : public logtest::LoggingTest {
protected:
    std::string folder = "C:\\ls\\";
    LogScopeConfig config;
    int rotations = 0;

    void SetUp() override {
        LoggingTest::SetUp();
        logtest::MakeFolder("C:\\ls");
        for (int i = 0; i < 6; ++i) DeleteFileW(logtest::W(Path(i)).c_str());
        config.prefix = "app";
        config.extension = "log";
        config.maxFiles = 3;
        config.compress = 0;
    }
    std::string Path(int i) { return folder + "app." + std::to_string(i) + ".log"; }
    std::unique_ptr<TxtWriter> MakeWriter() {
        auto writer = std::make_unique<TxtWriter>(folder, config, [this] { ++rotations; });
        EXPECT_EQ(0u, writer->Open());
        return writer;
    }
    static void WriteRecords(LogWriter& writer, const std::vector<std::string>& records) {
        std::string bytes;
        std::vector<std::size_t> sizes;
        for (const std::string& r : records) {
            bytes += r;
            sizes.push_back(r.size());
        }
        writer.Write(bytes.data(), sizes);
    }
};

// The family's own operations, with no file held open.
class FamilyOnly : public LogWriter {
public:
    using LogWriter::LogWriter;
    DWORD Open() override { return 0; }
    void Write(const char*, std::vector<std::size_t>&) override {}
    DWORD ReadTail(DWORD, std::string&, DWORD) override { return 0; }
};

// The text of a gzip file (members inflated one after another), or
// "<bad>" when it is not one.
std::string Gunzip(const std::string& bytes) {
    z_stream z{};
    if (inflateInit2(&z, 31) != Z_OK) return "<bad>";
    std::string out;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    char buffer[4096];
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = sizeof buffer;
        rc = inflate(&z, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) break;
        out.append(buffer, sizeof buffer - z.avail_out);
    }
    inflateEnd(&z);
    return rc == Z_STREAM_END && z.avail_in == 0 ? out : "<bad>";
}

}  // namespace

TEST(GetNextChunk, CutsAtRecordsWithAndWithoutOneOver) {
    const struct {
        std::vector<std::size_t> sizes;
        std::uint64_t max;
        bool oneOver;
        std::size_t result;
        std::vector<std::size_t> left;
    } cases[] = {
        {{10, 20, 30}, 25, true, 30, {30}}, {{10, 20, 30}, 25, false, 10, {20, 30}},
        {{40, 5}, 25, false, 40, {5}},      {{40, 5}, 25, true, 45, {}},
        {{5, 5}, 100, false, 10, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::size_t> sizes = c.sizes;
        EXPECT_EQ(c.result, LogWriter::GetNextChunk(sizes, c.max, c.oneOver));
        EXPECT_EQ(c.left, sizes);
    }
}

TEST_F(LogWriterTest, RotationRenumbersTheFamily) {
    ASSERT_TRUE(WriteMachineFile(Path(0), "zero"));
    ASSERT_TRUE(WriteMachineFile(Path(1), "one"));
    ASSERT_TRUE(WriteMachineFile(Path(2), "two"));
    FamilyOnly family(folder, config, [this] { ++rotations; });
    family.Rotate();
    EXPECT_EQ("zero", ReadMachineFile(Path(1)));
    EXPECT_EQ("one", ReadMachineFile(Path(2)));
    EXPECT_FALSE(MachineFileExists(Path(0)));
    EXPECT_EQ(1, rotations);
}

TEST_F(LogWriterTest, GapsAreClosedFromTheTop) {
    config.maxFiles = 5;
    ASSERT_TRUE(WriteMachineFile(Path(3), "three"));
    ASSERT_TRUE(WriteMachineFile(Path(4), "four"));
    auto writer = MakeWriter();
    EXPECT_EQ("three", ReadMachineFile(Path(1)));
    EXPECT_EQ("four", ReadMachineFile(Path(2)));
    EXPECT_FALSE(MachineFileExists(Path(3)));
    EXPECT_FALSE(MachineFileExists(Path(4)));
}

TEST_F(LogWriterTest, FileEndsWithTheRecordThatReachesTheLimit) {
    config.maxSize = 100;
    ASSERT_TRUE(WriteMachineFile(Path(0), std::string(90, 'o')));
    auto writer = MakeWriter();
    WriteRecords(*writer, {std::string(5, 'a'), std::string(20, 'b'), std::string(30, 'c')});
    EXPECT_EQ(std::string(90, 'o') + std::string(5, 'a') + std::string(20, 'b'),
              ReadMachineFile(Path(1)));
    EXPECT_EQ(std::string(30, 'c'), ReadMachineFile(Path(0)));
    EXPECT_EQ(1, rotations);
}

TEST_F(LogWriterTest, ThreeFilesKeepTheNewestRecords) {
    config.maxSize = 20;
    auto writer = MakeWriter();
    for (char c : std::string("abcdefg")) WriteRecords(*writer, {std::string(10, c)});
    // Each file holds two records; the oldest fell off the family.
    EXPECT_EQ(std::string(10, 'c') + std::string(10, 'd'), ReadMachineFile(Path(2)));
    EXPECT_EQ(std::string(10, 'e') + std::string(10, 'f'), ReadMachineFile(Path(1)));
    EXPECT_EQ(std::string(10, 'g'), ReadMachineFile(Path(0)));
    EXPECT_FALSE(MachineFileExists(Path(3)));
}

TEST_F(LogWriterTest, OneFileFamilyDeletesTheFullFile) {
    config.maxFiles = 1;
    config.maxSize = 10;
    auto writer = MakeWriter();
    WriteRecords(*writer, {std::string(10, 'a')});
    WriteRecords(*writer, {std::string(4, 'b')});
    EXPECT_EQ(std::string(4, 'b'), ReadMachineFile(Path(0)));
    EXPECT_FALSE(MachineFileExists(Path(1)));
}

TEST_F(LogWriterTest, ASecondThreadIsRefused) {
    auto writer = MakeWriter();
    WriteRecords(*writer, {"first\r\n"});
    std::thread other([&] { WriteRecords(*writer, {"second\r\n"}); });
    other.join();
    EXPECT_EQ("first\r\n", ReadMachineFile(Path(0)));
    std::string tail;
    EXPECT_EQ(0u, writer->ReadTail(5, tail, 0));
    EXPECT_NE(std::string::npos, tail.find("first"));
}

TEST_F(LogWriterTest, OverlongNamesAreRefusedNotCut) {
    config.prefix = std::string(248, 'p');
    auto writer = MakeWriter();
    EXPECT_EQ(std::string(248, 'p') + ".10.log", writer->GetFileName(10, false));
    EXPECT_EQ("", writer->GetFileName(100, false));  // 256 characters
    config.prefix = "app";
    EXPECT_EQ(folder + "app.10.log", MakeWriter()->GetFileName(10, true));
}

TEST_F(LogWriterTest, RotatedFilesAreGzippedUnderTheirGzNames) {
    config.compress = 2;
    config.maxSize = 10;
    for (int i = 1; i < 4; ++i) DeleteFileW(logtest::W(Path(i) + ".gz").c_str());
    auto writer = MakeWriter();
    EXPECT_EQ(folder + "app.1.log.gz", writer->GetFileName(1, true));
    EXPECT_EQ(folder + "app.0.log", writer->GetFileName(0, true));
    // One rotation at a time: each is compressed before the next.
    // Rotations in quick succession: each waits for the compression of
    // the file it renumbers.
    WriteRecords(*writer, {std::string(10, 'a')});
    WriteRecords(*writer, {std::string(10, 'b')});
    WriteRecords(*writer, {"c"});
    WaitForCompression();
    std::string one = ReadMachineFile(Path(1) + ".gz");
    std::string two = ReadMachineFile(Path(2) + ".gz");
    ASSERT_GE(one.size(), 10u);
    EXPECT_EQ("\x1f\x8b\x08", one.substr(0, 3));
    EXPECT_EQ(std::string(10, 'b'), Gunzip(one));
    EXPECT_TRUE(logtest::GzipAccepts(one));
    EXPECT_TRUE(logtest::GzipAccepts(two));
    EXPECT_EQ(std::string(10, 'a'), Gunzip(two));
    EXPECT_EQ("c", ReadMachineFile(Path(0)));
    EXPECT_FALSE(MachineFileExists(Path(1) + ".gz.tmp"));
}
