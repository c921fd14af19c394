// Finding the service over the named pipe, against the fake service.
#include <gtest/gtest.h>

#include <chrono>

#include "agentcore/agent_pipe.h"
#include "agentcore/errors.h"
#include "support/agentcore/agentcore_fixture.h"
#include "winsys/sync.h"
#include "winsys/version.h"

namespace {

using namespace agentcore_test;

// A pipe script sending `chunks` (JSON string literals), then `then`.
std::string Script(const std::vector<std::string>& chunks, const std::string& then = "close") {
    std::string s = "{\"chunks\": [";
    for (size_t i = 0; i < chunks.size(); ++i) s += (i ? ", " : "") + chunks[i];
    return s + "], \"pause_ms\": 100, \"then\": \"" + then + "\"}";
}

FakeService::Options Pipe(const std::vector<std::string>& chunks,
                          const std::string& then = "close") {
    FakeService::Options o;
    o.pipeScript = Script(chunks, then);
    return o;
}

class Discovery : public AgentTest {};

TEST_F(Discovery, StatusReplyGivesTheLocation) {
    FakeService service;
    EXPECT_EQ(Pdx::DiscoverLocation(""), service.Url());
}

TEST_F(Discovery, ChunkedAndSplitRepliesGiveTheSameBody) {
    const std::vector<std::vector<std::string>> replies = {
        {R"("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n")"},
        {R"("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n")", R"("hello")"},
        {R"("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2;x=1\r\nhe\r\n")",
         R"("3\r\nllo\r\n0\r\nExpires: never\r\n\r\n")"},
    };
    for (const auto& chunks : replies) {
        FakeService service(Pipe(chunks));
        Pdx::AgentPipe pipe = Pdx::OpenAgentPipe(Pdx::kDefaultPipeName);
        EXPECT_EQ(Pdx::WritePipeRequest(pipe, Pdx::kStatusPath), 200u);
        EXPECT_EQ(pipe.Body(), "hello") << chunks[0];
    }
}

TEST_F(Discovery, FailedReplies) {
    LogCapture log(Pdx::kLogError);
    const struct {
        std::string chunk;
        std::int32_t code;
    } cases[] = {
        {R"("HTTP/1.1 401 No\r\n\r\n")", 5},
        {R"("HTTP/1.1 503 Busy\r\n\r\n")", 15},
        {R"("HTTP/1.1 302 Moved\r\n\r\n")", 4},
        // A zero byte after the document: the JSON is refused as a whole.
        {R"("HTTP/1.1 200 OK\r\nContent-Length: 35\r\n\r\n{\"location\":\"http://127.0.0.1:1\"}\u0000x")",
         4},
    };
    for (const auto& c : cases) {
        FakeService service(Pipe({c.chunk}));
        EXPECT_EQ(CodeOf([] { Pdx::DiscoverLocation(""); }), c.code) << c.chunk;
    }
    {
        FakeService service(Pipe({R"("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}")"}));
        try {
            Pdx::DiscoverLocation("");
            FAIL();
        } catch (const Pdx::PdxErrorException& e) {
            EXPECT_EQ(e.code, 4);
            EXPECT_EQ(e.message, "{}");
        }
        EXPECT_TRUE(log.Has("level=err; message=can't find 'location' field in json '{}'"))
            << log.All();
    }
    {
        FakeService service(Pipe({R"("HTTP/1.1 99 Low\r\n\r\n")"}));
        try {
            Pdx::DiscoverLocation("");
            FAIL();
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "parsing error: HTTP/1.1 99 Low\r\n\r\n");
        }
    }
}

// The installer sends credentials to the location: only http on this
// machine is taken.
TEST_F(Discovery, LocationMustBeLoopbackHttp) {
    const struct {
        const char* location;
        bool taken;
    } cases[] = {
        {"http://127.0.0.1:6109", true},      {"HTTP://localhost:6109/", true},
        {"http://127.1.2.3", true},           {"http://[::1]:80/base", true},
        {"https://127.0.0.1:6109", false},    {"http://10.0.0.5:6109", false},
        {"http://127.0.0.1.evil:1", false},   {"http://user@127.0.0.1:1", false},
        {"http://localhost.evil.com", false}, {"http://127.0.0.1:99x", false},
        {"ftp://127.0.0.1", false},           {"", false},
    };
    for (const auto& c : cases) {
        FakeService::Options o;
        o.location = c.location[0] ? c.location : "none";
        if (!c.location[0])
            o.pipeScript =
                Script({R"("HTTP/1.1 200 OK\r\nContent-Length: 15\r\n\r\n{\"location\":\"\"}")"});
        FakeService service(o);
        if (c.taken)
            EXPECT_EQ(Pdx::DiscoverLocation(""), c.location);
        else
            EXPECT_EQ(CodeOf([] { Pdx::DiscoverLocation(""); }), 4) << c.location;
    }
}

TEST_F(Discovery, AbsentPipeFailsWithoutSleeping) {
    winsys::testing::UseVirtualClock(true);
    const ULONGLONG before = GetTickCount64();
    try {
        Pdx::DiscoverLocation("");
        FAIL();
    } catch (const Pdx::PdxErrorException& e) {
        EXPECT_EQ(e.code, 3);
        EXPECT_EQ(e.message, "can't open pipe '\\\\.\\pipe\\pendix.sock', err code = 2");
    }
    EXPECT_EQ(GetTickCount64(), before);
}

TEST_F(Discovery, BusyPipeWaitsNineteenSeconds) {
    FakeService service;
    winsys::testing::UseVirtualClock(true);
    winsys::testing::FailNextCalls("CreateFileW", 20, ERROR_PIPE_BUSY);
    const ULONGLONG before = GetTickCount64();
    try {
        Pdx::DiscoverLocation("");
        FAIL();
    } catch (const Pdx::PdxErrorException&) {
        FAIL() << "a busy pipe is no absent pipe";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "can't open pipe '\\\\.\\pipe\\pendix.sock', err code = 231");
    }
    EXPECT_EQ(GetTickCount64() - before, 19000u);
    // Busy for a while only: the next attempt gets through.
    winsys::testing::FailNextCalls("CreateFileW", 1, ERROR_PIPE_BUSY);
    winsys::testing::UseVirtualClock(false);
    EXPECT_EQ(Pdx::DiscoverLocation(""), service.Url());
}

TEST_F(Discovery, OldWindowsReadsTheInfoFile) {
    winsys::testing::LoadProfile("windows: {major: 5, minor: 1, build: 2600}\n");
    EXPECT_THROW(Pdx::DiscoverLocation(""), Pdx::PipeNotSupported);
    try {
        Pdx::DiscoverLocation("");
    } catch (const Pdx::PipeNotSupported& e) {
        EXPECT_STREQ(e.what(), "named pipe is not supported on this system");
    }
    PutFile("var\\run\\pendix\\pendix.info", "location: http://127.0.0.1:4321\n");
    EXPECT_EQ(Pdx::DiscoverLocation(""), "http://127.0.0.1:4321");
    PutFile("var\\run\\pendix\\pendix.info", "location: http://192.0.2.1:4321\n");
    EXPECT_EQ(CodeOf([] { Pdx::DiscoverLocation(""); }), 4);
}

TEST_F(Discovery, ServerClosingMidReplyFailsAtOnce) {
    FakeService service(Pipe({R"("HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n{\"loc")"}));
    const auto start = std::chrono::steady_clock::now();
    try {
        Pdx::DiscoverLocation("");
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "reading from pipe failed, err code = 109");
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

TEST_F(Discovery, SilentServerTimesOutAfterFiveSeconds) {
    FakeService service(Pipe({}, "silent"));
    winsys::testing::UseVirtualClock(true);
    const ULONGLONG before = GetTickCount64();
    try {
        Pdx::DiscoverLocation("");
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "failed to read response from pipe: timeout");
    }
    const ULONGLONG waited = GetTickCount64() - before;
    EXPECT_GE(waited, 5000u);
    EXPECT_LE(waited, 5200u);
}

TEST_F(Discovery, OverlongReplyIsRefused) {
    const std::string header = "\"HTTP/1.1 200 OK\\r\\nX: " + std::string(1100000, 'a') + "\"";
    FakeService service(Pipe({header}, "silent"));
    try {
        Pdx::DiscoverLocation("");
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("parsing error: ", 0), 0u);
    }
}

}  // namespace
