// The delay-load helper facade: the hooks' protocol over LoadLibraryExA and
// GetProcAddress.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "winsys/delayimp.h"

namespace {

std::vector<std::string> g_calls;
HMODULE g_override = nullptr;

FARPROC WINAPI Notify(unsigned notification, PDelayLoadInfo info) {
    g_calls.push_back("notify " + std::to_string(notification) + " " + info->szDll);
    if (notification == dliNotePreLoadLibrary) return reinterpret_cast<FARPROC>(g_override);
    return nullptr;
}

FARPROC WINAPI Failure(unsigned notification, PDelayLoadInfo info) {
    g_calls.push_back("failure " + std::to_string(notification) + " " +
                      std::to_string(info->dwLastError) + " " +
                      (info->dlp.fImportByName ? std::string(info->dlp.szProcName)
                                               : "#" + std::to_string(info->dlp.dwOrdinal)));
    return nullptr;
}

class DelayLoad : public ::testing::Test {
protected:
    void SetUp() override {
        g_calls.clear();
        g_override = nullptr;
        __pfnDliNotifyHook2 = &Notify;
        __pfnDliFailureHook2 = &Failure;
        ResetDelayLoadImports();
    }
    void TearDown() override {
        __pfnDliNotifyHook2 = nullptr;
        __pfnDliFailureHook2 = nullptr;
        ResetDelayLoadImports();
    }
};

TEST_F(DelayLoad, HooksAreAskedInTheHelpersOrderAndALibraryLoadsOnce) {
    FARPROC first = ResolveDelayLoadImport("KERNEL32.dll", "IsWow64Process");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, GetProcAddress(GetModuleHandleW(u"kernel32.dll"), "IsWow64Process"));
    EXPECT_EQ(g_calls,
              (std::vector<std::string>{"notify 0 KERNEL32.dll", "notify 1 KERNEL32.dll",
                                        "notify 2 KERNEL32.dll", "notify 5 KERNEL32.dll"}));
    g_calls.clear();
    EXPECT_EQ(ResolveDelayLoadImport("kernel32.DLL", "IsWow64Process"), first);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"notify 0 kernel32.DLL", "notify 2 kernel32.DLL",
                                                 "notify 5 kernel32.DLL"}));
}

TEST_F(DelayLoad, FailuresStoreTheLastErrorForTheFailureHook) {
    EXPECT_EQ(ResolveDelayLoadImport("nowhere.dll", "F"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    EXPECT_EQ(g_calls.back(), "failure 3 126 F");
    EXPECT_EQ(ResolveDelayLoadImport("kernel32.dll", MAKEINTRESOURCEA(60000)), nullptr);
    EXPECT_EQ(g_calls.back(), "failure 4 127 #60000");
    EXPECT_EQ(ResolveDelayLoadImport("kernel32.dll", "NoSuchExport"), nullptr);
    EXPECT_EQ(g_calls.back(), "failure 4 127 NoSuchExport");
}

TEST_F(DelayLoad, TheNotifyHookMayHandOverTheModule) {
    g_override = GetModuleHandleW(u"kernel32.dll");
    ASSERT_NE(g_override, nullptr);
    EXPECT_EQ(ResolveDelayLoadImport("renamed.dll", "IsWow64Process"),
              GetProcAddress(g_override, "IsWow64Process"));
}

}  // namespace
