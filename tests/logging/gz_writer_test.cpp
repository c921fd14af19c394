// The gzip chunk writer: members of at most 64 KiB of text, closed on
// flush and by time, and the repair of damaged tails when a file is opened
// again (a writer killed mid-member, crafted tails, large members).
#include "logging/gz_writer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "logging/logscope_backend.h"
#include "support/check_result.h"
#include "support/logging/logging_test_util.h"
#include "winsys/testing.h"

using namespace Logging;
using logtest::HostPath;
using logtest::MachineFileExists;
using logtest::ReadMachineFile;
using logtest::RunCommand;

namespace {

const char kBegin[] = "\n------ begin of restored log ------\n";
const char kEnd[] = "\n------ end of restored log ------\n";

// The uncompressed length of each member, in order; empty when the bytes
// are not a sequence of whole members.
std::vector<std::size_t> Members(const std::string& bytes) {
    std::vector<std::size_t> lengths;
    std::size_t used = 0;
    while (used < bytes.size()) {
        z_stream z{};
        if (inflateInit2(&z, 31) != Z_OK) return {};
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data() + used));
        z.avail_in = static_cast<uInt>(bytes.size() - used);
        char out[65536];
        int rc = Z_OK;
        while (rc == Z_OK) {
            z.next_out = reinterpret_cast<Bytef*>(out);
            z.avail_out = sizeof out;
            rc = inflate(&z, Z_NO_FLUSH);
        }
        std::size_t length = z.total_out;
        used += z.total_in;
        inflateEnd(&z);
        if (rc != Z_STREAM_END) return {};
        lengths.push_back(length);
    }
    return lengths;
}

// What zcat prints for a machine file.
std::string Zcat(const std::string& path) {
    std::string out;
    EXPECT_TRUE(RunCommand("zcat '" + HostPath(path) + "'", &out)) << path;
    return out;
}

bool GzipTest(const std::string& path) {
    return RunCommand("gzip -t '" + HostPath(path) + "' 2>/dev/null");
}

std::string Letters(std::size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::string s;
    while (s.size() < n) s += static_cast<char>('a' + random() % 26);
    return s;
}

class GzWriterTest : public logtest::LoggingTest {
protected:
    const std::string folder = "C:\\gz\\";
    void SetUp() override {
        LoggingTest::SetUp();
        logtest::MakeFolder("C:\\gz");
        for (int i = 0; i < 4; ++i) DeleteFileW(logtest::W(Path(i)).c_str());
    }
    std::string Path(int i) { return folder + "app." + std::to_string(i) + ".log.gz"; }
    static LogScopeConfig Config(DWORD maxSize = 0xFFFFFFFF) {
        LogScopeConfig config("app", maxSize, 3, 1, false);
        config.folder = "C:\\gz";
        config.flags = 0;
        return config;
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
    // Opens the family through a channel, logs `records`, closes it.
    [[nodiscard]] ::testing::AssertionResult LogThroughChannel(
        const std::vector<std::string>& records) {
        CHECK_EQ(0u, Manager().TuneChannel("main", Config()));
        for (const std::string& r : records) WriteText("main", INFORMATION, r.data(), r.size());
        CHECK_EQ(0u, RemoveChannel("main"));
        return ::testing::AssertionSuccess();
    }
};

}  // namespace

TEST_F(GzWriterTest, SeventyThousandBytesMakeTwoMembers) {
    std::vector<std::string> records;
    std::string all;
    for (int i = 0; i < 700; ++i) {
        std::string r = "record " + std::to_string(i) + " ";
        r.resize(99, '-');
        records.push_back(r);
        all += r + "\n";
    }
    ASSERT_TRUE(LogThroughChannel(records));
    std::string bytes = ReadMachineFile(Path(0));
    EXPECT_TRUE(GzipTest(Path(0)));
    // The first member ends with the record that brought it past 64 KiB.
    EXPECT_EQ((std::vector<std::size_t>{65600, 4400}), Members(bytes));
    EXPECT_EQ(all, Zcat(Path(0)));
}

TEST_F(GzWriterTest, FlushClosesTheMemberAndReadTailInflatesAllMembers) {
    GzWriter writer(folder, Config(), nullptr, nullptr);
    ASSERT_EQ(0u, writer.Open());
    WriteRecords(writer, {"one\n", "two\n"});
    writer.Flush();
    WriteRecords(writer, {"three\n"});
    writer.Flush();
    // Both members are whole while the writer still holds the file.
    EXPECT_EQ((std::vector<std::size_t>{8, 6}), Members(ReadMachineFile(Path(0))));
    std::string tail;
    EXPECT_EQ(0u, writer.ReadTail(2, tail, 0));
    EXPECT_EQ("two\nthree\n", tail);
    EXPECT_EQ(0u, writer.ReadTail(0, tail, 0));
    EXPECT_EQ("one\ntwo\nthree\n", tail);
    EXPECT_EQ(LOGGING_RC_NO_ACCESS, writer.ReadTail(0, tail, 1));
    EXPECT_EQ(Path(1), writer.GetFileName(1, true));
}

TEST_F(GzWriterTest, MemberIsClosedThreeSecondsAfterItsRecord) {
    winsys::testing::UseVirtualClock(true);
    ASSERT_EQ(0u, Manager().TuneChannel("main", Config()));
    WriteFormat("main", INFORMATION, "first");
    std::vector<std::size_t> members;
    for (int i = 0; i < 200 && members.empty(); ++i) {
        winsys::testing::AdvanceClock(100);
        usleep(20000);
        members = Members(ReadMachineFile(Path(0)));
    }
    EXPECT_EQ((std::vector<std::size_t>{6}), members);
    ASSERT_EQ(0u, RemoveChannel("main"));
    winsys::testing::UseVirtualClock(false);
    EXPECT_EQ("first\n", Zcat(Path(0)));
}

TEST_F(GzWriterTest, MembersRotateAtTheSizeLimit) {
    LogScopeConfig config = Config(1000);
    GzWriter writer(folder, config, nullptr, nullptr);
    ASSERT_EQ(0u, writer.Open());
    std::string text = Letters(3000, 1) + "\n";
    WriteRecords(writer, {text});
    writer.Flush();  // the member is closed, the file is past 1000 bytes
    WriteRecords(writer, {"next\n"});
    writer.Flush();
    EXPECT_TRUE(GzipTest(Path(1)));
    EXPECT_EQ(text, Zcat(Path(1)));
    EXPECT_EQ("next\n", Zcat(Path(0)));
}

// A writer killed with SIGKILL while a member is open leaves a file that
// gzip refuses; the next open cuts the open member away, logs its text
// again between the restore lines and goes on writing.
TEST_F(GzWriterTest, WriterKilledMidMemberIsRepairedOnReopen) {
    std::string helper = std::string(LOGGING_HELPER_DIR) + "/logging_helper_gz_crash_writer";
    int out[2];
    ASSERT_EQ(0, pipe(out));
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        execl(helper.c_str(), helper.c_str(), folder.c_str(), "app", static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    close(out[1]);
    char ready[8] = {};
    ssize_t got = read(out[0], ready, 6);
    close(out[0]);
    EXPECT_FALSE(GzipTest(Path(0)));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_EQ(6, got);
    ASSERT_EQ(std::string("ready\n"), ready);
    EXPECT_TRUE(WIFSIGNALED(status));
    std::size_t before = ReadMachineFile(Path(0)).size();

    ASSERT_TRUE(LogThroughChannel({"after the crash"}));
    EXPECT_TRUE(GzipTest(Path(0)));
    std::string text = Zcat(Path(0));
    std::string closed;
    for (int i = 0; i < 700; ++i) {
        std::string r = "closed " + std::to_string(i) + " ";
        r.resize(99, '.');
        closed += r + "\n";
    }
    ASSERT_EQ(closed, text.substr(0, closed.size()));
    std::size_t begin = text.find(kBegin);
    std::size_t end = text.find(kEnd);
    ASSERT_EQ(closed.size(), begin);
    ASSERT_NE(std::string::npos, end);
    std::string cut = text.substr(begin + sizeof kBegin - 1, end - begin - (sizeof kBegin - 1));
    // The cut text is what the open member's bytes inflate to: its
    // records from the first on.
    EXPECT_GT(cut.size(), 1000u);
    EXPECT_EQ(0u, cut.find("open 0 "));
    EXPECT_EQ(std::string(kEnd) + "after the crash\n", text.substr(end));
    EXPECT_GT(before, 0u);
}

// Tails made with gzip, head and cat; the next open through a channel logs
// "two" after what it keeps.
struct CraftedTail {
    const char* name;
    const char* shell;     // writes the file at $F
    const char* expected;  // zcat of the repaired file
    bool restores;         // the text holds the restore lines
};

class CraftedTailTest : public GzWriterTest, public ::testing::WithParamInterface<CraftedTail> {};

TEST_P(CraftedTailTest, RepairKeepsEveryWholeMember) {
    const CraftedTail& c = GetParam();
    std::string file = HostPath(Path(0));
    ASSERT_TRUE(RunCommand("F='" + file + "'; " + c.shell)) << c.shell;
    ASSERT_TRUE(LogThroughChannel({"two"}));
    EXPECT_TRUE(GzipTest(Path(0)));
    std::string text = Zcat(Path(0));
    if (!c.restores) {
        EXPECT_EQ(c.expected, text);
        return;
    }
    EXPECT_EQ(0u, text.find(std::string(c.expected) + kBegin)) << text.substr(0, 200);
    EXPECT_NE(std::string::npos, text.find(std::string(kEnd) + "two\n"));
    std::string cut = text.substr(std::strlen(c.expected) + sizeof kBegin - 1);
    EXPECT_EQ(0u, cut.find("line 1\nline 2\n"));
}

INSTANTIATE_TEST_SUITE_P(
    Tails, CraftedTailTest,
    ::testing::Values(
        CraftedTail{"EmptyMemberAtTheEnd",
                    "{ printf 'one\\n' | gzip -5 -n; printf '' | gzip -5 -n; } > \"$F\"",
                    "one\ntwo\n", false},
        CraftedTail{"TenBytes", "printf 'one\\n' | gzip -5 -n | head -c 10 > \"$F\"", "two\n",
                    false},
        CraftedTail{"PartialHeaderAfterAWholeMember",
                    "{ printf 'one\\n' | gzip -5 -n; printf '\\037\\213\\010\\000\\000'; } > "
                    "\"$F\"",
                    "one\ntwo\n", false},
        CraftedTail{"NoGzipAtAll", "seq 1 1000 > \"$F\"", "two\n", false},
        CraftedTail{"MemberCutInTheMiddle",
                    "{ printf 'one\\n' | gzip -5 -n; seq -f 'line %g' 1 200000 | gzip -5 -n | "
                    "head -c 100000; } > \"$F\"",
                    "one\n", true}),
    [](const ::testing::TestParamInfo<CraftedTail>& info) { return info.param.name; });

// Members larger than the check's window or inflating beyond it are whole
// members and stay.
TEST_F(GzWriterTest, LargeMembersSurviveAReopen) {
    std::mt19937 random(7);
    std::string noise(300000, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    for (const std::string& record : {Letters(200000, 3) + "\n", noise}) {
        DeleteFileW(logtest::W(Path(0)).c_str());
        {
            GzWriter writer(folder, Config(), nullptr, nullptr);
            ASSERT_EQ(0u, writer.Open());
            WriteRecords(writer, {record});
            writer.Flush();
            WriteRecords(writer, {"after\n"});
            writer.Flush();
        }
        std::string bytes = ReadMachineFile(Path(0));
        {
            GzWriter writer(folder, Config(), nullptr, nullptr);
            ASSERT_EQ(0u, writer.Open());
        }
        EXPECT_EQ(bytes, ReadMachineFile(Path(0)));
        EXPECT_EQ((std::vector<std::size_t>{record.size(), 6}), Members(bytes));
    }
}

// A write that fails drops its own records but not the member's earlier
// ones: they are written again into a fresh member at the same offset.
TEST_F(GzWriterTest, FailedWriteKeepsTheEarlierRecordsOfItsMember) {
    GzWriter writer(folder, Config(), nullptr, nullptr);
    ASSERT_EQ(0u, writer.Open());
    WriteRecords(writer, {"kept\n"});
    winsys::testing::FailNextCalls("_write", 1, ERROR_DISK_FULL);
    WriteRecords(writer, {Letters(200000, 5) + "\n"});
    winsys::testing::ClearFailures();
    WriteRecords(writer, {"later\n"});
    writer.Flush();
    EXPECT_EQ("kept\nlater\n", Zcat(Path(0)));
}

TEST_F(GzWriterTest, DebugFlagPutsTheAnalysisIntoTheRepairedLog) {
    ASSERT_TRUE(RunCommand("seq 1 1000 | gzip -5 -n | head -c 40 > '" + HostPath(Path(0)) + "'"));
    LogScopeConfig config = Config();
    config.flags = OF_DEBUG;
    ASSERT_EQ(0u, Manager().TuneChannel("main", config));
    ASSERT_EQ(0u, RemoveChannel("main"));
    std::string text = Zcat(Path(0));
    EXPECT_NE(std::string::npos, text.find("@@ size of file 00000028")) << text;
    EXPECT_NE(std::string::npos, text.find("@@ analyzing chunk at 00000000")) << text;
}
