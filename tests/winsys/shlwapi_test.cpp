// The shell's light-weight path functions, and the special folders a test
// can take away.
#include "winsys/shlwapi.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/paths.h"
#include "winsys/env.h"
#include "winsys/file.h"
#include "winsys/module.h"
#include "winsys/shell.h"
#include "winsys/testing.h"
#include "winsys/testing_shell.h"

namespace {

// Failure messages need UTF-8 text, so the UTF-16 paths go through here before they are streamed.
std::string U8(const std::u16string& s) {
    return winsys::PathToUtf8(s);
}

TEST(Shlwapi, CharacterTypes) {
    struct Case {
        WCHAR ch;
        UINT type;
    };
    // Each expected value is the whole flag set, not one bit to look for. Tab counts as invalid
    // because it is a control character. Space, ';', '+' and '[' are good for long names only, and
    // so are the two characters beyond ASCII.
    const Case cases[] = {
        {0x01, GCT_INVALID},
        {0x1F, GCT_INVALID},
        {u'\t', GCT_INVALID},
        {u'"', GCT_INVALID},
        {u'<', GCT_INVALID},
        {u'>', GCT_INVALID},
        {u'|', GCT_INVALID},
        {u'*', GCT_WILD},
        {u'?', GCT_WILD},
        {u'\\', GCT_SEPARATOR},
        {u'/', GCT_SEPARATOR},
        {u':', GCT_SEPARATOR},
        {u' ', GCT_LFNCHAR},
        {u';', GCT_LFNCHAR},
        {u'+', GCT_LFNCHAR},
        {u'[', GCT_LFNCHAR},
        {u'a', GCT_LFNCHAR | GCT_SHORTCHAR},
        {u'Z', GCT_LFNCHAR | GCT_SHORTCHAR},
        {u'7', GCT_LFNCHAR | GCT_SHORTCHAR},
        {u'.', GCT_LFNCHAR | GCT_SHORTCHAR},
        {u'$', GCT_LFNCHAR | GCT_SHORTCHAR},
        {u'~', GCT_LFNCHAR | GCT_SHORTCHAR},
        {0x00E4, GCT_LFNCHAR},
        {0x4E2D, GCT_LFNCHAR},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PathGetCharTypeW(c.ch), c.type) << "character " << static_cast<int>(c.ch);
}

TEST(Shlwapi, CanonicalizeFoldsDotsBelowTheRoot) {
    struct Case {
        const char16_t* in;
        const char16_t* out;
    };
    // The root survives any number of "..": "C:\..\..\x" stops at "C:\" and gives "C:\x". A share
    // name is no part of the root, so ".." removes it like any other component. Forward slashes do
    // not split components here: "dir/with/slashes" is one name, and a single ".." drops all of
    // it.
    const Case cases[] = {
        {u"A:\\name_1\\.\\name_2\\..\\name_3", u"A:\\name_1\\name_3"},
        {u"A:\\name_1\\..\\name_2\\.\\name_3", u"A:\\name_2\\name_3"},
        {u"A:\\name_1\\.\\name_2\\.\\name_3\\..\\name_4\\..", u"A:\\name_1\\name_2"},
        {u"C:\\..\\..\\x", u"C:\\x"},
        {u"C:\\a\\..", u"C:\\"},
        {u"C:\\a\\", u"C:\\a\\"},
        {u"C:\\a\\.", u"C:\\a"},
        {u"C:a\\..\\b", u"C:b"},
        {u"\\\\server\\share\\..\\x", u"\\\\server\\x"},
        {u"\\a\\..\\..", u"\\"},
        {u"a\\b\\..", u"a"},
        {u"..\\a", u"a"},
        {u"", u"\\"},
        {u"C:\\dir/with/slashes\\..", u"C:\\"},
    };
    for (const Case& c : cases) {
        WCHAR buf[MAX_PATH];
        ASSERT_TRUE(PathCanonicalizeW(buf, c.in)) << U8(c.in);
        EXPECT_EQ(std::u16string(buf), c.out) << U8(c.in);
    }
}

TEST(Shlwapi, CanonicalizeFailsBeyondMaxPath) {
    WCHAR buf[MAX_PATH];
    // 3 characters for the root and 256 for the name make 259, which with the terminator fills the
    // 260 of the buffer exactly.
    std::u16string fits = u"C:\\" + std::u16string(MAX_PATH - 4, u'a');
    ASSERT_TRUE(PathCanonicalizeW(buf, fits.c_str()));
    EXPECT_EQ(std::u16string(buf), fits);
    // The input counts even when ".." would shorten it.
    std::u16string longer = u"C:\\" + std::u16string(MAX_PATH, u'a') + u"\\..";
    // A known non-zero character goes in first, so the check for an empty buffer below proves that
    // the failing call wrote the terminator itself.
    buf[0] = u'x';
    EXPECT_FALSE(PathCanonicalizeW(buf, longer.c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
    EXPECT_EQ(buf[0], u'\0');
    EXPECT_FALSE(PathCanonicalizeW(buf, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// Gives each test two fixed volumes, C and D, and a current directory of C:\work. The current
// directory and the "=D:" variable belong to the whole process, so what a test changes here would
// otherwise be seen by later ones.
class ShlwapiQualify : public ::testing::Test {
protected:
    void SetUp() override {
        winsys::testing::LoadProfile(
            "volumes:\n"
            "  - {letter: C, type: fixed}\n"
            "  - {letter: D, type: fixed}\n");
        CreateDirectoryW(u"C:\\work", nullptr);
        CreateDirectoryW(u"D:\\data", nullptr);
        // The expected results for relative names are built on this directory, so a failure here
        // has to end the test.
        ASSERT_TRUE(SetCurrentDirectoryW(u"C:\\work"));
    }
    void TearDown() override {
        // A null value removes the variable. A leftover "=D:" would change what "D:rel" gives in a
        // test that expects the root of D.
        SetEnvironmentVariableW(u"=D:", nullptr);
        SetCurrentDirectoryW(u"C:\\Windows\\System32");
        winsys::testing::LoadProfile("");
    }
    // Returns the qualified path, or "<fails>" when the call refuses. '<' cannot occur in a valid
    // path, so the marker is not mistaken for a result.
    static std::u16string Qualify(const char16_t* path) {
        WCHAR buf[MAX_PATH + 1];
        if (!PathSearchAndQualifyW(path, buf, MAX_PATH + 1)) return u"<fails>";
        return buf;
    }
};

TEST_F(ShlwapiQualify, QualifiesAgainstTheCurrentDirectories) {
    struct Case {
        const char16_t* in;
        const char16_t* out;
    };
    // "\top" takes only the drive of the current directory, while "C:rel" takes the directory too.
    // "D:rel" starts at the root of D because no "=D:" variable is set yet.
    const Case cases[] = {
        {u"C:\\a\\.\\b\\..\\c", u"C:\\a\\c"},
        {u"C:\\new folder", u"C:\\new folder"},
        {u"name", u"C:\\work\\name"},
        {u"..\\x", u"C:\\x"},
        {u"\\top", u"C:\\top"},
        {u"C:rel", u"C:\\work\\rel"},
        {u"D:rel", u"D:\\rel"},
        {u"\\\\server\\share\\x\\..\\y", u"\\\\server\\share\\y"},
    };
    for (const Case& c : cases) EXPECT_EQ(Qualify(c.in), c.out) << U8(c.in);

    // The drive's own current directory, as cmd.exe keeps it.
    ASSERT_TRUE(SetEnvironmentVariableW(u"=D:", u"D:\\data"));
    EXPECT_EQ(Qualify(u"D:rel"), u"D:\\data\\rel");
    // A variable that names another drive is not taken.
    ASSERT_TRUE(SetEnvironmentVariableW(u"=D:", u"C:\\work"));
    // C:\work is an existing directory, but on the wrong drive, so the result falls back to the
    // root of D as if the variable were unset.
    EXPECT_EQ(Qualify(u"D:rel"), u"D:\\rel");
}

TEST_F(ShlwapiQualify, FailsWhenTheBufferIsShort) {
    // "C:\work" is 7 characters and fits with its terminator; "C:\work\longer" needs 15.
    WCHAR buf[8];
    EXPECT_FALSE(PathSearchAndQualifyW(u"C:\\work\\longer", buf, 8));
    EXPECT_TRUE(PathSearchAndQualifyW(u"C:\\work", buf, 8));
    EXPECT_EQ(std::u16string(buf), u"C:\\work");
}

TEST(Shlwapi, DriveNumbers) {
    struct Case {
        const char16_t* path;
        int number;
    };
    // The number is the letter's distance from A in either case, so "z:" gives 25. A "\\?\" prefix
    // is skipped before the drive is looked for, but "\\?\UNC" has no drive behind it and gives
    // -1.
    const Case cases[] = {
        {u"C:\\x", 2},          {u"a:", 0},          {u"z:rel", 25},
        {u"\\\\?\\D:\\x", 3},   {u"\\\\srv\\s", -1}, {u"relative", -1},
        {u"\\rooted", -1},      {u"1:\\x", -1},      {u"", -1},
        {u"\\\\?\\UNC\\s", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(PathGetDriveNumberW(c.path), c.number) << U8(c.path);
    EXPECT_EQ(PathGetDriveNumberW(nullptr), -1);
}

TEST(Shlwapi, IsDirectory) {
    CreateDirectoryW(u"C:\\isdir", nullptr);
    HANDLE h = CreateFileW(u"C:\\isdir\\file.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    // Success is the directory attribute bit rather than TRUE, so callers must test for non-zero
    // and not compare with TRUE.
    EXPECT_EQ(PathIsDirectoryW(u"C:\\isdir"), static_cast<BOOL>(FILE_ATTRIBUTE_DIRECTORY));
    EXPECT_EQ(PathIsDirectoryW(u"C:"), static_cast<BOOL>(FILE_ATTRIBUTE_DIRECTORY));
    EXPECT_EQ(PathIsDirectoryW(u"C:\\isdir\\file.txt"), FALSE);
    EXPECT_EQ(PathIsDirectoryW(u"C:\\isdir\\missing"), FALSE);
    EXPECT_EQ(PathIsDirectoryW(u"Q:"), FALSE);
    EXPECT_EQ(PathIsDirectoryW(nullptr), FALSE);
}

TEST(Shlwapi, Append) {
    struct Case {
        const char16_t* path;
        const char16_t* more;
        const char16_t* out;
    };
    // A second part with its own drive or server replaces the first, whereas one leading backslash
    // is merely joined. Dots are folded after joining, so "..\c" climbs out of "b".
    const Case cases[] = {
        {u"C:\\Program Files", u"Harvil", u"C:\\Program Files\\Harvil"},
        {u"C:\\Program Files\\", u"Harvil", u"C:\\Program Files\\Harvil"},
        {u"C:\\a", u"\\b", u"C:\\a\\b"},
        {u"C:\\a\\b", u"..\\c", u"C:\\a\\c"},
        {u"C:\\a", u"", u"C:\\a"},
        {u"", u"b", u"b"},
        {u"C:\\a", u"D:\\x", u"D:\\x"},
        {u"C:\\a", u"\\\\srv\\share", u"\\\\srv\\share"},
    };
    for (const Case& c : cases) {
        WCHAR buf[MAX_PATH];
        std::u16string(c.path).copy(buf, MAX_PATH);
        // The copy above writes no terminator, and PathAppendW reads the buffer as a terminated
        // string.
        buf[std::u16string(c.path).size()] = u'\0';
        ASSERT_TRUE(PathAppendW(buf, c.more)) << U8(c.path) << " + " << U8(c.more);
        EXPECT_EQ(std::u16string(buf), c.out) << U8(c.path) << " + " << U8(c.more);
    }
}

TEST(Shlwapi, AppendFailsOnOverflowAndKeepsThePath) {
    WCHAR buf[MAX_PATH];
    // The base is 3 + 250 = 253 characters. Adding a separator and ten more would make 264, over
    // the limit of 259.
    const std::u16string base = u"C:\\" + std::u16string(MAX_PATH - 10, u'a');
    base.copy(buf, MAX_PATH);
    buf[base.size()] = u'\0';
    EXPECT_FALSE(PathAppendW(buf, u"0123456789"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
    // Unlike PathCanonicalizeW, which empties its buffer on failure, a failed append leaves the
    // old path; the next append relies on that: 253 + 1 + 5 = 259.
    EXPECT_EQ(std::u16string(buf), base);
    // Exactly MAX_PATH - 1 characters still fit.
    EXPECT_TRUE(PathAppendW(buf, u"12345"));
    EXPECT_EQ(std::u16string(buf).size(), static_cast<size_t>(MAX_PATH - 1));
    EXPECT_FALSE(PathAppendW(nullptr, u"x"));
    EXPECT_FALSE(PathAppendW(buf, nullptr));
}

TEST(Shlwapi, ExportsOfTheModule) {
    HMODULE module = LoadLibraryW(u"shlwapi.dll");
    ASSERT_NE(module, nullptr);
    for (const char* name : {"PathGetCharTypeW", "PathCanonicalizeW", "PathSearchAndQualifyW",
                             "PathGetDriveNumberW", "PathIsDirectoryW", "PathAppendW"})
        EXPECT_NE(reinterpret_cast<void*>(GetProcAddress(module, name)), nullptr) << name;
    FreeLibrary(module);
}

TEST(SpecialFolders, CommonProgramsAndTestReplacements) {
    WCHAR path[MAX_PATH];
    ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, path, CSIDL_COMMON_PROGRAMS, FALSE));
    EXPECT_EQ(std::u16string(path), u"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs");
    for (int csidl : {CSIDL_PROGRAM_FILES_COMMON, CSIDL_PROGRAM_FILES_COMMONX86})
        EXPECT_TRUE(SHGetSpecialFolderPathW(nullptr, path, csidl, FALSE)) << csidl;

    winsys::testing::SetSpecialFolder(CSIDL_COMMON_PROGRAMS, u"");
    EXPECT_FALSE(SHGetSpecialFolderPathW(nullptr, path, CSIDL_COMMON_PROGRAMS, FALSE));
    // Asking for the folder to be created does not help once it has been taken away.
    EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_COMMON_PROGRAMS | CSIDL_FLAG_CREATE, nullptr,
                               SHGFP_TYPE_CURRENT, path),
              HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    winsys::testing::SetSpecialFolder(CSIDL_LOCAL_APPDATA, u"\\\\server\\profiles\\local");
    ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, path, CSIDL_LOCAL_APPDATA, FALSE));
    EXPECT_EQ(std::u16string(path), u"\\\\server\\profiles\\local");

    // The replacements outlast the calls above, so they are dropped before the defaults are
    // checked again.
    winsys::testing::ResetHooks();
    ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, path, CSIDL_COMMON_PROGRAMS, FALSE));
    ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, path, CSIDL_LOCAL_APPDATA, FALSE));
    // Drive number 2 is C, which shows the local folder is back on a drive; the server path would
    // give -1.
    EXPECT_EQ(PathGetDriveNumberW(path), 2);
}

TEST(Environment, MissingVariableAndTheSizeOfALongValue) {
    WCHAR buf[4];
    // Clearing the error first makes sure the code checked below comes from this call.
    SetLastError(0);
    EXPECT_EQ(GetEnvironmentVariableW(u"WS_SHLWAPI_NONE", buf, 4), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND));
    const std::u16string value(300, u'p');
    ASSERT_TRUE(SetEnvironmentVariableW(u"WS_SHLWAPI_LONG", value.c_str()));
    WCHAR small[MAX_PATH];
    // With too small a buffer the result is the size needed, terminator included: 300 + 1. On
    // success, as below, it is the length without it, so a result not below the buffer size means
    // nothing usable was copied.
    EXPECT_EQ(GetEnvironmentVariableW(u"WS_SHLWAPI_LONG", small, MAX_PATH), 301u);
    std::u16string big(301, u'\0');
    EXPECT_EQ(GetEnvironmentVariableW(u"WS_SHLWAPI_LONG", big.data(), 301), 300u);
    // The string is 301 long because it holds the terminator too, which has to be cut off before
    // comparing.
    EXPECT_EQ(big.substr(0, 300), value);
    SetEnvironmentVariableW(u"WS_SHLWAPI_LONG", nullptr);
}

}  // namespace
