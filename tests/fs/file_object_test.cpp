// The file object model: error slot rules, exact transfers, position
// defaults, identifiers and the Windows error mapping.
#include "fs/file_object.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fs/buf_ifile.h"

namespace {

// A random-access file over a byte vector that can be told to fail or to
// transfer less than asked.
class vector_file : public rio_file {
public:
    explicit vector_file(std::string data) : m_data(data.begin(), data.end()) {}
    using i_file::Read;
    using o_file::Write;
    void Read(void* buffer, std::uint32_t size, std::uint32_t* read) override {
        *read = 0;
        // A held error turns the read into a no-op that reports 0 bytes. It returns before the
        // counter below, so tests can tell a skipped read from a failed one.
        if (!IsOk()) return;
        ++reads;
        if (failRead) {
            RecordError(Common::ErrorLocation{}, FileErrors::kReadError);
            return;
        }
        // The inner minimum clamps a position past the end, so the unsigned subtraction cannot
        // wrap. With 8 bytes and position 12 it gives 8 - 8 = 0 bytes to read.
        std::uint64_t n = std::min<std::uint64_t>(
            size, m_data.size() - std::min<std::uint64_t>(m_pos, m_data.size()));
        if (n) std::memcpy(buffer, m_data.data() + m_pos, n);
        m_pos += n;
        *read = static_cast<std::uint32_t>(n);
    }
    void Write(const void* buffer, std::uint32_t size, std::uint32_t* written) override {
        *written = 0;
        if (!IsOk()) return;
        // A short write stores half the bytes and reports that count without recording an error,
        // leaving the caller to notice the shortfall.
        std::uint32_t n = shortWrite ? size / 2 : size;
        // Writing past the end grows the vector, and resize fills any gap with zero bytes.
        if (m_pos + n > m_data.size()) m_data.resize(m_pos + n);
        std::memcpy(m_data.data() + m_pos, buffer, n);
        m_pos += n;
        *written = n;
    }
    // No seek checks its target against the size; Read and Write cope with a position past the
    // end.
    std::uint64_t SeekBegin(std::uint64_t offset) override { return m_pos = offset; }
    std::uint64_t SeekCurrent(std::int64_t delta) override { return m_pos += delta; }
    std::uint64_t SeekEnd(std::int64_t delta) override { return m_pos = m_data.size() + delta; }
    void Truncate(std::uint64_t size) override { m_data.resize(size); }

    std::vector<char> m_data;
    std::uint64_t m_pos = 0;
    bool failRead = false;
    bool shortWrite = false;
    // Counts the reads that got past the error check, including those that failRead then fails.
    int reads = 0;
};

}  // namespace

TEST(FileObject, ExactReadRecordsEndOfFileAndKeepsBytes) {
    vector_file f("abcdefgh");
    f.SeekBegin(4);
    char buffer[10] = {};
    // This two-argument overload comes from i_file and calls for exactly 10 bytes. Only 4 remain
    // after offset 4, so it records end of file but leaves "efgh" in the buffer.
    f.Read(buffer, 10);
    EXPECT_EQ(std::string(buffer, 4), "efgh");
    EXPECT_FALSE(f.IsOk());
    Common::Error e = f.TakeLastError();
    EXPECT_EQ(e.GetCode(), FileErrors::kEndOfFile);
    EXPECT_EQ(e.GetText(), u"The end of the file has been reached.");
    // The location names the base class, since the exact read detects the shortfall and
    // vector_file itself records nothing here.
    EXPECT_STREQ(e.Head()->location.function, "i_file::Read");
    EXPECT_TRUE(f.IsOk());
}

TEST(FileObject, FirstErrorStaysUntilTaken) {
    vector_file f("abc");
    f.failRead = true;
    char b[3];
    // Starts at a nonzero value so that the 0 checked below must have been stored by Read.
    std::uint32_t n = 7;
    f.Read(b, 3, &n);
    EXPECT_EQ(f.reads, 1);
    // With the fault switched off, only the held error can stop the next read.
    f.failRead = false;
    f.Read(b, 3, &n);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(f.reads, 1);  // the second read did nothing
    // The exact read does not overwrite the first error with end of file.
    f.Read(b, 3);
    EXPECT_EQ(f.TakeLastError().GetCode(), FileErrors::kReadError);
    // Lock defaults keep an earlier error; record not-supported on a free slot.
    f.failRead = true;
    // The slot was just emptied, so this read fails afresh and fills it before the three lock
    // calls.
    f.Read(b, 3, &n);
    f.LockShared(0, 1, true);
    f.LockExclusive(0, 1, true);
    f.Unlock(0, 1);
    EXPECT_EQ(f.TakeLastError().GetCode(), FileErrors::kReadError);
    f.LockShared(0, 1, true);
    EXPECT_EQ(f.TakeLastError().GetCode(), FileErrors::kNotSupported);
    // IOCTL of an unknown code: not-supported, unless an error is held.
    ioctl_request r{MakeIoctlCode('X', 'Y', 'Z', 'W')};
    f.IOCTL(&r);
    EXPECT_EQ(f.TakeLastError().GetCode(), FileErrors::kNotSupported);
    // failRead is still on, so this puts a read error in the slot ahead of the second IOCTL.
    f.Read(b, 3, &n);
    f.IOCTL(&r);
    EXPECT_EQ(f.TakeLastError().GetCode(), FileErrors::kReadError);
}

TEST(FileObject, ShortWriteIsDiskFull) {
    vector_file f("");
    f.shortWrite = true;
    // Only 2 of the 4 bytes are taken, and the exact write in o_file turns that shortfall into a
    // disk-full error.
    f.Write("abcd", 4);
    Common::Error e = f.TakeLastError();
    EXPECT_EQ(e.GetCode(), FileErrors::kDiskFull);
    EXPECT_EQ(e.GetText(), u"The disk is full.");
    EXPECT_STREQ(e.Head()->location.function, "o_file::Write");
    f.shortWrite = false;
    // Works only because TakeLastError cleared the slot; with the error still held, Write would
    // return at once with 0 bytes.
    f.Write("abcd", 4);
    EXPECT_TRUE(f.IsOk());
}

TEST(FileObject, GetSizeKeepsThePosition) {
    vector_file f("0123456789");
    // Position 3 is neither the start nor the end, so a GetSize that failed to restore it would
    // show.
    f.SeekBegin(3);
    EXPECT_EQ(f.GetSize(), 10u);
    EXPECT_EQ(f.SeekCurrent(0), 3u);
    f.Rewind();
    EXPECT_EQ(f.SeekCurrent(0), 0u);
}

TEST(FileObject, IoctlCodesPackLettersLowFirst) {
    // The first letter lands in the lowest byte: 'S' is 0x53, 'P' 0x50, 'W' 0x57 and 'D' 0x44,
    // which gives 0x44575053.
    EXPECT_EQ(MakeIoctlCode('S', 'P', 'W', 'D'), 0x44575053u);
    EXPECT_EQ(MakeIoctlCode('G', 'S', 'E', 'C'), 0x43455347u);
}

TEST(FileIdentifier, EmptyIdentifiersShareOneBlock) {
    // Counts are compared with this starting value, so blocks that already exist do not matter.
    const std::size_t before = the_identifier::LiveBlocks();
    {
        the_identifier empty(u"");
        std::unique_ptr<file_identifier> c1(empty.Clone());
        std::unique_ptr<file_identifier> c2(c1->Clone());
        EXPECT_TRUE(empty.IsSharedEmpty());
        EXPECT_EQ(the_identifier::LiveBlocks(), before);
    }
    EXPECT_EQ(the_identifier::LiveBlocks(), before);
    {
        const char data[] = "C:";
        // Held by a raw pointer so the original can be deleted while its clone lives on. sizeof
        // data is 3, as it includes the terminating null.
        auto* id = new the_identifier(u"name", data, sizeof data);
        EXPECT_EQ(the_identifier::LiveBlocks(), before + 1);
        std::unique_ptr<file_identifier> clone(id->Clone());
        delete id;
        // The count stays one above the start both with two owners and with one, so the clone
        // shares the block and keeps it alive after the original is gone.
        EXPECT_EQ(the_identifier::LiveBlocks(), before + 1);
        EXPECT_EQ(std::u16string(GetIdentifierName(clone.get())), u"name");
        auto* the = static_cast<the_identifier*>(clone.get());
        ASSERT_EQ(the->GetDataSize(), sizeof data);
        EXPECT_EQ(std::memcmp(the->GetData(), data, sizeof data), 0);
    }
    EXPECT_EQ(the_identifier::LiveBlocks(), before);
}

TEST(FileErrorMapping, TableOfWindowsErrors) {
    struct Row {
        std::uint32_t windows;
        std::uint32_t code;
    };
    const Row rows[] = {
        {1, 0x4000E},           {50, 0x4000E},          {1005, 0x4000E}, {2, 0x40011},
        {3, 0x4002D},           {5, 0x40014},           {86, 0x40014},   {1219, 0x40014},
        {1326, 0x40014},        {1330, 0x40014},        {1331, 0x40014}, {8, 0x40006},
        {18, 0x40002},          {38, 0x40002},          {19, 0x4000C},   {21, 0x4000B},
        {32, 0x40017},          {33, 0x40017},          {39, 0x40004},   {112, 0x40004},
        {53, 0x40015},          {67, 0x40015},          {1203, 0x40015}, {1231, 0x40015},
        {1232, 0x40015},        {123, 0x40009},         {183, 0x40013},  {1223, 0x4000F},
        {0x80070005u, 0x40014}, {0x80070002u, 0x40011},
    };
    for (const Row& r : rows) {
        // No row expects 0x40007, so a matching code must have been written by the mapping and not
        // left over from this default.
        std::uint32_t code = 0x40007;
        const char16_t* message = u"default";
        EXPECT_TRUE(MapWindowsFileError(r.windows, code, message)) << r.windows;
        EXPECT_EQ(code, r.code) << r.windows;
        EXPECT_EQ(std::u16string(message), std::u16string(FileErrors::Message(r.code)));
    }
    std::uint32_t code = 0x40007;
    const char16_t* message = u"default";
    EXPECT_FALSE(MapWindowsFileError(87, code, message));
    // The low word is 5, which would map to access denied if the facility were ignored. The rows
    // with 0x8007 in the high word do map like their plain codes.
    EXPECT_FALSE(MapWindowsFileError(0x80040005u, code, message));  // not the Win32 facility
    EXPECT_EQ(code, 0x40007u);
    EXPECT_EQ(std::u16string(message), u"default");
    std::uint32_t c2 = 0;
    MapWindowsFileError(123, c2, message);
    EXPECT_EQ(std::u16string(message), u"Error occurred while renaming the file.");
}

TEST(FileErrorMapping, ErrorFromLastErrorCarriesFunctionAndCause) {
    SetLastError(5);
    // The last argument is a fallback code. Error 5 has a mapping, so access denied replaces
    // kReadError.
    Common::Error e = MakeFileErrorFromLastError(
        Common::ErrorLocation{1, "f", "win32_file::Read", 1}, "ReadFile", FileErrors::kReadError);
    EXPECT_EQ(e.GetCode(), FileErrors::kAccessDenied);
    EXPECT_EQ(e.GetParamNames(), "function,$module");
    EXPECT_STREQ(e.GetString("function"), "ReadFile");
    EXPECT_EQ(e.GetCause().GetCode(), 0xFFF0u);  // a system-code record
    // The cause keeps the system error in its size field, as an HRESULT: 5 becomes 0x80070005.
    EXPECT_EQ(e.GetCause().Head()->size, 0x80070005u);

    // 87 has no mapping, so the fallback kOpenError stands, while the cause still tells the real
    // error: 87 is 0x57, hence 0x80070057.
    SetLastError(87);
    e = MakeFileErrorFromLastErrorWithPath(Common::ErrorLocation{}, "CreateFileW", u"C:\\x",
                                           FileErrors::kOpenError);
    EXPECT_EQ(e.GetCode(), FileErrors::kOpenError);
    EXPECT_EQ(e.GetText(), u"Error occurred while opening the file.");
    EXPECT_EQ(e.GetParamNames(), "function,path,$module");
    EXPECT_EQ(std::u16string(e.GetWideString("path")), u"C:\\x");
    EXPECT_EQ(e.GetCause().Head()->size, 0x80070057u);

    SetLastError(87);
    // An unmapped error with a fallback of 0 yields an error that is not set.
    EXPECT_FALSE(MakeFileErrorFromLastError(Common::ErrorLocation{}, "X", 0).IsSet());
}

TEST(FileTime, Conversions) {
    // Zero is a special value that converts to zero both ways; the offset applies from 1 ms on.
    EXPECT_EQ(UnixMsToFileTime(0), 0);
    EXPECT_EQ(FileTimeToUnixMs(0), 0);
    // Adds the milliseconds between 1601 and 1970, then scales by 10000 because a file time counts
    // units of 100 ns.
    EXPECT_EQ(UnixMsToFileTime(1), (1 + 11644473600000LL) * 10000);
    EXPECT_EQ(FileTimeToUnixMs(UnixMsToFileTime(1700000000123LL)), 1700000000123LL);
    EXPECT_EQ(FileTimeToUnixMs(116444736000000000LL), 0);  // 1970 itself
}

TEST(BufIFile, ReadsAndSeeksThroughTheBuffer) {
    auto* inner = new vector_file("0123456789abcdefghij");
    buf_ifile<char> f(inner, true, 8);
    char b[32] = {};
    std::uint32_t n = 0;
    // The first read fills the 8-byte buffer with "01234567" and hands out 3 bytes, leaving 5 for
    // the next call.
    f.Read(b, 3, &n);
    EXPECT_EQ(std::string(b, n), "012");
    f.Read(b, 10, &n);  // partial: what the buffer holds
    EXPECT_EQ(std::string(b, n), "34567");
    // The position is the caller's, counted in bytes handed out: 3 + 5 = 8.
    EXPECT_EQ(f.SeekCurrent(0), 8u);
    f.SeekBegin(2);
    f.Read(b, 2);
    EXPECT_EQ(std::string(b, 2), "23");
    f.SeekBegin(15);
    f.Read(b, 5);
    EXPECT_EQ(std::string(b, 5), "fghij");
    EXPECT_TRUE(f.IsOk());
    EXPECT_EQ(f.GetSize(), 20u);
    // The exact read above ended at 20 and GetSize kept that position, so not one byte is left.
    f.Read(b, 1);
    EXPECT_EQ(f.TakeLastError().GetCode(), FileErrors::kEndOfFile);
    // The buffer last served the end of the file, so reading at 0 must go to the inner file, whose
    // error then surfaces through the wrapper.
    inner->failRead = true;
    f.SeekBegin(0);
    f.Read(b, 1, &n);
    EXPECT_EQ(f.TakeLastError().GetCode(), FileErrors::kReadError);
}
