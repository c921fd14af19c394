// The gate backend against a Python collector on 127.0.0.1: local port
// choice, the record datagram's layout, and the collector's filter rules,
// taken only from the collector's own port.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "logging/gate_backend.h"
#include "support/check_result.h"
#include "support/logging/logging_test_util.h"
#include "winsys/net.h"
#include "winsys/testing.h"

using namespace Logging;

namespace {

// The collector of tests/servers/gate_collector.py, stopped by its pid.
class Collector {
public:
    explicit Collector(const std::string& plan) {
        std::string script = std::string(WI_TEST_SERVERS) + "/gate_collector.py";
        int out[2];
        if (pipe(out) != 0) return;
        Pid_ = fork();
        if (Pid_ == 0) {
            dup2(out[1], 1);
            close(out[0]);
            execlp("python3", "python3", script.c_str(), plan.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        Fd_ = out[0];
        std::string line = ReadLine();
        if (line.rfind("PORT ", 0) == 0) Port = static_cast<DWORD>(std::stoul(line.substr(5)));
    }
    ~Collector() {
        if (Pid_ > 0) {
            kill(Pid_, SIGTERM);
            waitpid(Pid_, nullptr, 0);
        }
        if (Fd_ >= 0) close(Fd_);
    }
    // One line of output, "" after 5 s without one.
    std::string ReadLine() {
        for (;;) {
            std::size_t end = Buffer_.find('\n');
            if (end != std::string::npos) {
                std::string line = Buffer_.substr(0, end);
                Buffer_.erase(0, end + 1);
                return line;
            }
            pollfd p{Fd_, POLLIN, 0};
            if (poll(&p, 1, 5000) <= 0) return std::string();
            char chunk[65536];
            ssize_t n = read(Fd_, chunk, sizeof chunk);
            if (n <= 0) return std::string();
            Buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }
    // A number or text field of a JSON line (flat, as the collector writes).
    static std::string Field(const std::string& line, const std::string& name) {
        std::size_t at = line.find("\"" + name + "\": ");
        if (at == std::string::npos) return "<none>";
        at += name.size() + 4;
        if (line[at] != '"') return line.substr(at, line.find_first_of(",}", at) - at);
        return line.substr(at + 1, line.find('"', at + 1) - at - 1);
    }

    DWORD Port = 0;

private:
    pid_t Pid_ = -1;
    int Fd_ = -1;
    std::string Buffer_;
};

GateConfig Gate(DWORD port, bool filter) {
    GateConfig config;
    config.server = "127.0.0.1";
    config.port = port;
    config.filter = filter;
    config.level = DEBUG_TRACE;
    return config;
}

class GateTest : public logtest::LoggingTest {
protected:
    void SetUp() override {
        LoggingTest::SetUp();
        WSADATA data;
        ASSERT_EQ(0, WSAStartup(MAKEWORD(2, 2), &data));
    }
    void TearDown() override {
        for (SOCKET s : Taken_) closesocket(s);
        LoggingTest::TearDown();
        winsys::testing::UseVirtualClock(false);
        WSACleanup();
    }
    // Binds 127.0.0.1:port; false when it is taken.
    bool Take(DWORD port) {
        SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<USHORT>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            closesocket(s);
            return false;
        }
        Taken_.push_back(s);
        return true;
    }
    void Free() {
        for (SOCKET s : Taken_) closesocket(s);
        Taken_.clear();
    }
    // Routes the records of `name` to the gate channel.
    [[nodiscard]] ::testing::AssertionResult Route(const char* name) {
        CHECK_EQ(0u, Manager().TuneChannel(name, NullConfig()));
        CHECK_EQ(0u, Manager().RedirectChannel(name, "gate"));
        return ::testing::AssertionSuccess();
    }

private:
    std::vector<SOCKET> Taken_;
};

}  // namespace

TEST_F(GateTest, BindsTheFirstFreeLocalPort) {
    ASSERT_TRUE(Take(24100));
    ASSERT_TRUE(Take(24101));
    ASSERT_EQ(0u, Manager().TuneChannel("net", Gate(9, false)));
    EXPECT_FALSE(Take(24102));
    DWORD minPort = 0, maxPort = 0;
    EXPECT_EQ(0u, Manager().GetDWordProperty("net", "minPort", minPort));
    EXPECT_EQ(0u, Manager().GetDWordProperty("net", "maxPort", maxPort));
    EXPECT_EQ(24100u, minPort);
    EXPECT_EQ(24300u, maxPort);
    EXPECT_EQ(LOGGING_RC_READ_ONLY, Manager().SetProperty("net", "serial", "5"));
    ASSERT_EQ(0u, RemoveChannel("net"));
    EXPECT_TRUE(Take(24102));
    Free();

    for (DWORD port = 24100; port < 24300; ++port) Take(port);
    EXPECT_EQ(LOGGING_RC_INTERNAL, Manager().TuneChannel("net", Gate(9, false)));
    EXPECT_EQ(LOGGING_RC_INVALID_PARAM, Manager().TuneChannel("bad", Gate(0, false)));
}

TEST_F(GateTest, RecordDatagramsHoldTheCutTextAndTheChannel) {
    Collector collector("[]");
    ASSERT_NE(0u, collector.Port);
    GateConfig config = Gate(collector.Port, false);
    ASSERT_EQ(0u, Manager().TuneChannel("net", config));
    std::string body(20000, 'b');
    WriteText("net", WARNING, body.data(), body.size());
    std::string line = collector.ReadLine();
    EXPECT_EQ("16384", Collector::Field(line, "size"));
    EXPECT_EQ("16384", Collector::Field(line, "length"));
    EXPECT_EQ("1", Collector::Field(line, "serial"));
    EXPECT_EQ("3", Collector::Field(line, "level"));
    EXPECT_EQ(std::to_string(68 + 16311), Collector::Field(line, "nul"));
    EXPECT_EQ(16311u, Collector::Field(line, "text").size());
    EXPECT_EQ("net", Collector::Field(line, "channel"));
    EXPECT_EQ(23u, Collector::Field(line, "stamp").size());

    // A record of the default channel carries an empty channel field.
    ASSERT_EQ(0u, Manager().SetDefaultChannel("net"));
    WriteFormat(nullptr, INFORMATION, "default");
    line = collector.ReadLine();
    EXPECT_EQ("2", Collector::Field(line, "serial"));
    EXPECT_EQ("default", Collector::Field(line, "text"));
    EXPECT_EQ("", Collector::Field(line, "channel"));
    EXPECT_EQ(std::to_string(68 + 7 + 1), Collector::Field(line, "chan"));
}

TEST_F(GateTest, CollectorRulesFilterByLevel) {
    Collector collector(R"([{"magic": "CpSg", "rules": [["app", 0, true, 3], ["", 1, true, 4],)"
                        R"( ["ghost", 0, true, 5]]}, {"magic": "LpSg", "rules": []}])");
    ASSERT_NE(0u, collector.Port);
    ASSERT_EQ(0u, Manager().TuneChannel("gate", Gate(collector.Port, true)));
    ASSERT_TRUE(Route("app"));
    ASSERT_EQ(0u, Manager().SetDefaultChannel("gate"));
    WriteFormat("app", INFORMATION, "app 2");
    WriteFormat("app", WARNING, "app 3");
    WriteFormat(nullptr, WARNING, "default 3");
    WriteFormat(nullptr, ERROR_TRACE, "default 4");
    EXPECT_EQ("app 3", Collector::Field(collector.ReadLine(), "text"));
    EXPECT_EQ("default 4", Collector::Field(collector.ReadLine(), "text"));
    // A rule's name is a channel of the manager's lookups too.
    EXPECT_TRUE(Manager().CheckLevel("ghost", 5));
    EXPECT_FALSE(Manager().CheckLevel("ghost", 4));
    EXPECT_TRUE(Manager().ChannelExists("ghost", false));
    EXPECT_FALSE(Manager().ChannelExists("nobody", false));
}

TEST_F(GateTest, RulesFromAnotherPortAreIgnored) {
    Collector collector(R"([{"decoy": true}, {"magic": "LpSg", "rules": []}])");
    ASSERT_NE(0u, collector.Port);
    ASSERT_EQ(0u, Manager().TuneChannel("gate", Gate(collector.Port, true)));
    ASSERT_TRUE(Route("app"));
    WriteFormat("app", INFORMATION, "still sent");
    EXPECT_EQ("still sent", Collector::Field(collector.ReadLine(), "text"));
}

TEST_F(GateTest, WithoutAnAnswerEveryRecordIsSent) {
    Collector collector("[]");
    ASSERT_NE(0u, collector.Port);
    winsys::testing::UseVirtualClock(true);
    ASSERT_EQ(0u, Manager().TuneChannel("gate", Gate(collector.Port, true)));
    ASSERT_TRUE(Route("app"));
    WriteFormat("app", DEBUG_TRACE, "after five seconds");
    EXPECT_EQ("after five seconds", Collector::Field(collector.ReadLine(), "text"));
}

TEST(GateRules, DatagramsThatEndEarlyKeepTheRulesBefore) {
    std::vector<GateRule> rules;
    bool more = true;
    EXPECT_FALSE(ParseRuleDatagram(reinterpret_cast<const BYTE*>("LpSg\0\0\0\0"), 8, rules, &more));
    EXPECT_FALSE(
        ParseRuleDatagram(reinterpret_cast<const BYTE*>("XpSg\0\0\0\0\0\0\0\0"), 12, rules, &more));
    std::string d("LpSg\0\0\0\0\x02\0\0\0", 12);
    d += std::string("str \x01\0\0\0a", 9) + std::string("dwrd\0\0\0\0", 8);
    d += std::string("dwrd\0\0\0\0", 8) + std::string("dwrd\0\0\0\0", 8) +
         std::string("bool\x01", 5) + std::string("dwrd\x02\0\0\0", 8) +
         std::string("dwrd\0\0\0\0", 8) + std::string("str \0\0\0\0", 8);
    d += std::string("str \x09\0\0\0b", 9);  // the second rule's name ends early
    ASSERT_TRUE(ParseRuleDatagram(reinterpret_cast<const BYTE*>(d.data()), d.size(), rules, &more));
    EXPECT_FALSE(more);
    ASSERT_EQ(1u, rules.size());
    EXPECT_EQ("a", rules[0].name);
    EXPECT_EQ(2u, rules[0].config->level);
}
