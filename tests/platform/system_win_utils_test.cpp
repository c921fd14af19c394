// Windows version, installation state, hotfixes, account names and SIDs on
// profile machines and registry fixtures.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/group_names.h"
#include "platform/hotfix_query.h"
#include "platform/reg_key.h"
#include "platform/win_utils.h"
#include "platform_fixture.h"
#include "support/thrown.h"
#include "winsys/testing.h"
#include "winsys/testing_registry.h"

using namespace InstSupp;
using platform_test::ImportReg;

namespace {

using wi_test::Thrown;

class Machine : public ::testing::Test {
protected:
    void TearDown() override { winsys::testing::LoadProfile(""); }
};

const char* kCv = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion]\n";

}  // namespace

TEST_F(Machine, RegistryVersionWithAndWithoutNumericValues) {
    Common::RegistryDeleteKey(HKEY_LOCAL_MACHINE,
                              u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion");
    ASSERT_TRUE(ImportReg(
        std::string(kCv) +
        "\"CurrentMajorVersionNumber\"=dword:0000000a\n\"CurrentMinorVersionNumber\"=dword:"
        "00000000\n"
        "\"CurrentBuildNumber\"=\"19045\"\n\"UBR\"=dword:00000e6d\n\"CurrentVersion\"=\"6.3\"\n"));
    Common::Version v = GetWindowsVersionFromRegistry();
    EXPECT_EQ(v.Major(), 10u);
    EXPECT_EQ(v.Minor(), 0u);
    EXPECT_EQ(v.Build(), 19045u);
    EXPECT_EQ(v.Revision(), 3693u);

    Common::RegistryDeleteValue(HKEY_LOCAL_MACHINE,
                                u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", u"UBR");
    EXPECT_EQ(GetWindowsVersionFromRegistry().Revision(), 0u);

    Common::RegistryDeleteKey(HKEY_LOCAL_MACHINE,
                              u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion");
    ASSERT_TRUE(ImportReg(std::string(kCv) +
                          "\"CurrentBuildNumber\"=\"7601\"\n\"CurrentVersion\"=\"6.1\"\n"));
    v = GetWindowsVersionFromRegistry();
    EXPECT_EQ(v.Major(), 6u);
    EXPECT_EQ(v.Minor(), 1u);
    EXPECT_EQ(v.Build(), 7601u);
    EXPECT_EQ(v.Revision(), 0u);
}

TEST_F(Machine, VersionPredicatesAndProductType) {
    struct Case {
        const char* profile;
        bool xp, xp64, xpOr2003, server2003, vista;
    } cases[] = {
        {"windows: {major: 5, minor: 1, product_type: workstation}\nprocessor: {architecture: "
         "x86}\n",
         true, false, true, false, false},
        {"windows: {major: 5, minor: 2, product_type: workstation}\nprocessor: {architecture: "
         "amd64}\n",
         true, true, true, false, false},
        {"windows: {major: 5, minor: 2, product_type: server}\n", false, false, true, true, false},
        {"windows: {major: 6, minor: 0, product_type: workstation}\n", false, false, false, false,
         true},
        {"windows: {major: 6, minor: 0, product_type: server}\n", false, false, false, false,
         false},
        {"", false, false, false, false, false},
    };
    for (const Case& c : cases) {
        winsys::testing::LoadProfile(c.profile);
        EXPECT_EQ(WindowsDiscovering::IsWindowsXp(), c.xp) << c.profile;
        EXPECT_EQ(WindowsDiscovering::IsWindowsXp64(), c.xp64) << c.profile;
        EXPECT_EQ(WindowsDiscovering::IsWindowsXpOr2003(), c.xpOr2003) << c.profile;
        EXPECT_EQ(WindowsDiscovering::IsWindowsServer2003(), c.server2003) << c.profile;
        EXPECT_EQ(WindowsDiscovering::IsWindowsVista(), c.vista) << c.profile;
    }
    winsys::testing::LoadProfile("");
    EXPECT_TRUE(WindowsDiscovering::IsVersionAtLeast({6, 3, -1, -1}));
    EXPECT_TRUE(WindowsDiscovering::IsVersionLess({11, 0, -1, -1}));
    WindowsDiscovering::ProductType type;
    EXPECT_TRUE(type.IsServer());
    EXPECT_TRUE(type.IsTerminalServer() == false);  // single-user terminal services
    EXPECT_TRUE(Windows::IsWow64());
    winsys::testing::FailNextCalls("GetVersionExW", 1, ERROR_INVALID_PARAMETER);
    EXPECT_EQ(Thrown([] { WindowsDiscovering::ProductType t; }).GetCode(), kErrOsVersion);
}

TEST_F(Machine, RebootPendingMarker) {
    EXPECT_FALSE(IsRebootPending());
    ASSERT_TRUE(
        ImportReg("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vudozud\\InstallReboot]\n\"Other\"=dword:1\n"));
    EXPECT_FALSE(IsRebootPending());
    ASSERT_TRUE(ImportReg(
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vudozud\\InstallReboot]\n\"VudozudRebootNeeded0\"=\"\"\n"));
    EXPECT_TRUE(IsRebootPending());
    winsys::testing::ResetRegistry();
    EXPECT_FALSE(IsRebootPending());
    // A marker that cannot be read is not taken as absent.
    ASSERT_TRUE(
        ImportReg("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vudozud\\InstallReboot]\n\"Other\"=dword:1\n"));
    winsys::testing::FailNextCalls("RegOpenKeyExW", 1, ERROR_ACCESS_DENIED);
    EXPECT_TRUE(IsRebootPending());
}

TEST_F(Machine, SuspendedInstallationFile) {
    std::u16string path;
    EXPECT_FALSE(HasSuspendedInstallation(&path));
    EXPECT_EQ(path, u"C:\\Windows\\Installer\\inprogressinstallinfo.ipi");
    ASSERT_TRUE(ImportReg(
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\InProgress]"
        "\n@=\"\"\n"));
    path.clear();
    EXPECT_FALSE(HasSuspendedInstallation(&path));
    EXPECT_EQ(path, u"C:\\Windows\\Installer\\inprogressinstallinfo.ipi");
    CreateDirectoryW(u"C:\\Windows\\Installer", nullptr);
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    CloseHandle(f);
    EXPECT_TRUE(HasSuspendedInstallation());
    ASSERT_TRUE(ImportReg(
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\InProgress]"
        "\n@=\"C:\\\\elsewhere.ipi\"\n"));
    EXPECT_FALSE(HasSuspendedInstallation(&path));
    EXPECT_EQ(path, u"C:\\elsewhere.ipi");
    DeleteFileW(u"C:\\Windows\\Installer\\inprogressinstallinfo.ipi");
}

namespace {

class FakeHotfixes : public HotfixQuery {
public:
    std::vector<std::pair<bool, std::u16string>> objects;
    HRESULT failAt[4] = {0, 0, 0, 0};
    std::size_t next = 0;
    std::u16string wql;
    HRESULT Initialize() override { return failAt[0]; }
    HRESULT Connect(const std::u16string&) override { return failAt[1]; }
    HRESULT Execute(const std::u16string& text) override {
        wql = text;
        return failAt[2];
    }
    HRESULT Next(bool& more, bool& isString, std::u16string& id) override {
        if (failAt[3]) return failAt[3];
        more = next < objects.size();
        if (more) {
            isString = objects[next].first;
            id = objects[next].second;
            ++next;
        }
        return S_OK;
    }
};

}  // namespace

TEST(Hotfixes, ExactMatchAndFailedSteps) {
    FakeHotfixes q;
    q.objects = {{true, u"KB100"}, {false, u"KB4474419"}, {true, u"KB4474419"}};
    EXPECT_TRUE(IsKbInstalled(u"KB4474419", q));
    EXPECT_EQ(q.wql, u"Select Hotfixid from win32_quickfixengineering");
    q.next = 0;
    EXPECT_FALSE(IsKbInstalled(u"kb4474419", q));
    for (int step = 0; step < 4; ++step) {
        FakeHotfixes f;
        f.failAt[step] = static_cast<HRESULT>(0x80041003);
        Common::Error e = Thrown([&] { IsKbInstalled(u"KB1", f); });
        EXPECT_EQ(e.GetCode(), kErrWmiRequest);
        EXPECT_EQ(e.GetText(), u"A WMI request has failed.");
        EXPECT_EQ(e.GetCause().GetNumber("code"), 0x80041003u);
    }
}

TEST_F(Machine, AccountNames) {
    winsys::testing::LoadProfile(
        "names: {computer: HOST01, dns_host: host01}\n"
        "accounts:\n  domain: {name: CORP, dns: corp.example.com, sid: S-1-5-21-1-2-3}\n"
        "  users:\n    - {name: jdoe, domain: CORP}\n");
    struct Split {
        const char16_t* full;
        const char16_t* user;
        const char16_t* domain;
    } splits[] = {{u"CORP\\jdoe", u"jdoe", u"CORP"},
                  {u"jdoe", u"jdoe", u"."},
                  {u"nobody@unknown.example", u"nobody", u"unknown.example"}};
    for (const Split& s : splits) {
        std::u16string user, domain;
        SplitAccountName(s.full, user, domain);
        EXPECT_EQ(user, s.user);
        EXPECT_EQ(domain, s.domain);
    }
    EXPECT_EQ(GetShortComputerName(), u"host01");
    EXPECT_EQ(NormalizeAccountName(u"HOST01\\Admin"), u".\\admin");
    EXPECT_EQ(NormalizeAccountName(u"CORP\\Admin"), u"corp\\admin");
    EXPECT_EQ(NormalizeAccountName(u"Admin"), u".\\admin");
    EXPECT_EQ(ExpandLocalAccountName(u".\\svc"), u"host01\\svc");
    EXPECT_EQ(ExpandLocalAccountName(u""), u"");
    EXPECT_TRUE(IsLocalSystemAccount(u"LocalSystem"));
    EXPECT_TRUE(IsLocalSystemAccount(u"NT AUTHORITY\\LOCALSYSTEM"));
    EXPECT_TRUE(IsNetworkServiceAccount(u"NT Authority\\NetworkService"));
    EXPECT_FALSE(IsNetworkServiceAccount(u"NetworkService"));
    EXPECT_EQ(GetUserDomainName(u"CORP\\jdoe"), u"CORP");
}

TEST_F(Machine, SidsAndPackedGuids) {
    SidHolder admins(u"S-1-5-32-544");
    EXPECT_EQ(GetSidString(admins), u"S-1-5-32-544");
    Common::Error e = Thrown([] { SidHolder bad(u"S-x"); });
    EXPECT_EQ(e.GetCode(), kErrStringToSid);
    EXPECT_NE(e.GetText().find(u"'S-x'"), std::u16string::npos);
    EXPECT_EQ(GetSidString(GetGroupSid(u"Administrators")), u"S-1-5-32-544");
    e = Thrown([] { GetGroupSid(u"No Such Group"); });
    EXPECT_EQ(e.GetCode(), kErrAccountGroupSid);
    EXPECT_FALSE(GetCurrentUserSid().empty());

    EXPECT_EQ(GetPackedGuid(u"{12345678-9ABC-DEF0-1234-56789ABCDEF0}"),
              u"87654321CBA90FED21436587A9CBED0F");
    EXPECT_EQ(GetPackedGuid(u"12345678-9ABC-DEF0-1234-56789ABCDEF0"),
              u"87654321CBA90FED21436587A9CBED0F");
    EXPECT_EQ(GetPackedGuid(u"not a guid"), u"");
}

TEST_F(Machine, HotfixesThroughWmi) {
    winsys::testing::LoadProfile(
        "windows: {major: 6, minor: 1, service_pack_major: 1}\n"
        "wmi:\n  root\\cimv2:\n    Win32_QuickFixEngineering:\n"
        "      - {HotFixID: KB100}\n      - {HotFixID: KB3033929}\n");
    EXPECT_TRUE(IsKbInstalled(u"KB3033929"));
    EXPECT_FALSE(IsKbInstalled(u"kb3033929"));
    EXPECT_FALSE(IsKbInstalled(u"KB4474419"));
    Sha2Support::CheckKbInstalled();
    winsys::testing::LoadProfile(
        "windows: {major: 6, minor: 1, service_pack_major: 1}\n"
        "wmi:\n  root\\cimv2:\n    Win32_QuickFixEngineering:\n      - {HotFixID: KB100}\n");
    EXPECT_EQ(Thrown([] { Sha2Support::CheckKbInstalled(); }).GetCode(),
              Sha2Support::kErrMissingOn61);
}

// A thread whose COM runs multithreaded already (as the shell functions
// leave it) still reads the hotfix list.
TEST_F(Machine, HotfixesOnAThreadWithMultithreadedCom) {
    winsys::testing::LoadProfile(
        "wmi:\n  root\\cimv2:\n    Win32_QuickFixEngineering:\n      - {HotFixID: KB940349}\n");
    std::thread([] {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        try {
            EXPECT_TRUE(IsKbInstalled(u"KB940349"));
            EXPECT_FALSE(IsKbInstalled(u"KB100"));
        } catch (const Common::Error& e) {
            ADD_FAILURE() << e.ToUtf8String();
        }
        CoUninitialize();
    }).join();
}
