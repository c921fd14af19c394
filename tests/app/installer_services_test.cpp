#include "app/services/installer_services.h"

#include <gtest/gtest.h>

#include <cctype>
#include <vector>

#include "app/log_channels.h"
#include "core/text.h"
#include "winsys/file.h"
#include "winsys/sync.h"
#include "winsys/testing.h"

namespace {

TEST(InstallerServices, SystemArchitectureAndGenerationFollowTheMachine) {
    struct Case {
        const char* profile;
        bool isWow64Process2Absent;
        const char* architecture;
        const char* generation;
    } cases[] = {
        {"", false, "x64", "modern"},
        {"processor:\n  architecture: x86\nprocess:\n  bits: 32\n", false, "x86", "modern"},
        {"processor:\n  architecture: arm64\n", false, "arm64", "modern"},
        {"processor:\n  architecture: ia64\n", false, "", "modern"},
        // Without IsWow64Process2, WOW64 alone decides: "x64" even on arm64.
        {"", true, "x64", "modern"},
        {"processor:\n  architecture: arm64\n", true, "x64", "modern"},
        {"processor:\n  architecture: x86\nprocess:\n  bits: 32\n", true, "x86", "modern"},
        {"windows:\n  major: 10\n  minor: 0\n  build: 17763\n", false, "x64", "modern"},
        {"windows:\n  major: 10\n  minor: 0\n  build: 17134\n", false, "x64", "legacy"},
        {"windows:\n  major: 6\n  minor: 3\n  build: 9600\n", false, "x64", "legacy"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.profile);
        winsys::testing::CreateMachine(c.profile);
        winsys::testing::SetExportAbsent("kernel32.dll", "IsWow64Process2",
                                         c.isWow64Process2Absent);
        EXPECT_EQ(GetSystemArchitecture(), c.architecture);
        EXPECT_EQ(GetSystemGeneration(), c.generation);
        winsys::testing::SetExportAbsent("kernel32.dll", "IsWow64Process2", false);
    }
    winsys::testing::CreateMachine();
}

TEST(SystemUtilities, PathTexts) {
    struct JoinCase {
        const char16_t* first;
        const char16_t* second;
        const char16_t* joined;
    } joins[] = {
        {u"C:\\cache\\", u"a.msi", u"C:\\cache\\a.msi"},
        {u"C:/cache/", u"a.msi", u"C:/cache/a.msi"},
        {u"C:\\cache", u"a.msi", u"C:\\cache\\a.msi"},
        {u"", u"a.msi", u"a.msi"},
        {u"C:\\cache", u"", u"C:\\cache"},
        {u"C:\\cache", u"\\abs", u"C:\\cache\\\\abs"},
    };
    for (const auto& c : joins)
        EXPECT_EQ(JoinPath(c.first, c.second), c.joined) << Core::ConvertToUtf8(c.joined);

    struct OneCase {
        std::u16string (*function)(const std::u16string&);
        const char16_t* path;
        const char16_t* result;
    } ones[] = {
        {GetPathFileName, u"", u""},
        {GetPathFileName, u"C:\\a\\b\\\\", u"b"},
        {GetPathFileName, u"C:\\", u"C:"},
        {GetPathFileName, u"C:/a/setup.exe", u"setup.exe"},
        {GetPathFileName, u"setup.exe", u"setup.exe"},
        {GetFileExtension, u"C:\\dir.x\\file", u"x\\file"},
        {GetFileExtension, u"C:\\dir\\name.", u""},
        {GetFileExtension, u"C:\\dir\\name", u""},
        {GetFileExtension, u"a.tar.gz", u"gz"},
        {GetParentPath, u"C:\\dir\\setup.exe", u"C:\\dir"},
        {GetParentPath, u"C:/dir/sub/", u"C:\\dir\\sub"},
        {GetParentPath, u"setup.exe", u""},
        {GetParentPath, u"", u""},
    };
    for (const auto& c : ones)
        EXPECT_EQ(c.function(c.path), c.result) << Core::ConvertToUtf8(c.path);
}

TEST(SystemUtilities, ReplaceAllNeverSearchesAReplacementAgain) {
    EXPECT_EQ(ReplaceAll(u"a\nb\nc", u"\n", u"\\par\n"), u"a\\par\nb\\par\nc");
    EXPECT_EQ(ReplaceAll(u"aaa", u"a", u"aa"), u"aaaaaa");
    EXPECT_EQ(ReplaceAll(u"abc", u"x", u"y"), u"abc");
    EXPECT_EQ(InstSupp::ReplaceAll("a\nb\nc", "\n", "\\par "), "a\\par b\\par c");
    EXPECT_EQ(JoinStrings({}, u';'), u"");
    EXPECT_EQ(JoinStrings({u"a", u"", u"c"}, u';'), u"a;;c");
}

TEST(SystemUtilities, InstallerVersionLeavesThePatchNumberOut) {
    EXPECT_EQ(GetInstallerVersion(), u"26.6.42608");
}

bool EndsInFourteenDigits(const std::u16string& path) {
    if (path.size() < 15 || path[path.size() - 15] != u'\\') return false;
    for (std::size_t i = path.size() - 14; i < path.size(); ++i)
        if (path[i] < u'0' || path[i] > u'9') return false;
    return true;
}

TEST(SystemUtilities, DefaultLogFolderIsTheLogsRootAndATimestamp) {
    winsys::testing::CreateMachine();
    const std::string stamp = MakeTimestampName();
    ASSERT_EQ(stamp.size(), 14u);
    for (char c : stamp) EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(c))) << stamp;

    const std::u16string root = GetInstallationLogsRoot();
    EXPECT_EQ(GetPathFileName(root), u"InstallationLogs");
    const std::u16string folder = TolvInstaller::GetDefaultLogDirectory();
    EXPECT_EQ(folder.rfind(root + u"\\", 0), 0u) << Core::ConvertToUtf8(folder);
    EXPECT_TRUE(EndsInFourteenDigits(folder)) << Core::ConvertToUtf8(folder);
}

// Runs started in one second (the clock stands still here) each get a
// folder of their own, made when it is named.
TEST(SystemUtilities, RunsInTheSameSecondGetFoldersOfTheirOwn) {
    winsys::testing::CreateMachine();
    winsys::testing::UseVirtualClock(true);
    SYSTEMTIME noon{};
    noon.wYear = 2026;
    noon.wMonth = 3;
    noon.wDay = 14;
    noon.wHour = 12;
    ASSERT_TRUE(winsys::testing::SetSystemTime(noon));
    std::vector<std::u16string> folders;
    for (int i = 0; i < 3; ++i) folders.push_back(TolvInstaller::GetDefaultLogDirectory());
    winsys::testing::UseVirtualClock(false);
    ASSERT_TRUE(EndsInFourteenDigits(folders[0])) << Core::ConvertToUtf8(folders[0]);
    EXPECT_EQ(folders[1], folders[0] + u"_2");
    EXPECT_EQ(folders[2], folders[0] + u"_3");
    for (const std::u16string& folder : folders) {
        const DWORD attributes = GetFileAttributesW(folder.c_str());
        EXPECT_NE(attributes, INVALID_FILE_ATTRIBUTES) << Core::ConvertToUtf8(folder);
        EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY) << Core::ConvertToUtf8(folder);
    }
}

TEST(SystemUtilities, HandleHolderClosesAValidHandleOnce) {
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    {
        EnterpriseInstaller::HandleHolder<void*> holder(event);
        holder.Close();
        EXPECT_EQ(holder.Get(), INVALID_HANDLE_VALUE);
        holder.Close();
    }
    EnterpriseInstaller::HandleHolder<void*> empty(nullptr);
    empty.Close();
    EXPECT_EQ(empty.Get(), nullptr);
}

}  // namespace
