// Native directory listing, reparse points, hard links and final paths.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

#include "file_fixture.h"
#include "internal/machine.h"
#include "winsys/windows.h"

namespace {

using winsys_test::FileTest;
using winsys_test::W;

// Checks the native directory calls and the Win32 link calls on folders that also exist on the
// host. Folders are opened by NT path and listed into raw buffers, which Records decodes into a
// map by name; junctions are made from the bytes MountPoint builds and then read back, followed
// and resolved to a final path. Several tests prepare or inspect the host side with POSIX calls
// and compare it with what the Windows calls report. The conversion of status codes is tested by
// itself, through a function looked up in ntdll.
class NtFile : public FileTest {
protected:
    // The result is told by status; the handle counts only when that is STATUS_SUCCESS, and the
    // caller then closes it with NtClose.
    HANDLE OpenDir(const std::u16string& ntPath, NTSTATUS* status) {
        // UNICODE_STRING needs a pointer to writable characters, which the const parameter cannot
        // give. The copy lives until the open has returned.
        std::u16string name = ntPath;
        // Both lengths are in bytes, two for each character, and do not count a terminator.
        UNICODE_STRING us{static_cast<USHORT>(name.size() * 2),
                          static_cast<USHORT>(name.size() * 2), name.data()};
        OBJECT_ATTRIBUTES oa{sizeof(OBJECT_ATTRIBUTES), nullptr, &us, 0x240, nullptr, nullptr};
        IO_STATUS_BLOCK io{};
        HANDLE h = nullptr;
        *status = NtCreateFile(&h, FILE_LIST_DIRECTORY | SYNCHRONIZE, &oa, &io, nullptr, 0, 3,
                               FILE_OPEN, 0x4021, nullptr, 0);
        return h;
    }
    std::u16string Nt() const { return u"\\??\\" + dir_ + u"\\"; }
};

// What the tests need from one directory record. id stays 0 when the listing class carries none.
struct Entry {
    ULONG attributes = 0;
    ULONG tag = 0;
    LONGLONG size = 0;
    LONGLONG id = 0;
};

// All records of one buffer, checked for alignment.
std::map<std::u16string, Entry> Records(const unsigned char* buffer, ULONG_PTR bytes, bool withId) {
    // The map sorts by name and merges duplicates, so the order of the records is not checked, and
    // a test that counts entries counts distinct names.
    std::map<std::u16string, Entry> out;
    size_t at = 0;
    while (true) {
        // Every record must start at a multiple of 8, because it holds 64-bit fields.
        EXPECT_EQ(at % 8, 0u);
        // A start at or beyond the reported byte count would mean that the chain of records leads
        // out of the data.
        EXPECT_LT(at, bytes);
        const unsigned char* r = buffer + at;
        ULONG next, nameBytes;
        // Fields are copied from their fixed offsets, so the byte buffer need not be read through
        // a structure pointer.
        std::memcpy(&next, r, 4);
        std::memcpy(&nameBytes, r + 60, 4);
        Entry e;
        std::memcpy(&e.attributes, r + 56, 4);
        // This field is the extended attribute size for ordinary files; for a reparse point it
        // carries the tag instead.
        std::memcpy(&e.tag, r + 64, 4);
        std::memcpy(&e.size, r + 40, 8);
        if (withId) std::memcpy(&e.id, r + 96, 8);
        std::u16string name(nameBytes / 2, u'\0');
        // The name follows the fixed part: at 94 in the plain class, at 104 where the 8-byte id at
        // 96 comes first. It has no terminator, so its length comes from the record, in bytes.
        std::memcpy(name.data(), r + (withId ? 104 : 94), nameBytes);
        out[name] = e;
        // A zero offset marks the last record; other offsets count from the start of the current
        // record.
        if (next == 0) break;
        at += next;
    }
    return out;
}

// A mount-point reparse buffer leading to `target`.
std::vector<unsigned char> MountPoint(const std::u16string& target) {
    // The substitute name is the one the system follows and needs the NT prefix; the print name is
    // for display.
    const std::u16string subst = u"\\??\\" + target, print = target;
    // 16 bytes come before the names: 8 of header and four 2-byte offsets and lengths. The last 4
    // are the two terminators, which the zero fill supplies. For a target of 4 characters the
    // names have 8 and 4, which makes 16 + 24 + 4 = 44 bytes.
    std::vector<unsigned char> b(16 + 2 * (subst.size() + print.size()) + 4, 0);
    const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    std::memcpy(b.data(), &tag, 4);
    // Counts only what follows the 8-byte header, so 36 of the 44 bytes in that example.
    const USHORT dataLength = static_cast<USHORT>(b.size() - 8);
    // The print name starts after the substitute name and its terminator. In the same example sl
    // is 16, po is 18 and pl is 8.
    const USHORT sl = static_cast<USHORT>(2 * subst.size()), po = static_cast<USHORT>(sl + 2),
                 pl = static_cast<USHORT>(2 * print.size());
    std::memcpy(b.data() + 4, &dataLength, 2);
    // The two bytes at 8, the substitute name's offset, stay 0 because that name comes first.
    std::memcpy(b.data() + 10, &sl, 2);
    std::memcpy(b.data() + 12, &po, 2);
    std::memcpy(b.data() + 14, &pl, 2);
    std::memcpy(b.data() + 16, subst.data(), sl);
    std::memcpy(b.data() + 16 + po, print.data(), pl);
    return b;
}

}  // namespace

TEST_F(NtFile, ListsBothClassesWithDotEntries) {
    ASSERT_TRUE(Put(P("file.txt"), "12345"));
    CreateDirectoryW(P("sub").c_str(), nullptr);
    // Made on the host with a relative target. The listing must describe the link itself, not the
    // file it leads to.
    ASSERT_EQ(::symlink("file.txt", (hostDir_ + "/link").c_str()), 0);
    // Each class gets a new handle, because the position in a listing belongs to the handle.
    for (FILE_INFORMATION_CLASS cls :
         {FileIdBothDirectoryInformation, FileBothDirectoryInformation}) {
        NTSTATUS s;
        HANDLE h = OpenDir(Nt(), &s);
        ASSERT_EQ(s, STATUS_SUCCESS);
        alignas(8) unsigned char buffer[8192];
        IO_STATUS_BLOCK io{};
        s = NtQueryDirectoryFile(h, nullptr, nullptr, nullptr, &io, buffer, sizeof buffer, cls,
                                 FALSE, nullptr, FALSE);
        ASSERT_EQ(s, STATUS_SUCCESS);
        // Only the first class has the id field, and the flag moves the offset at which Records
        // looks for names.
        auto records = Records(buffer, io.Information, cls == FileIdBothDirectoryInformation);
        ASSERT_EQ(records.size(), 5u);  // ".", "..", file.txt, link, sub
        EXPECT_TRUE(records.count(u".") && records.count(u".."));
        EXPECT_EQ(records[u"file.txt"].size, 5);
        EXPECT_TRUE(records[u"sub"].attributes & FILE_ATTRIBUTE_DIRECTORY);
        EXPECT_TRUE(records[u"link"].attributes & FILE_ATTRIBUTE_REPARSE_POINT);
        EXPECT_EQ(records[u"link"].tag, IO_REPARSE_TAG_SYMLINK);
        if (cls == FileIdBothDirectoryInformation) {
            struct stat st {};
            ::lstat((hostDir_ + "/file.txt").c_str(), &st);
            // The file id is the inode number on the host; lstat reads it without going through
            // the Windows calls.
            EXPECT_EQ(records[u"file.txt"].id, static_cast<LONGLONG>(st.st_ino));
        }
        // The same handle goes on where it stopped. Everything fitted into the first buffer, so
        // nothing is left.
        s = NtQueryDirectoryFile(h, nullptr, nullptr, nullptr, &io, buffer, sizeof buffer, cls,
                                 FALSE, nullptr, FALSE);
        EXPECT_EQ(s, STATUS_NO_MORE_FILES);
        EXPECT_EQ(NtClose(h), STATUS_SUCCESS);
    }
}

TEST_F(NtFile, FiltersAndFailures) {
    ASSERT_TRUE(Put(P("File.Txt"), "x"));
    NTSTATUS s;
    HANDLE h = OpenDir(Nt(), &s);
    ASSERT_EQ(s, STATUS_SUCCESS);
    std::u16string pattern = u"file.txt";
    // The maximum length counts the terminator, the length does not: 18 and 16 bytes for the 8
    // characters of file.txt.
    UNICODE_STRING filter{static_cast<USHORT>(pattern.size() * 2),
                          static_cast<USHORT>(pattern.size() * 2 + 2), pattern.data()};
    alignas(8) unsigned char buffer[8192];
    IO_STATUS_BLOCK io{};
    s = NtQueryDirectoryFile(h, nullptr, nullptr, nullptr, &io, buffer, sizeof buffer,
                             FileIdBothDirectoryInformation, FALSE, &filter, FALSE);
    ASSERT_EQ(s, STATUS_SUCCESS);
    auto records = Records(buffer, io.Information, true);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records.begin()->first, u"File.Txt");  // matched without case
    NtClose(h);

    // A new handle is needed, since the first query on a handle fixes its filter.
    h = OpenDir(Nt(), &s);
    pattern = u"missing";
    // The pattern has changed, so its length and buffer pointer must be set again before the
    // filter is used.
    filter.Length = static_cast<USHORT>(pattern.size() * 2);
    filter.Buffer = pattern.data();
    s = NtQueryDirectoryFile(h, nullptr, nullptr, nullptr, &io, buffer, sizeof buffer,
                             FileIdBothDirectoryInformation, FALSE, &filter, FALSE);
    // A first query without a match has a status of its own; STATUS_NO_MORE_FILES is for a listing
    // that has run out.
    EXPECT_EQ(s, STATUS_NO_SUCH_FILE);
    s = NtQueryDirectoryFile(h, nullptr, nullptr, nullptr, &io, buffer, sizeof buffer,
                             FileNamesInformation, FALSE, nullptr, FALSE);
    EXPECT_EQ(s, STATUS_INVALID_LEVEL);
    NtClose(h);

    // A missing last part gives a different status from a missing folder on the way: nothere is
    // the former, a in a\b the latter.
    OpenDir(u"\\??\\" + dir_ + u"\\nothere\\", &s);
    EXPECT_EQ(s, STATUS_OBJECT_NAME_NOT_FOUND);
    OpenDir(u"\\??\\" + dir_ + u"\\a\\b\\", &s);
    EXPECT_EQ(s, STATUS_OBJECT_PATH_NOT_FOUND);
    OpenDir(u"\\??\\" + P("File.Txt"), &s);
    EXPECT_EQ(s, STATUS_NOT_A_DIRECTORY);
    OpenDir(u"\\??\\UNC\\server\\share\\", &s);
    EXPECT_EQ(s, STATUS_BAD_NETWORK_PATH);
}

// A folder removed while its handle is open cannot be listed: the query
// says so instead of reporting an empty folder.
TEST_F(NtFile, ListingARemovedFolderFails) {
    CreateDirectoryW(P("gone").c_str(), nullptr);
    NTSTATUS s;
    HANDLE h = OpenDir(u"\\??\\" + P("gone") + u"\\", &s);
    ASSERT_EQ(s, STATUS_SUCCESS);
    // Removed through its host path, so the open Windows handle has no part in it.
    ASSERT_EQ(::rmdir(Host(P("gone")).c_str()), 0);
    alignas(8) unsigned char buffer[4096];
    IO_STATUS_BLOCK io{};
    s = NtQueryDirectoryFile(h, nullptr, nullptr, nullptr, &io, buffer, sizeof buffer,
                             FileBothDirectoryInformation, FALSE, nullptr, FALSE);
    EXPECT_EQ(s, STATUS_OBJECT_PATH_NOT_FOUND);
    EXPECT_EQ(io.Information, 0u);
    NtClose(h);
}

TEST(NtStatus, ToDosErrorThroughNtdll) {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    ASSERT_TRUE(ntdll);
    auto fn =
        reinterpret_cast<ULONG(WINAPI*)(NTSTATUS)>(GetProcAddress(ntdll, "RtlNtStatusToDosError"));
    ASSERT_TRUE(fn);
    // Several statuses may share one error: 0xC000000F and 0xC0000034 both give 2, so the
    // conversion cannot be turned around.
    const std::pair<ULONG, ULONG> rows[] = {
        {0, 0},
        {0x80000006u, 18},
        {0xC000000Fu, 2},
        {0xC000000Du, 87},
        {0xC00000BBu, 50},
        {0xC0000148u, 124},
        {0xC0000034u, 2},
        {0xC000003Au, 3},
        {0xC0000022u, 5},
        {0xC0000103u, 267},
        {0xC0000043u, 32},
        {0xC0070005u, 5},
        {0xC0001234u, 317},
    };
    for (const auto& [status, error] : rows)
        EXPECT_EQ(fn(static_cast<NTSTATUS>(status)), error) << std::hex << status;
    // These are only looked up by name here, not called.
    for (const char* name : {"NtCreateFile", "NtQueryDirectoryFile", "NtClose",
                             "NtQueryInformationFile", "NtQueryVolumeInformationFile"})
        EXPECT_TRUE(GetProcAddress(ntdll, name)) << name;
}

TEST_F(NtFile, JunctionsRoundTripAndResolve) {
    CreateDirectoryW(P("target").c_str(), nullptr);
    ASSERT_TRUE(Put(P("target\\in.txt"), "inside"));
    CreateDirectoryW(P("j").c_str(), nullptr);
    // Backup semantics are needed to open a folder at all, and the reparse flag makes the handle
    // mean the folder itself instead of what it leads to.
    HANDLE h = Open(P("j"), GENERIC_WRITE, 0, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::vector<unsigned char> b = MountPoint(P("target"));
    DWORD bytes = 0;
    ASSERT_TRUE(DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, b.data(), static_cast<DWORD>(b.size()),
                                nullptr, 0, &bytes, nullptr))
        << GetLastError();
    CloseHandle(h);

    EXPECT_EQ(Get(P("j\\in.txt")), "inside");  // followed by opens inside the machine
    h = Open(P("j"), 0, FILE_SHARE_READ, OPEN_EXISTING,
             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // The largest size reparse data may have, so the read cannot fail for lack of room.
    std::vector<unsigned char> out(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
    ASSERT_TRUE(DeviceIoControl(h, FSCTL_GET_REPARSE_POINT, nullptr, 0, out.data(),
                                static_cast<DWORD>(out.size()), &bytes, nullptr));
    // The data must come back byte for byte, with the same offsets, names and terminators.
    ASSERT_EQ(bytes, b.size());
    EXPECT_EQ(std::memcmp(out.data(), b.data(), bytes), 0);
    // 8 bytes hold the header but not the names, which is reported as more data.
    EXPECT_FALSE(
        DeviceIoControl(h, FSCTL_GET_REPARSE_POINT, nullptr, 0, out.data(), 8, &bytes, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
    EXPECT_FALSE(DeviceIoControl(h, 0x00090000u, nullptr, 0, nullptr, 0, &bytes, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
    CloseHandle(h);

    // The final path of a file reached through the junction.
    h = Open(P("j\\in.txt"), GENERIC_READ, FILE_SHARE_READ);
    WCHAR final[MAX_PATH];
    // On success the count leaves out the terminator. With too small a buffer it is the size
    // needed and includes it, hence n + 1 below.
    const DWORD n = GetFinalPathNameByHandleW(h, final, MAX_PATH, 0);
    // The path names the real folder, target, and not the junction j it was opened through.
    EXPECT_EQ(std::u16string(final, n), u"\\\\?\\" + P("target\\in.txt"));
    EXPECT_EQ(GetFinalPathNameByHandleW(h, final, 3, 0), n + 1);  // size needed
    CloseHandle(h);

    // A plain folder is no reparse point.
    h = Open(P("target"), 0, FILE_SHARE_READ, OPEN_EXISTING,
             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
    EXPECT_FALSE(DeviceIoControl(h, FSCTL_GET_REPARSE_POINT, nullptr, 0, out.data(),
                                 static_cast<DWORD>(out.size()), &bytes, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_A_REPARSE_POINT));
    CloseHandle(h);
}

// A junction whose reparse data cannot be kept (the machine's store is
// blocked by a file) is not made: the call fails and the folder stays a
// plain, empty folder, not a link that would read as a symbolic link.
TEST_F(NtFile, JunctionWhoseDataCannotBeKeptLeavesTheFolder) {
    CreateDirectoryW(P("target").c_str(), nullptr);
    CreateDirectoryW(P("j").c_str(), nullptr);
    const std::string store = winsys::RootDir() + "/.winsys/reparse";
    const std::string aside = store + ".aside";
    std::error_code ec;
    std::filesystem::create_directories(winsys::RootDir() + "/.winsys", ec);
    // Moves an existing store out of the way and remembers whether there was one, so that only
    // then it is moved back.
    const bool moved = ::rename(store.c_str(), aside.c_str()) == 0;
    { std::ofstream(store) << "in the way"; }

    HANDLE h = Open(P("j"), GENERIC_WRITE, 0, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::vector<unsigned char> b = MountPoint(P("target"));
    DWORD bytes = 0;
    // Clears any older error, so that the check below can only see one set by the failing call.
    SetLastError(0);
    EXPECT_FALSE(DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, b.data(), static_cast<DWORD>(b.size()),
                                 nullptr, 0, &bytes, nullptr));
    EXPECT_NE(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    CloseHandle(h);

    ::unlink(store.c_str());
    // Comes after the unlink, because a folder cannot be renamed onto an existing file.
    if (moved) ::rename(aside.c_str(), store.c_str());
    struct stat st {};
    // lstat does not follow links, so a symbolic link left at this place would show as a link and
    // fail the next check.
    ASSERT_EQ(::lstat(Host(P("j")).c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(GetFileAttributesW(P("j").c_str()) & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
}

TEST_F(NtFile, HardLinks) {
    ASSERT_TRUE(Put(P("a"), "same"));
    ASSERT_TRUE(CreateHardLinkW(P("b").c_str(), P("a").c_str(), nullptr));
    EXPECT_EQ(Get(P("b")), "same");
    // An existing name is not replaced, even though it is already a link to the same file.
    EXPECT_FALSE(CreateHardLinkW(P("b").c_str(), P("a").c_str(), nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_FALSE(CreateHardLinkW(P("c").c_str(), P("missing").c_str(), nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // Source and link would lie on different volumes, which a hard link cannot span.
    EXPECT_FALSE(CreateHardLinkW(P("d").c_str(), u"\\\\server\\share\\x", nullptr));
    HANDLE h = Open(P("a"), GENERIC_READ, FILE_SHARE_READ);
    BY_HANDLE_FILE_INFORMATION info{};
    GetFileInformationByHandle(h, &info);
    // The names a and b make two; the failed attempts must not have added any.
    EXPECT_EQ(info.nNumberOfLinks, 2u);
    CloseHandle(h);
}
