// The file functions on names: folders, deletion, moves (and moves at the
// next restart), copies, directory listings and the path texts.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "file_fixture.h"
#include "internal/machine.h"
#include "winsys/testing.h"
#include "winsys/windows.h"

namespace {

using winsys_test::FileTest;
using winsys_test::W;

class FileNames : public FileTest {};

TEST_F(FileNames, Folders) {
    ASSERT_TRUE(Put(P("file"), "x"));
    ASSERT_TRUE(CreateDirectoryW(P("dir").c_str(), nullptr));
    struct Case {
        std::string rel;
        DWORD error;
    } creates[] = {
        {"dir", ERROR_ALREADY_EXISTS},
        {"DIR", ERROR_ALREADY_EXISTS},   // names compare without case
        {"file", ERROR_ALREADY_EXISTS},  // anything under the name
        {"missing\\dir", ERROR_PATH_NOT_FOUND},
    };
    for (const Case& c : creates) {
        SCOPED_TRACE(c.rel);
        EXPECT_FALSE(CreateDirectoryW(P(c.rel).c_str(), nullptr));
        EXPECT_EQ(GetLastError(), c.error);
    }
    ASSERT_TRUE(Put(P("dir\\inner.txt"), "y"));
    struct Case removes[] = {
        {"dir", ERROR_DIR_NOT_EMPTY},
        {"file", ERROR_DIRECTORY},
        {"gone", ERROR_FILE_NOT_FOUND},
        {"gone\\deeper", ERROR_PATH_NOT_FOUND},
    };
    for (const Case& c : removes) {
        SCOPED_TRACE(c.rel);
        EXPECT_FALSE(RemoveDirectoryW(P(c.rel).c_str()));
        EXPECT_EQ(GetLastError(), c.error);
    }
    EXPECT_FALSE(DeleteFileW(P("dir").c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(DeleteFileW(P("dir\\inner.txt").c_str()));
    EXPECT_TRUE(RemoveDirectoryW(P("dir").c_str()));
    EXPECT_EQ(GetFileAttributesW(P("dir").c_str()), INVALID_FILE_ATTRIBUTES);

    // A link to a folder is removed itself; its folder stays.
    ASSERT_TRUE(CreateDirectoryW(P("real").c_str(), nullptr));
    ASSERT_TRUE(Put(P("real\\kept.txt"), "k"));
    ASSERT_EQ(::symlink("real", (hostDir_ + "/alias").c_str()), 0);
    EXPECT_EQ(GetFileAttributesW(P("alias").c_str()),
              static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
    EXPECT_TRUE(RemoveDirectoryW(P("alias").c_str())) << GetLastError();
    EXPECT_EQ(Get(P("real\\kept.txt")), "k");

    // An open folder without delete sharing cannot go.
    HANDLE h =
        Open(P("real"), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    ASSERT_TRUE(DeleteFileW(P("real\\kept.txt").c_str()));
    EXPECT_FALSE(RemoveDirectoryW(P("real").c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    CloseHandle(h);
    EXPECT_TRUE(RemoveDirectoryW(P("real").c_str()));
}

TEST_F(FileNames, Moves) {
    ASSERT_TRUE(Put(P("a.txt"), "A"));
    ASSERT_TRUE(Put(P("b.txt"), "B"));
    EXPECT_FALSE(MoveFileW(P("a.txt").c_str(), P("b.txt").c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_FALSE(MoveFileW(P("none.txt").c_str(), P("c.txt").c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(MoveFileW(P("a.txt").c_str(), P("nodir\\c.txt").c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    ASSERT_TRUE(MoveFileExW(P("a.txt").c_str(), P("b.txt").c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(Get(P("b.txt")), "A");
    EXPECT_EQ(GetFileAttributesW(P("a.txt").c_str()), INVALID_FILE_ATTRIBUTES);

    // A change of case only.
    ASSERT_TRUE(MoveFileW(P("b.txt").c_str(), P("B.TXT").c_str())) << GetLastError();
    WIN32_FIND_DATAW d{};
    HANDLE f = FindFirstFileW(P("b.txt").c_str(), &d);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    EXPECT_EQ(std::u16string(d.cFileName), u"B.TXT");
    FindClose(f);

    // Replacing a read-only file or a folder is refused.
    ASSERT_TRUE(Put(P("ro.txt"), "R"));
    SetFileAttributesW(P("ro.txt").c_str(), FILE_ATTRIBUTE_READONLY);
    EXPECT_FALSE(MoveFileExW(P("B.TXT").c_str(), P("ro.txt").c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    CreateDirectoryW(P("folder").c_str(), nullptr);
    EXPECT_FALSE(MoveFileExW(P("B.TXT").c_str(), P("folder").c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // Folders move.
    EXPECT_TRUE(MoveFileW(P("folder").c_str(), P("folder2").c_str()));
    EXPECT_TRUE(GetFileAttributesW(P("folder2").c_str()) & FILE_ATTRIBUTE_DIRECTORY);
}

TEST_F(FileNames, MovesAtRestartAreRecordedLikeWindows) {
    ASSERT_TRUE(Put(P("old.dll"), "1"));
    ASSERT_TRUE(MoveFileExW(P("old.dll").c_str(), P("new.dll").c_str(),
                            MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING));
    ASSERT_TRUE(MoveFileExW(P("temp.dll").c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
    EXPECT_EQ(Get(P("old.dll")), "1");  // nothing moves now
    EXPECT_FALSE(MoveFileExW(P("old.dll").c_str(), nullptr,
                             MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_COPY_ALLOWED));

    HKEY key = nullptr;
    ASSERT_EQ(
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Session Manager", 0,
                      KEY_READ | KEY_WOW64_64KEY, &key),
        ERROR_SUCCESS);
    DWORD type = 0, bytes = 0;
    ASSERT_EQ(
        RegQueryValueExW(key, u"PendingFileRenameOperations", nullptr, &type, nullptr, &bytes),
        ERROR_SUCCESS);
    std::u16string data(bytes / 2, u'\0');
    ASSERT_EQ(RegQueryValueExW(key, u"PendingFileRenameOperations", nullptr, &type,
                               reinterpret_cast<BYTE*>(data.data()), &bytes),
              ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(type, static_cast<DWORD>(REG_MULTI_SZ));
    std::u16string expected = u"\\??\\" + P("old.dll") + u'\0' + u"!\\??\\" + P("new.dll") + u'\0' +
                              u"\\??\\" + P("temp.dll") + u'\0' + u'\0' + u'\0';
    EXPECT_EQ(data, expected);
    // Leave the machine's registry as it was for other tests.
    RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Session Manager", 0,
                  KEY_SET_VALUE | KEY_WOW64_64KEY, &key);
    RegDeleteValueW(key, u"PendingFileRenameOperations");
    RegCloseKey(key);
}

TEST_F(FileNames, Copies) {
    ASSERT_TRUE(Put(P("src.txt"), "payload"));
    SetFileAttributesW(P("src.txt").c_str(), FILE_ATTRIBUTE_HIDDEN);
    ASSERT_TRUE(CopyFileW(P("src.txt").c_str(), P("dst.txt").c_str(), TRUE));
    EXPECT_EQ(Get(P("dst.txt")), "payload");
    EXPECT_EQ(GetFileAttributesW(P("dst.txt").c_str()),
              static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
    WIN32_FILE_ATTRIBUTE_DATA s{}, d{};
    GetFileAttributesExW(P("src.txt").c_str(), GetFileExInfoStandard, &s);
    GetFileAttributesExW(P("dst.txt").c_str(), GetFileExInfoStandard, &d);
    EXPECT_EQ(s.ftLastWriteTime.dwLowDateTime, d.ftLastWriteTime.dwLowDateTime);

    ASSERT_TRUE(Put(P("other.txt"), "other"));
    EXPECT_FALSE(CopyFileW(P("other.txt").c_str(), P("dst.txt").c_str(), TRUE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
    EXPECT_EQ(Get(P("dst.txt")), "payload");
    EXPECT_FALSE(CopyFileW(P("none.txt").c_str(), P("x.txt").c_str(), FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    // A copy that fails part way leaves no half-written file.
    winsys::testing::FailNextCalls("WriteFile", 1, ERROR_DISK_FULL);
    EXPECT_FALSE(CopyFileW(P("other.txt").c_str(), P("half.txt").c_str(), FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
    EXPECT_EQ(GetFileAttributesW(P("half.txt").c_str()), INVALID_FILE_ATTRIBUTES);
}

std::vector<std::u16string> List(const std::u16string& pattern, DWORD* error = nullptr) {
    std::vector<std::u16string> names;
    WIN32_FIND_DATAW d{};
    HANDLE f = FindFirstFileW(pattern.c_str(), &d);
    if (f == INVALID_HANDLE_VALUE) {
        if (error) *error = GetLastError();
        return names;
    }
    do {
        std::u16string name = d.cFileName;
        if (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) name += u"/";
        names.push_back(name);
    } while (FindNextFileW(f, &d));
    if (error) *error = GetLastError();
    FindClose(f);
    return names;
}

// System calls inside the names functions that fail: the call reports the
// failure (with the error the fail point gives) instead of success, and
// leaves nothing half done.
TEST_F(FileNames, FailedSystemCallsAreReported) {
    // Clearing read-only on a file whose host mode has no write bit goes
    // through chmod.
    ASSERT_TRUE(Put(P("ro.txt"), "x"));
    ASSERT_EQ(::chmod(Host(P("ro.txt")).c_str(), 0444), 0);
    winsys::testing::FailNextCalls("chmod", 1, ERROR_ACCESS_DENIED);
    EXPECT_FALSE(SetFileAttributesW(P("ro.txt").c_str(), FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(GetFileAttributesW(P("ro.txt").c_str()) & FILE_ATTRIBUTE_READONLY);
    EXPECT_TRUE(SetFileAttributesW(P("ro.txt").c_str(), FILE_ATTRIBUTE_NORMAL));
    EXPECT_FALSE(GetFileAttributesW(P("ro.txt").c_str()) & FILE_ATTRIBUTE_READONLY);

    // A copy whose times cannot be set is a failed copy, and no half copy
    // stays behind.
    ASSERT_TRUE(Put(P("src.txt"), "content"));
    winsys::testing::FailNextCalls("futimens", 1, ERROR_DISK_FULL);
    EXPECT_FALSE(CopyFileW(P("src.txt").c_str(), P("dst.txt").c_str(), FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
    EXPECT_EQ(GetFileAttributesW(P("dst.txt").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(CopyFileW(P("src.txt").c_str(), P("dst.txt").c_str(), FALSE));
    EXPECT_EQ(Get(P("dst.txt")), "content");
}

TEST_F(FileNames, FindPatterns) {
    for (const char* name : {"alpha.log", "Alpha2.LOG", "beta.config", "gamma", "app.exe.config"})
        ASSERT_TRUE(Put(P(name), "x"));
    CreateDirectoryW(P("sub").c_str(), nullptr);
    using V = std::vector<std::u16string>;
    struct Case {
        std::string pattern;
        V names;
    } cases[] = {
        {"*", V{u"./", u"../", u"alpha.log", u"Alpha2.LOG", u"app.exe.config", u"beta.config",
                u"gamma", u"sub/"}},
        {"*.*", V{u"./", u"../", u"alpha.log", u"Alpha2.LOG", u"app.exe.config", u"beta.config",
                  u"gamma", u"sub/"}},
        {"*.log", V{u"alpha.log", u"Alpha2.LOG"}},
        {"ALPHA*.log", V{u"alpha.log", u"Alpha2.LOG"}},
        {"alpha?.log", V{u"Alpha2.LOG"}},
        {"?eta.config", V{u"beta.config"}},
        {"*.config", V{u"app.exe.config", u"beta.config"}},
        {"gamma", V{u"gamma"}},
        {"GAMMA", V{u"gamma"}},
        {"gam*", V{u"gamma"}},
        {"s*", V{u"sub/"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        DWORD error = 0;
        EXPECT_EQ(List(P(c.pattern), &error), c.names);
        EXPECT_EQ(error, static_cast<DWORD>(ERROR_NO_MORE_FILES));
    }
    DWORD error = 0;
    EXPECT_TRUE(List(P("nomatch*"), &error).empty());
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_TRUE(List(P("missing\\*"), &error).empty());
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    EXPECT_TRUE(List(P("sub\\"), &error).empty());
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // A drive's root lists no "." and "..".
    V root = List(u"C:\\*");
    EXPECT_EQ(std::count(root.begin(), root.end(), u"./"), 0);
    EXPECT_EQ(std::count(root.begin(), root.end(), u"Windows/"), 1);

    WIN32_FIND_DATAW d{};
    HANDLE f = FindFirstFileW(P("alpha.log").c_str(), &d);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    EXPECT_EQ(d.nFileSizeLow, 1u);
    EXPECT_EQ(d.dwFileAttributes, static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE));
    EXPECT_FALSE(FindNextFileW(f, &d));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
    EXPECT_TRUE(FindClose(f));
    EXPECT_FALSE(FindClose(f));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(FileNames, SizeProtocols) {
    ASSERT_TRUE(Put(P("long.txt"), "x"));
    std::u16string cwd = winsys::CurrentDirectory();
    using Fn = DWORD (*)(DWORD, WCHAR*, const std::u16string&);
    struct Case {
        const char* name;
        Fn call;
        std::u16string arg;
        std::u16string expected;
    } cases[] = {
        {"GetCurrentDirectoryW",
         [](DWORD n, WCHAR* b, const std::u16string&) { return GetCurrentDirectoryW(n, b); }, u"",
         cwd},
        {"GetFullPathNameW",
         [](DWORD n, WCHAR* b, const std::u16string& a) {
             return GetFullPathNameW(a.c_str(), n, b, nullptr);
         },
         u"C:/a/./b/../c.txt", u"C:\\a\\c.txt"},
        {"GetSystemDirectoryW",
         [](DWORD n, WCHAR* b, const std::u16string&) {
             return static_cast<DWORD>(GetSystemDirectoryW(b, n));
         },
         u"", u"C:\\Windows\\System32"},
        {"GetWindowsDirectoryW",
         [](DWORD n, WCHAR* b, const std::u16string&) {
             return static_cast<DWORD>(GetWindowsDirectoryW(b, n));
         },
         u"", u"C:\\Windows"},
        {"GetLongPathNameW",
         [](DWORD n, WCHAR* b, const std::u16string& a) {
             return GetLongPathNameW(a.c_str(), b, n);
         },
         P("long.txt"), P("long.txt")},
        {"GetShortPathNameW",
         [](DWORD n, WCHAR* b, const std::u16string& a) {
             return GetShortPathNameW(a.c_str(), b, n);
         },
         P("long.txt"), u"C:\\ft\\FILENA~1\\long.txt"},  // the test's folder in its 8.3 form
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DWORD len = static_cast<DWORD>(c.expected.size());
        EXPECT_EQ(c.call(0, nullptr, c.arg), len + 1);
        std::vector<WCHAR> buf(len + 8, u'#');
        EXPECT_EQ(c.call(len, buf.data(), c.arg), len + 1);  // no room for the terminator
        EXPECT_EQ(c.call(len + 1, buf.data(), c.arg), len);
        EXPECT_EQ(std::u16string(buf.data()), c.expected);
    }
    WCHAR buf[MAX_PATH];
    WCHAR* part = nullptr;
    GetFullPathNameW(u"C:\\dir\\name.ext", MAX_PATH, buf, &part);
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(std::u16string(part), u"name.ext");
    GetFullPathNameW(u"C:\\dir\\", MAX_PATH, buf, &part);
    EXPECT_EQ(part, nullptr);
    EXPECT_EQ(GetLongPathNameW(P("none.txt").c_str(), buf, MAX_PATH), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(FileNames, CurrentDirectory) {
    std::u16string saved = winsys::CurrentDirectory();
    ASSERT_TRUE(SetCurrentDirectoryW(dir_.c_str()));
    ASSERT_TRUE(Put(P("rel.txt"), "r"));
    EXPECT_EQ(Get(u"rel.txt"), "r");
    WCHAR buf[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, buf);
    EXPECT_EQ(std::u16string(buf), dir_);
    EXPECT_FALSE(RemoveDirectoryW(dir_.c_str()));  // the current directory is in use
    EXPECT_FALSE(SetCurrentDirectoryW(P("none").c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    ASSERT_TRUE(SetCurrentDirectoryW(saved.c_str()));
}

class EnvironmentGuard {
public:
    explicit EnvironmentGuard(std::vector<const char16_t*> names) : names_(std::move(names)) {
        for (const char16_t* n : names_) {
            WCHAR buf[1024];
            DWORD got = GetEnvironmentVariableW(n, buf, 1024);
            saved_.push_back(got ? std::u16string(buf, got) : std::u16string(1, u'\0'));
        }
    }
    ~EnvironmentGuard() {
        for (size_t i = 0; i < names_.size(); ++i)
            SetEnvironmentVariableW(
                names_[i], saved_[i] == std::u16string(1, u'\0') ? nullptr : saved_[i].c_str());
    }

private:
    std::vector<const char16_t*> names_;
    std::vector<std::u16string> saved_;
};

TEST_F(FileNames, TempPathAndTempFiles) {
    EnvironmentGuard guard({u"TMP", u"TEMP", u"USERPROFILE"});
    SetEnvironmentVariableW(u"TMP", nullptr);
    SetEnvironmentVariableW(u"TEMP", nullptr);
    SetEnvironmentVariableW(u"USERPROFILE", nullptr);
    WCHAR buf[MAX_PATH];
    EXPECT_EQ(GetTempPathW(MAX_PATH, buf), 16u);
    EXPECT_EQ(std::u16string(buf), u"C:\\Windows\\Temp\\");
    SetEnvironmentVariableW(u"TEMP", u"C:\\Users\\me\\AppData\\Local\\Temp");
    GetTempPathW(MAX_PATH, buf);
    EXPECT_EQ(std::u16string(buf), u"C:\\Users\\me\\AppData\\Local\\Temp\\");
    SetEnvironmentVariableW(u"TMP", W(hostDir_).c_str());  // a host path inside the machine
    GetTempPathW(MAX_PATH, buf);
    EXPECT_EQ(std::u16string(buf), dir_ + u"\\");
    SetEnvironmentVariableW(u"TMP", u"/proc");  // outside: the next candidate
    GetTempPathW(MAX_PATH, buf);
    EXPECT_EQ(std::u16string(buf), u"C:\\Users\\me\\AppData\\Local\\Temp\\");
    EXPECT_EQ(GetTempPathW(5, buf), 32u);  // the size needed, terminator included

    UINT unique = GetTempFileNameW(dir_.c_str(), u"wixy", 0, buf);
    ASSERT_NE(unique, 0u);
    std::u16string made = buf;
    EXPECT_EQ(made.substr(0, dir_.size() + 4), dir_ + u"\\wix");
    EXPECT_EQ(made.substr(made.size() - 4), u".TMP");
    EXPECT_NE(GetFileAttributesW(made.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetTempFileNameW(dir_.c_str(), u"ab", 0x1A2B, buf), 0x1A2Bu);
    EXPECT_EQ(std::u16string(buf), dir_ + u"\\ab1A2B.TMP");
    EXPECT_EQ(GetFileAttributesW(buf), INVALID_FILE_ATTRIBUTES);  // a given number makes nothing
    EXPECT_EQ(GetTempFileNameW(P("none").c_str(), u"x", 0, buf), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));
}

}  // namespace

namespace {

TEST_F(FileNames, NarrowFormsUseTheAnsiCodePage) {
    // "café.txt" in code page 1252.
    std::string narrow = winsys::PathToUtf8(dir_) + "\\caf\xe9.txt";
    HANDLE h = CreateFileA(narrow.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    CloseHandle(h);
    EXPECT_NE(GetFileAttributesW(P("caf\xc3\xa9.txt").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(GetFileAttributesA(narrow.c_str()), INVALID_FILE_ATTRIBUTES);
    std::string folder = winsys::PathToUtf8(dir_) + "\\d\xfc";
    EXPECT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
    EXPECT_TRUE(GetFileAttributesW(P("d\xc3\xbc").c_str()) & FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_TRUE(RemoveDirectoryA(folder.c_str()));
    EXPECT_TRUE(DeleteFileA(narrow.c_str()));
    EXPECT_EQ(GetFileAttributesW(P("caf\xc3\xa9.txt").c_str()), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
