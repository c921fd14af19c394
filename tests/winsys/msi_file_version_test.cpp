// MsiGetFileVersionW over version resources, and the system folder's
// msi.dll of a new machine.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "winsys/file.h"
#include "winsys/module.h"
#include "winsys/msi.h"
#include "winsys/testing.h"

namespace {

const char16_t* const kSystemMsi = u"C:\\Windows\\System32\\msi.dll";

std::u16string Version(const char16_t* path, UINT* result) {
    WCHAR buffer[64] = {};
    DWORD size = 64;
    *result = MsiGetFileVersionW(path, buffer, &size, nullptr, nullptr);
    return buffer;
}

TEST(MsiGetFileVersion, ANewMachineHasTheSystemLibraryWithItsVersion) {
    WCHAR version[64] = {};
    WCHAR language[16] = {};
    DWORD versionSize = 64, languageSize = 16;
    ASSERT_EQ(MsiGetFileVersionW(kSystemMsi, version, &versionSize, language, &languageSize),
              static_cast<UINT>(ERROR_SUCCESS));
    EXPECT_EQ(std::u16string(version), u"5.0.20348.1");
    EXPECT_EQ(versionSize, 11u);
    EXPECT_EQ(std::u16string(language), u"1033");
    EXPECT_EQ(languageSize, 4u);
    // The emulated module still answers for the name.
    EXPECT_NE(LoadLibraryW(u"msi.dll"), nullptr);
}

TEST(MsiGetFileVersion, SizesAndFailures) {
    // Too small a buffer: the size needed without the terminator.
    WCHAR small[4] = {u'x', u'x', u'x', u'x'};
    DWORD size = 4;
    EXPECT_EQ(MsiGetFileVersionW(kSystemMsi, small, &size, nullptr, nullptr),
              static_cast<UINT>(ERROR_MORE_DATA));
    EXPECT_EQ(size, 11u);
    // Only the size asked for.
    size = 0;
    EXPECT_EQ(MsiGetFileVersionW(kSystemMsi, nullptr, &size, nullptr, nullptr),
              static_cast<UINT>(ERROR_SUCCESS));
    EXPECT_EQ(size, 11u);
    // A buffer without its size.
    WCHAR buffer[32];
    EXPECT_EQ(MsiGetFileVersionW(kSystemMsi, buffer, nullptr, nullptr, nullptr),
              static_cast<UINT>(ERROR_INVALID_PARAMETER));

    UINT result = 0;
    Version(u"C:\\Windows\\System32\\missing.dll", &result);
    EXPECT_EQ(result, static_cast<UINT>(ERROR_FILE_NOT_FOUND));
    Version(u"C:\\NoSuchFolder\\msi.dll", &result);
    EXPECT_EQ(result, static_cast<UINT>(ERROR_FILE_NOT_FOUND));

    // A file that is no image has no version.
    HANDLE h = CreateFileW(u"C:\\plain.dll", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(h, "not an image", 12, &written, nullptr);
    CloseHandle(h);
    Version(u"C:\\plain.dll", &result);
    EXPECT_EQ(result, static_cast<UINT>(ERROR_FILE_INVALID));
}

TEST(MsiGetFileVersion, OlderReleasesReadFromTheirImages) {
    struct Case {
        const char* fixture;
        const char16_t* version;
    } cases[] = {
        {"msi-3.0.dll", u"3.0.3790.2180"},
        {"msi-3.1.dll", u"3.1.0.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        const std::string from = std::string(WI_TEST_DATA) + "/pe/" + c.fixture;
        std::filesystem::copy_file(
            from, std::string(std::getenv("WINSYS_ROOT")) + "/drive_c/Windows/System32/msi.dll",
            std::filesystem::copy_options::overwrite_existing);
        UINT result = 1;
        EXPECT_EQ(Version(kSystemMsi, &result), c.version);
        EXPECT_EQ(result, static_cast<UINT>(ERROR_SUCCESS));
    }
}

}  // namespace
