// The program entry: the machine check, the command line the program gets,
// and the exit-code rule.
#include <gtest/gtest.h>

#include <filesystem>

#include "helpers/run_helper.h"
#include "internal/machine.h"
#include "internal/paths.h"

namespace {

namespace fs = std::filesystem;
using winsys_test::ReadAll;
using winsys_test::RunHelper;

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < text.size()) {
        size_t j = text.find('\n', i);
        if (j == std::string::npos) j = text.size();
        out.push_back(text.substr(i, j - i));
        i = j + 1;
    }
    return out;
}

class Entry : public ::testing::Test {
protected:
    void SetUp() override {
        codeFile_ = winsys::RootDir() + "/exit-code";
        fs::remove(codeFile_);
    }
    std::string codeFile_;
};

TEST_F(Entry, ExitCodesAboveTwoHundredFiftyFiveBecome255AndGoToTheFile) {
    struct Case {
        const char* helper;
        std::vector<std::string> args;
        int status;
        const char* code;
    } cases[] = {
        {"exit_big", {}, 255, "6452562"},
        {"exit_three", {}, 3, "3"},
        {"exit_process", {"255"}, 255, "255"},
        {"exit_process", {"256"}, 255, "256"},
        {"exit_process", {"3221225477"}, 255, "3221225477"},  // 0xC0000005
        {"exit_process", {"0"}, 0, "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.helper + std::string(" ") + (c.args.empty() ? "" : c.args[0]));
        fs::remove(codeFile_);
        auto r = RunHelper(c.helper, c.args, {{"WINSYS_EXIT_CODE_FILE", codeFile_}});
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(ReadAll(codeFile_), c.code);
        EXPECT_FALSE(fs::exists(codeFile_ + ".tmp"));
    }
    fs::remove(codeFile_);
    auto r = RunHelper("exit_big", {}, {{"WINSYS_EXIT_CODE_FILE", std::nullopt}});
    EXPECT_EQ(r.status, 255);
    EXPECT_FALSE(fs::exists(codeFile_));
}

TEST_F(Entry, ArgumentsReachWmainUnchanged) {
    std::vector<std::string> args{"plain",           "two words", "quote\"inside", "trailing\\",
                                  "back\\\\\"slash", "",          "a b\\",         "caf\xc3\xa9"};
    auto r = RunHelper("print_args", args);
    ASSERT_EQ(r.status, 0) << r.err;
    auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), args.size() + 2);
    std::string program = winsys::PathToUtf8(u"C:\\HostProgram\\winsys_helper_print_args");
    EXPECT_EQ(lines[0], program +
                            " plain \"two words\" \"quote\\\"inside\" trailing\\ "
                            "\"back\\\\\\\\\\\"slash\" \"\" \"a b\\\\\" caf\xc3\xa9");
    EXPECT_EQ(lines[1], program);
    for (size_t i = 0; i < args.size(); ++i) EXPECT_EQ(lines[i + 2], args[i]) << i;
}

TEST_F(Entry, WWinMainGetsTheCommandLineAfterTheProgram) {
    auto r = RunHelper("print_cmdline", {"/quiet", "C:\\Program Files\\x"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "/quiet \"C:\\Program Files\\x\"");
    EXPECT_EQ(lines[1], "C:\\HostProgram\\winsys_helper_print_cmdline " + lines[0]);
    r = RunHelper("print_cmdline", {});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Lines(r.out)[0], "");
}

TEST_F(Entry, TheProgramSeesItsOwnPathInsideOrOutsideTheMachine) {
    auto outside = RunHelper("print_module", {});
    ASSERT_EQ(outside.status, 0) << outside.err;
    auto lines = Lines(outside.out);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "C:\\HostProgram\\winsys_helper_print_module");
    EXPECT_EQ(fs::canonical(lines[1]), fs::canonical(winsys_test::HelperPath("print_module")));
    EXPECT_EQ(lines[2], "read-only");

    std::string dir = winsys::RootDir() + "/drive_c/Program Files (x86)/Tools";
    fs::create_directories(dir);
    fs::copy_file(winsys_test::HelperPath("print_module"), dir + "/helper.exe",
                  fs::copy_options::overwrite_existing);
    auto inside = winsys_test::RunProgram(dir + "/helper.exe", {});
    ASSERT_EQ(inside.status, 0) << inside.err;
    lines = Lines(inside.out);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "C:\\Program Files (x86)\\Tools\\helper.exe");
    EXPECT_EQ(lines[1], dir + "/helper.exe");
    EXPECT_EQ(lines[2], "writable");
    fs::remove_all(dir);
}

}  // namespace
