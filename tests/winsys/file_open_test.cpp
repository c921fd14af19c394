// CreateFileW and the handle functions: dispositions, errors, sharing,
// byte-range locks, pointer moves, attributes and times, and the machine's
// boundary.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "file_fixture.h"
#include "helpers/run_helper.h"
#include "internal/files.h"
#include "winsys/windows.h"

namespace {

using winsys_test::FileTest;
using winsys_test::RunHelper;
using winsys_test::W;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD kShareRW = FILE_SHARE_READ | FILE_SHARE_WRITE;

class FileOpen : public FileTest {};

TEST_F(FileOpen, DispositionsByExistence) {
    struct Case {
        DWORD disposition;
        bool exists;
        bool opens;
        DWORD lastError;      // after the call
        const char* content;  // of the file afterwards ("-" for no file)
    } cases[] = {
        {CREATE_NEW, false, true, 0, ""},
        {CREATE_NEW, true, false, ERROR_FILE_EXISTS, "old"},
        {CREATE_ALWAYS, false, true, 0, ""},
        {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, ""},
        {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, "-"},
        {OPEN_EXISTING, true, true, 0, "old"},
        {OPEN_ALWAYS, false, true, 0, ""},
        {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "old"},
        {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, "-"},
        {TRUNCATE_EXISTING, true, true, 0, ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        std::u16string path = P("case" + std::to_string(n++) + ".txt");
        if (c.exists) {
            ASSERT_TRUE(Put(path, "old"));
        }
        SetLastError(12345);
        HANDLE h = Open(path, GENERIC_READ | GENERIC_WRITE, 0, c.disposition);
        SCOPED_TRACE("disposition " + std::to_string(c.disposition) +
                     (c.exists ? " existing" : " missing"));
        EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens);
        EXPECT_EQ(GetLastError(), c.lastError);
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        std::string content =
            GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES ? "-" : Get(path);
        EXPECT_EQ(content, c.content);
    }
}

TEST_F(FileOpen, MissingLeafAndMissingFolderGiveDifferentErrors) {
    ASSERT_TRUE(Put(P("file.txt"), "x"));
    struct Case {
        std::string rel;
        DWORD disposition;
        DWORD error;
    } cases[] = {
        {"missing.txt", OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
        {"nodir\\x.txt", OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
        {"nodir\\x.txt", CREATE_ALWAYS, ERROR_PATH_NOT_FOUND},
        {"nodir\\deeper\\x.txt", OPEN_ALWAYS, ERROR_PATH_NOT_FOUND},
        {"file.txt\\x.txt", OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
        {"bad<name>.txt", CREATE_ALWAYS, ERROR_INVALID_NAME},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rel);
        HANDLE h = Open(P(c.rel), GENERIC_READ, 0, c.disposition);
        EXPECT_EQ(h, INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), c.error);
    }
    EXPECT_EQ(GetFileAttributesW(P("missing.txt").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(GetFileAttributesW(P("nodir\\x").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    EXPECT_FALSE(DeleteFileW(P("nodir\\x").c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST_F(FileOpen, FoldersNeedBackupSemantics) {
    ASSERT_TRUE(CreateDirectoryW(P("sub").c_str(), nullptr));
    EXPECT_EQ(Open(P("sub"), GENERIC_READ, kShareAll), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(Open(P("sub"), GENERIC_READ, kShareAll, CREATE_NEW, FILE_FLAG_BACKUP_SEMANTICS),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
    HANDLE h = Open(P("sub\\"), 0, kShareAll, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    EXPECT_EQ(GetFileType(h), static_cast<DWORD>(FILE_TYPE_DISK));
    BY_HANDLE_FILE_INFORMATION info{};
    ASSERT_TRUE(GetFileInformationByHandle(h, &info));
    EXPECT_TRUE(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    char c;
    DWORD got;
    EXPECT_FALSE(ReadFile(h, &c, 1, &got, nullptr));
    CloseHandle(h);
}

TEST_F(FileOpen, ShareModesInOneProcess) {
    struct Case {
        DWORD access1, share1, access2, share2;
        bool second;
    } cases[] = {
        {GENERIC_READ, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ, true},
        {GENERIC_READ, FILE_SHARE_READ, GENERIC_WRITE, kShareRW, false},
        {GENERIC_WRITE, kShareRW, GENERIC_READ, FILE_SHARE_READ, false},
        {GENERIC_WRITE, kShareRW, GENERIC_WRITE, kShareRW, true},
        {GENERIC_READ, 0, GENERIC_READ, kShareAll, false},
        {GENERIC_READ, kShareRW, GENERIC_READ, kShareRW, true},
        {GENERIC_READ, kShareRW, DELETE, kShareAll, false},
        {GENERIC_READ, kShareAll, DELETE, kShareAll, true},
        {GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, GENERIC_READ, kShareRW, true},
        // Opens for attributes only neither count nor are checked.
        {FILE_READ_ATTRIBUTES, 0, GENERIC_READ | GENERIC_WRITE, kShareRW, true},
        {GENERIC_READ | GENERIC_WRITE, 0, FILE_READ_ATTRIBUTES, 0, true},
    };
    std::u16string path = P("shared.txt");
    ASSERT_TRUE(Put(path, "data"));
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE("case " + std::to_string(n++));
        HANDLE first = Open(path, c.access1, c.share1);
        ASSERT_NE(first, INVALID_HANDLE_VALUE) << GetLastError();
        HANDLE second = Open(path, c.access2, c.share2);
        EXPECT_EQ(second != INVALID_HANDLE_VALUE, c.second);
        if (second == INVALID_HANDLE_VALUE)
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        else
            CloseHandle(second);
        CloseHandle(first);
        // Closing the first open lifts its denial.
        HANDLE again = Open(path, c.access2, c.share2);
        EXPECT_NE(again, INVALID_HANDLE_VALUE);
        CloseHandle(again);
    }
}

TEST_F(FileOpen, ShareViolationLeavesTheFileAlone) {
    std::u16string path = P("kept.txt");
    ASSERT_TRUE(Put(path, "precious"));
    HANDLE holder = Open(path, GENERIC_READ, FILE_SHARE_READ);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Open(path, GENERIC_WRITE, kShareAll, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_FALSE(DeleteFileW(path.c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_FALSE(MoveFileW(path.c_str(), P("moved.txt").c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    CloseHandle(holder);
    EXPECT_EQ(Get(path), "precious");

    HANDLE sharing = Open(path, GENERIC_READ, kShareAll);
    EXPECT_TRUE(DeleteFileW(path.c_str())) << GetLastError();
    CloseHandle(sharing);
}

TEST_F(FileOpen, DuplicatedHandlesShareThePosition) {
    std::u16string path = P("dup.txt");
    ASSERT_TRUE(Put(path, "abcdef"));
    HANDLE h = Open(path, GENERIC_READ, 0);
    HANDLE copy = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0, FALSE,
                                DUPLICATE_SAME_ACCESS));
    char buf[3] = {};
    DWORD got = 0;
    ASSERT_TRUE(ReadFile(h, buf, 2, &got, nullptr));
    ASSERT_TRUE(ReadFile(copy, buf, 2, &got, nullptr));
    EXPECT_EQ(std::string(buf, got), "cd");
    CloseHandle(h);
    // The open (and its denial of other opens) lives while a handle does.
    EXPECT_EQ(Open(path, GENERIC_READ, kShareAll), INVALID_HANDLE_VALUE);
    CloseHandle(copy);
    HANDLE after = Open(path, GENERIC_READ, kShareAll);
    EXPECT_NE(after, INVALID_HANDLE_VALUE);
    CloseHandle(after);
}

TEST_F(FileOpen, ShareModesAcrossProcesses) {
    std::u16string path = P("cross.txt");
    ASSERT_TRUE(Put(path, "0123456789"));
    std::string arg = winsys::PathToUtf8(path);
    HANDLE h = Open(path, GENERIC_WRITE, FILE_SHARE_READ);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(RunHelper("file_share", {"open", arg, "w"}).out, "error 32\n");
    EXPECT_EQ(RunHelper("file_share", {"open", arg, "r"}).out, "ok\n");
    EXPECT_EQ(RunHelper("file_share", {"crt", arg, "rw"}).out, "errno 13\n");
    EXPECT_EQ(RunHelper("file_share", {"crt", arg, "r"}).out, "ok\n");
    EXPECT_EQ(RunHelper("file_share", {"delete", arg}).out, "error 32\n");

    // A locked range holds across processes too.
    OVERLAPPED ov{};
    ASSERT_TRUE(LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 4, 0, &ov));
    EXPECT_EQ(RunHelper("file_share", {"read", arg, "2"}).out, "error 33\n");
    EXPECT_EQ(RunHelper("file_share", {"read", arg, "6"}).out, "ok\n");
    CloseHandle(h);
    EXPECT_EQ(RunHelper("file_share", {"open", arg, "w"}).out, "ok\n");

    // What a process holds goes with it when it ends without closing.
    EXPECT_EQ(RunHelper("file_share", {"hold", arg}).out, "ok\n");
    HANDLE w = Open(path, GENERIC_WRITE, 0);
    EXPECT_NE(w, INVALID_HANDLE_VALUE) << GetLastError();
    CloseHandle(w);
}

TEST_F(FileOpen, LockedRangesAreMandatory) {
    std::u16string path = P("locks.bin");
    ASSERT_TRUE(Put(path, std::string(64, 'x')));
    HANDLE a = Open(path, GENERIC_READ | GENERIC_WRITE, kShareRW);
    HANDLE b = Open(path, GENERIC_READ | GENERIC_WRITE, kShareRW);
    ASSERT_NE(a, INVALID_HANDLE_VALUE);
    ASSERT_NE(b, INVALID_HANDLE_VALUE);
    auto readAt = [](HANDLE h, DWORD at) {
        OVERLAPPED ov{};
        ov.Offset = at;
        char buf[4];
        DWORD got = 0;
        return ReadFile(h, buf, 4, &got, &ov) ? 0u : GetLastError();
    };
    auto writeAt = [](HANDLE h, DWORD at) {
        OVERLAPPED ov{};
        ov.Offset = at;
        DWORD put = 0;
        return WriteFile(h, "yyyy", 4, &put, &ov) ? 0u : GetLastError();
    };
    OVERLAPPED range{};
    range.Offset = 8;
    ASSERT_TRUE(
        LockFileEx(a, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 8, 0, &range));
    EXPECT_EQ(readAt(b, 10), static_cast<DWORD>(ERROR_LOCK_VIOLATION));
    EXPECT_EQ(writeAt(b, 6), static_cast<DWORD>(ERROR_LOCK_VIOLATION));  // overlaps 8..9
    EXPECT_EQ(readAt(b, 16), 0u);
    EXPECT_EQ(readAt(a, 10), 0u);
    EXPECT_EQ(writeAt(a, 10), 0u);
    EXPECT_FALSE(LockFileEx(b, LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &range));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_LOCK_VIOLATION));
    OVERLAPPED other{};
    other.Offset = 9;
    EXPECT_FALSE(UnlockFileEx(a, 0, 8, 0, &other));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_LOCKED));
    ASSERT_TRUE(UnlockFileEx(a, 0, 8, 0, &range));
    EXPECT_EQ(readAt(b, 10), 0u);

    // A shared lock lets everyone read and no one write, its holder included.
    ASSERT_TRUE(LockFileEx(a, LOCKFILE_FAIL_IMMEDIATELY, 0, 8, 0, &range));
    ASSERT_TRUE(LockFileEx(b, LOCKFILE_FAIL_IMMEDIATELY, 0, 8, 0, &range));
    EXPECT_EQ(readAt(b, 10), 0u);
    EXPECT_EQ(writeAt(a, 10), static_cast<DWORD>(ERROR_LOCK_VIOLATION));
    EXPECT_FALSE(
        LockFileEx(a, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 8, 0, &range));
    CloseHandle(b);
    CloseHandle(a);
}

TEST_F(FileOpen, FilePointerAndSize) {
    std::u16string path = P("seek.bin");
    HANDLE h = Open(path, GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD put = 0;
    ASSERT_TRUE(WriteFile(h, "0123456789", 10, &put, nullptr));
    SetLastError(77);
    EXPECT_EQ(SetFilePointer(h, 4, nullptr, FILE_BEGIN), 4u);
    EXPECT_EQ(GetLastError(), 0u);
    EXPECT_EQ(SetFilePointer(h, -2, nullptr, FILE_END), 8u);
    EXPECT_EQ(SetFilePointer(h, -1, nullptr, FILE_CURRENT), 7u);
    EXPECT_EQ(SetFilePointer(h, -20, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));
    EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), 7u);  // unchanged by the failure
    LONG high = 1;
    EXPECT_EQ(SetFilePointer(h, 16, &high, FILE_BEGIN), 16u);
    EXPECT_EQ(high, 1);
    LARGE_INTEGER to{}, now{};
    to.QuadPart = 5;
    ASSERT_TRUE(SetFilePointerEx(h, to, &now, FILE_BEGIN));
    EXPECT_EQ(now.QuadPart, 5);
    ASSERT_TRUE(SetEndOfFile(h));
    DWORD sizeHigh = 9;
    EXPECT_EQ(GetFileSize(h, &sizeHigh), 5u);
    EXPECT_EQ(sizeHigh, 0u);
    LARGE_INTEGER size{};
    ASSERT_TRUE(GetFileSizeEx(h, &size));
    EXPECT_EQ(size.QuadPart, 5);
    EXPECT_TRUE(FlushFileBuffers(h));
    char buf[16];
    DWORD got = 0;
    ASSERT_TRUE(SetFilePointerEx(h, LARGE_INTEGER{}, nullptr, FILE_BEGIN));
    ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &got, nullptr));
    EXPECT_EQ(std::string(buf, got), "01234");
    ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &got, nullptr));  // at the end: success, 0 bytes
    EXPECT_EQ(got, 0u);
    CloseHandle(h);
    EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(FileOpen, AccessIsChecked) {
    std::u16string path = P("access.txt");
    ASSERT_TRUE(Put(path, "abc"));
    HANDLE r = Open(path, GENERIC_READ, kShareRW);
    DWORD put = 0;
    EXPECT_FALSE(WriteFile(r, "x", 1, &put, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(SetEndOfFile(r));
    CloseHandle(r);
    HANDLE w = Open(path, GENERIC_WRITE, kShareRW);
    char c;
    DWORD got;
    EXPECT_FALSE(ReadFile(w, &c, 1, &got, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    CloseHandle(w);
    // FILE_APPEND_DATA alone writes at the end.
    HANDLE a = Open(path, FILE_APPEND_DATA, kShareRW);
    ASSERT_NE(a, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(WriteFile(a, "de", 2, &put, nullptr));
    CloseHandle(a);
    EXPECT_EQ(Get(path), "abcde");
}

TEST_F(FileOpen, ReadOnlyAndKeptAttributes) {
    std::u16string path = P("ro.txt");
    ASSERT_TRUE(Put(path, "keep"));
    EXPECT_EQ(GetFileAttributesW(path.c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE));
    ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
    EXPECT_EQ(GetFileAttributesW(path.c_str()),
              static_cast<DWORD>(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
    EXPECT_EQ(Open(path, GENERIC_WRITE, kShareAll), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(DeleteFileW(path.c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(Get(path), "keep");
    ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(GetFileAttributesW(path.c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL));
    EXPECT_TRUE(DeleteFileW(path.c_str()));

    // Attributes given at creation are kept; a read-only file made so is
    // still writable through the handle that made it.
    HANDLE h = Open(P("made.txt"), GENERIC_WRITE, 0, CREATE_NEW, FILE_ATTRIBUTE_READONLY);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD put = 0;
    EXPECT_TRUE(WriteFile(h, "x", 1, &put, nullptr));
    CloseHandle(h);
    EXPECT_TRUE(GetFileAttributesW(P("made.txt").c_str()) & FILE_ATTRIBUTE_READONLY);

    WIN32_FILE_ATTRIBUTE_DATA data{};
    ASSERT_TRUE(GetFileAttributesExW(P("made.txt").c_str(), GetFileExInfoStandard, &data));
    EXPECT_EQ(data.nFileSizeLow, 1u);
    EXPECT_TRUE(data.dwFileAttributes & FILE_ATTRIBUTE_READONLY);
    EXPECT_FALSE(GetFileAttributesExW(P("made.txt").c_str(), GetFileExMaxInfoLevel, &data));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(FileOpen, TimesAndIdentity) {
    std::u16string path = P("times.txt");
    ASSERT_TRUE(Put(path, "t"));
    HANDLE h = Open(path, GENERIC_READ | GENERIC_WRITE, kShareRW);
    // 2020-01-02 03:04:05 UTC and 2021-06-07 08:09:10.5 UTC.
    FILETIME created{0x7F9E7A80u, 0x01D5C13Du}, written{0x4E2E1B20u, 0x01D75B6Bu};
    FILETIME zero{};
    ASSERT_TRUE(SetFileTime(h, &created, nullptr, &written));
    FILETIME c{}, a{}, w{};
    ASSERT_TRUE(GetFileTime(h, &c, &a, &w));
    EXPECT_EQ(c.dwHighDateTime, created.dwHighDateTime);
    EXPECT_EQ(c.dwLowDateTime, created.dwLowDateTime);
    EXPECT_EQ(w.dwHighDateTime, written.dwHighDateTime);
    EXPECT_EQ(w.dwLowDateTime, written.dwLowDateTime);
    ASSERT_TRUE(SetFileTime(h, &zero, &zero, &zero));  // zero leaves each time as it is
    ASSERT_TRUE(GetFileTime(h, &c, nullptr, &w));
    EXPECT_EQ(w.dwLowDateTime, written.dwLowDateTime);
    EXPECT_EQ(c.dwLowDateTime, created.dwLowDateTime);
    winsys::testing::FailNextCalls("SetFileTime", 1, ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(SetFileTime(h, &created, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    BY_HANDLE_FILE_INFORMATION info{};
    ASSERT_TRUE(GetFileInformationByHandle(h, &info));
    struct stat st {};
    ASSERT_EQ(::stat(Host(path).c_str(), &st), 0);
    EXPECT_EQ(info.nFileIndexLow, static_cast<DWORD>(st.st_ino));
    EXPECT_EQ(info.nNumberOfLinks, 1u);
    EXPECT_EQ(info.nFileSizeLow, 1u);
    EXPECT_EQ(info.ftLastWriteTime.dwLowDateTime, written.dwLowDateTime);
    CloseHandle(h);

    HANDLE readOnly = Open(path, GENERIC_READ, kShareRW);
    EXPECT_FALSE(SetFileTime(readOnly, nullptr, nullptr, &written));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    CloseHandle(readOnly);
}

TEST_F(FileOpen, NullDevice) {
    HANDLE h =
        CreateFileW(u"NUL", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetFileType(h), static_cast<DWORD>(FILE_TYPE_CHAR));
    DWORD put = 0, got = 7;
    EXPECT_TRUE(WriteFile(h, "gone", 4, &put, nullptr));
    EXPECT_EQ(put, 4u);
    char c;
    EXPECT_TRUE(ReadFile(h, &c, 1, &got, nullptr));
    EXPECT_EQ(got, 0u);
    CloseHandle(h);
    // NUL in a folder with an extension is the device too.
    h = CreateFileW(P("nul.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetFileType(h), static_cast<DWORD>(FILE_TYPE_CHAR));
    CloseHandle(h);
}

TEST_F(FileOpen, ForcedFailures) {
    std::u16string path = P("forced.txt");
    winsys::testing::FailNextCalls("CreateFileW", 1, ERROR_DISK_FULL);
    EXPECT_EQ(Open(path, GENERIC_WRITE, 0, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
    EXPECT_EQ(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);
    HANDLE h = Open(path, GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    winsys::testing::FailNextCalls("WriteFile", 1, ERROR_DISK_FULL);
    DWORD put = 5;
    EXPECT_FALSE(WriteFile(h, "abc", 3, &put, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
    EXPECT_EQ(put, 0u);
    EXPECT_TRUE(WriteFile(h, "abc", 3, &put, nullptr));
    winsys::testing::FailNextCalls("ReadFile", 1, ERROR_LOCK_VIOLATION);
    char buf[4];
    DWORD got;
    EXPECT_FALSE(ReadFile(h, buf, 3, &got, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_LOCK_VIOLATION));
    CloseHandle(h);
}

TEST_F(FileOpen, NothingOutsideTheMachine) {
    // ".." stops at the drive's root, and host paths are not Windows paths.
    std::u16string up = u"C:\\..\\..\\..\\etc\\passwd";
    EXPECT_EQ(Open(up, GENERIC_READ, kShareAll), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(Open(u"/etc/passwd", GENERIC_READ, kShareAll), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));

    // A link that leads out is refused, for opens, creation through it and
    // attributes.
    std::string host = hostDir_;
    ASSERT_EQ(::symlink("/etc/passwd", (host + "/out-file").c_str()), 0);
    ASSERT_EQ(::symlink("/etc", (host + "/out-dir").c_str()), 0);
    ASSERT_EQ(::symlink("/tmp/winsys-never-made-by-tests", (host + "/out-new").c_str()), 0);
    EXPECT_EQ(Open(P("out-file"), GENERIC_READ, kShareAll), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(Open(P("out-dir\\passwd"), GENERIC_READ, kShareAll), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(Open(P("out-new"), GENERIC_WRITE, 0, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
    EXPECT_EQ(::access("/tmp/winsys-never-made-by-tests", F_OK), -1);
    EXPECT_EQ(GetFileAttributesW(P("out-dir\\passwd").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_FALSE(CopyFileW(P("out-file").c_str(), P("copy.txt").c_str(), FALSE));

    // A link that stays inside is followed, and shows as a reparse point.
    ASSERT_TRUE(Put(P("target.txt"), "inside"));
    ASSERT_EQ(::symlink("target.txt", (host + "/link.txt").c_str()), 0);
    EXPECT_EQ(Get(P("link.txt")), "inside");
    EXPECT_EQ(GetFileAttributesW(P("link.txt").c_str()),
              static_cast<DWORD>(FILE_ATTRIBUTE_REPARSE_POINT));
    HANDLE self = Open(P("link.txt"), FILE_READ_ATTRIBUTES | DELETE, kShareAll, OPEN_EXISTING,
                       FILE_FLAG_OPEN_REPARSE_POINT);
    ASSERT_NE(self, INVALID_HANDLE_VALUE) << GetLastError();
    BY_HANDLE_FILE_INFORMATION info{};
    ASSERT_TRUE(GetFileInformationByHandle(self, &info));
    EXPECT_TRUE(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
    CloseHandle(self);
    // Deleting the link removes the link, not its target.
    EXPECT_TRUE(DeleteFileW(P("link.txt").c_str()));
    EXPECT_EQ(Get(P("target.txt")), "inside");
}

// Creation, deletion and renames work relative to a folder checked after
// mapping, so a folder swapped for a link to the outside meanwhile is caught.
TEST_F(FileOpen, FoldersAreCheckedAgainAtTheChange) {
    ASSERT_EQ(::symlink("/tmp", (hostDir_ + "/swapped").c_str()), 0);
    std::string leaf;
    EXPECT_EQ(winsys::OpenVerifiedParent(hostDir_ + "/swapped/new.txt", &leaf), -1);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    int fd = winsys::OpenVerifiedParent(hostDir_ + "/new.txt", &leaf);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(leaf, "new.txt");
    ::close(fd);
}

TEST_F(FileOpen, WaitingLockTakesTheRangeWhenItIsFreed) {
    std::u16string path = P("wait.bin");
    ASSERT_TRUE(Put(path, std::string(16, 'w')));
    HANDLE a = Open(path, GENERIC_READ | GENERIC_WRITE, kShareRW);
    HANDLE b = Open(path, GENERIC_READ | GENERIC_WRITE, kShareRW);
    OVERLAPPED range{};
    ASSERT_TRUE(LockFileEx(a, LOCKFILE_EXCLUSIVE_LOCK, 0, 4, 0, &range));
    std::atomic<bool> got{false};
    std::thread waiter([&] {
        OVERLAPPED r{};
        if (LockFileEx(b, LOCKFILE_EXCLUSIVE_LOCK, 0, 4, 0, &r)) got = true;
    });
    ::usleep(50 * 1000);
    EXPECT_FALSE(got.load());
    ASSERT_TRUE(UnlockFileEx(a, 0, 4, 0, &range));
    waiter.join();
    EXPECT_TRUE(got.load());
    char c;
    DWORD n = 0;
    EXPECT_FALSE(ReadFile(a, &c, 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_LOCK_VIOLATION));
    CloseHandle(b);  // closing a handle frees its ranges
    EXPECT_TRUE(ReadFile(a, &c, 1, &n, nullptr));
    CloseHandle(a);
}

TEST_F(FileOpen, DeleteOnClose) {
    std::u16string path = P("temp.tmp");
    EXPECT_EQ(Open(path, GENERIC_WRITE, 0, CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE),
              INVALID_HANDLE_VALUE);  // needs DELETE access
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    HANDLE h = Open(path, GENERIC_WRITE | DELETE, FILE_SHARE_DELETE, CREATE_NEW,
                    FILE_FLAG_DELETE_ON_CLOSE);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_NE(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);
    CloseHandle(h);
    EXPECT_EQ(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);
    int fd = -1;
    ASSERT_EQ(_wsopen_s(&fd, path.c_str(), _O_RDWR | _O_CREAT | _O_TEMPORARY, _SH_DENYNO,
                        _S_IREAD | _S_IWRITE),
              0);
    _close(fd);
    EXPECT_EQ(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
