// Assertion handling as "VORODOD_IVOR_EDUDOV" chooses it. The settings are
// read once per process, so each case runs in a fresh child process.
#include "core/assert.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "winsys/testing.h"
#include "winsys/testing_ui.h"
#include "winsys/windows.h"

// Exported (not static, outside any namespace) so that a stack trace can
// name it.
int AssertTestTrigger(int value);

constexpr int kTriggerAssertLine = __LINE__ + 3;

__attribute__((noinline)) int AssertTestTrigger(int value) {
    COMMON_ASSERT(value == 2);
    return value + 1;  // no tail call: the frame stays on the stack
}

namespace {

using winsys::testing::MessageBoxRequest;

std::vector<std::string> g_callbackTexts;
void Callback(int level, int number, int messageId, const char* text) {
    g_callbackTexts.push_back(std::to_string(level) + "/" + std::to_string(number) + "/" +
                              std::to_string(messageId) + ":" + text);
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& line : lines) out += line;
    return out;
}

// Fails the child with a message on standard error.
#define CHILD_CHECK(condition)                                            \
    do {                                                                  \
        if (!(condition)) {                                               \
            std::fprintf(stderr, "child check failed: %s\n", #condition); \
            std::fflush(stderr);                                          \
            std::_Exit(3);                                                \
        }                                                                 \
    } while (0)

// A folder that the test and its child processes share: the children
// (which run the test program again) find its name in the environment.
std::string SharedFolder(const char* name) {
    std::string variable = std::string("ASSERT_TEST_FOLDER_") + name;
    for (char& c : variable)
        if (c == '-') c = '_';
    if (const char* existing = std::getenv(variable.c_str())) return existing;
    // Inside the machine's C: drive, where the program's file calls reach.
    std::string dir = std::string(std::getenv("WINSYS_ROOT")) + "/drive_c/" + name + "-" +
                      std::to_string(getpid());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    ::setenv(variable.c_str(), dir.c_str(), 1);
    return dir;
}

// The Windows path of `host`, a file below the machine's C: drive.
std::string WindowsPathOf(const std::string& host) {
    std::string drive = std::string(std::getenv("WINSYS_ROOT")) + "/drive_c/";
    std::string path = "C:\\" + host.substr(drive.size());
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

class AssertTest : public ::testing::Test {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        g_callbackTexts.clear();
    }
    static void Environment(const char* value, const char* logFile = nullptr) {
        if (value)
            ::setenv("VORODOD_IVOR_EDUDOV", value, 1);
        else
            ::unsetenv("VORODOD_IVOR_EDUDOV");
        if (logFile)
            ::setenv("VORODOD_IVOR_EDUDOV_LOGFILE", logFile, 1);
        else
            ::unsetenv("VORODOD_IVOR_EDUDOV_LOGFILE");
    }
};

TEST_F(AssertTest, UnsetWritesTextAndStackToStandardErrorDebuggerAndCallback) {
    EXPECT_EXIT(
        {
            Environment(nullptr);
            Common::SetAssertionCallback(&Callback);
            CHILD_CHECK(AssertTestTrigger(1) == 2);  // the program continues
            std::string debug = Joined(winsys::testing::DebugOutput());
            CHILD_CHECK(debug.find("Assertion failed: value == 2, file ") == 0);
            CHILD_CHECK(debug.find("AssertTestTrigger") != std::string::npos);
            CHILD_CHECK(g_callbackTexts.size() == 2);
            CHILD_CHECK(g_callbackTexts[0].find("5/0/27:Assertion failed: value == 2") == 0);
            CHILD_CHECK(g_callbackTexts[1].find("AssertTestTrigger") != std::string::npos);
            CHILD_CHECK(winsys::testing::MessageBoxRequests().empty());
            std::exit(0);
        },
        ::testing::ExitedWithCode(0),
        "Assertion failed: value == 2, file .*assert_test.cpp, line "
        "[0-9]+\n(.*\n)*.*AssertTestTrigger");
}

// Each frame of the trace names its source file and line where the module
// has line tables (the test program has): the frame of the failed assertion
// names the line of the assertion.
TEST_F(AssertTest, StackFramesNameTheirSourceFileAndLine) {
    const std::string where =
        "AssertTestTrigger\\(int\\)\\+0x[0-9A-F]+ [^ ]*tests/core/assert_test\\.cpp, line " +
        std::to_string(kTriggerAssertLine) + "\n";
    EXPECT_EXIT(
        {
            Environment("log stack");
            AssertTestTrigger(1);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0),
        "Assertion failed: value == 2, file .*\n0x[0-9A-F]+ (.*\n)*0x[0-9A-F]+ " + where);
}

TEST_F(AssertTest, HexMaskOfTheBoxShowsOnlyTheBoxOnTheConsoleSession) {
    EXPECT_EXIT(
        {
            Environment("0x10");
            winsys::testing::ScriptMessageBoxAnswers({IDIGNORE});
            CHILD_CHECK(Common::HandleAssertion("x", "f.cpp", 7, "text") == 0);
            CHILD_CHECK(winsys::testing::DebugOutput().empty());
            auto boxes = winsys::testing::MessageBoxRequests();
            CHILD_CHECK(boxes.size() == 1);
            CHILD_CHECK(boxes[0].route == MessageBoxRequest::Route::SessionMessage);
            CHILD_CHECK(boxes[0].caption == "Vudozud runtime check failure");
            CHILD_CHECK(boxes[0].style == 0x212);
            CHILD_CHECK(boxes[0].timeout == 0 && boxes[0].wait);
            CHILD_CHECK(boxes[0].text.find("Expression: x") != std::string::npos);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "^$");
}

TEST_F(AssertTest, VisibleWindowStationShowsAMessageBoxWithIgnoreAsDefault) {
    EXPECT_EXIT(
        {
            Environment("msgbox");
            winsys::testing::SetWindowStationVisible(true);
            // Unscripted: the default button, Ignore.
            CHILD_CHECK(Common::HandleAssertion("x", "f.cpp", 7, "text") == 0);
            auto boxes = winsys::testing::MessageBoxRequests();
            CHILD_CHECK(boxes.size() == 1);
            CHILD_CHECK(boxes[0].route == MessageBoxRequest::Route::MessageBox);
            CHILD_CHECK(boxes[0].style == (MB_ABORTRETRYIGNORE | MB_ICONERROR | MB_DEFBUTTON3));
            CHILD_CHECK(boxes[0].answer == IDIGNORE);
            // Retry without a debugger goes on: handled, result 1.
            winsys::testing::ScriptMessageBoxAnswers({IDRETRY});
            CHILD_CHECK(Common::HandleAssertion("x", "f.cpp", 7, "text") == 1);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "^$");
}

TEST_F(AssertTest, MsgboxAndAbortAbortsUnlessIgnored) {
    EXPECT_EXIT(
        {
            Environment("msgbox abort");
            winsys::testing::ScriptMessageBoxAnswers({IDIGNORE});
            CHILD_CHECK(Common::HandleAssertion("x", "f.cpp", 7, "text") == 0);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_DEATH(
        {
            Environment("msgbox abort");
            winsys::testing::ScriptMessageBoxAnswers({IDRETRY});
            Common::HandleAssertion("x", "f.cpp", 7, "text");
            std::fprintf(stderr, "went on\n");
            std::exit(0);
        },
        "");
    EXPECT_DEATH(
        {
            Environment("msgbox");
            winsys::testing::ScriptMessageBoxAnswers({IDABORT});
            Common::HandleAssertion("x", "f.cpp", 7, "text");
            std::exit(0);
        },
        "");
    EXPECT_DEATH(
        {
            Environment("abort stack");
            AssertTestTrigger(5);
            std::exit(0);
        },
        "");
}

TEST_F(AssertTest, UnknownWordsZeroAndAllBitsDisableEverything) {
    for (const char* value : {"log foo", "0", "0xFFFFFFFF", "stack bogus debug"}) {
        EXPECT_EXIT(
            {
                Environment(value);
                Common::SetAssertionCallback(&Callback);
                winsys::testing::ScriptMessageBoxAnswers({IDABORT});
                CHILD_CHECK(AssertTestTrigger(1) == 2);
                CHILD_CHECK(Common::HandleAssertion("x", "f.cpp", 1, "t") == 0);
                CHILD_CHECK(winsys::testing::DebugOutput().empty());
                CHILD_CHECK(g_callbackTexts.empty());
                CHILD_CHECK(winsys::testing::MessageBoxRequests().empty());
                CHILD_CHECK(Common::AssertSettings::Instance().Mask() == Common::ASSERT_NOTHING);
                std::exit(0);
            },
            ::testing::ExitedWithCode(0), "^$")
            << value;
    }
}

TEST_F(AssertTest, WordsCombineTheirBits) {
    EXPECT_EXIT(
        {
            Environment("  debug\tevent  break ");
            Common::SetAssertionCallback(&Callback);
            // Without a debugger "break" goes on.
            CHILD_CHECK(Common::HandleAssertion("x", "f.cpp", 1, "the text") == 1);
            CHILD_CHECK(Common::AssertSettings::Instance().Mask() ==
                        (Common::ASSERT_DEBUG | Common::ASSERT_EVENT | Common::ASSERT_BREAK));
            auto debug = winsys::testing::DebugOutput();
            CHILD_CHECK(debug.size() == 1 && debug[0] == "the text\n");
            CHILD_CHECK(g_callbackTexts.size() == 1 && g_callbackTexts[0] == "5/0/27:the text");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "^$");
}

TEST_F(AssertTest, LogTargetFromTheLogFileVariable) {
    EXPECT_EXIT(
        {
            Environment("log", "stdout");
            AssertTestTrigger(1);
            CHILD_CHECK(Common::AssertSettings::Instance().LogTarget() == stdout);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "^$");
    EXPECT_EXIT(
        {
            Environment("0x4", "/nonexistent-folder/assert.log");
            AssertTestTrigger(1);
            CHILD_CHECK(Common::AssertSettings::Instance().LogTarget() == stderr);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "Assertion failed: value == 2");
    std::string dir = SharedFolder("assert-log");
    std::string file = dir + "/asserts.log";
    EXPECT_EXIT(
        {
            Environment("log", WindowsPathOf(file).c_str());
            AssertTestTrigger(1);
            AssertTestTrigger(3);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "^$");
    std::ifstream in(file);
    std::stringstream content;
    content << in.rdbuf();
    // Two assertions, one line each (appended; no stack without "stack").
    std::string text = content.str();
    EXPECT_EQ(text.find("Assertion failed: value == 2, file "), 0u);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
    std::filesystem::remove_all(dir);
}

TEST_F(AssertTest, LogFileNameFromTheEnvironmentIsNeverALinkOrAnotherKindOfFile) {
    std::string dir = SharedFolder("assert-link");
    std::string victim = dir + "/victim.txt";
    std::string link = dir + "/link.log";
    if (!std::filesystem::exists(victim)) {
        std::ofstream(victim) << "keep\n";
        std::filesystem::create_symlink(victim, link);
    }
    for (std::string path : {WindowsPathOf(link), WindowsPathOf(victim)}) {
        EXPECT_EXIT(
            {
                Environment("log", path.c_str());
                AssertTestTrigger(1);
                CHILD_CHECK(Common::AssertSettings::Instance().LogTarget() == stderr);
                std::exit(0);
            },
            ::testing::ExitedWithCode(0), "Assertion failed")
            << path;
    }
    std::ifstream in(victim);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "keep");
    EXPECT_FALSE(std::getline(in, line));
    std::filesystem::remove_all(dir);
}

TEST_F(AssertTest, BoxShowsTheLastSixtyCharactersOfALongExpression) {
    EXPECT_EXIT(
        {
            Environment("msgbox");
            std::string expression(40, 'a');
            expression += std::string(60, 'b');
            Common::HandleAssertion(expression.c_str(), "f.cpp", 1, "t");
            auto boxes = winsys::testing::MessageBoxRequests();
            CHILD_CHECK(boxes.size() == 1);
            CHILD_CHECK(boxes[0].text.find("Expression: " + std::string(60, 'b') + "\n") !=
                        std::string::npos);
            CHILD_CHECK(boxes[0].text.find('a') == std::string::npos ||
                        boxes[0].text.find("Expression: a") == std::string::npos);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "^$");
}

TEST_F(AssertTest, ConsoleSessionIsNotTriedAgainOnceItsFunctionsAreMissing) {
    EXPECT_EXIT(
        {
            Environment("msgbox");
            winsys::testing::SetModuleAbsent("wtsapi32.dll");
            CHILD_CHECK(Common::ShowAssertionOnConsoleSession("t") == IDCANCEL);
            winsys::testing::SetModuleAbsent("wtsapi32.dll", false);
            CHILD_CHECK(Common::ShowAssertionOnConsoleSession("t") == IDCANCEL);
            CHILD_CHECK(Common::HandleAssertion("x", "f.cpp", 1, "t") == 0);  // cancel: ignore
            CHILD_CHECK(winsys::testing::MessageBoxRequests().empty());
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "^$");
}

TEST(StackWalk, FormatsFramesAndStopsWhenTheCallbackSaysSo) {
    EXPECT_EQ(Common::FormatSymbolOffset("f", 0, true), "f");
    EXPECT_EQ(Common::FormatSymbolOffset("f", 0x1A, false), "f+0x1A");
    EXPECT_EQ(Common::FormatSymbolOffset("mod.dll", 0x1A, true), "mod.dll+0x0000001A");
    EXPECT_EQ(Common::FormatSymbolOffset("", 0x1A, true), "0x0000001A");

    struct Frames {
        std::vector<std::string> texts;
        unsigned stopAfter;
    } frames{{}, 3};
    Common::StackWalkRequest request;
    request.Flags = Common::STACK_WALK_ADDRESS;
    request.MaxFrames = 32;
    request.UserData = &frames;
    request.Callback = [](unsigned index, const char* text, void* user) {
        auto* f = static_cast<Frames*>(user);
        EXPECT_EQ(index, f->texts.size());
        f->texts.push_back(text);
        return f->texts.size() < f->stopAfter;
    };
    EXPECT_TRUE(Common::WalkCurrentThreadStack(request));
    ASSERT_EQ(frames.texts.size(), 3u);
    EXPECT_EQ(frames.texts[0].rfind("0x", 0), 0u);

    // Without the library, the walk yields nothing.
    winsys::testing::SetModuleAbsent("dbghelp.dll");
    frames.texts.clear();
    EXPECT_FALSE(Common::WalkCurrentThreadStack(request));
    EXPECT_TRUE(frames.texts.empty());
}

}  // namespace
