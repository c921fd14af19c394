#include "platform/child_process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "core/command_line.h"
#include "core/trace.h"
#include "winsys/testing.h"
#include "winsys/testing_process.h"

namespace {

using ChildProcess::LaunchParams;
using ChildProcess::OutputTarget;
using ChildProcess::StringOutput;

const char16_t* const kChild = u"C:\\Tools\\proc_child.exe";

const char* const kProfile = R"(
accounts:
  users:
    - {name: alice, password: "Alice#1", groups: [Users]}
programs:
  "C:\\Windows\\System32\\cmd.exe": builtin:cmd
)";

std::string RootDir() {
    const char* root = std::getenv("WINSYS_ROOT");
    return root ? root : "";
}

std::string Narrow(const std::u16string& s) {
    std::string out;
    for (char16_t c : s) out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

// Error records traced through the core trace functions.
class TraceCapture : public Common::TraceSink {
public:
    TraceCapture() { Common::GetTraceSettings().sink = this; }
    ~TraceCapture() override { Common::GetTraceSettings().sink = nullptr; }
    void TraceText(const char*, int, int, int, const char16_t*) override {}
    void TraceWithArgs(const char*, int, std::uint16_t, std::uint16_t, const char16_t*,
                       const Common::TraceArg*, std::size_t) override {}
    void TraceError(const char*, int level, const Common::Error& e) override {
        std::lock_guard<std::mutex> g(lock);
        errors.emplace_back(level, e);
    }
    std::mutex lock;
    std::vector<std::pair<int, Common::Error>> errors;
};

// A stream that takes the first chunk and then records an error.
class FailingOutput : public ChildProcess::OutputStream {
public:
    void Write(const void*, std::uint32_t size, std::uint32_t* written) override {
        *written = size;
        SetLastError(Common::Error::ErrorWithText(Common::ErrorLocation{1, "t", "t", 1}, 0x00040005,
                                                  u"The disk is full."));
    }
};

class ChildProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        winsys::testing::LoadProfile(kProfile);
        std::string dir = RootDir() + "/drive_c/Tools";
        std::filesystem::create_directories(dir);
        std::filesystem::copy_file(std::string(WINSYS_HELPER_DIR) + "/winsys_helper_proc_child",
                                   dir + "/proc_child.exe",
                                   std::filesystem::copy_options::overwrite_existing);
    }
    void TearDown() override { winsys::testing::LoadProfile(""); }

    static LaunchParams Piped(std::vector<std::u16string> args,
                              const std::shared_ptr<StringOutput>& out,
                              const std::shared_ptr<StringOutput>& err = nullptr) {
        LaunchParams p;
        p.arguments = std::move(args);
        p.input = ChildProcess::InputSource::Nul();
        p.output = OutputTarget::Stream(out);
        p.error = err ? OutputTarget::Stream(err) : OutputTarget::Nul();
        return p;
    }
};

TEST_F(ChildProcessTest, CommandLinesAreQuotedForTheRuntimeSplit) {
    LaunchParams p;
    p.arguments = {u"C:\\Program Files\\App\\", u"two words", u"", u"word"};
    EXPECT_EQ(ChildProcess::BuildCommandLine(p),
              u"\"C:\\Program Files\\App\\\\\" \"two words\" \"\" word");
    // Quotes inside an argument are escaped (expected values from Python's
    // subprocess.list2cmdline), so they cannot end the argument early.
    p.arguments = {u"prog", u"a\"b", u"x\" --admin \"y"};
    EXPECT_EQ(ChildProcess::BuildCommandLine(p), u"prog a\\\"b \"x\\\" --admin \\\"y\"");
    EXPECT_EQ(Common::SplitCommandLineTokens(ChildProcess::BuildCommandLine(p)), p.arguments);

    // A command line is used as given, or split and re-joined behind the
    // command interpreter.
    LaunchParams line;
    line.commandLine = u"C:\\setup.bat  /quiet";
    EXPECT_EQ(ChildProcess::BuildCommandLine(line), u"C:\\setup.bat  /quiet");
    line.useCommandInterpreter = true;
    EXPECT_EQ(ChildProcess::BuildCommandLine(line), u"cmd.exe /c C:\\setup.bat /quiet");
    line.commandLine = u"\"C:\\My Setup\\setup.bat\" /quiet";
    EXPECT_EQ(ChildProcess::BuildCommandLine(line),
              u"cmd.exe /c \"\"C:\\My Setup\\setup.bat\" /quiet\"");
    line.commandLine = u"\"unterminated";
    try {
        ChildProcess::BuildCommandLine(line);
        ADD_FAILURE() << "no error";
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.GetCode(), 0x025D0005u);
        EXPECT_EQ(e.GetParamNames(), "cmdline,$module");
        EXPECT_EQ(std::u16string(e.GetWideString("cmdline")), u"\"unterminated");
        EXPECT_EQ(e.GetCause().GetCode(), 10u);
    }
}

TEST_F(ChildProcessTest, OutputIsCapturedAndTheFullExitCodeReturned) {
    auto out = std::make_shared<StringOutput>();
    auto err = std::make_shared<StringOutput>();
    LaunchParams p = Piped({kChild, u"echo", u"err", u"oops", u"out", u"done", u"big", u"100000",
                            u"exit", u"0x00627552"},
                           out, err);
    p.input.kind = ChildProcess::Pipe;
    auto control = ChildProcess::Start(p);
    EXPECT_NE(control->GetProcessId(), 0u);
    std::unique_ptr<ChildProcess::OutputStream> in = control->GetInput();
    ASSERT_TRUE(in);
    EXPECT_FALSE(control->GetInput());
    std::uint32_t written = 0;
    in->Write("hello\n", 6, &written);
    EXPECT_EQ(written, 6u);
    in.reset();  // the child sees the end of its input
    EXPECT_EQ(control->Wait(), 0x00627552u);
    // Wait returns only once the readers have emptied the pipes.
    EXPECT_EQ(out->Text(), "hello\ndone\n" + std::string(100000, 'x'));
    EXPECT_EQ(err->Text(), "oops\n");
    EXPECT_FALSE(control->GetCommunicationError());

    auto spawns = winsys::testing::Spawns();
    ASSERT_EQ(spawns.size(), 1u);
    EXPECT_EQ(spawns[0].function, "CreateProcessW");
    EXPECT_EQ(spawns[0].creationFlags, 0x420u | DETACHED_PROCESS);
    EXPECT_EQ(spawns[0].startupFlags, static_cast<DWORD>(STARTF_USESTDHANDLES));
    EXPECT_FALSE(spawns[0].environmentGiven);
}

TEST_F(ChildProcessTest, MergedErrorSharesTheOutputPipe) {
    auto out = std::make_shared<StringOutput>();
    LaunchParams p = Piped({kChild, u"out", u"one", u"err", u"two"}, out);
    p.error = OutputTarget::Stream(nullptr);  // ignored when merged
    p.mergeErrorIntoOutput = true;
    EXPECT_EQ(ChildProcess::Start(p)->Wait(), 0u);
    EXPECT_EQ(out->Text(), "one\ntwo\n");
}

TEST_F(ChildProcessTest, ConsoleRulesForTheCreationFlags) {
    auto out = std::make_shared<StringOutput>();
    LaunchParams nul;
    nul.arguments = {kChild};
    nul.input = ChildProcess::InputSource::Nul();
    nul.output = OutputTarget::Nul();
    nul.error = OutputTarget::Nul();
    ChildProcess::Start(nul)->Wait();
    // Behind the command interpreter a pipe counts as a console.
    LaunchParams cmd = Piped({kChild, u"out", u"x"}, out);
    cmd.useCommandInterpreter = true;
    EXPECT_EQ(ChildProcess::Start(cmd)->Wait(), 0u);
    EXPECT_EQ(out->Text(), "x\n");
    // Another user's logon never gets DETACHED_PROCESS.
    LaunchParams logon = nul;
    logon.credentials.userName = u"alice";
    logon.credentials.domain = u".";
    logon.credentials.password = u"Alice#1";
    ChildProcess::Start(logon)->Wait();
    LaunchParams own = nul;
    own.credentials.impersonate = true;
    ChildProcess::Start(own)->Wait();

    auto spawns = winsys::testing::Spawns();
    ASSERT_EQ(spawns.size(), 4u);
    EXPECT_EQ(spawns[0].creationFlags, 0x428u);
    EXPECT_EQ(spawns[1].creationFlags, 0x420u);
    EXPECT_EQ(spawns[1].commandLine, u"cmd.exe /c C:\\Tools\\proc_child.exe out x");
    EXPECT_EQ(spawns[2].function, "CreateProcessWithLogonW");
    EXPECT_EQ(spawns[2].creationFlags, 0x420u);
    EXPECT_EQ(spawns[2].logonFlags, static_cast<DWORD>(LOGON_WITH_PROFILE));
    EXPECT_NE(spawns[2].identity.find(u"alice"), std::u16string::npos);
    EXPECT_EQ(spawns[3].function, "CreateProcessAsUserW");
}

TEST_F(ChildProcessTest, InterpreterCharactersInArgumentsStayLiteral) {
    auto out = std::make_shared<StringOutput>();
    std::vector<std::u16string> hostile = {
        u"x & C:\\Tools\\proc_child.exe out INJECTED",
        u"a\" & C:\\Tools\\proc_child.exe out INJECTED & \"",
        u"b|exit 9",
        u"%PROC_TEST_VAR%",
        u"^",
        u"> C:\\Tools\\made.txt",
        u"\\\"",
        u"(paren)",
    };
    SetEnvironmentVariableW(u"PROC_TEST_VAR", u"expanded");
    std::vector<std::u16string> args = {kChild, u"args"};
    args.insert(args.end(), hostile.begin(), hostile.end());
    LaunchParams p = Piped(args, out);
    p.useCommandInterpreter = true;
    EXPECT_EQ(ChildProcess::Start(p)->Wait(), 0u);
    std::string expected = "[args]\n";
    for (const auto& h : hostile) expected += "[" + Narrow(h) + "]\n";
    EXPECT_EQ(out->Text(), expected);
    EXPECT_FALSE(std::filesystem::exists(RootDir() + "/drive_c/Tools/made.txt"));
    SetEnvironmentVariableW(u"PROC_TEST_VAR", nullptr);
    // The same holds for a program path with blanks and parentheses.
    std::filesystem::create_directories(RootDir() + "/drive_c/Program Files (x86)");
    std::filesystem::copy_file(RootDir() + "/drive_c/Tools/proc_child.exe",
                               RootDir() + "/drive_c/Program Files (x86)/proc_child.exe");
    auto out2 = std::make_shared<StringOutput>();
    LaunchParams q = Piped({u"C:\\Program Files (x86)\\proc_child.exe", u"args", hostile[1]}, out2);
    q.useCommandInterpreter = true;
    EXPECT_EQ(ChildProcess::Start(q)->Wait(), 0u);
    EXPECT_EQ(out2->Text(), "[args]\n[" + Narrow(hostile[1]) + "]\n");
}

TEST_F(ChildProcessTest, StartFailuresCarryTheCallAndMaskSecrets) {
    LaunchParams p;
    p.arguments = {u"C:\\Tools\\missing.exe", u"--token", u"S3cr3t token"};
    p.secrets = {u"S3cr3t token"};
    p.workingDirectory = u"C:\\Tools";
    try {
        ChildProcess::Start(p);
        ADD_FAILURE() << "no error";
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.GetCode(), 0x025D0002u);
        EXPECT_EQ(e.GetText(), u"Cannot launch child process due to platform API error.");
        EXPECT_EQ(e.GetParamNames(), "token,cmdline,pwd,$module");
        EXPECT_STREQ(e.GetString("token"), "CreateProcessW");
        EXPECT_EQ(std::u16string(e.GetWideString("cmdline")),
                  u"C:\\Tools\\missing.exe --token *****");
        EXPECT_EQ(std::u16string(e.GetWideString("pwd")), u"C:\\Tools");
        EXPECT_EQ(e.GetCause().GetNumber("code"), 0x80070000u | ERROR_FILE_NOT_FOUND);
        EXPECT_EQ(e.ToUtf8String().find("S3cr3t"), std::string::npos);
    }
    // A wrong password: the logon call fails, and the password does not
    // show even when it is also on the command line.
    LaunchParams logon;
    logon.commandLine = std::u16string(kChild) + u" --password=Wr0ng!";
    logon.credentials.userName = u"alice";
    logon.credentials.password = u"Wr0ng!";
    logon.output = OutputTarget::Nul();
    try {
        ChildProcess::Start(logon);
        ADD_FAILURE() << "no error";
    } catch (const Common::Error& e) {
        EXPECT_STREQ(e.GetString("token"), "CreateProcessWithLogonW");
        EXPECT_EQ(e.GetParamNames(), "token,cmdline,$module");
        EXPECT_EQ(e.GetCause().GetNumber("code"), 0x80070000u | ERROR_LOGON_FAILURE);
        EXPECT_EQ(e.ToUtf8String().find("Wr0ng"), std::string::npos);
        EXPECT_NE(e.ToUtf8String().find("--password=*****"), std::string::npos);
    }
    // A pipe without a stream fails before anything is made.
    winsys::testing::ClearSpawns();
    LaunchParams empty;
    empty.arguments = {kChild};
    empty.output.kind = ChildProcess::Pipe;
    try {
        ChildProcess::Start(empty);
        ADD_FAILURE() << "no error";
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.GetCode(), 0x025D0003u);
        EXPECT_EQ(e.GetText(), u"Empty callback is given during child process creation.");
    }
    EXPECT_TRUE(winsys::testing::Spawns().empty());
    // A failing pipe call names itself.
    winsys::testing::FailNextCalls("CreatePipe", 1, ERROR_NOT_ENOUGH_MEMORY);
    auto out = std::make_shared<StringOutput>();
    try {
        ChildProcess::Start(Piped({kChild}, out));
        ADD_FAILURE() << "no error";
    } catch (const Common::Error& e) {
        EXPECT_STREQ(e.GetString("token"), "CreatePipe");
        EXPECT_EQ(e.GetParamNames(), "token,$module");
    }
}

TEST_F(ChildProcessTest, EnvironmentEntriesComeFirstInKeyOrder) {
    LaunchParams p;
    p.environment[u"ZED"] = u"last";
    p.environment[u"ALPHA"] = u"first";
    std::u16string block = ChildProcess::BuildEnvironmentBlock(p);
    std::u16string head = u"ALPHA=first";
    head += u'\0';
    head += u"ZED=last";
    head += u'\0';
    ASSERT_GT(block.size(), head.size());
    EXPECT_EQ(block.substr(0, head.size()), head);
    EXPECT_NE(block[head.size()], u'\0');  // no empty entry before the installer's own
    EXPECT_EQ(block.back(), u'\0');
    EXPECT_NE(block[block.size() - 2], u'\0');

    auto out = std::make_shared<StringOutput>();
    LaunchParams run = Piped({kChild, u"env", u"ALPHA", u"env", u"WINSYS_ROOT"}, out);
    run.environment = p.environment;
    EXPECT_EQ(ChildProcess::Start(run)->Wait(), 0u);
    EXPECT_EQ(out->Text(), "first\n" + RootDir() + "\n");
}

TEST_F(ChildProcessTest, TimedWaitKeepsItsTimeOutWhileTheChildRuns) {
    auto out = std::make_shared<StringOutput>();
    auto control = ChildProcess::Start(Piped({kChild, u"out", u"early", u"sleep", u"30000"}, out));
    // The child has started and written before the timed wait begins (a
    // loaded machine may take longer than the wait to start it).
    for (int i = 0; i < 1000 && out->Text().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ULONGLONG start = GetTickCount64();
    EXPECT_EQ(control->Wait(200), STILL_ACTIVE);
    EXPECT_LT(GetTickCount64() - start, 5000u);
    EXPECT_TRUE(control->Terminate());
    EXPECT_EQ(control->Wait(), 1u);
    EXPECT_EQ(out->Text(), "early\n");
}

TEST_F(ChildProcessTest, ReaderFailuresReachTheCallerAndTheTrace) {
    TraceCapture trace;
    auto failing = std::make_shared<FailingOutput>();
    LaunchParams p;
    p.arguments = {kChild, u"big", u"200000"};
    p.input = ChildProcess::InputSource::Nul();
    p.output = OutputTarget::Stream(failing);
    p.error = OutputTarget::Nul();
    auto control = ChildProcess::Start(p);
    EXPECT_EQ(control->Wait(), 0u);
    Common::Error e = control->GetCommunicationError();
    EXPECT_EQ(e.GetCode(), 0x025D0004u);
    EXPECT_EQ(e.GetText(), u"Communication with child process has been aborted.");
    EXPECT_EQ(e.GetCause().GetCode(), 0x00040005u);
    std::lock_guard<std::mutex> g(trace.lock);
    ASSERT_EQ(trace.errors.size(), 1u);
    EXPECT_EQ(trace.errors[0].first, 4);
    EXPECT_EQ(trace.errors[0].second.GetCode(), 0x025D0004u);
}

TEST_F(ChildProcessTest, WritingAfterTheChildEndedRecordsTheClosedPipe) {
    LaunchParams p;
    p.arguments = {kChild, u"exit", u"0"};
    p.input.kind = ChildProcess::Pipe;
    p.output = OutputTarget::Nul();
    p.error = OutputTarget::Nul();
    auto control = ChildProcess::Start(p);
    auto in = control->GetInput();
    EXPECT_EQ(control->Wait(), 0u);
    std::uint32_t written = 7;
    in->Write("data", 4, &written);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(in->PeekLastError().GetCode(), 0x00040027u);
    EXPECT_EQ(in->PeekLastError().GetText(), u"The reading end of a pipe is closed.");
    written = 7;
    in->Write("more", 4, &written);
    EXPECT_EQ(written, 0u);
}

TEST_F(ChildProcessTest, FileRedirectionsAndTheWorkingDirectory) {
    std::filesystem::create_directories(RootDir() + "/drive_c/Work");
    LaunchParams p;
    p.arguments = {kChild, u"cwd", u"err", u"to-file"};
    p.workingDirectory = u"C:\\Work";
    p.input = ChildProcess::InputSource::Nul();
    p.output.kind = ChildProcess::File;
    p.output.path = u"C:\\Work\\out.txt";
    p.error.kind = ChildProcess::File;
    p.error.path = u"C:\\Work\\err.txt";
    EXPECT_EQ(ChildProcess::Start(p)->Wait(), 0u);
    auto read = [](const std::string& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_EQ(read(RootDir() + "/drive_c/Work/out.txt"), "C:\\Work\n");
    EXPECT_EQ(read(RootDir() + "/drive_c/Work/err.txt"), "to-file\n");
}

}  // namespace
