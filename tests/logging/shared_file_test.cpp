// Two processes writing one shared-file channel lose no line and
// interleave whole lines only.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <regex>

#include "support/logging/logging_test_util.h"

namespace {

pid_t Start(const std::string& path, const std::string& tag, int count) {
    std::string helper = std::string(LOGGING_HELPER_DIR) + "/logging_helper_shared_writer";
    std::string n = std::to_string(count);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::execl(helper.c_str(), helper.c_str(), path.c_str(), tag.c_str(), n.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

int Wait(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(SharedFile, TwoProcessesLoseNoLineAndInterleaveWholeLines) {
    logtest::MakeFolder("C:\\shared");
    const std::string path = "C:\\shared\\both.log";
    const int count = 400;
    pid_t a = Start(path, "alpha", count);
    pid_t b = Start(path, "beta", count);
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    EXPECT_EQ(0, Wait(a));
    EXPECT_EQ(0, Wait(b));

    std::string content = logtest::ReadMachineFile(path);
    ASSERT_FALSE(content.empty());
    ASSERT_EQ("\r\n", content.substr(content.size() - 2));
    std::regex line(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d:\d{3}[+-]\d\d:\d\d )"
                    R"([^(]+\((\d+)\) \d+ I00000000: (alpha|beta) line (\d+))");
    std::map<std::string, int> next;
    std::map<std::string, std::string> pidOf;
    for (const std::string& l : logtest::SplitLines(content)) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l, m, line)) << l;
        std::string tag = m[2];
        // Each writer's lines arrive complete and in its own order.
        EXPECT_EQ(next[tag], std::stoi(m[3])) << l;
        next[tag] = std::stoi(m[3]) + 1;
        if (pidOf[tag].empty()) pidOf[tag] = m[1];
        EXPECT_EQ(pidOf[tag], m[1].str());
    }
    EXPECT_EQ(count, next["alpha"]);
    EXPECT_EQ(count, next["beta"]);
    EXPECT_NE(pidOf["alpha"], pidOf["beta"]);
}
