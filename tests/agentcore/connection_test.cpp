// Requests through a connection to the fake service.
#include "agentcore/connection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "agentcore/errors.h"
#include "agentcore/pdx.h"
#include "json_text.h"
#include "support/agentcore/agentcore_fixture.h"

namespace {

using namespace agentcore_test;

Pdx::Request Make(const std::string& method, const std::string& path) {
    Pdx::Request r;
    r.method = method;
    r.path = path;
    return r;
}

class Connection : public AgentTest {};

TEST_F(Connection, SendsAgentHeadersAndBodies) {
    FakeService service;
    LogCapture log(Pdx::kLogInfo);
    Pdx::PdxConnectionImpl connection("installer", "", 4);
    EXPECT_TRUE(log.Has("level=inf; message=pendix location: " + service.Url()));
    EXPECT_EQ(connection.GetLocation(), service.Url());

    Pdx::Request put = Make("PUT", "/api/agent/v1/thing");
    put.headers = {"Content-Type: application/json"};
    put.body = "{\"a\":1}";
    Pdx::Response r = connection.PerformRequest(put);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "{\"ok\": true}");
    EXPECT_EQ(r.request, "PUT /api/agent/v1/thing");
    EXPECT_EQ(r.headers.front(), "HTTP/1.1 200 OK");
    EXPECT_EQ(r.headers.back(), "");
    EXPECT_EQ(connection.PerformRequestForBody(Make("GET", "api/agent/v1/status")),
              "{\"ok\": true}");

    picojson::array sent = Recorded(service);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].get("method").get<std::string>(), "PUT");
    EXPECT_EQ(sent[0].get("body").get<std::string>(), "{\"a\":1}");
    EXPECT_EQ(HeaderOf(sent[0], "User-Agent"), "pdx-c/1.0");
    EXPECT_EQ(HeaderOf(sent[0], "X-Unit-Name"), "installer");
    EXPECT_EQ(HeaderOf(sent[0], "Content-Type"), "application/json");
    EXPECT_EQ(sent[1].get("path").get<std::string>(), "/api/agent/v1/status");
    EXPECT_EQ(sent[1].get("body").get<std::string>(), "");

    EXPECT_EQ(CodeOf([&] { connection.PerformRequest(Make("get", "/x")); }), 6);
    EXPECT_EQ(Recorded(service).size(), 2u);  // nothing was sent
}

TEST_F(Connection, UnitNameFromEnvironmentAndDefault) {
    FakeService service;
    Pdx::PdxConnectionImpl connection("", "", 1);
    setenv("PENDIX_CONNECT_UNIT_NAME", "", 1);
    EXPECT_EQ(connection.GetUnitName(), "");
    Pdx::Settings().SetDefaultUnitName("fallback");
    EXPECT_EQ(connection.GetUnitName(), "fallback");
    setenv("PENDIX_CONNECT_UNIT_NAME", "from-env", 1);
    EXPECT_EQ(connection.GetUnitName(), "from-env");
    connection.PerformRequest(Make("GET", "/u"));
    EXPECT_EQ(HeaderOf(Recorded(service)[0], "X-Unit-Name"), "from-env");
}

TEST_F(Connection, StatusHeadersAndErrors) {
    FakeService::Options o;
    o.httpScript = R"({
      "/busy": [{"status": 503, "headers": [["Retry-After", "7"], ["Content-Type", "application/json"]],
                 "body": "{\"domain\":\"AGENT_CORE\",\"code\":\"BUSY\"}"}],
      "/slow": [{"status": 200, "delay_ms": 3000}]
    })";
    FakeService service(o);
    LogCapture log(Pdx::kLogError);
    Pdx::PdxConnectionImpl connection("", "", 2);

    Pdx::Response busy = connection.PerformRequest(Make("GET", "/busy"));
    EXPECT_EQ(busy.status, 503);
    EXPECT_EQ(busy.retryAfterMs, 7000);
    try {
        connection.PerformRequestForBody(Make("GET", "/busy"));
        FAIL();
    } catch (const Pdx::PdxErrorException& e) {
        EXPECT_EQ(e.code, 15);
        EXPECT_EQ(e.domain, "AGENT_CORE");
        EXPECT_EQ(e.reason, "BUSY");
        EXPECT_EQ(e.retry_after_ms, 7000);
        EXPECT_EQ(e.url, "GET /busy");
    }

    // The library's default timeout applies when the request has none; the
    // failure text names only a timeout of the request's own.
    Pdx::Settings().defaultRequestTimeoutMs = 500;
    EXPECT_EQ(CodeOf([&] { connection.PerformRequest(Make("GET", "/slow")); }), 3);
    EXPECT_TRUE(log.Has("level=err; message=failed to perform request GET //slow: '")) << log.All();
    EXPECT_FALSE(log.Has("(with timeout"));
    Pdx::Request own = Make("GET", "/slow");
    own.timeoutMs = 400;
    EXPECT_EQ(CodeOf([&] { connection.PerformRequest(own); }), 3);
    EXPECT_TRUE(log.Has("failed to perform request GET //slow (with timeout 400ms): '"));
    Pdx::Settings().defaultRequestTimeoutMs = 0;

    service.Stop();
    try {
        connection.PerformRequest(Make("GET", "/gone"));
        FAIL();
    } catch (const Pdx::PdxErrorException& e) {
        EXPECT_EQ(e.code, 3);
        EXPECT_NE(e.message.find("onnect"), std::string::npos) << e.message;
    }
}

TEST_F(Connection, AbortAllEndsRunningTransfers) {
    FakeService::Options o;
    o.httpScript = R"({"/slow": [{"status": 200, "delay_ms": 4000}]})";
    FakeService service(o);
    LogCapture log(Pdx::kLogInfo);
    Pdx::PdxConnectionImpl connection("", "", 4);
    std::int32_t codes[2] = {-1, -1};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i)
        threads.emplace_back([&, i] {
            codes[i] = CodeOf([&] { connection.PerformRequest(Make("GET", "/slow")); });
        });
    for (int i = 0; i < 200 && Recorded(service).size() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto start = std::chrono::steady_clock::now();
    connection.AbortAll();
    for (auto& t : threads) t.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_EQ(codes[0], 12);
    EXPECT_EQ(codes[1], 12);
    EXPECT_EQ(log.Count("CURLEasyHandlePool: draining is requested (2/4 handles are borrowed)"), 1);
    EXPECT_EQ(log.Count("CURLEasyHandlePool: draining is completed"), 1);
    // Once drained, the connection works again.
    EXPECT_FALSE(connection.IsDraining());
    EXPECT_EQ(connection.PerformRequest(Make("GET", "/fast")).status, 200);
}

void ThrowingProgress(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, bool*,
                      void* calls) {
    ++*static_cast<int*>(calls);
    throw std::runtime_error("listener failed");
}

// A listener's exception stops the transfer and reaches the caller whole.
TEST_F(Connection, AThrowingProgressListenerStopsTheTransferAndReachesTheCaller) {
    FakeService service;
    Pdx::PdxConnectionImpl connection("", "", 1);
    Pdx::Request request = Make("GET", "/x");
    int calls = 0;
    request.progress = &ThrowingProgress;
    request.progressContext = &calls;
    try {
        connection.PerformRequest(request);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "listener failed");
    }
    EXPECT_EQ(calls, 1);
    // The handle went back to the pool and serves the next request.
    EXPECT_EQ(connection.PerformRequest(Make("GET", "/x")).status, 200);
}

// The C interface may change the library's defaults while requests run
// (ThreadSanitizer checks the reads of the performing thread).
TEST_F(Connection, DefaultsChangeWhileAnotherThreadPerforms) {
    FakeService service;
    Pdx::PdxConnectionImpl connection("", "", 2);
    const Pdx::RetryPolicy savedPolicy = Pdx::Settings().DefaultRetryPolicy();
    std::atomic<bool> done{false};
    std::thread performer([&] {
        for (int i = 0; i < 20; ++i)
            EXPECT_EQ(connection.PerformRequest(Make("GET", "/x")).status, 200);
        done = true;
    });
    for (std::uint32_t i = 0; !done; ++i) {
        pdx_error_free(pdx_set_default_timeout(60000 + i % 2));
        pdx_error_free(pdx_set_default_unit_name(i % 2 ? "one" : "two"));
        pdx_error_free(pdx_client_set_retry_callback(1000 + i % 2, nullptr, nullptr));
    }
    performer.join();
    pdx_error_free(pdx_set_default_timeout(0));
    pdx_error_free(pdx_set_default_unit_name(""));
    Pdx::Settings().SetDefaultRetryPolicy(savedPolicy);
}

// The service's requests carry the agent's tokens: a redirect, followed
// only when asked for, stays on the service's own origin; one to another
// origin ends the request before anything goes there, naming the place
// without its query.
TEST_F(Connection, RedirectsOnlyWhenAskedAndOnlyToTheServiceItself) {
    FakeService other(FakeService::Options{"", "", "", false, {}});
    FakeService::Options o;
    o.httpScript =
        std::string(R"({"/odd": [{"status": 302, "headers": [["Location", "foo://x/y"]]}],)") +
        R"("/near": [{"status": 302, "headers": [["Location", "/x"]]}],)" +
        R"("/loop": [{"status": 302, "headers": [["Location", "/loop"]]}],)" +
        R"("/away": [{"status": 307, "headers": [["Location", ")" + other.Url() +
        R"(/there?token=abc"]]}]})";
    FakeService service(o);
    Pdx::PdxConnectionImpl connection("", "", 2);
    Pdx::Request away = Make("GET", "/away");
    away.userName = "user";
    away.password = "secret";
    away.headers = {"Authorization: Bearer token"};
    EXPECT_EQ(connection.PerformRequest(away).status, 307);
    EXPECT_EQ(connection.PerformRequest(Make("GET", "/odd")).status, 302);

    setenv("PENDIX_FOLLOW_REDIRECT", "", 1);
    EXPECT_EQ(CodeOf([&] { connection.PerformRequest(Make("GET", "/odd")); }), 13);
    EXPECT_EQ(connection.PerformRequest(Make("GET", "/near")).status, 200);
    try {
        connection.PerformRequest(away);
        ADD_FAILURE() << "no exception";
    } catch (const Pdx::PdxErrorException& e) {
        EXPECT_EQ(e.code, 3);
        EXPECT_NE(e.message.find("'" + other.Url() + "/there'"), std::string::npos) << e.message;
        EXPECT_EQ(e.message.find("token=abc"), std::string::npos) << e.message;
    }
    EXPECT_TRUE(Recorded(other).empty());
    // A loop ends at the cap: the first request and five hops.
    const std::size_t before = Recorded(service).size();
    EXPECT_EQ(CodeOf([&] { connection.PerformRequest(Make("GET", "/loop")); }), 3);
    EXPECT_EQ(Recorded(service).size() - before, 6u);
    unsetenv("PENDIX_FOLLOW_REDIRECT");
}

}  // namespace

namespace {

// A reply past the ceiling ends the request with code 4 before it fills
// the memory; a reply that trickles ends at the request's deadline.
TEST_F(Connection, RepliesAreBoundedInSizeAndTime) {
    FakeService::Options o;
    o.httpScript =
        R"({"/big": [{"body": ")" + std::string(Pdx::kReplyCeiling + 1, 'x') +
        R"("}], "/fits": [{"body": ")" + std::string(Pdx::kReplyCeiling, 'x') +
        R"("}], "/slow": [{"body": "{\"a\": \"0123456789012345678901234567\"}", "trickle_ms": 200}]})";
    FakeService service(o);
    Pdx::PdxConnectionImpl connection("", "", 2);
    try {
        connection.PerformRequest(Make("GET", "/big"));
        ADD_FAILURE() << "no exception";
    } catch (const Pdx::PdxErrorException& e) {
        EXPECT_EQ(e.code, 4);
        EXPECT_EQ(e.message, "the reply is larger than the limit of 8388608 bytes");
    }
    EXPECT_EQ(connection.PerformRequest(Make("GET", "/fits")).body.size(), Pdx::kReplyCeiling);

    Pdx::Request slow = Make("GET", "/slow");
    slow.timeoutMs = 1000;
    // The whole reply would take some 7 s and then succeed.
    EXPECT_EQ(CodeOf([&] { connection.PerformRequest(slow); }), 3);
}

// Every call has a deadline: its own, the library's default, or 120 s when
// neither is set.
TEST(RequestDeadline, OwnThenDefaultThenTheLibrarysFloor) {
    const std::int64_t saved = Pdx::Settings().defaultRequestTimeoutMs;
    Pdx::Settings().defaultRequestTimeoutMs = 0;
    EXPECT_EQ(Pdx::RequestDeadlineMs(0), Pdx::kCallDeadlineMs);
    EXPECT_EQ(Pdx::RequestDeadlineMs(-5), Pdx::kCallDeadlineMs);
    EXPECT_EQ(Pdx::RequestDeadlineMs(700), 700);
    Pdx::Settings().defaultRequestTimeoutMs = 9000;
    EXPECT_EQ(Pdx::RequestDeadlineMs(0), 9000);
    EXPECT_EQ(Pdx::RequestDeadlineMs(700), 700);
    Pdx::Settings().defaultRequestTimeoutMs = saved;
}

}  // namespace
