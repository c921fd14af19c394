// BackupRead, BackupSeek and BackupWrite: the streams the machine keeps,
// reading and writing them in pieces of any size, and the refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "file_fixture.h"
#include "winsys/testing.h"
#include "winsys/windows.h"

namespace {

using winsys_test::FileTest;

struct Stream {
    DWORD id;
    DWORD attributes;
    std::string data;
};

void Header(std::string& out, DWORD id, ULONGLONG size, DWORD nameSize = 0) {
    BYTE h[20] = {};
    std::memcpy(h, &id, 4);
    std::memcpy(h + 8, &size, 8);
    std::memcpy(h + 16, &nameSize, 4);
    out.append(reinterpret_cast<char*>(h), sizeof h);
}

// The streams of a BackupRead output.
std::vector<Stream> Parse(const std::string& bytes) {
    std::vector<Stream> out;
    std::size_t at = 0;
    while (at + 20 <= bytes.size()) {
        Stream s{};
        ULONGLONG size = 0;
        DWORD nameSize = 0;
        std::memcpy(&s.id, bytes.data() + at, 4);
        std::memcpy(&s.attributes, bytes.data() + at + 4, 4);
        std::memcpy(&size, bytes.data() + at + 8, 8);
        std::memcpy(&nameSize, bytes.data() + at + 16, 4);
        at += 20 + nameSize;
        s.data = bytes.substr(at, static_cast<std::size_t>(size));
        at += static_cast<std::size_t>(size);
        out.push_back(s);
    }
    EXPECT_EQ(at, bytes.size());
    return out;
}

class Backup : public FileTest {
protected:
    // Everything BackupRead gives, `piece` bytes per call.
    static std::string ReadAll(HANDLE h, DWORD piece, BOOL security = TRUE) {
        std::string out;
        std::vector<BYTE> buf(piece);
        LPVOID context = nullptr;
        for (;;) {
            DWORD got = 0;
            EXPECT_TRUE(BackupRead(h, buf.data(), piece, &got, FALSE, security, &context))
                << GetLastError();
            if (got == 0) break;
            out.append(reinterpret_cast<char*>(buf.data()), got);
        }
        EXPECT_TRUE(BackupRead(h, nullptr, 0, nullptr, TRUE, FALSE, &context));
        EXPECT_EQ(context, nullptr);
        return out;
    }
    // Writes `bytes` through BackupWrite, `piece` bytes per call; the last
    // error of the first failing call, else 0.
    static DWORD WriteAll(HANDLE h, const std::string& bytes, DWORD piece, BOOL security = TRUE) {
        LPVOID context = nullptr;
        DWORD error = 0;
        for (std::size_t at = 0; at < bytes.size() && !error; at += piece) {
            std::string part = bytes.substr(at, piece);
            DWORD written = 0;
            if (!BackupWrite(h, reinterpret_cast<LPBYTE>(part.data()),
                             static_cast<DWORD>(part.size()), &written, FALSE, security, &context))
                error = GetLastError();
        }
        EXPECT_TRUE(BackupWrite(h, nullptr, 0, nullptr, TRUE, FALSE, &context));
        return error;
    }
    static HANDLE OpenForBackup(const std::u16string& path, DWORD access = GENERIC_READ) {
        return Open(path, access, FILE_SHARE_READ, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
    }
};

TEST_F(Backup, ReadGivesSecurityThenDataInPiecesOfAnySize) {
    std::string content(70000, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
    ASSERT_TRUE(Put(P("f"), content));
    HANDLE h = OpenForBackup(P("f"), GENERIC_READ | READ_CONTROL);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    const std::string whole = ReadAll(h, 1 << 20);
    for (DWORD piece : {1u, 7u, 20u, 4096u}) EXPECT_EQ(ReadAll(h, piece), whole) << piece;
    auto streams = Parse(whole);
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[0].id, BACKUP_SECURITY_DATA);
    EXPECT_EQ(streams[0].attributes, STREAM_CONTAINS_SECURITY);
    EXPECT_TRUE(IsValidSecurityDescriptor(streams[0].data.data()));
    EXPECT_EQ(streams[1].id, BACKUP_DATA);
    EXPECT_EQ(streams[1].data, content);
    // Without process-security only the data.
    auto plain = Parse(ReadAll(h, 512, FALSE));
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(plain[0].id, BACKUP_DATA);
    CloseHandle(h);
}

TEST_F(Backup, ReadOfLinksGivesTheirReparseData) {
    ASSERT_TRUE(CreateDirectoryW(P("target").c_str(), nullptr));
    std::filesystem::create_directory_symlink("target", hostDir_ + "/link");
    HANDLE h = OpenForBackup(P("link"));
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    auto streams = Parse(ReadAll(h, 100, FALSE));
    CloseHandle(h);
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].id, BACKUP_REPARSE_DATA);
    DWORD tag = 0;
    std::memcpy(&tag, streams[0].data.data(), 4);
    EXPECT_EQ(tag, IO_REPARSE_TAG_SYMLINK);
}

TEST_F(Backup, SeekSkipsInsideTheCurrentStreamOnly) {
    ASSERT_TRUE(Put(P("f"), std::string(100, 'x')));
    HANDLE h = OpenForBackup(P("f"));
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    LPVOID context = nullptr;
    BYTE head[20];
    DWORD got = 0, low = 0, high = 0;
    ASSERT_TRUE(BackupRead(h, head, 20, &got, FALSE, FALSE, &context));
    ASSERT_EQ(got, 20u);
    EXPECT_TRUE(BackupSeek(h, 30, 0, &low, &high, &context));
    EXPECT_EQ(low, 30u);
    // 70 bytes are left of the stream: asking for more skips those.
    EXPECT_FALSE(BackupSeek(h, 1000, 0, &low, &high, &context));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SEEK));
    EXPECT_EQ(low, 70u);
    EXPECT_EQ(high, 0u);
    ASSERT_TRUE(BackupRead(h, head, 20, &got, FALSE, FALSE, &context));
    EXPECT_EQ(got, 0u);
    EXPECT_TRUE(BackupRead(h, nullptr, 0, nullptr, TRUE, FALSE, &context));
    // A context that was never handed out.
    LPVOID made = &got;
    EXPECT_FALSE(BackupSeek(h, 1, 0, &low, &high, &made));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    CloseHandle(h);
}

TEST_F(Backup, WriteTakesPiecesOfAnySizeAndAppliesDataAndSecurity) {
    std::string content(100000, 'a');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i % 251);
    ASSERT_TRUE(Put(P("src"), content));
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
        u"D:(A;;FA;;;BA)(A;;FR;;;S-1-5-21-1-2-3-1001)", 1, &sd, nullptr));
    ASSERT_TRUE(SetFileSecurityW(P("src").c_str(), DACL_SECURITY_INFORMATION, sd));
    LocalFree(sd);
    HANDLE in = OpenForBackup(P("src"), GENERIC_READ | READ_CONTROL);
    const std::string streams = ReadAll(in, 65536);
    CloseHandle(in);
    for (DWORD piece : {1u, 19u, 20u, 21u, 65536u}) {
        const std::u16string to = P("dst" + std::to_string(piece));
        HANDLE out = Open(to, GENERIC_READ | GENERIC_WRITE | WRITE_DAC | WRITE_OWNER, 0,
                          CREATE_ALWAYS, FILE_FLAG_BACKUP_SEMANTICS);
        ASSERT_NE(out, INVALID_HANDLE_VALUE);
        EXPECT_EQ(WriteAll(out, streams, piece), 0u) << piece;
        CloseHandle(out);
        EXPECT_EQ(Get(to), content) << piece;
        HANDLE check = OpenForBackup(to, GENERIC_READ | READ_CONTROL);
        EXPECT_EQ(Parse(ReadAll(check, 65536))[0].data, Parse(streams)[0].data) << piece;
        CloseHandle(check);
    }
}

TEST_F(Backup, WriteNeedsTheRightsAndPrivilegeForTheSecurity) {
    ASSERT_TRUE(Put(P("src"), "x"));
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
        u"O:S-1-5-21-1-2-3-501D:(A;;FA;;;BA)", 1, &sd, nullptr));
    std::string bytes;
    const DWORD size = GetSecurityDescriptorLength(sd);
    Header(bytes, BACKUP_SECURITY_DATA, size);
    bytes.append(static_cast<char*>(sd), size);
    LocalFree(sd);
    // Without WRITE_OWNER on the handle.
    HANDLE h =
        Open(P("src"), GENERIC_WRITE | WRITE_DAC, 0, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    EXPECT_EQ(WriteAll(h, bytes, 4096), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // Without process-security the stream is passed over.
    EXPECT_EQ(WriteAll(h, bytes, 4096, FALSE), 0u);
    CloseHandle(h);
    // Another owner without SeRestorePrivilege.
    h = Open(P("src"), GENERIC_WRITE | WRITE_DAC | WRITE_OWNER, 0, OPEN_EXISTING,
             FILE_FLAG_BACKUP_SEMANTICS);
    EXPECT_EQ(WriteAll(h, bytes, 4096), static_cast<DWORD>(ERROR_INVALID_OWNER));
    CloseHandle(h);
}

TEST_F(Backup, WriteRefusesBadHeadersAndStreamsTheMachineCannotHold) {
    struct Case {
        const char* what;
        DWORD id;
        DWORD nameSize;
        DWORD error;
    } cases[] = {
        {"id 0", 0, 0, ERROR_INVALID_DATA},
        {"id 11", 11, 0, ERROR_INVALID_DATA},
        {"odd name size", BACKUP_DATA, 3, ERROR_INVALID_DATA},
        {"huge name size", BACKUP_DATA, 0x7FFFFFF0u, ERROR_INVALID_DATA},
        {"a stream name without its type", BACKUP_ALTERNATE_DATA, 8, ERROR_INVALID_DATA},
        {"a malformed extended-attribute list", BACKUP_EA_DATA, 0, ERROR_INVALID_DATA},
        {"object id", BACKUP_OBJECT_ID, 0, ERROR_PATH_NOT_FOUND},
    };
    for (const Case& c : cases) {
        HANDLE h = Open(P("f"), GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS,
                        FILE_FLAG_BACKUP_SEMANTICS);
        std::string bytes;
        Header(bytes, BACKUP_DATA, 3);
        bytes += "abc";
        Header(bytes, c.id, 4, c.nameSize);
        bytes.append(c.nameSize < 64 ? c.nameSize : 0, 'n');
        bytes += "wxyz";
        LPVOID context = nullptr;
        DWORD written = 0;
        EXPECT_FALSE(BackupWrite(h, reinterpret_cast<LPBYTE>(bytes.data()),
                                 static_cast<DWORD>(bytes.size()), &written, FALSE, TRUE, &context))
            << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
        if (c.error == ERROR_PATH_NOT_FOUND) {
            // Every later call of the context answers the same.
            EXPECT_FALSE(BackupWrite(h, reinterpret_cast<LPBYTE>(bytes.data()), 1, &written, FALSE,
                                     TRUE, &context));
            EXPECT_EQ(GetLastError(), c.error) << c.what;
        }
        EXPECT_TRUE(BackupWrite(h, nullptr, 0, nullptr, TRUE, FALSE, &context));
        CloseHandle(h);
        EXPECT_EQ(Get(P("f")), "abc") << c.what;
    }
}

TEST_F(Backup, WriteOfSparseBlocksPutsThemAtTheirOffsets) {
    std::string bytes;
    Header(bytes, BACKUP_SPARSE_BLOCK, 8 + 3);
    const ULONGLONG offset = 10000;
    bytes.append(reinterpret_cast<const char*>(&offset), 8);
    bytes += "end";
    Header(bytes, BACKUP_SPARSE_BLOCK, 8 + 2);
    const ULONGLONG first = 0;
    bytes.append(reinterpret_cast<const char*>(&first), 8);
    bytes += "go";
    HANDLE h =
        Open(P("f"), GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS, FILE_FLAG_BACKUP_SEMANTICS);
    EXPECT_EQ(WriteAll(h, bytes, 5), 0u);
    CloseHandle(h);
    std::string expected(10003, '\0');
    expected.replace(0, 2, "go");
    expected.replace(10000, 3, "end");
    EXPECT_EQ(Get(P("f")), expected);
}

TEST_F(Backup, WriteOfReparseDataMakesLinksOfEmptyEntries) {
    ASSERT_TRUE(CreateDirectoryW(P("target").c_str(), nullptr));
    std::filesystem::create_directory_symlink("target", hostDir_ + "/link");
    HANDLE h = OpenForBackup(P("link"));
    const std::string streams = ReadAll(h, 4096, FALSE);
    CloseHandle(h);
    ASSERT_TRUE(CreateDirectoryW(P("copy").c_str(), nullptr));
    h = Open(P("copy"), GENERIC_WRITE, 0, OPEN_EXISTING,
             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(WriteAll(h, streams, 7, FALSE), 0u);
    CloseHandle(h);
    EXPECT_NE(GetFileAttributesW(P("copy").c_str()) & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
    h = OpenForBackup(P("copy"));
    EXPECT_EQ(Parse(ReadAll(h, 4096, FALSE))[0].data, Parse(streams)[0].data);
    CloseHandle(h);
}

TEST_F(Backup, ForcedFailuresAndWhatTheVolumeKeeps) {
    ASSERT_TRUE(Put(P("f"), "x"));
    HANDLE h = OpenForBackup(P("f"), GENERIC_READ | GENERIC_WRITE);
    for (DWORD error : {50u, 3u, 5u, 1307u, 112u, 4390u}) {
        winsys::testing::FailNextCalls("BackupWrite", 1, error);
        BYTE b[20] = {};
        DWORD written = 0;
        LPVOID context = nullptr;
        EXPECT_FALSE(BackupWrite(h, b, sizeof b, &written, FALSE, TRUE, &context));
        EXPECT_EQ(GetLastError(), error);
    }
    winsys::testing::FailNextCalls("BackupRead", 1, ERROR_NOT_SUPPORTED);
    BYTE b[20];
    DWORD got = 0;
    LPVOID context = nullptr;
    EXPECT_FALSE(BackupRead(h, b, sizeof b, &got, FALSE, TRUE, &context));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    CloseHandle(h);
    PVOID raw = nullptr;
    EXPECT_EQ(OpenEncryptedFileRawW(P("missing").c_str(), 0, &raw),
              static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(raw, nullptr);
    DWORD flags = 0;
    ASSERT_TRUE(GetVolumeInformationW(u"C:\\", nullptr, 0, nullptr, nullptr, &flags, nullptr, 0));
    EXPECT_EQ(flags & (FILE_SUPPORTS_ENCRYPTION | FILE_NAMED_STREAMS |
                       FILE_SUPPORTS_EXTENDED_ATTRIBUTES | FILE_SUPPORTS_USN_JOURNAL),
              FILE_SUPPORTS_ENCRYPTION | FILE_NAMED_STREAMS | FILE_SUPPORTS_EXTENDED_ATTRIBUTES |
                  FILE_SUPPORTS_USN_JOURNAL);
}

}  // namespace
