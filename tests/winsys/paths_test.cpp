// Windows paths over the machine's drive folders.
#include "internal/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "internal/machine.h"
#include "winsys/testing.h"

namespace {

namespace fs = std::filesystem;
using winsys::MapPath;
using winsys::MappedPath;

// The tests work on real files below the machine's root. SetUp makes a folder and a file with
// mixed-case names, so that a lookup in another case has a spelling to find. The current directory
// lives outside the fixture, so it is saved and put back around each test.
class Paths : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = winsys::RootDir();
        fs::create_directories(root_ + "/drive_c/Data/Sub");
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the test body runs.
        std::ofstream(root_ + "/drive_c/Data/Readme.TXT") << "x";
        savedCwd_ = winsys::CurrentDirectory();
    }
    void TearDown() override {
        winsys::SetCurrentDirectoryPath(savedCwd_);
        // The overloads with an error code do not throw, so entries that a test never made are
        // passed over.
        std::error_code ec;
        // remove_all deletes a symbolic link itself and does not follow it, so links made below
        // Data do not take their targets with them.
        fs::remove_all(root_ + "/drive_c/Data", ec);
        fs::remove(root_ + "/drive_c/out", ec);
        fs::remove(root_ + "/drive_c/dangling", ec);
        fs::remove(root_ + "/drive_c/dangling-in", ec);
        fs::remove(root_ + "/drive_c/in", ec);
        // Only the tests that make a temporary folder set this name.
        if (!outside_.empty()) fs::remove_all(outside_, ec);
    }
    std::string root_;
    std::u16string savedCwd_;
    std::string outside_;
};

TEST_F(Paths, FormsMapUnderTheDriveFolderWithExistingSpellings) {
    // The relative rows start from this folder: "sub" becomes C:\Data\Sub, and "C:Sub" gives the
    // same.
    ASSERT_TRUE(winsys::SetCurrentDirectoryPath(u"C:\\Data"));
    struct Case {
        const char16_t* in;
        const char* host;  // below the root
        const char16_t* windows;
        bool exists;
    } cases[] = {
        {u"C:\\", "/drive_c", u"C:\\", true},
        {u"c:", "/drive_c/Data", u"C:\\Data", true},  // drive-relative: the current directory
        {u"C:\\Data\\Sub", "/drive_c/Data/Sub", u"C:\\Data\\Sub", true},
        {u"c:/data/SUB", "/drive_c/Data/Sub", u"C:\\Data\\Sub", true},
        {u"C:\\DATA\\readme.txt", "/drive_c/Data/Readme.TXT", u"C:\\Data\\Readme.TXT", true},
        {u"\\\\?\\C:\\data\\readme.TXT", "/drive_c/Data/Readme.TXT", u"C:\\Data\\Readme.TXT", true},
        {u"\\??\\C:\\Data", "/drive_c/Data", u"C:\\Data", true},
        {u"\\\\.\\C:\\Data", "/drive_c/Data", u"C:\\Data", true},
        {u"C:\\data\\New File.txt", "/drive_c/Data/New File.txt", u"C:\\Data\\New File.txt", false},
        {u"C:\\data\\NewDir\\x", "/drive_c/Data/NewDir/x", u"C:\\Data\\NewDir\\x", false},
        {u"C:\\a\\.\\b\\..\\c\\", "/drive_c/a/c", u"C:\\a\\c", false},
        {u"C:\\Data\\..\\..\\..\\..\\Windows", "/drive_c/Windows", u"C:\\Windows", true},
        {u"C:\\Data\\Sub. . ", "/drive_c/Data/Sub", u"C:\\Data\\Sub", true},
        {u"C:\\\\Data//Sub", "/drive_c/Data/Sub", u"C:\\Data\\Sub", true},
        {u"sub", "/drive_c/Data/Sub", u"C:\\Data\\Sub", true},
        {u".\\..\\data\\Readme.txt", "/drive_c/Data/Readme.TXT", u"C:\\Data\\Readme.TXT", true},
        {u"..\\..\\..", "/drive_c", u"C:\\", true},
        {u"\\Windows\\system32", "/drive_c/Windows/System32", u"C:\\Windows\\System32", true},
        {u"C:Sub", "/drive_c/Data/Sub", u"C:\\Data\\Sub", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(winsys::PathToUtf8(c.in));
        MappedPath m;
        ASSERT_TRUE(MapPath(c.in, &m)) << GetLastError();
        EXPECT_EQ(m.hostPath, root_ + c.host);
        // Parts that exist take their spelling from the disk, and the rest keep the caller's:
        // C:\data\NewDir\x becomes C:\Data\NewDir\x.
        EXPECT_EQ(m.windowsPath, c.windows);
        EXPECT_EQ(m.exists, c.exists);
        EXPECT_FALSE(m.nullDevice);
        EXPECT_FALSE(m.readOnly);
    }
    // A missing file can be mapped either way; parentExists tells whether its folder is there to
    // create it in.
    MappedPath m;
    ASSERT_TRUE(MapPath(u"C:\\Data\\new.txt", &m));
    EXPECT_TRUE(m.parentExists);
    ASSERT_TRUE(MapPath(u"C:\\Data\\NoDir\\new.txt", &m));
    EXPECT_FALSE(m.parentExists);
    ASSERT_TRUE(MapPath(u"C:\\data\\sub", &m));
    EXPECT_TRUE(m.isDirectory);
}

TEST_F(Paths, TheLookUpTellsWhatExistsAndWhatHoldsIt) {
    // The hex escape ends at the "r", which is no hex digit, so the name starts with the two UTF-8
    // bytes of one letter.
    std::ofstream(root_ + "/drive_c/Data/\xC3\x84rger.txt") << "x";  // "Ärger.txt"
    // A relative link target counts from the folder that holds the link, so this one leads to
    // drive_c/Data/Sub.
    ASSERT_EQ(::symlink("Data/Sub", (root_ + "/drive_c/in").c_str()), 0);
    struct Case {
        const char16_t* in;
        const char* host;  // below the root
        bool exists, isDirectory, parentExists;
    } cases[] = {
        // A non-ASCII entry found without case, its UTF-8 longer than the name.
        {u"C:\\Data\\\u00E4RGER.TXT", "/drive_c/Data/\xC3\x84rger.txt", true, false, true},
        {u"C:\\Data\\Readme.txt\\x", "/drive_c/Data/Readme.TXT/x", false, false, false},
        {u"C:\\Data\\Readme.txt\\x\\y", "/drive_c/Data/Readme.TXT/x/y", false, false, false},
        {u"C:\\in", "/drive_c/in", true, true, true},
        {u"C:\\IN\\new.txt", "/drive_c/in/new.txt", false, false, true},
        {u"C:\\data\\Readme", "/drive_c/Data/Readme", false, false, true},
        {u"C:\\", "/drive_c", true, true, true},
    };
    // A file does not count as a parent, so Readme.txt\x has parentExists false. Readme without
    // its extension does not match Readme.TXT. The drive root counts as its own existing parent.
    for (const Case& c : cases) {
        SCOPED_TRACE(winsys::PathToUtf8(c.in));
        MappedPath m;
        ASSERT_TRUE(MapPath(c.in, &m)) << GetLastError();
        // The host path keeps the name of a link, here drive_c/in, while isDirectory describes
        // what the link leads to.
        EXPECT_EQ(m.hostPath, root_ + c.host);
        EXPECT_EQ(m.exists, c.exists);
        EXPECT_EQ(m.isDirectory, c.isDirectory);
        EXPECT_EQ(m.parentExists, c.parentExists);
    }
}

// MapPathIn takes a folder that is already mapped plus a name. For each name its result is
// compared with MapPath on the joined string, so the two ways must agree on success, error and
// fields.
TEST_F(Paths, ANameInAMappedFolderMapsAsTheJoinedPathDoes) {
    outside_ = (fs::temp_directory_path() / "winsys-outside-XXXXXX").string();
    // mkdtemp writes the final name over the X characters in the string's own buffer, so outside_
    // then holds the real folder for TearDown.
    ASSERT_NE(::mkdtemp(outside_.data()), nullptr);
    std::ofstream(root_ + "/drive_c/Data/Sub/\xC3\x84rger.txt") << "x";  // "Ärger.txt"
    // Seen from Sub this link leads to Data, so up\Readme.txt goes through a link to a file one
    // level higher.
    ASSERT_EQ(::symlink("..", (root_ + "/drive_c/Data/Sub/up").c_str()), 0);
    ASSERT_EQ(::symlink(outside_.c_str(), (root_ + "/drive_c/Data/Sub/out").c_str()), 0);
    MappedPath folder;
    ASSERT_TRUE(MapPath(u"c:\\DATA\\sub", &folder));
    // The names cover existing and new entries, links inside and out, dot parts, trailing dots and
    // spaces, devices, a forbidden character and a nested path.
    for (const char16_t* name :
         {u"\u00E4RGER.TXT", u"new.txt", u"UP", u"up\\Readme.txt", u"..", u".", u"new. ",
          u"nul.txt", u"con", u"bad|name", u"out", u"OUT\\x", u"a/b"}) {
        SCOPED_TRACE(winsys::PathToUtf8(name));
        MappedPath in, joined;
        SetLastError(0);
        const bool inOk = winsys::MapPathIn(folder, name, &in);
        // The error is kept at once, because the second mapping uses the same last-error value.
        const DWORD inError = GetLastError();
        SetLastError(0);
        const bool joinedOk = MapPath(u"C:\\Data\\Sub\\" + std::u16string(name), &joined);
        ASSERT_EQ(inOk, joinedOk);
        if (!inOk) {
            // The last error is now that of the joined path. Refused names have no mapped fields
            // worth comparing, so the loop goes on.
            EXPECT_EQ(inError, GetLastError());
            continue;
        }
        EXPECT_EQ(in.hostPath, joined.hostPath);
        EXPECT_EQ(in.windowsPath, joined.windowsPath);
        EXPECT_EQ(in.exists, joined.exists);
        EXPECT_EQ(in.isDirectory, joined.isDirectory);
        EXPECT_EQ(in.parentExists, joined.parentExists);
        EXPECT_EQ(in.nullDevice, joined.nullDevice);
    }
}

// Network paths give ERROR_BAD_NETPATH in every spelling listed. /etc/passwd is refused, although
// \Windows\system32 with a backslash maps to the current drive. Device names other than NUL are
// denied, even with an extension, as in com1.txt.
TEST_F(Paths, RefusedFormsSetTheirErrors) {
    struct Case {
        const char16_t* in;
        DWORD error;
    } cases[] = {
        {u"", ERROR_PATH_NOT_FOUND},
        {u"\\\\server\\share\\a.log", ERROR_BAD_NETPATH},
        {u"//server/share", ERROR_BAD_NETPATH},
        {u"\\\\?\\UNC\\server\\share\\x", ERROR_BAD_NETPATH},
        {u"/etc/passwd", ERROR_PATH_NOT_FOUND},
        {u"D:\\x", ERROR_PATH_NOT_FOUND},  // no such volume
        {u"\\\\?\\Volume{1234}\\x", ERROR_PATH_NOT_FOUND},
        {u"C:\\a<b", ERROR_INVALID_NAME},
        {u"C:\\a\\b?", ERROR_INVALID_NAME},
        {u"C:\\file.txt:stream", ERROR_INVALID_NAME},
        {u"C:\\x\\CON", ERROR_ACCESS_DENIED},
        {u"com1.txt", ERROR_ACCESS_DENIED},
        {u"\\\\.\\PhysicalDrive0", ERROR_FILE_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(winsys::PathToUtf8(c.in));
        // Clearing the value first makes sure that the code checked below was set by this call and
        // not left by an earlier row.
        SetLastError(0);
        MappedPath m;
        EXPECT_FALSE(MapPath(c.in, &m));
        EXPECT_EQ(GetLastError(), c.error);
    }
    // The length 6 is needed: without it the string would end at the embedded null and be the
    // valid path C:\a.
    std::u16string withNul(u"C:\\a\0b", 6);
    MappedPath m;
    EXPECT_FALSE(MapPath(withNul, &m));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));
}

// The device is recognised without regard to case, folder, extension or trailing spaces. C:\x\nul
// maps although SetUp makes no folder C:\x.
TEST_F(Paths, NulIsTheNullDeviceAnywhere) {
    for (const char16_t* in :
         {u"NUL", u"nul", u"C:\\x\\nul", u"C:\\Data\\NuL.txt", u"\\\\.\\NUL", u"nul  "}) {
        SCOPED_TRACE(winsys::PathToUtf8(in));
        MappedPath m;
        ASSERT_TRUE(MapPath(in, &m));
        EXPECT_TRUE(m.nullDevice);
        EXPECT_EQ(m.hostPath, "/dev/null");
    }
    MappedPath m;
    ASSERT_TRUE(MapPath(u"C:\\nul\\x", &m));  // only the last name is a device
    EXPECT_FALSE(m.nullDevice);
}

TEST_F(Paths, LinksMayNotLeadOutOfTheMachine) {
    outside_ = (fs::temp_directory_path() / "winsys-outside-XXXXXX").string();
    ASSERT_NE(::mkdtemp(outside_.data()), nullptr);
    ASSERT_EQ(::symlink(outside_.c_str(), (root_ + "/drive_c/out").c_str()), 0);
    // The target does not exist. Opening such a link to create a file would make the file outside
    // the machine, so a dangling link has to be refused as well.
    ASSERT_EQ(
        ::symlink((outside_ + "/made-by-open").c_str(), (root_ + "/drive_c/dangling").c_str()), 0);
    ASSERT_EQ(::symlink("Data/Sub", (root_ + "/drive_c/in").c_str()), 0);
    ASSERT_EQ(::symlink("Data/not-yet", (root_ + "/drive_c/dangling-in").c_str()), 0);

    // The third path reduces to C:\out\x, so stepping back and in again does not get past the link
    // check.
    for (const char16_t* in : {u"C:\\out", u"C:\\OUT\\new.txt", u"C:\\out\\..\\out\\x",
                               u"C:\\dangling", u"\\\\?\\c:\\Dangling"}) {
        SCOPED_TRACE(winsys::PathToUtf8(in));
        SetLastError(0);
        MappedPath m;
        EXPECT_FALSE(MapPath(in, &m));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    }
    // Mapping alone must not create anything at the far end of a link.
    EXPECT_TRUE(fs::is_empty(outside_));

    MappedPath m;
    ASSERT_TRUE(MapPath(u"C:\\IN", &m));  // a link inside the machine is followed
    EXPECT_EQ(m.hostPath, root_ + "/drive_c/in");
    EXPECT_TRUE(m.isDirectory);
    // A dangling link whose target stays inside is no error: it maps as a name that does not exist
    // yet.
    ASSERT_TRUE(MapPath(u"C:\\dangling-in", &m));
    EXPECT_FALSE(m.exists);
}

TEST_F(Paths, OtherDrivesNeedAVolumeInTheProfile) {
    // The profile adds drive D, which without a volume is refused with ERROR_PATH_NOT_FOUND.
    winsys::testing::LoadProfile("volumes:\n  - {letter: D, label: Data}\n");
    fs::create_directories(root_ + "/drive_d/Backups");
    MappedPath m;
    ASSERT_TRUE(MapPath(u"d:\\backups\\x.bin", &m));
    // Only Backups is on disk, so it gets its stored spelling, while x.bin stays as given and the
    // drive letter becomes upper case.
    EXPECT_EQ(m.hostPath, root_ + "/drive_d/Backups/x.bin");
    EXPECT_EQ(m.windowsPath, u"D:\\Backups\\x.bin");
    // ".." never leaves the drive.
    ASSERT_TRUE(MapPath(u"D:\\..\\drive_c", &m));
    // The ".." is dropped at the root of D, so drive_c is taken as an ordinary name below drive_d
    // and not as the neighbouring drive folder.
    EXPECT_EQ(m.hostPath, root_ + "/drive_d/drive_c");
    std::u16string back;
    ASSERT_TRUE(winsys::HostToWindowsPath(root_ + "/drive_d/Backups", &back));
    EXPECT_EQ(back, u"D:\\Backups");
    EXPECT_FALSE(MapPath(u"E:\\", &m));
}

TEST_F(Paths, HostPathsMapBackOnlyInsideTheMachine) {
    std::u16string w;
    ASSERT_TRUE(winsys::HostToWindowsPath(root_ + "/drive_c/Data/Sub", &w));
    EXPECT_EQ(w, u"C:\\Data\\Sub");
    ASSERT_TRUE(winsys::HostToWindowsPath(root_ + "/drive_c", &w));
    EXPECT_EQ(w, u"C:\\");
    // The host path need not exist, and its dot parts are resolved: Data/../Data/new comes back as
    // C:\Data\new.
    ASSERT_TRUE(winsys::HostToWindowsPath(root_ + "/drive_c/Data/../Data/new", &w));
    EXPECT_EQ(w, u"C:\\Data\\new");
    // This path is below the root but in no drive folder, so it has no Windows path.
    EXPECT_FALSE(winsys::HostToWindowsPath(root_ + "/machine.yaml", &w));
    // drive_cx begins with the text drive_c, so comparing bare string prefixes would wrongly
    // accept it; the match must end at a path separator.
    EXPECT_FALSE(winsys::HostToWindowsPath(root_ + "/drive_cx", &w));
    EXPECT_FALSE(winsys::HostToWindowsPath("/etc", &w));
}

TEST_F(Paths, CurrentDirectoryResolvesRelativePaths) {
    SetLastError(0);
    // The three errors tell the cases apart: only the last part is missing, a folder before it is
    // missing, or the path names a file.
    EXPECT_FALSE(winsys::SetCurrentDirectoryPath(u"C:\\Data\\Missing"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(winsys::SetCurrentDirectoryPath(u"C:\\Missing\\Deeper"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    EXPECT_FALSE(winsys::SetCurrentDirectoryPath(u"C:\\Data\\Readme.TXT"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));
    ASSERT_TRUE(winsys::SetCurrentDirectoryPath(u"c:\\DATA\\sub\\"));
    // The stored directory has the spelling from the disk and no trailing separator, whatever form
    // was passed in.
    EXPECT_EQ(winsys::CurrentDirectory(), u"C:\\Data\\Sub");
    std::u16string full;
    ASSERT_TRUE(winsys::FullWindowsPath(u"..\\x\\", &full));
    // FullWindowsPath needs no existing target and, unlike MapPath, keeps a trailing separator.
    // From C:\Data\Sub, "..\x\" gives C:\Data\x\.
    EXPECT_EQ(full, u"C:\\Data\\x\\");
    ASSERT_TRUE(winsys::FullWindowsPath(u"\\top", &full));
    EXPECT_EQ(full, u"C:\\top");
    ASSERT_TRUE(winsys::FullWindowsPath(u"C:/a/./b/../c", &full));
    EXPECT_EQ(full, u"C:\\a\\c");
    ASSERT_TRUE(winsys::FullWindowsPath(u"x\\nul.txt", &full));
    // A device as the last name replaces the whole path, so the folder x and the extension are
    // gone.
    EXPECT_EQ(full, u"\\\\.\\NUL");
}

TEST_F(Paths, TheProgramIsReadableAtItsWindowsPath) {
    const std::u16string& program = winsys::ProgramWindowsPath();
    // The test program lies outside the machine: its folder is shown at the
    // program folder, read-only.
    ASSERT_EQ(program.rfind(winsys::kProgramMount, 0), 0u) << winsys::PathToUtf8(program);
    MappedPath m;
    ASSERT_TRUE(MapPath(program, &m));
    EXPECT_TRUE(m.exists);
    EXPECT_TRUE(m.readOnly);
    // /proc/self/exe is a link to the running program. Both sides are made canonical so that links
    // along the way cannot make equal files look different.
    EXPECT_EQ(fs::canonical(m.hostPath), fs::canonical("/proc/self/exe"));
    std::u16string upper;
    // The whole path is turned to upper case, so the lookup without case must also work in the
    // folder shown from outside the machine.
    for (char16_t c : program) upper += winsys::PathUpcase(c);
    ASSERT_TRUE(MapPath(upper, &m));
    EXPECT_TRUE(m.exists);
    // ".." cannot climb out of the program folder either.
    ASSERT_TRUE(MapPath(std::u16string(winsys::kProgramMount) + u"\\..\\..", &m));
    // The parents are those of the Windows path, so the climb ends at drive C and not in a host
    // folder above the test program.
    EXPECT_EQ(m.hostPath, root_ + "/drive_c");
}

TEST(PathNames, CompareWithoutCaseAsNtfsDoes) {
    EXPECT_TRUE(winsys::PathNamesEqual(u"Program Files", u"PROGRAM FILES"));
    // Accented Latin and Cyrillic letters must match as well, which folding only ASCII would miss.
    EXPECT_TRUE(winsys::PathNamesEqual(u"\u00e9t\u00e9", u"\u00c9T\u00c9"));
    EXPECT_TRUE(winsys::PathNamesEqual(u"\u0444\u0430\u0439\u043b", u"\u0424\u0410\u0419\u041b"));
    EXPECT_FALSE(winsys::PathNamesEqual(u"a", u"b"));
    // A name that merely begins with the other is not equal to it.
    EXPECT_FALSE(winsys::PathNamesEqual(u"ab", u"a"));
    // The first letter is two UTF-8 bytes and one UTF-16 unit; the second character is four bytes
    // and a surrogate pair. Six bytes thus become three units, and the next line turns them back.
    EXPECT_EQ(winsys::PathFromUtf8("\xc3\xa9\xf0\x9f\x98\x80"), u"\u00e9\U0001F600");
    EXPECT_EQ(winsys::PathToUtf8(u"\u00e9\U0001F600"), "\xc3\xa9\xf0\x9f\x98\x80");
}

}  // namespace
