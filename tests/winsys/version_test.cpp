// Version and system information answered from the profile.
#include "winsys/version.h"

#include <gtest/gtest.h>

#include <cstring>

#include "internal/machine.h"
#include "winsys/module.h"
#include "winsys/testing.h"

namespace {

TEST(Version, GetVersionPacksMajorMinorAndBuild) {
    EXPECT_EQ(GetVersion(), 0x4F7C000Au);  // 10.0, build 20348
    winsys::testing::LoadProfile("windows: {major: 5, minor: 1, build: 2600}\n");
    EXPECT_EQ(GetVersion(), 0x0A280105u);
    winsys::testing::LoadProfile("windows: {platform: 9x, major: 4, minor: 10, build: 2222}\n");
    DWORD v = GetVersion();
    EXPECT_TRUE(v & 0x80000000u);
    EXPECT_EQ(LOBYTE(LOWORD(v)), 4);
    EXPECT_EQ(HIBYTE(LOWORD(v)), 10);
}

TEST(Version, GetVersionExChecksTheStructureSize) {
    OSVERSIONINFOEXW ex;
    std::memset(&ex, 0xAB, sizeof ex);
    ex.dwOSVersionInfoSize = sizeof ex;
    ASSERT_TRUE(GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&ex)));
    EXPECT_EQ(ex.dwMajorVersion, 10u);
    EXPECT_EQ(ex.dwMinorVersion, 0u);
    EXPECT_EQ(ex.dwBuildNumber, 20348u);
    EXPECT_EQ(ex.dwPlatformId, static_cast<DWORD>(VER_PLATFORM_WIN32_NT));
    EXPECT_EQ(ex.szCSDVersion[0], 0);
    EXPECT_EQ(ex.wServicePackMajor, 0);
    EXPECT_EQ(ex.wSuiteMask, VER_SUITE_TERMINAL | VER_SUITE_SINGLEUSERTS);
    EXPECT_EQ(ex.wProductType, VER_NT_SERVER);

    OSVERSIONINFOW plain{};
    plain.dwOSVersionInfoSize = sizeof plain;
    EXPECT_TRUE(GetVersionExW(&plain));
    for (DWORD bad : {0u, static_cast<DWORD>(sizeof plain - 1), static_cast<DWORD>(sizeof ex + 4),
                      static_cast<DWORD>(sizeof(OSVERSIONINFOA))}) {
        SCOPED_TRACE(bad);
        OSVERSIONINFOEXW probe{};
        probe.dwOSVersionInfoSize = bad;
        SetLastError(0);
        EXPECT_FALSE(GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&probe)));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
        EXPECT_EQ(probe.dwMajorVersion, 0u);
    }
    OSVERSIONINFOEXA a{};
    a.dwOSVersionInfoSize = sizeof(OSVERSIONINFOEXW);  // the W size for the A call
    EXPECT_FALSE(GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&a)));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(Version, OlderWindowsWithAServicePack) {
    winsys::testing::LoadProfile(
        "windows: {major: 6, minor: 1, build: 7601, service_pack_major: 1,\n"
        "          csd_version: Service Pack 1, product_type: workstation, suite: 0x0100}\n");
    OSVERSIONINFOEXA a{};
    a.dwOSVersionInfoSize = sizeof a;
    ASSERT_TRUE(GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&a)));
    EXPECT_EQ(a.dwMajorVersion, 6u);
    EXPECT_EQ(a.dwMinorVersion, 1u);
    EXPECT_STREQ(a.szCSDVersion, "Service Pack 1");
    EXPECT_EQ(a.wServicePackMajor, 1);
    EXPECT_EQ(a.wProductType, VER_NT_WORKSTATION);
    RTL_OSVERSIONINFOEXW rtl{};
    rtl.dwOSVersionInfoSize = sizeof rtl;
    EXPECT_EQ(RtlGetVersion(reinterpret_cast<PRTL_OSVERSIONINFOW>(&rtl)), STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(rtl.szCSDVersion), u"Service Pack 1");
    rtl.dwOSVersionInfoSize = 12;
    EXPECT_EQ(RtlGetVersion(reinterpret_cast<PRTL_OSVERSIONINFOW>(&rtl)), STATUS_INVALID_PARAMETER);
}

TEST(Version, ForcedFailures) {
    winsys::testing::FailNextCalls("GetVersionExW", 1, ERROR_ACCESS_DENIED);
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
    EXPECT_FALSE(GetVersionExW(&info));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(GetVersionExW(&info));
    winsys::testing::FailNextCalls("IsWow64Process", 1, ERROR_INVALID_HANDLE);
    BOOL wow = FALSE;
    EXPECT_FALSE(IsWow64Process(GetCurrentProcess(), &wow));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(Version, ConditionMaskBitsSitWhereWindowsPutsThem) {
    EXPECT_EQ(VerSetConditionMask(0, VER_MINORVERSION, VER_EQUAL), 1ull);
    EXPECT_EQ(VerSetConditionMask(0, VER_MAJORVERSION, VER_GREATER_EQUAL), 3ull << 3);
    EXPECT_EQ(VerSetConditionMask(0, VER_SERVICEPACKMAJOR, VER_LESS), 4ull << 15);
    EXPECT_EQ(VerSetConditionMask(0, VER_PRODUCT_TYPE, VER_EQUAL), 1ull << 21);
    EXPECT_EQ(VerSetConditionMask(5, VER_MAJORVERSION, 0), 5ull);
}

struct VerifyCase {
    const char* profile;
    DWORD major, minor;
    WORD spMajor, spMinor;
    DWORD typeMask;
    BYTE condition;
    bool expected;
};

TEST(Version, VerifyVersionInfoComparesHierarchically) {
    const char* server2022 = "";
    const char* win7sp1 = "windows: {major: 6, minor: 1, build: 7601, service_pack_major: 1}\n";
    const DWORD mm = VER_MAJORVERSION | VER_MINORVERSION;
    const DWORD all = mm | VER_SERVICEPACKMAJOR | VER_SERVICEPACKMINOR;
    const VerifyCase cases[] = {
        // 10.0 is at least 6.3: the minor version counts only when the
        // major versions are equal.
        {server2022, 6, 3, 0, 0, mm, VER_GREATER_EQUAL, true},
        {server2022, 10, 0, 0, 0, mm, VER_GREATER_EQUAL, true},
        {server2022, 10, 1, 0, 0, mm, VER_GREATER_EQUAL, false},
        {server2022, 10, 0, 0, 0, mm, VER_EQUAL, true},
        {server2022, 10, 0, 0, 0, mm, VER_GREATER, false},
        {server2022, 6, 3, 0, 0, mm, VER_LESS, false},
        {server2022, 11, 0, 0, 0, VER_MAJORVERSION, VER_LESS, true},
        {server2022, 0, 3, 0, 0, VER_MINORVERSION, VER_LESS_EQUAL, true},
        {win7sp1, 6, 1, 1, 0, all, VER_GREATER_EQUAL, true},
        {win7sp1, 6, 1, 2, 0, all, VER_GREATER_EQUAL, false},
        {win7sp1, 6, 0, 2, 0, all, VER_GREATER_EQUAL, true},  // 6.1 SP1 is past 6.0 SP2
        {win7sp1, 6, 2, 0, 0, all, VER_GREATER_EQUAL, false},
        {win7sp1, 5, 1, 3, 0, all, VER_GREATER_EQUAL, true},
        {win7sp1, 6, 1, 1, 0, all, VER_EQUAL, true},
        {win7sp1, 6, 1, 0, 0, all, VER_EQUAL, false},
        {win7sp1, 0, 0, 1, 0, VER_SERVICEPACKMAJOR, VER_EQUAL, true},
        {win7sp1, 6, 2, 0, 0, mm, VER_LESS, true},
    };
    for (const VerifyCase& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.profile << " vs " << c.major << "." << c.minor << " sp " << c.spMajor
                     << "." << c.spMinor << " mask " << c.typeMask << " cond " << int(c.condition));
        winsys::testing::LoadProfile(c.profile);
        OSVERSIONINFOEXW want{};
        want.dwOSVersionInfoSize = sizeof want;
        want.dwMajorVersion = c.major;
        want.dwMinorVersion = c.minor;
        want.wServicePackMajor = c.spMajor;
        want.wServicePackMinor = c.spMinor;
        ULONGLONG conditions = 0;
        for (DWORD bit :
             {VER_MAJORVERSION, VER_MINORVERSION, VER_SERVICEPACKMAJOR, VER_SERVICEPACKMINOR})
            if (c.typeMask & bit) conditions = VerSetConditionMask(conditions, bit, c.condition);
        SetLastError(0);
        EXPECT_EQ(VerifyVersionInfoW(&want, c.typeMask, conditions) != FALSE, c.expected);
        EXPECT_EQ(GetLastError(), c.expected ? 0u : static_cast<DWORD>(ERROR_OLD_WIN_VERSION));
        OSVERSIONINFOEXA wantA{};
        wantA.dwOSVersionInfoSize = sizeof wantA;
        wantA.dwMajorVersion = c.major;
        wantA.dwMinorVersion = c.minor;
        wantA.wServicePackMajor = c.spMajor;
        wantA.wServicePackMinor = c.spMinor;
        EXPECT_EQ(VerifyVersionInfoA(&wantA, c.typeMask, conditions) != FALSE, c.expected);
    }
}

TEST(Version, VerifyVersionInfoOtherFields) {
    OSVERSIONINFOEXW want{};
    want.dwOSVersionInfoSize = sizeof want;
    want.wProductType = VER_NT_WORKSTATION;
    EXPECT_FALSE(VerifyVersionInfoW(&want, VER_PRODUCT_TYPE,
                                    VerSetConditionMask(0, VER_PRODUCT_TYPE, VER_EQUAL)));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OLD_WIN_VERSION));
    want.wProductType = VER_NT_SERVER;
    EXPECT_TRUE(VerifyVersionInfoW(&want, VER_PRODUCT_TYPE,
                                   VerSetConditionMask(0, VER_PRODUCT_TYPE, VER_EQUAL)));
    want.dwBuildNumber = 20348;
    EXPECT_TRUE(VerifyVersionInfoW(&want, VER_BUILDNUMBER,
                                   VerSetConditionMask(0, VER_BUILDNUMBER, VER_GREATER_EQUAL)));
    EXPECT_FALSE(VerifyVersionInfoW(&want, VER_BUILDNUMBER,
                                    VerSetConditionMask(0, VER_BUILDNUMBER, VER_GREATER)));
    want.wSuiteMask = VER_SUITE_TERMINAL;
    EXPECT_TRUE(
        VerifyVersionInfoW(&want, VER_SUITENAME, VerSetConditionMask(0, VER_SUITENAME, VER_AND)));
    want.wSuiteMask = VER_SUITE_TERMINAL | VER_SUITE_SMALLBUSINESS;
    EXPECT_FALSE(
        VerifyVersionInfoW(&want, VER_SUITENAME, VerSetConditionMask(0, VER_SUITENAME, VER_AND)));
    EXPECT_TRUE(
        VerifyVersionInfoW(&want, VER_SUITENAME, VerSetConditionMask(0, VER_SUITENAME, VER_OR)));
    want.dwPlatformId = VER_PLATFORM_WIN32_NT;
    EXPECT_TRUE(VerifyVersionInfoW(&want, VER_PLATFORMID,
                                   VerSetConditionMask(0, VER_PLATFORMID, VER_EQUAL)));
    // No type or no condition: bad arguments, not an old Windows.
    SetLastError(0);
    EXPECT_FALSE(VerifyVersionInfoW(&want, 0, VerSetConditionMask(0, VER_MAJORVERSION, VER_EQUAL)));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_ARGUMENTS));
    EXPECT_FALSE(VerifyVersionInfoW(&want, VER_MAJORVERSION, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_ARGUMENTS));
    EXPECT_FALSE(VerifyVersionInfoW(&want, VER_BUILDNUMBER | VER_MAJORVERSION,
                                    VerSetConditionMask(0, VER_MAJORVERSION, VER_EQUAL)));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_ARGUMENTS));
}

TEST(SystemInfo, AThirtyTwoBitProcessOnSixtyFourBitWindows) {
    struct Case {
        const char* profile;
        WORD seen, native;
        BOOL wow64;
        USHORT processMachine, nativeMachine;
    } cases[] = {
        {"", PROCESSOR_ARCHITECTURE_INTEL, PROCESSOR_ARCHITECTURE_AMD64, TRUE,
         IMAGE_FILE_MACHINE_I386, IMAGE_FILE_MACHINE_AMD64},
        {"process: {bits: 64}\n", PROCESSOR_ARCHITECTURE_AMD64, PROCESSOR_ARCHITECTURE_AMD64, FALSE,
         IMAGE_FILE_MACHINE_UNKNOWN, IMAGE_FILE_MACHINE_AMD64},
        {"processor: {architecture: x86}\n", PROCESSOR_ARCHITECTURE_INTEL,
         PROCESSOR_ARCHITECTURE_INTEL, FALSE, IMAGE_FILE_MACHINE_UNKNOWN, IMAGE_FILE_MACHINE_I386},
        {"processor: {architecture: arm64, count: 8}\n", PROCESSOR_ARCHITECTURE_INTEL,
         PROCESSOR_ARCHITECTURE_ARM64, TRUE, IMAGE_FILE_MACHINE_I386, IMAGE_FILE_MACHINE_ARM64},
        // 32-bit ARM Windows runs the program natively.
        {"processor: {architecture: arm}\n", PROCESSOR_ARCHITECTURE_ARM, PROCESSOR_ARCHITECTURE_ARM,
         FALSE, IMAGE_FILE_MACHINE_UNKNOWN, IMAGE_FILE_MACHINE_ARMNT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile);
        winsys::testing::LoadProfile(c.profile);
        SYSTEM_INFO seen, native;
        GetSystemInfo(&seen);
        GetNativeSystemInfo(&native);
        EXPECT_EQ(seen.wProcessorArchitecture, c.seen);
        EXPECT_EQ(native.wProcessorArchitecture, c.native);
        EXPECT_EQ(seen.dwNumberOfProcessors, winsys::Profile().numberOfProcessors);
        EXPECT_EQ(seen.dwActiveProcessorMask,
                  (static_cast<DWORD_PTR>(1) << seen.dwNumberOfProcessors) - 1);
        EXPECT_EQ(seen.dwPageSize, 4096u);
        EXPECT_EQ(seen.dwAllocationGranularity, 65536u);
        BOOL wow = 7;
        ASSERT_TRUE(IsWow64Process(GetCurrentProcess(), &wow));
        EXPECT_EQ(wow, c.wow64);
        USHORT process = 1, nativeMachine = 1;
        ASSERT_TRUE(IsWow64Process2(GetCurrentProcess(), &process, &nativeMachine));
        EXPECT_EQ(process, c.processMachine);
        EXPECT_EQ(nativeMachine, c.nativeMachine);
    }
    BOOL wow = FALSE;
    SetLastError(0);
    EXPECT_FALSE(IsWow64Process(reinterpret_cast<HANDLE>(0x7770), &wow));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(SystemInfo, FileSystemRedirectionIsPerThreadAndOnlyUnderWow64) {
    PVOID old = reinterpret_cast<PVOID>(0x55);
    ASSERT_TRUE(Wow64DisableWow64FsRedirection(&old));
    EXPECT_EQ(old, nullptr);
    PVOID again = nullptr;
    ASSERT_TRUE(Wow64DisableWow64FsRedirection(&again));
    EXPECT_NE(again, nullptr);
    EXPECT_TRUE(Wow64RevertWow64FsRedirection(again));
    EXPECT_TRUE(Wow64RevertWow64FsRedirection(old));
    winsys::testing::LoadProfile("process: {bits: 64}\n");
    EXPECT_FALSE(Wow64DisableWow64FsRedirection(&old));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
}

}  // namespace
