// The module table: emulated system modules, real shared objects, the
// program's file name and command line.
#include "internal/modules.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "internal/fault.h"
#include "internal/machine.h"
#include "internal/paths.h"
#include "winsys/module.h"
#include "winsys/testing.h"
#include "winsys/version.h"

namespace {

namespace fs = std::filesystem;

// The two functions return different numbers, so a call tells which export a lookup really found.
int WINAPI Answer() {
    return 42;
}
int WINAPI Seven() {
    return 7;
}
// Runs while static objects are initialized, before the first test. The two spellings of the file
// name must lead to one module, since the tests find both exports through one handle. "#7"
// registers an export by its ordinal.
const bool g_registered =
    winsys::RegisterExport("WinsysTestMod.dll", "Answer", reinterpret_cast<void*>(&Answer)) &&
    winsys::RegisterExport("winsystestmod.dll", "#7", reinterpret_cast<void*>(&Seven));

TEST(Modules, SystemModulesAreAlwaysLoaded) {
    // The name may come with or without the extension and in any case.
    for (const char16_t* name : {u"kernel32.dll", u"KERNEL32", u"Kernel32.DLL", u"ntdll",
                                 u"kernelbase.dll", u"user32.dll", u"ADVAPI32"}) {
        SCOPED_TRACE(winsys::PathToUtf8(name));
        EXPECT_NE(GetModuleHandleW(name), nullptr);
    }
    EXPECT_EQ(GetModuleHandleW(u"kernel32"), GetModuleHandleA("KERNEL32.DLL"));
    EXPECT_EQ(winsys::ModuleBaseName(GetModuleHandleW(u"NTDLL.DLL")), "ntdll.dll");
    // A value that is no module gives an empty name.
    EXPECT_EQ(winsys::ModuleBaseName(reinterpret_cast<HMODULE>(0x1234)), "");
    EXPECT_EQ(GetModuleHandleW(nullptr), winsys::ProgramModule());
    EXPECT_NE(GetModuleHandleW(nullptr), nullptr);
    // Freeing them changes nothing.
    EXPECT_TRUE(FreeLibrary(GetModuleHandleW(u"kernel32")));
    EXPECT_NE(GetModuleHandleW(u"kernel32"), nullptr);
}

TEST(Modules, OtherModulesAreLoadedOnlyBetweenLoadAndFree) {
    ASSERT_TRUE(g_registered);
    SetLastError(0);
    // Registering exports makes a module known, not loaded: until LoadLibrary runs, its handle
    // can't be had.
    EXPECT_EQ(GetModuleHandleW(u"winsystestmod.dll"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));

    HMODULE a = LoadLibraryW(u"WINSYSTESTMOD");
    ASSERT_NE(a, nullptr);
    // The second load gives the same handle and only raises the count, which the two frees below
    // have to bring back to zero.
    HMODULE b = LoadLibraryA("winsystestmod.dll");
    EXPECT_EQ(a, b);
    EXPECT_EQ(GetModuleHandleA("WinsysTestMod"), a);
    auto answer = reinterpret_cast<int(WINAPI*)()>(GetProcAddress(a, "Answer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    // The ordinal travels in the pointer argument itself: MAKEINTRESOURCEA(7) is the value 7, not
    // a string, and it finds "#7".
    auto seven = reinterpret_cast<int(WINAPI*)()>(GetProcAddress(a, MAKEINTRESOURCEA(7)));
    ASSERT_NE(seven, nullptr);
    EXPECT_EQ(seven(), 7);
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(a, MAKEINTRESOURCEA(8)), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    EXPECT_EQ(GetProcAddress(a, "answer"), nullptr);  // export names keep their case
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));

    // Two loads need two frees.
    EXPECT_TRUE(FreeLibrary(a));
    // One load is still open after the first free.
    EXPECT_EQ(GetModuleHandleW(u"winsystestmod"), a);
    EXPECT_TRUE(FreeLibrary(a));
    EXPECT_EQ(GetModuleHandleW(u"winsystestmod"), nullptr);
    // The count is already zero, so a third free fails instead of going below it.
    EXPECT_FALSE(FreeLibrary(a));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));

    // By its path in the system folder, and as a data file.
    HMODULE c = LoadLibraryW(u"C:\\Windows\\System32\\WinsysTestMod.dll");
    // Loading again after the last free gives the old handle back.
    EXPECT_EQ(c, a);
    HMODULE d = LoadLibraryExW(u"winsystestmod.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE);
    EXPECT_EQ(d, a);
    WCHAR name[MAX_PATH];
    ASSERT_GT(GetModuleFileNameW(c, name, MAX_PATH), 0u);
    // The file name is shown in lower case, however it was spelled in the load.
    EXPECT_EQ(std::u16string(name), u"C:\\Windows\\System32\\winsystestmod.dll");
    // A test that forgets to free leaves nothing behind for the next one.
    winsys::testing::ResetHooks();
    // Two loads, `c` and `d`, were still open. The reset drops both.
    EXPECT_EQ(GetModuleHandleW(u"winsystestmod"), nullptr);
}

// Covers lookups that must fail, first for names that lead nowhere and then for modules and
// exports that a test has switched off, and checks that the reset brings the latter back.
TEST(Modules, UnknownAndAbsentModulesAndExports) {
    struct Case {
        const char16_t* name;
        DWORD error;
    } cases[] = {
        {u"nosuchmodule.dll", ERROR_MOD_NOT_FOUND},
        {u"C:\\Windows\\System32\\nosuch.dll", ERROR_MOD_NOT_FOUND},
        {u"C:\\Program Files\\nothere.dll", ERROR_MOD_NOT_FOUND},
        {u"\\\\server\\share\\x.dll", ERROR_MOD_NOT_FOUND},
        {u"", ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(winsys::PathToUtf8(c.name));
        SetLastError(0);
        EXPECT_EQ(LoadLibraryW(c.name), nullptr);
        EXPECT_EQ(GetLastError(), c.error);
    }
    // The second parameter is reserved and must be null, so even a module that is loaded is
    // refused.
    EXPECT_EQ(LoadLibraryExW(u"kernel32", INVALID_HANDLE_VALUE, 0), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    // The name is matched like any other: without its extension and in another case it still hides
    // the registered module.
    winsys::testing::SetModuleAbsent("WinsysTestMod");
    EXPECT_EQ(LoadLibraryW(u"winsystestmod.dll"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    winsys::testing::SetModuleAbsent("advapi32.dll");
    // Hiding works for a system module too, although those count as loaded otherwise.
    EXPECT_EQ(GetModuleHandleW(u"advapi32"), nullptr);

    HMODULE k32 = GetModuleHandleW(u"kernel32");
    ASSERT_NE(GetProcAddress(k32, "IsWow64Process"), nullptr);
    winsys::testing::SetExportAbsent("KERNEL32", "IsWow64Process");
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(k32, "IsWow64Process"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    // Only the named export is hidden; the rest of the module still answers.
    EXPECT_NE(GetProcAddress(k32, "GetNativeSystemInfo"), nullptr);
    EXPECT_EQ(GetProcAddress(k32, "NoSuchFunction"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    EXPECT_EQ(GetProcAddress(reinterpret_cast<HMODULE>(0x4321), "x"), nullptr);
    // A bad handle gives a different error from a good handle with an unknown name, so the caller
    // can tell the two apart.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));

    winsys::testing::ResetHooks();
    // `k32` was taken before the reset and still works after it.
    EXPECT_NE(GetProcAddress(k32, "IsWow64Process"), nullptr);
    EXPECT_NE(GetModuleHandleW(u"advapi32"), nullptr);
    HMODULE m = LoadLibraryW(u"winsystestmod.dll");
    EXPECT_NE(m, nullptr);
    FreeLibrary(m);
}

TEST(Modules, ExportsRegisteredByAreasAreTheRealFunctions) {
    HMODULE k32 = GetModuleHandleW(u"kernel32.dll");
    auto isWow64 =
        reinterpret_cast<BOOL(WINAPI*)(HANDLE, PBOOL)>(GetProcAddress(k32, "IsWow64Process"));
    ASSERT_NE(isWow64, nullptr);
    BOOL wow = FALSE;
    EXPECT_TRUE(isWow64(GetCurrentProcess(), &wow));
    // Follows from the default machine, where a 32-bit program runs on an x64 system. Under
    // another profile this could be false.
    EXPECT_TRUE(wow);
    auto rtlGetVersion = reinterpret_cast<NTSTATUS(WINAPI*)(PRTL_OSVERSIONINFOW)>(
        GetProcAddress(GetModuleHandleW(u"ntdll"), "RtlGetVersion"));
    ASSERT_NE(rtlGetVersion, nullptr);
    RTL_OSVERSIONINFOW info{};
    // The caller has to fill in the size before the call.
    info.dwOSVersionInfoSize = sizeof info;
    EXPECT_EQ(rtlGetVersion(&info), STATUS_SUCCESS);
    EXPECT_EQ(info.dwBuildNumber, 20348u);

    HMODULE found = nullptr;
    // With FROM_ADDRESS the name parameter is an address inside the module. UNCHANGED_REFCOUNT
    // means that no FreeLibrary is owed for the result.
    ASSERT_TRUE(GetModuleHandleExW(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCWSTR>(&IsWow64Process), &found));
    EXPECT_EQ(found, k32);
    ASSERT_TRUE(GetModuleHandleExW(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCWSTR>(&Answer), &found));
    // Answer is registered under WinsysTestMod.dll, but that module isn't loaded now and the code
    // lies in this program, so the address belongs to the program.
    EXPECT_EQ(found, GetModuleHandleW(nullptr));
    EXPECT_FALSE(GetModuleHandleExW(0, u"winsystestmod", &found));
    // `found` still held the program's handle, so this shows that a failed call clears it.
    EXPECT_EQ(found, nullptr);
    ASSERT_TRUE(GetModuleHandleExW(0, u"ntdll", &found));
    EXPECT_EQ(found, GetModuleHandleW(u"ntdll"));
}

// Gives the real path, with links resolved, of the shared object that holds `symbol`. When dladdr
// finds nothing, the zeroed `info` leaves dli_fname null and the result is empty, which the caller
// checks.
std::string HostLibraryOf(void* symbol) {
    Dl_info info{};
    EXPECT_NE(::dladdr(symbol, &info), 0);
    return info.dli_fname ? fs::canonical(info.dli_fname).string() : std::string();
}

TEST(Modules, RealSharedObjectsLoadThroughDlopen) {
    // The typed pointer picks one overload of cos; without it the cast below would be ambiguous.
    double (*cosine)(double) = &::cos;
    std::string libm = HostLibraryOf(reinterpret_cast<void*>(cosine));
    ASSERT_FALSE(libm.empty());

    // A host path outside the machine is accepted here as it is.
    HMODULE host = LoadLibraryW(winsys::PathFromUtf8(libm).c_str());
    ASSERT_NE(host, nullptr) << GetLastError();
    auto fn = reinterpret_cast<double (*)(double)>(GetProcAddress(host, "cos"));
    ASSERT_NE(fn, nullptr);
    EXPECT_DOUBLE_EQ(fn(0.0), 1.0);
    EXPECT_EQ(GetProcAddress(host, "no_such_symbol_here"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    // Shared objects have no ordinals.
    EXPECT_EQ(GetProcAddress(host, MAKEINTRESOURCEA(1)), nullptr);
    EXPECT_TRUE(FreeLibrary(host));

    // Inside the machine, by a Windows path in any case.
    std::string dir = winsys::RootDir() + "/drive_c/Program Files/Lib";
    fs::create_directories(dir);
    fs::copy_file(libm, dir + "/libm.so.6", fs::copy_options::overwrite_existing);
    // The temporary stream closes at the end of the statement, so the whole text is on disk before
    // the file is loaded.
    std::ofstream(dir + "/notelf.dll") << "MZ this is no shared object";
    HMODULE inside = LoadLibraryExW(u"c:\\PROGRAM FILES\\lib\\LIBM.SO.6", nullptr,
                                    LOAD_WITH_ALTERED_SEARCH_PATH);
    ASSERT_NE(inside, nullptr) << GetLastError();
    fn = reinterpret_cast<double (*)(double)>(GetProcAddress(inside, "cos"));
    ASSERT_NE(fn, nullptr);
    EXPECT_DOUBLE_EQ(fn(0.0), 1.0);
    WCHAR name[MAX_PATH];
    ASSERT_GT(GetModuleFileNameW(inside, name, MAX_PATH), 0u);
    // The name shows the spelling on disk, not that of the load, which mixed the cases.
    EXPECT_EQ(std::u16string(name), u"C:\\Program Files\\Lib\\libm.so.6");
    EXPECT_EQ(GetModuleHandleW(u"libm.so.6"), inside);
    // This second load is why two frees follow.
    EXPECT_EQ(LoadLibraryW(u"C:\\Program Files\\Lib\\libm.so.6"), inside);
    EXPECT_TRUE(FreeLibrary(inside));
    EXPECT_TRUE(FreeLibrary(inside));
    EXPECT_EQ(GetModuleHandleW(u"libm.so.6"), nullptr);

    SetLastError(0);
    EXPECT_EQ(LoadLibraryW(u"C:\\Program Files\\Lib\\notelf.dll"), nullptr);
    // The file is there but can't be loaded as code, which is a different error from a name that
    // isn't found.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_EXE_FORMAT));
    // As a data file the same text does load, because nothing in it has to run. It has a handle
    // but no exports.
    HMODULE data =
        LoadLibraryExW(u"C:\\Program Files\\Lib\\notelf.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE);
    EXPECT_NE(data, nullptr);
    EXPECT_EQ(GetProcAddress(data, "anything"), nullptr);
    EXPECT_TRUE(FreeLibrary(data));
    fs::remove_all(dir);
}

TEST(Modules, ModuleFileNameFollowsTheBufferRules) {
    WCHAR full[MAX_PATH];
    DWORD len = GetModuleFileNameW(nullptr, full, MAX_PATH);
    // The rows of 3 and 1 below only cut the path if it is longer than that.
    ASSERT_GT(len, 3u);
    ASSERT_LT(len, static_cast<DWORD>(MAX_PATH));
    EXPECT_EQ(std::u16string(full), winsys::ProgramWindowsPath());
    std::u16string path(full);

    // A path that fits gives its length without the terminator. One that doesn't gives the size of
    // the buffer, so a result equal to the size is the sign of a cut.
    struct Case {
        DWORD size;
        DWORD result;
        bool truncated;
    } cases[] = {
        {len + 5, len, false}, {len + 1, len, false}, {len, len, true}, {3, 3, true}, {1, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        // One element more than the call is told of, to catch a write past the end.
        std::vector<WCHAR> buf(c.size + 1, u'#');
        SetLastError(0);
        EXPECT_EQ(GetModuleFileNameW(nullptr, buf.data(), c.size), c.result);
        // A cut path still ends in a zero, which takes one place: a size of 3 keeps 2 characters,
        // and a size of 1 keeps none.
        size_t kept = c.truncated ? c.size - 1 : len;
        EXPECT_EQ(std::u16string(buf.data()), path.substr(0, kept));
        EXPECT_EQ(buf[c.size], u'#') << "wrote past the buffer";
        EXPECT_EQ(GetLastError(), c.truncated ? static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER) : 0u);

        std::vector<char> narrow(c.size + 1, '#');
        EXPECT_EQ(GetModuleFileNameA(nullptr, narrow.data(), c.size), c.result);
        EXPECT_EQ(std::string(narrow.data()), winsys::PathToUtf8(path.substr(0, kept)));
        EXPECT_EQ(narrow[c.size], '#');
    }
    SetLastError(0);
    // With a size of 0 there is no room even for the terminator, and the result is 0 like the
    // size.
    EXPECT_EQ(GetModuleFileNameW(nullptr, full, 0), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(GetModuleFileNameW(reinterpret_cast<HMODULE>(0x4321), full, MAX_PATH), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    ASSERT_GT(GetModuleFileNameW(GetModuleHandleW(u"Kernel32"), full, MAX_PATH), 0u);
    EXPECT_EQ(std::u16string(full), u"C:\\Windows\\System32\\kernel32.dll");
}

TEST(Modules, ForcedFailures) {
    // The count of 1 uses up the forced error in one call, so the next call with the same name
    // succeeds.
    winsys::testing::FailNextCalls("LoadLibraryW", 1, ERROR_ACCESS_DENIED);
    EXPECT_EQ(LoadLibraryW(u"kernel32"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_NE(LoadLibraryW(u"kernel32"), nullptr);
    winsys::testing::FailNextCalls("GetProcAddress", 1, ERROR_PROC_NOT_FOUND);
    EXPECT_EQ(GetProcAddress(GetModuleHandleW(u"kernel32"), "GetVersion"), nullptr);
    EXPECT_NE(GetProcAddress(GetModuleHandleW(u"kernel32"), "GetVersion"), nullptr);
}

// CommandLineToArgvW's documented rules for the arguments after the
// program name.
std::vector<std::u16string> SplitArguments(const std::u16string& line) {
    // Written out here on its own, so that the quoting is checked against the rules and not
    // against itself.
    std::vector<std::u16string> out;
    size_t i = 0;
    while (true) {
        while (i < line.size() && (line[i] == u' ' || line[i] == u'\t')) ++i;
        if (i >= line.size()) break;
        std::u16string arg;
        // Lasts across the characters of one argument: while it is set, blanks belong to the
        // argument.
        bool quoted = false;
        while (i < line.size() && (quoted || (line[i] != u' ' && line[i] != u'\t'))) {
            // Backslashes are counted first, since their meaning depends on whether a quote
            // follows the run.
            size_t slashes = 0;
            while (i < line.size() && line[i] == u'\\') ++slashes, ++i;
            if (i < line.size() && line[i] == u'"') {
                // Before a quote each pair gives one backslash, and an odd one left over makes the
                // quote literal. Five backslashes and a quote give two backslashes and a quote.
                arg.append(slashes / 2, u'\\');
                if (slashes % 2) {
                    arg += u'"';
                } else if (quoted && i + 1 < line.size() && line[i + 1] == u'"') {
                    // Inside quotes a doubled quote stands for one, and the quoting goes on. The
                    // extra step skips the second.
                    arg += u'"';
                    ++i;
                } else {
                    quoted = !quoted;
                }
                ++i;
            } else {
                // Without a quote after them backslashes are plain, as in C:\x. The character
                // behind them is taken below unless it is a blank that ends the argument.
                arg.append(slashes, u'\\');
                if (i < line.size() && (quoted || (line[i] != u' ' && line[i] != u'\t')))
                    arg += line[i++];
            }
        }
        // Also pushes an argument with no characters, so that a pair of quotes alone isn't lost.
        out.push_back(arg);
    }
    return out;
}

TEST(CommandLine, ArgumentsAreQuotedSoThatTheSplitGivesThemBack) {
    struct Case {
        const char16_t* arg;
        const char16_t* quoted;
    } cases[] = {
        {u"plain", u"plain"},
        {u"", u"\"\""},
        {u"two words", u"\"two words\""},
        {u"tab\there", u"\"tab\there\""},
        {u"say \"hi\"", u"\"say \\\"hi\\\"\""},
        {u"a\"b", u"\"a\\\"b\""},
        {u"trailing\\", u"trailing\\"},
        {u"with space\\", u"\"with space\\\\\""},
        {u"back\\\\\"slash", u"\"back\\\\\\\\\\\"slash\""},
        {u"C:\\Program Files\\x\\", u"\"C:\\Program Files\\x\\\\\""},
        {u"\\\\server\\share", u"\\\\server\\share"},
        {u"/q", u"/q"},
    };
    // The first element is the program's path, which the splitter doesn't handle; it is cut off
    // before the split below.
    std::vector<std::u16string> args{u"C:\\HostProgram\\p.exe"};
    for (const Case& c : cases) {
        SCOPED_TRACE(winsys::PathToUtf8(c.arg));
        // Backslashes are doubled only where a quote follows. `trailing\` needs no quotes and
        // stays, while `with space\` is quoted, so its last backslash would otherwise escape the
        // closing quote.
        EXPECT_EQ(winsys::QuoteArgument(c.arg), c.quoted);
        EXPECT_EQ(SplitArguments(winsys::QuoteArgument(c.arg)), std::vector<std::u16string>{c.arg});
        args.push_back(c.arg);
    }
    std::u16string line = winsys::BuildCommandLine(args);
    // rfind from position 0 finds the text only at the very start, so this is a test for the
    // beginning of the line.
    EXPECT_EQ(line.rfind(u"C:\\HostProgram\\p.exe plain \"\" \"two words\"", 0), 0u);
    auto split = SplitArguments(line.substr(std::u16string(u"C:\\HostProgram\\p.exe").size()));
    // Splitting the joined line also shows that the arguments don't run into each other, which the
    // single cases can't.
    EXPECT_EQ(split, std::vector<std::u16string>(args.begin() + 1, args.end()));
    EXPECT_EQ(winsys::BuildCommandLine({u"C:\\Program Files (x86)\\a b\\p.exe", u"x"}),
              u"\"C:\\Program Files (x86)\\a b\\p.exe\" x");
}

TEST(CommandLine, TestProgramsHaveOneToo) {
    std::u16string line = GetCommandLineW();
    EXPECT_EQ(line.rfind(winsys::ProgramWindowsPath(), 0), 0u) << winsys::PathToUtf8(line);
    EXPECT_EQ(std::string(GetCommandLineA()), winsys::PathToUtf8(line));
}

}  // namespace

TEST(Modules, APinnedModuleOutlivesFreeLibraryAndTheTestReset) {
    HMODULE module = LoadLibraryA("Netapi32.dll");
    ASSERT_NE(module, nullptr);
    HMODULE pinned = nullptr;
    // The pin is given by name and returns the same handle, so `module` can be used for both.
    ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN, u"netapi32.dll", &pinned));
    EXPECT_EQ(pinned, module);
    // This would undo the only load. The pin keeps the module, and it also holds against the
    // reset, which drops ordinary loads that tests leave open.
    EXPECT_TRUE(FreeLibrary(module));
    winsys::testing::ResetHooks();
    // The handle a program keeps after pinning stays usable.
    EXPECT_EQ(GetModuleHandleW(u"netapi32"), module);
    // The exports still answer as well, not just the lookup of the name.
    EXPECT_NE(GetProcAddress(module, "NetGetDCName"), nullptr);
}
