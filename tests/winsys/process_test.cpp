#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "helpers/run_helper.h"
#include "internal/machine.h"
#include "internal/paths.h"
#include "support/check_result.h"
#include "winsys/testing.h"
#include "winsys/testing_process.h"
#include "winsys/windows.h"

namespace {

const char16_t* const kChild = u"C:\\Tools\\proc_child.exe";

const char* const kProfile = R"(
accounts:
  users:
    - {name: alice, password: "Alice#1", groups: [Users]}
programs:
  "C:\\Windows\\System32\\cmd.exe": builtin:cmd
)";

// The helper child inside the machine, and a profile with accounts and the
// command interpreter.
class Process : public ::testing::Test {
protected:
    void SetUp() override {
        winsys::testing::LoadProfile(kProfile);
        std::string dir = winsys::RootDir() + "/drive_c/Tools";
        std::filesystem::create_directories(dir);
        std::filesystem::copy_file(std::string(WINSYS_HELPER_DIR) + "/winsys_helper_proc_child",
                                   dir + "/proc_child.exe",
                                   std::filesystem::copy_options::overwrite_existing);
    }
    void TearDown() override { winsys::testing::LoadProfile(""); }
};

struct Pipe {
    HANDLE read = nullptr, write = nullptr;
    // Makes a pipe whose child end is inheritable and the parent's is not.
    [[nodiscard]] ::testing::AssertionResult Make(bool childReads) {
        SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
        CHECK_TRUE(CreatePipe(&read, &write, &sa, 0));
        CHECK_TRUE(SetHandleInformation(childReads ? write : read, HANDLE_FLAG_INHERIT, 0));
        return ::testing::AssertionSuccess();
    }
    void Close() {
        if (read) CloseHandle(read);
        if (write) CloseHandle(write);
        read = write = nullptr;
    }
};

std::string ReadAllFrom(HANDLE h, DWORD* lastError) {
    std::string out;
    char buf[1000];
    DWORD got = 0;
    while (ReadFile(h, buf, sizeof buf, &got, nullptr)) out.append(buf, got);
    *lastError = GetLastError();
    return out;
}

struct Child {
    PROCESS_INFORMATION pi{};
    std::string out, err;
    DWORD code = 0;
    BOOL started = FALSE;
    DWORD error = 0;
};

// Starts `line` with piped streams, feeds `input`, collects both outputs
// and waits for the exit code.
Child RunChild(std::u16string line, const std::string& input = "", LPVOID env = nullptr,
               DWORD flags = 0, const char16_t* dir = nullptr) {
    Child c;
    Pipe in, out, err;
    for (const ::testing::AssertionResult& made :
         {in.Make(true), out.Make(false), err.Make(false)}) {
        if (!made) {
            ADD_FAILURE() << made.message();
            return c;
        }
    }
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in.read;
    si.hStdOutput = out.write;
    si.hStdError = err.write;
    c.started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE,
                               CREATE_UNICODE_ENVIRONMENT | flags, env, dir, &si, &c.pi);
    c.error = GetLastError();
    CloseHandle(in.read);
    CloseHandle(out.write);
    CloseHandle(err.write);
    in.read = out.write = err.write = nullptr;
    if (c.started) {
        DWORD done = 0;
        if (!input.empty())
            WriteFile(in.write, input.data(), static_cast<DWORD>(input.size()), &done, nullptr);
        in.Close();
        DWORD e1 = 0, e2 = 0;
        c.out = ReadAllFrom(out.read, &e1);
        c.err = ReadAllFrom(err.read, &e2);
        EXPECT_EQ(e1, static_cast<DWORD>(ERROR_BROKEN_PIPE));
        EXPECT_EQ(WaitForSingleObject(c.pi.hProcess, 10000), WAIT_OBJECT_0);
        EXPECT_TRUE(GetExitCodeProcess(c.pi.hProcess, &c.code));
        CloseHandle(c.pi.hProcess);
        CloseHandle(c.pi.hThread);
    }
    in.Close();
    out.Close();
    err.Close();
    return c;
}

TEST_F(Process, PipedStreamsAreCapturedAndTheFullExitCodeReturned) {
    Child c =
        RunChild(std::u16string(kChild) + u" echo err oops out done exit 0x00627552", "hello\n");
    ASSERT_TRUE(c.started) << c.error;
    EXPECT_EQ(c.out, "hello\ndone\n");
    EXPECT_EQ(c.err, "oops\n");
    EXPECT_EQ(c.code, 0x00627552u);
    for (DWORD code : {0u, 1u, 255u, 256u, 0xFFFFFFFFu}) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%x", code);
        Child k = RunChild(std::u16string(kChild) + u" exit 0x" + winsys::PathFromUtf8(hex));
        ASSERT_TRUE(k.started);
        EXPECT_EQ(k.code, code);
    }
    auto spawns = winsys::testing::Spawns();
    ASSERT_FALSE(spawns.empty());
    EXPECT_EQ(spawns[0].function, "CreateProcessW");
    EXPECT_EQ(spawns[0].program, kChild);
    EXPECT_EQ(spawns[0].startupFlags, static_cast<DWORD>(STARTF_USESTDHANDLES));
    EXPECT_EQ(spawns[0].creationFlags, static_cast<DWORD>(CREATE_UNICODE_ENVIRONMENT));
    EXPECT_NE(spawns[0].processId, 0u);
}

TEST_F(Process, TheChildSeesTheExactCommandLine) {
    std::u16string line =
        u"\"C:\\Tools\\proc_child.exe\"   cmdline  args \"a b\" a\\\"b \"\" c\\\\";
    Child c = RunChild(line);
    ASSERT_TRUE(c.started);
    std::string expected =
        winsys::PathToUtf8(line) + "\n[cmdline]\n[args]\n[a b]\n[a\"b]\n[]\n[c\\\\]\n";
    EXPECT_EQ(c.out, expected);
    // A bare name is found in the current directory and with ".exe" added.
    ASSERT_TRUE(SetCurrentDirectoryW(u"C:\\Tools"));
    Child bare = RunChild(u"proc_child out found");
    ASSERT_TRUE(SetCurrentDirectoryW(u"C:\\"));
    ASSERT_TRUE(bare.started) << bare.error;
    EXPECT_EQ(bare.out, "found\n");
}

TEST_F(Process, StartFailuresGiveTheWindowsErrors) {
    struct Case {
        std::u16string line;
        const char16_t* dir;
        DWORD error;
    } cases[] = {
        {u"C:\\Tools\\missing.exe", nullptr, ERROR_FILE_NOT_FOUND},
        {u"C:\\NoSuchFolder\\missing.exe", nullptr, ERROR_PATH_NOT_FOUND},
        {u"nosuchprogram --x", nullptr, ERROR_FILE_NOT_FOUND},
        {std::u16string(kChild), u"C:\\NoSuchFolder", ERROR_FILE_NOT_FOUND},
        {std::u16string(kChild), u"C:\\Tools\\proc_child.exe", ERROR_DIRECTORY},
        {u"C:\\Tools\\notes.txt", nullptr, ERROR_BAD_EXE_FORMAT},
        // Found in the profile's map, but the host has no such program:
        // the child's execve fails and the start reports it.
        {u"C:\\Tools\\gone.exe", nullptr, ERROR_FILE_NOT_FOUND},
    };
    winsys::testing::LoadProfile(std::string(kProfile) +
                                 "  \"C:\\\\Tools\\\\gone.exe\": /nonexistent/gone\n");
    {
        HANDLE h = CreateFileW(u"C:\\Tools\\notes.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        DWORD done = 0;
        WriteFile(h, "text", 4, &done, nullptr);
        CloseHandle(h);
    }
    for (const auto& c : cases) {
        winsys::testing::ClearSpawns();
        Child r = RunChild(c.line, "", nullptr, 0, c.dir);
        EXPECT_FALSE(r.started) << winsys::PathToUtf8(c.line);
        EXPECT_EQ(r.error, c.error) << winsys::PathToUtf8(c.line);
        auto spawns = winsys::testing::Spawns();
        ASSERT_EQ(spawns.size(), 1u);
        EXPECT_EQ(spawns[0].error, c.error);
        EXPECT_EQ(spawns[0].processId, 0u);
    }
}

// A child whose full exit code would have nowhere to go is not started.
TEST_F(Process, NoFolderForTheExitCodeFailsTheStart) {
    const std::string exitFolder = winsys::RootDir() + "/.winsys/exit";
    std::filesystem::remove_all(exitFolder);
    std::filesystem::create_directories(std::filesystem::path(exitFolder).parent_path());
    std::ofstream(exitFolder) << "in the way";
    Child r = RunChild(std::u16string(kChild));
    std::filesystem::remove(exitFolder);
    EXPECT_FALSE(r.started);
    EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    EXPECT_TRUE(RunChild(std::u16string(kChild)).started);
}

TEST_F(Process, OnlyInheritableStandardHandlesReachTheChild) {
    Pipe out;
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, FALSE};
    ASSERT_TRUE(CreatePipe(&out.read, &out.write, &sa, 0));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = out.write;  // not inheritable
    PROCESS_INFORMATION pi{};
    std::u16string line = std::u16string(kChild) + u" out secret";
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                               &si, &pi));
    ASSERT_EQ(WaitForSingleObject(pi.hProcess, 10000), WAIT_OBJECT_0);
    CloseHandle(out.write);
    out.write = nullptr;
    DWORD e = 0;
    EXPECT_EQ(ReadAllFrom(out.read, &e), "");
    EXPECT_EQ(e, static_cast<DWORD>(ERROR_BROKEN_PIPE));
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    out.Close();
}

TEST_F(Process, WaitTimesOutTerminateSetsTheCodeAndPipeEndsReportTheirErrors) {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    std::u16string line = std::u16string(kChild) + u" sleep 30000";
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               &si, &pi));
    EXPECT_EQ(GetProcessId(pi.hProcess), pi.dwProcessId);
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 50), WAIT_TIMEOUT);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    HANDLE both[2] = {pi.hThread, pi.hProcess};
    EXPECT_TRUE(TerminateProcess(pi.hProcess, 0xC0DE));
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 10000), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    EXPECT_EQ(code, 0xC0DEu);
    EXPECT_FALSE(TerminateProcess(pi.hProcess, 1));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);

    // A write to a pipe without a reader fails (no SIGPIPE); a read from
    // one without a writer reports the broken pipe.
    Pipe p;
    ASSERT_TRUE(CreatePipe(&p.read, &p.write, nullptr, 0));
    CloseHandle(p.read);
    p.read = nullptr;
    DWORD done = 0;
    EXPECT_FALSE(WriteFile(p.write, "x", 1, &done, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_DATA));
    p.Close();
    ASSERT_TRUE(CreatePipe(&p.read, &p.write, nullptr, 0));
    CloseHandle(p.write);
    p.write = nullptr;
    char c;
    EXPECT_FALSE(ReadFile(p.read, &c, 1, &done, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
    p.Close();
}

TEST_F(Process, EnvironmentBlockAndWorkingDirectory) {
    std::u16string block = u"ZED=last";
    block += u'\0';
    block += u"ALPHA=first";
    block += u'\0';
    block += u'\0';
    Child c = RunChild(std::u16string(kChild) + u" env ZED env ALPHA env HOME cwd", "",
                       block.data(), 0, u"C:\\Tools");
    ASSERT_TRUE(c.started) << c.error;
    EXPECT_EQ(c.out, "last\nfirst\n<unset>\nC:\\Tools\n");
    auto spawns = winsys::testing::Spawns();
    ASSERT_EQ(spawns.size(), 1u);
    EXPECT_TRUE(spawns[0].environmentGiven);
    EXPECT_EQ(spawns[0].environment, (std::vector<std::u16string>{u"ZED=last", u"ALPHA=first"}));
    EXPECT_EQ(spawns[0].currentDirectory, u"C:\\Tools");
}

TEST_F(Process, TheCommandInterpreterRunsItsCommandLine) {
    ASSERT_EQ(SetEnvironmentVariableW(u"PROC_WORD", u"value"), TRUE);
    struct Case {
        std::u16string command;
        std::string out;
        DWORD code;
    } cases[] = {
        {u"echo hello", "hello\n", 0},
        {u"echo a & echo b", "a \nb\n", 0},
        {u"echo a^&b", "a&b\n", 0},
        {u"echo \"a&b\"", "\"a&b\"\n", 0},
        {u"echo %PROC_WORD% %NO_SUCH_VAR%", "value %NO_SUCH_VAR%\n", 0},
        {u"C:\\Tools\\proc_child.exe out one exit 3 && echo never", "one\n", 3},
        {u"C:\\Tools\\proc_child.exe exit 3 || echo then", "then\n", 0},
        {u"C:\\Tools\\proc_child.exe args ^\"x y^\" ^\"a^&b^\"", "[args]\n[x y]\n[a&b]\n", 0},
        // A command that starts with a double quote loses its first and
        // last one unless it holds only those two.
        {u"\"C:\\Tools\\proc_child.exe\" out ok", "ok\n", 0},
        {u"\"\"C:\\Tools\\proc_child.exe\" out \"a b\"\"", "a b\n", 0},
        {u"exit 7", "", 7},
        {u"C:\\Tools\\proc_child.exe err e 2>&1", "e\n", 0},
        {u"C:\\Tools\\proc_child.exe out gone > NUL", "", 0},
    };
    for (const auto& c : cases) {
        Child r = RunChild(u"cmd.exe /c " + c.command);
        ASSERT_TRUE(r.started) << r.error;
        EXPECT_EQ(r.out, c.out) << winsys::PathToUtf8(c.command);
        EXPECT_EQ(r.code, c.code) << winsys::PathToUtf8(c.command);
    }
    EXPECT_EQ(winsys::testing::Spawns()[0].program, u"C:\\Windows\\System32\\cmd.exe");
    SetEnvironmentVariableW(u"PROC_WORD", nullptr);
}

std::string NotRecognized(const std::string& word) {
    return "'" + word +
           "' is not recognized as an internal or external command,\r\n"
           "operable program or batch file.\r\n";
}

// Writes `text` to a file of the machine (host path under drive_c).
void WriteMachineFile(const std::string& relative, const std::string& text) {
    std::ofstream(winsys::RootDir() + "/drive_c/" + relative, std::ios::binary) << text;
}

// A word the interpreter cannot find inside the machine is reported as the
// interpreter reports it, with 9009; neither the host's programs nor the
// host shell's built-ins run.
TEST_F(Process, TheInterpreterNeverHandsAnUnknownWordToTheHost) {
    struct Case {
        std::u16string command;
        std::string out, err;
        DWORD code;
    } cases[] = {
        {u"id", "", NotRecognized("id"), 9009},
        {u"ls", "", NotRecognized("ls"), 9009},
        {u"id -un", "", NotRecognized("id"), 9009},
        {u"sh -c \"echo host\"", "", NotRecognized("sh"), 9009},
        // Built-ins of the host shell, which quoting does not stop.
        {u"exec /bin/echo host", "", NotRecognized("exec"), 9009},
        {u"eval echo host", "", NotRecognized("eval"), 9009},
        {u"\"\"no such.exe\" a\"", "", NotRecognized("\"no such.exe\""), 9009},
        {u"C:\\Tools\\missing.exe", "", NotRecognized("C:\\Tools\\missing.exe"), 9009},
        {u"C:\\NoSuchFolder\\missing.exe", "", "The system cannot find the path specified.\r\n", 3},
        {u"id 2>&1", NotRecognized("id"), "", 9009},
        {u"id & echo after", "after\n", NotRecognized("id"), 0},
        {u"id && echo never", "", NotRecognized("id"), 9009},
        {u"id || echo then", "then\n", NotRecognized("id"), 0},
        {u"cmd /c ls", "", NotRecognized("ls"), 9009},
        {u"ls | C:\\Tools\\proc_child.exe echo", "", NotRecognized("ls"), 0},
    };
    for (const auto& c : cases) {
        Child r = RunChild(u"cmd /c " + c.command);
        ASSERT_TRUE(r.started) << r.error;
        EXPECT_EQ(r.out, c.out) << winsys::PathToUtf8(c.command);
        EXPECT_EQ(r.err, c.err) << winsys::PathToUtf8(c.command);
        EXPECT_EQ(r.code, c.code) << winsys::PathToUtf8(c.command);
    }

    // The redirection is made, but nothing of the host reaches the file.
    Child r = RunChild(u"cmd.exe /c id -un > C:\\out.txt");
    ASSERT_TRUE(r.started) << r.error;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, NotRecognized("id"));
    EXPECT_EQ(r.code, 9009u);
    EXPECT_EQ(winsys_test::ReadAll(winsys::RootDir() + "/drive_c/out.txt"), "");
}

TEST_F(Process, InterpreterBuiltInsKeepWorking) {
    struct Case {
        std::u16string command;
        std::string out;
        DWORD code;
    } cases[] = {
        {u"echo off", "", 0},
        {u"@echo quiet", "quiet\n", 0},
        {u"echo.", "\n", 0},
        {u"rem id & echo never", "", 0},
        {u"echo shown & rem id & echo never", "shown \n", 0},
        {u"exit /b 4", "", 4},
        {u"exit 255", "", 255},
        {u"exit 9009", "", 9009},
        {u"exit -1", "", 0xFFFFFFFFu},
        {u"exit 12abc", "", 12},
        {u"exit word", "", 0},
        {u"echo one & exit 300 & echo never", "one \n", 300},
        {u"cmd /c echo nested", "nested\n", 0},
        {u"cmd /c exit 70000", "", 70000},
        {u"C:\\Tools\\proc_child.exe exit 0x10000", "", 0x10000},
    };
    for (const auto& c : cases) {
        Child r = RunChild(u"cmd.exe /c " + c.command);
        ASSERT_TRUE(r.started) << r.error;
        EXPECT_EQ(r.out, c.out) << winsys::PathToUtf8(c.command);
        EXPECT_EQ(r.err, "") << winsys::PathToUtf8(c.command);
        EXPECT_EQ(r.code, c.code) << winsys::PathToUtf8(c.command);
    }
}

// The mask and SIGPIPE bit of a /proc status text ("SigBlk", "SigIgn").
std::uint64_t StatusMask(const std::string& status, const std::string& name) {
    const size_t at = status.find("\n" + name + ":\t");
    if (at == std::string::npos) return ~0ull;
    return std::stoull(status.substr(at + name.size() + 3, 16), nullptr, 16);
}

// A child starts with no signal blocked, SIGPIPE ignored for a program of
// the machine or the profile and back to its default for the interpreter's
// shell; the starting thread keeps its own mask and handlers.
TEST_F(Process, SignalsOfTheChildAndOfTheStartingThread) {
    winsys::testing::LoadProfile(std::string(kProfile) +
                                 "  \"C:\\\\Tools\\\\status.exe\": /bin/cat\n");
    sigset_t blocked, before, after;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR2);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &before), 0);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, nullptr, &before), 0);
    struct sigaction handler {
    }, saved{}, now{};
    handler.sa_handler = [](int) {};
    ASSERT_EQ(::sigaction(SIGUSR1, &handler, &saved), 0);
    const std::uint64_t pipeBit = 1ull << (SIGPIPE - 1);
    struct Case {
        std::u16string line;
        bool pipeIgnored;
    } cases[] = {
        {u"C:\\Tools\\status.exe /proc/self/status", true},
        {u"cmd.exe /c C:\\Tools\\status.exe /proc/self/status", false},
    };
    for (const auto& c : cases) {
        Child r = RunChild(c.line);
        ASSERT_TRUE(r.started) << r.error;
        EXPECT_EQ(StatusMask(r.out, "SigBlk"), 0u) << r.out;
        EXPECT_EQ((StatusMask(r.out, "SigIgn") & pipeBit) != 0, c.pipeIgnored) << r.out;
    }
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, nullptr, &after), 0);
    ASSERT_EQ(::sigaction(SIGUSR1, &saved, &now), 0);
    ::pthread_sigmask(SIG_UNBLOCK, &blocked, nullptr);
    for (int s = 1; s < NSIG; ++s) EXPECT_EQ(sigismember(&after, s), sigismember(&before, s)) << s;
    EXPECT_EQ(now.sa_handler, handler.sa_handler);
}

// Programs come from inside the machine or from the profile's map, never
// from a host folder: not through %PATH%, not through a link out of the
// machine, not through a "#!" script's interpreter.
class ProgramLookup : public Process {
protected:
    void SetUp() override {
        Process::SetUp();
        char dir[] = "/tmp/winsys-hostbin-XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        hostDir_ = dir;
        for (const char* name : {"/probe", "/probe.exe"})
            std::filesystem::copy_file(std::string(WINSYS_HELPER_DIR) + "/winsys_helper_proc_child",
                                       hostDir_ + name);
        std::filesystem::create_directories(winsys::RootDir() + "/drive_c/Bin");
        std::filesystem::copy_file(std::string(WINSYS_HELPER_DIR) + "/winsys_helper_proc_child",
                                   winsys::RootDir() + "/drive_c/Bin/inbin.exe",
                                   std::filesystem::copy_options::overwrite_existing);
        const char* path = std::getenv("PATH");
        savedPath_ = path ? path : "";
    }
    void TearDown() override {
        ::setenv("PATH", savedPath_.c_str(), 1);
        std::error_code ec;
        std::filesystem::remove_all(hostDir_, ec);
        Process::TearDown();
    }
    std::string hostDir_;
    std::string savedPath_;
};

TEST_F(ProgramLookup, HostFoldersOnThePathAreNotSearched) {
    // A host-style list and a Windows-style one holding a host folder.
    for (std::string path : {hostDir_ + ":" + savedPath_, "C:\\Bin;" + hostDir_}) {
        ASSERT_TRUE(SetEnvironmentVariableW(u"PATH", winsys::PathFromUtf8(path).c_str()));
        Child direct = RunChild(u"probe out host");
        EXPECT_FALSE(direct.started) << path;
        EXPECT_EQ(direct.error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND)) << path;
        Child viaCmd = RunChild(u"cmd.exe /c probe out host");
        ASSERT_TRUE(viaCmd.started);
        EXPECT_EQ(viaCmd.out, "") << path;
        EXPECT_EQ(viaCmd.err, NotRecognized("probe")) << path;
        EXPECT_EQ(viaCmd.code, 9009u) << path;
    }
    // A folder of the machine on the path is searched, under any spelling
    // of the variable's name; the interpreter searches its own %PATH%.
    ::unsetenv("PATH");
    ASSERT_TRUE(SetEnvironmentVariableW(u"Path", u"C:\\Bin"));
    Child found = RunChild(u"inbin out found");
    ASSERT_TRUE(found.started) << found.error;
    EXPECT_EQ(found.out, "found\n");
    ASSERT_TRUE(SetEnvironmentVariableW(u"Path", nullptr));
    std::u16string block = u"PATH=C:\\Bin";
    block += u'\0';
    block += u'\0';
    Child own = RunChild(u"cmd.exe /c inbin out own", "", block.data());
    ASSERT_TRUE(own.started) << own.error;
    EXPECT_EQ(own.out, "own\n");
    Child none = RunChild(u"cmd.exe /c inbin out own");
    EXPECT_EQ(none.err, NotRecognized("inbin"));
}

TEST_F(ProgramLookup, LinksOutOfTheMachineAndShebangScriptsAreNoPrograms) {
    std::string tools = winsys::RootDir() + "/drive_c/Tools/";
    std::filesystem::create_symlink(hostDir_ + "/probe", tools + "linked.exe");
    WriteMachineFile("Tools/script.exe", "#!/bin/sh\necho host\n");
    std::filesystem::permissions(tools + "script.exe", std::filesystem::perms::owner_all);
    struct Case {
        std::u16string program;
        DWORD error;
    } cases[] = {
        {u"C:\\Tools\\linked.exe", ERROR_FILE_NOT_FOUND},
        {u"C:\\Tools\\script.exe", ERROR_BAD_EXE_FORMAT},
    };
    for (const auto& c : cases) {
        Child direct = RunChild(c.program + u" out host");
        EXPECT_FALSE(direct.started);
        EXPECT_EQ(direct.error, c.error) << winsys::PathToUtf8(c.program);
        Child viaCmd = RunChild(u"cmd.exe /c " + c.program + u" out host");
        ASSERT_TRUE(viaCmd.started);
        EXPECT_EQ(viaCmd.out, "");
        EXPECT_EQ(viaCmd.err, NotRecognized(winsys::PathToUtf8(c.program)));
        EXPECT_EQ(viaCmd.code, 9009u);
    }
}

TEST_F(ProgramLookup, OnlyProgramsTheProfileMapsByAHostPathRunFromTheHost) {
    std::string profile = std::string(kProfile) +
                          "  \"C:\\\\Windows\\\\System32\\\\mapped.exe\": " + hostDir_ +
                          "/probe\n" + "  \"C:\\\\Windows\\\\System32\\\\id.exe\": id\n";
    winsys::testing::LoadProfile(profile);
    for (std::u16string line : {u"mapped.exe out mapped", u"cmd /c mapped out mapped",
                                u"cmd /c C:\\Windows\\System32\\mapped.exe out mapped"}) {
        Child r = RunChild(line);
        ASSERT_TRUE(r.started) << r.error;
        EXPECT_EQ(r.out, "mapped\n") << winsys::PathToUtf8(line);
        EXPECT_EQ(r.code, 0u);
    }
    // A mapped name without a host path would be looked up on the host.
    Child direct = RunChild(u"id.exe -un");
    EXPECT_FALSE(direct.started);
    EXPECT_EQ(direct.error, static_cast<DWORD>(ERROR_BAD_EXE_FORMAT));
    Child viaCmd = RunChild(u"cmd /c id -un");
    ASSERT_TRUE(viaCmd.started);
    EXPECT_EQ(viaCmd.out, "");
    EXPECT_EQ(viaCmd.code, 9009u);
}

// A batch file runs as the interpreter runs it: its text is never shell
// syntax, and what it cannot find is not recognized.
TEST_F(Process, BatchFilesRunThroughTheInterpreter) {
    WriteMachineFile("Tools/run.bat",
                     "@echo off\r\n"
                     "rem a remark & id\r\n"
                     ":: a comment\r\n"
                     ":label\r\n"
                     "echo first %1 %~2 [%*]\r\n"
                     "echo $(id -un) `id` ;id\r\n"
                     "C:\\Tools\\proc_child.exe out child\r\n"
                     "id\r\n"
                     "echo after %% %NO_SUCH_VAR%.\r\n"
                     "exit /b 5\r\n"
                     "echo never\r\n");
    const std::string out =
        "first one two words [one \"two words\"]\n"
        "$(id -un) `id` ;id\n"
        "child\n"
        "after % .\n";
    for (std::u16string line :
         {u"C:\\Tools\\run.bat one \"two words\"", u"cmd /c C:\\Tools\\run.bat one \"two words\"",
          u"cmd /c run.bat one \"two words\" & echo next"}) {
        ASSERT_TRUE(SetCurrentDirectoryW(u"C:\\Tools"));
        Child r = RunChild(line);
        ASSERT_TRUE(SetCurrentDirectoryW(u"C:\\"));
        ASSERT_TRUE(r.started) << r.error;
        bool next = line.find(u"next") != std::u16string::npos;
        EXPECT_EQ(r.out, out + (next ? "next\n" : "")) << winsys::PathToUtf8(line);
        EXPECT_EQ(r.err, NotRecognized("id")) << winsys::PathToUtf8(line);
        EXPECT_EQ(r.code, next ? 0u : 5u) << winsys::PathToUtf8(line);
    }

    // A batch file that starts itself ends.
    WriteMachineFile("Tools/again.bat", "echo round\r\nC:\\Tools\\again.bat\r\n");
    Child r = RunChild(u"C:\\Tools\\again.bat");
    ASSERT_TRUE(r.started) << r.error;
    EXPECT_EQ(r.code, 1u);
    EXPECT_NE(r.err.find("exceeds STACK limits"), std::string::npos);
}

TEST_F(Process, IdentitiesAreCheckedAndRecorded) {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    std::u16string line = std::u16string(kChild) + u" exit 4";
    EXPECT_FALSE(CreateProcessWithLogonW(u"alice", u".", u"wrong", LOGON_WITH_PROFILE, nullptr,
                                         line.data(), 0, nullptr, nullptr, &si, &pi));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_LOGON_FAILURE));
    ASSERT_TRUE(CreateProcessWithLogonW(u"alice", u".", u"Alice#1", LOGON_WITH_PROFILE, nullptr,
                                        line.data(), CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr,
                                        &si, &pi));
    ASSERT_EQ(WaitForSingleObject(pi.hProcess, 10000), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    EXPECT_EQ(code, 4u);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);

    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    EXPECT_FALSE(CreateProcessAsUserW(token, nullptr, line.data(), nullptr, nullptr, FALSE, 0,
                                      nullptr, nullptr, &si, &pi));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    CloseHandle(token);
    ASSERT_TRUE(LogonUserW(u"alice", u".", u"Alice#1", LOGON32_LOGON_INTERACTIVE,
                           LOGON32_PROVIDER_DEFAULT, &token));
    ASSERT_TRUE(CreateProcessAsUserW(token, nullptr, line.data(), nullptr, nullptr, FALSE, 0,
                                     nullptr, nullptr, &si, &pi));
    WaitForSingleObject(pi.hProcess, 10000);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    CloseHandle(token);

    auto spawns = winsys::testing::Spawns();
    ASSERT_EQ(spawns.size(), 3u);  // the refused token started nothing
    EXPECT_EQ(spawns[0].error, static_cast<DWORD>(ERROR_LOGON_FAILURE));
    EXPECT_EQ(spawns[1].function, "CreateProcessWithLogonW");
    EXPECT_EQ(spawns[1].logonFlags, static_cast<DWORD>(LOGON_WITH_PROFILE));
    EXPECT_NE(spawns[1].identity.find(u"alice"), std::u16string::npos);
    EXPECT_EQ(spawns[2].function, "CreateProcessAsUserW");
    EXPECT_NE(spawns[2].identity.find(u"alice"), std::u16string::npos);
}

}  // namespace

// OpenProcess finds a running process by its id and refuses an id that
// names none; the handle serves to learn whether the process still runs.
TEST(OpenProcess, RunningProcessesOnly) {
    HANDLE self = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, GetCurrentProcessId());
    ASSERT_NE(self, nullptr);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeProcess(self, &code));
    EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
    EXPECT_FALSE(TerminateProcess(self, 1));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(CloseHandle(self));

    const pid_t ended = ::fork();
    if (ended == 0) ::_exit(0);
    ASSERT_GT(ended, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(ended, &status, 0), ended);
    for (DWORD id : {static_cast<DWORD>(ended), DWORD{0}}) {
        SetLastError(0);
        EXPECT_EQ(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id), nullptr) << id;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER)) << id;
    }
}
