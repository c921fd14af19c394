// The stream chunker over synthetic WIN32_STREAM_ID data: block sizes,
// sinks by stream kind, resuming, and damaged input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backup_records.h"
#include "fs/winnt_backup.h"

namespace fs_test {
namespace {

std::string Header(std::uint32_t id, std::uint64_t size, std::uint32_t nameSize = 0) {
    std::string h(20, '\0');
    for (int i = 0; i < 4; ++i) h[i] = static_cast<char>(id >> (8 * i));
    for (int i = 0; i < 8; ++i) h[8 + i] = static_cast<char>(size >> (8 * i));
    for (int i = 0; i < 4; ++i) h[16 + i] = static_cast<char>(nameSize >> (8 * i));
    return h;
}

std::string Pattern(std::size_t n, int seed) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 13 + seed);
    return s;
}

// A backup data source over bytes: reads, forward seeks; it can be made to
// fail once after `failAt` bytes.
class BytesSource : public ri_file {
public:
    explicit BytesSource(std::string bytes) : m_bytes(std::move(bytes)) {}
    using ri_file::Read;
    void Read(void* buffer, std::uint32_t size, std::uint32_t* read) override {
        if (read) *read = 0;
        std::size_t n = std::min<std::size_t>(size, m_bytes.size() - m_at);
        if (m_failAt >= 0 && m_at + n > static_cast<std::size_t>(m_failAt)) {
            n = static_cast<std::size_t>(m_failAt) - m_at;
            m_failAt = -1;
            std::memcpy(buffer, m_bytes.data() + m_at, n);
            m_at += n;
            if (read) *read = static_cast<std::uint32_t>(n);
            RecordError(TestLocation("BytesSource::Read"), FileErrors::kReadError);
            return;
        }
        std::memcpy(buffer, m_bytes.data() + m_at, n);
        m_at += n;
        if (read) *read = static_cast<std::uint32_t>(n);
    }
    std::uint64_t SeekCurrent(std::int64_t delta) override {
        if (delta < 0 || static_cast<std::uint64_t>(delta) > m_bytes.size() - m_at)
            RecordError(TestLocation("BytesSource::SeekCurrent"), FileErrors::kSeekError);
        else
            m_at += static_cast<std::size_t>(delta);
        return m_at;
    }
    std::uint64_t SeekBegin(std::uint64_t) override { return m_at; }
    std::uint64_t SeekEnd(std::int64_t) override { return m_at; }
    void FailAt(long at) { m_failAt = at; }

private:
    std::string m_bytes;
    std::size_t m_at = 0;
    long m_failAt = -1;
};

TEST(Chunker, DataStreamComesInBlocksOfAtMost64KiB) {
    const std::string data = Pattern(200000, 1);
    BytesSource source(Header(1, data.size()) + data);
    RecordTarget target;
    std::unique_ptr<file_backup_stream> sink(target.CreateStream(2));
    EXPECT_FALSE(ChunkNTBackupStream(sink.get(), 0u, &source, nullptr, 0).IsSet());
    EXPECT_EQ(target.blocks, (std::vector<std::uint32_t>{20, 65536, 65536, 65536, 3392}));
    EXPECT_TRUE(target.records[0].bytes == Header(1, data.size()) + data);
}

TEST(Chunker, SinksByStreamKind) {
    const std::string security = Header(3, 5) + "SSSSS";
    const std::string named = Header(1, 3, 4) + std::string("n\0m\0", 4) + "abc";
    const std::string sparse = Header(9, 8 + 2) + std::string(8, '\0') + "zz";
    const std::string reparse = Header(8, 4) + "RRRR";
    const std::string all = security + named + sparse + reparse;
    struct Case {
        std::uint32_t flags;
        std::string expected;
    } cases[] = {
        {0, all},
        {0x4, security + reparse},
        {0x8, named + sparse},
        {0xC, ""},
    };
    for (const Case& c : cases) {
        BytesSource source(all);
        RecordTarget target;
        std::unique_ptr<file_backup_stream> sink(target.CreateStream(2));
        EXPECT_FALSE(ChunkNTBackupStream(sink.get(), c.flags, &source, nullptr, 0).IsSet())
            << c.flags;
        EXPECT_EQ(target.records[0].bytes, c.expected) << c.flags;
    }
}

TEST(Chunker, ResumingPassesOnExactlyTheRest) {
    const std::string data = Pattern(200000, 2);
    const std::string other = Header(3, 10) + Pattern(10, 3);
    const std::string all = other + Header(1, data.size()) + data;
    // At a header's end, inside a block, at a block's end, inside the
    // first stream.
    for (std::uint64_t resume : {std::uint64_t{50}, std::uint64_t{30},
                                 std::uint64_t{30 + 20 + 70000}, std::uint64_t{30 + 20 + 65536}}) {
        BytesSource source(all);
        RecordTarget target;
        std::unique_ptr<file_backup_stream> sink(target.CreateStream(2));
        std::uint64_t consumed = 0;
        EXPECT_FALSE(
            ChunkNTBackupStream(sink.get(), 0u, &source, nullptr, resume, &consumed).IsSet());
        EXPECT_EQ(consumed, all.size());
        EXPECT_TRUE(target.records[0].bytes == all.substr(resume)) << resume;
    }
}

TEST(Chunker, AFailedAttemptResumesWhereTheRecordStopped) {
    const std::string data = Pattern(150000, 4);
    const std::string all = Header(1, data.size()) + data;
    RecordTarget target;
    std::unique_ptr<file_backup_stream> sink(target.CreateStream(2));
    BytesSource first(all);
    first.FailAt(100000);
    std::uint64_t consumed = 0;
    Common::Error e = ChunkNTBackupStream(sink.get(), 0u, &first, nullptr, 0, &consumed);
    EXPECT_EQ(e.GetCode(), FileErrors::kReadError);
    BytesSource second(all);
    EXPECT_FALSE(ChunkNTBackupStream(sink.get(), 0u, &second, nullptr, consumed).IsSet());
    EXPECT_TRUE(target.records[0].bytes == all);
}

TEST(Chunker, DamagedInputIsAnErrorNeverACrash) {
    struct Case {
        const char* what;
        std::string bytes;
        std::uint32_t cause;
    } cases[] = {
        {"header cut after 7 bytes", Header(1, 4).substr(0, 7), FileErrors::kCorrupted},
        {"stream id 0", Header(0, 4) + "abcd", FileErrors::kCorrupted},
        {"stream id 11", Header(11, 4) + "abcd", FileErrors::kCorrupted},
        {"data shorter than its size", Header(1, 100) + "abc", FileErrors::kReadError},
        {"sparse block without its offset", Header(9, 3) + "abc", FileErrors::kCorrupted},
        {"skipped stream shorter than its size", Header(3, 1ull << 40), FileErrors::kSeekError},
        {"name longer than the data", Header(3, 0, 0xFFFFFFFEu) + "ab", FileErrors::kReadError},
    };
    for (const Case& c : cases) {
        for (std::uint32_t flags : {0u, 0x8u}) {
            BytesSource source(c.bytes);
            RecordTarget target;
            std::unique_ptr<file_backup_stream> sink(target.CreateStream(2));
            Common::Error e = ChunkNTBackupStream(sink.get(), flags, &source, nullptr, 0);
            EXPECT_EQ(e.GetCode(), FileErrors::kReadError) << c.what;
            if (c.cause != FileErrors::kSeekError || flags == 0x8) {
                EXPECT_EQ(e.GetCause().GetCode(), c.cause) << c.what << " " << flags;
            }
        }
    }
    BytesSource empty("");
    RecordTarget target;
    std::unique_ptr<file_backup_stream> sink(target.CreateStream(2));
    EXPECT_FALSE(ChunkNTBackupStream(sink.get(), 0u, &empty, nullptr, 0).IsSet());
    EXPECT_TRUE(target.records[0].bytes.empty());
}

class StopAfter : public ChunkNTBackupStreamCallback {
public:
    explicit StopAfter(std::uint64_t n) : m_left(n) {}
    bool AddProgress(std::uint64_t count) override {
        if (count > m_left) return false;
        m_left -= count;
        return true;
    }

private:
    std::uint64_t m_left;
};

TEST(Chunker, CancelArrivesAsReadErrorWithCanceledCause) {
    const std::string data = Pattern(100000, 5);
    BytesSource source(Header(1, data.size()) + data);
    RecordTarget target;
    std::unique_ptr<file_backup_stream> sink(target.CreateStream(2));
    StopAfter callback(20 + 1000);
    Common::Error e = ChunkNTBackupStream(sink.get(), 0u, &source, &callback, 0);
    EXPECT_EQ(e.GetCode(), FileErrors::kReadError);
    EXPECT_EQ(e.GetCause().GetCode(), FileErrors::kCanceled);
}

}  // namespace
}  // namespace fs_test
