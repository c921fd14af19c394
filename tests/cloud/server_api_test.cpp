// The device authorization client against the fake service: discovery, the
// code request's form, the poll loop's outcomes and pauses on the virtual
// clock, cancellation, trust kinds and the reply helpers.
#include "cloud/server_api.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/cloud/management_fixture.h"
#include "support/winsys/cert_fixture.h"
#include "winsys/testing.h"

namespace {

using namespace cloudtest;
using RegistrationRestApi::Response;

constexpr const char* kDiscovery = R"("GET /bc/.well-known/openid-configuration": [{"json": {
    "device_authorization_endpoint": "https://{address}:{device_port}/device",
    "token_endpoint": "https://{address}:{device_port}/token"}}])";

std::string Pending(const char* error) {
    return std::string(R"({"status": 400, "json": {"error": ")") + error + "\"}}";
}

class DeviceAuthorization : public ManagementSuite {
protected:
    void TearDown() override {
        winsys::testing::UseVirtualClock(false);
        cert_fixture::ClearStores();
    }

    static std::unique_ptr<RegistrationRestApi::ServerApi> Api(std::int32_t trustKind = 4) {
        RegistrationRestApi::HttpsSettings https;
        https.trustKind = trustKind;
        https.caFile = MachineCaFile();
        return std::make_unique<RegistrationRestApi::ServerApi>(
            Http::ServerAddress{service_->Url() + "/bc", 443}, nullptr, https);
    }
    // Scripts the token endpoint with `replies` after the discovery.
    static void Token(const std::string& replies) {
        service_->Script(std::string(R"({"routes": {)") + kDiscovery + R"(, "POST /token": [)" +
                         replies + "]}}");
    }
    struct Poll {
        Response response;
        std::int32_t outcome = -1;
        std::string token;
    };
    static Poll RunPoll(std::int32_t interval, Common::Event& cancel) {
        Poll poll;
        poll.response = Api()->PollDeviceAuthorizationResult("client id", "code&1", interval,
                                                             cancel, poll.outcome, poll.token);
        return poll;
    }
    static int TokenRequests() {
        int n = 0;
        for (const std::string& path : service_->Paths()) n += path == "POST /token";
        return n;
    }
};

TEST_F(DeviceAuthorization, CodeRequestSendsAnEncodedForm) {
    service_->Script(std::string(R"({"routes": {)") + kDiscovery + R"(,
        "POST /device": [{"json": {"device_code": "dc", "user_code": "UC",
            "verification_uri": "https://v", "verification_uri_complete": "https://v?c=UC",
            "expires_in": 900, "interval": 5}}]}})");
    RegistrationRestApi::DeviceAuthorizationData data;
    const Response response =
        Api()->GetDeviceAuthorizationData("id", "urn:a b", u"PC&1=\u00E9", data);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(data.deviceCode, "dc");
    EXPECT_EQ(data.userCode, "UC");
    EXPECT_EQ(data.verificationUriComplete, "https://v?c=UC");
    EXPECT_EQ(data.expiresIn, 900);
    EXPECT_EQ(data.interval, 5);
    const Json::Value request = service_->Requests().back();
    EXPECT_EQ(request["path"].asString(), "/device");
    EXPECT_EQ(request["body"].asString(),
              "client_id=id&scope=urn%3aa%20b&display_name=PC%261%3d%c3%a9");
    EXPECT_EQ(request["headers"]["Content-Type"].asString(), "application/x-www-form-urlencoded");
}

TEST_F(DeviceAuthorization, ADiscoveryFailureIsReturnedAndLeavesTheData) {
    service_->Script(R"({"routes": {}})");
    RegistrationRestApi::DeviceAuthorizationData data;
    data.userCode = "kept";
    const Response response = Api()->GetDeviceAuthorizationData("id", "s", u"pc", data);
    EXPECT_EQ(response.status, 404);
    EXPECT_EQ(data.userCode, "kept");

    // A successful reply of an unexpected type is refused with the client's error.
    for (const char* body : {"not json", "[1]", R"({"token_endpoint": {"a": 1}})"}) {
        Json::Value reply;
        reply["body"] = body;
        service_->Script(R"({"routes": {"GET /bc/.well-known/openid-configuration": [)" +
                         Json::writeString(Json::StreamWriterBuilder(), reply) + "]}}");
        try {
            Api()->GetAuthorizationServerMetadata();
            ADD_FAILURE() << body;
        } catch (const Common::Error& e) {
            EXPECT_EQ(e.GetCode(), 0x00AC0004u) << body;
        }
    }
}

TEST_F(DeviceAuthorization, PendingAndSlowDownPauseThenTheTokenComes) {
    Token(Pending("authorization_pending") + "," + Pending("slow_down") +
          R"(, {"json": {"access_token": "the-token"}})");
    winsys::testing::UseVirtualClock(true, 1000);
    Common::Event cancel(true, false);
    Poll poll;
    std::thread worker([&] { poll = RunPoll(2, cancel); });
    // First pause: the interval; after "slow_down": 5 s more.
    EXPECT_TRUE(winsys::testing::AwaitTimedWaitUntil(3000, 20000));
    winsys::testing::AdvanceClock(2000);
    EXPECT_TRUE(winsys::testing::AwaitTimedWaitUntil(10000, 20000));
    winsys::testing::AdvanceClock(7000);
    worker.join();
    EXPECT_EQ(poll.outcome, 0);
    EXPECT_EQ(poll.token, "the-token");
    EXPECT_EQ(poll.response.status, 200);
    EXPECT_EQ(TokenRequests(), 3);
    EXPECT_EQ(service_->Requests().back()["body"].asString(),
              "grant_type=urn:ietf:params:oauth:grant-type:device_code&device_code=code%261&"
              "client_id=client%20id");
}

TEST_F(DeviceAuthorization, AnIntervalOfZeroWaitsFiveSeconds) {
    Token(Pending("authorization_pending") + R"(, {"json": {"access_token": "t"}})");
    winsys::testing::UseVirtualClock(true, 1000);
    Common::Event cancel(true, false);
    Poll poll;
    std::thread worker([&] { poll = RunPoll(0, cancel); });
    EXPECT_TRUE(winsys::testing::AwaitTimedWaitUntil(6000, 20000));
    winsys::testing::AdvanceClock(5000);
    worker.join();
    EXPECT_EQ(poll.outcome, 0);
}

// A server's interval past an hour, and "slow_down" at an hour, wait an
// hour: the wait in milliseconds neither wraps nor overflows.
TEST_F(DeviceAuthorization, APauseIsAtMostAnHour) {
    for (const std::int32_t interval : {4294968, 2147483647}) {
        Token(Pending("slow_down") + R"(, {"json": {"access_token": "t"}})");
        winsys::testing::UseVirtualClock(true, 1000);
        Common::Event cancel(true, false);
        Poll poll;
        std::thread worker([&] { poll = RunPoll(interval, cancel); });
        EXPECT_TRUE(winsys::testing::AwaitTimedWaitUntil(3601000, 20000)) << interval;
        winsys::testing::AdvanceClock(3600000);
        worker.join();
        EXPECT_EQ(poll.outcome, 0) << interval;
    }
}

TEST_F(DeviceAuthorization, RefusalsAndFailures) {
    struct Case {
        std::string replies;
        std::int32_t outcome;
        std::int32_t status;
    };
    const Case cases[] = {
        {Pending("invalid_request"), 1, 400},
        {Pending("expired_token"), 2, 400},
        {Pending("access_denied"), 1, 400},
        {R"({"status": 400, "body": "no json"})", 1, 400},
        {R"({"status": 400, "json": ["error"]})", 1, 400},
        {R"({"status": 500, "body": "down"})", 1, 500},
    };
    Common::Event cancel(true, false);
    for (const Case& c : cases) {
        Token(c.replies);
        const Poll poll = RunPoll(1, cancel);
        EXPECT_EQ(poll.outcome, c.outcome) << c.replies;
        EXPECT_EQ(poll.response.status, c.status) << c.replies;
    }
    Token(R"({"status": 500, "body": "down"})");
    EXPECT_EQ(RunPoll(1, cancel).response.body, "down");

    // invalid_request after a pause means the code is gone.
    Token(Pending("authorization_pending") + "," + Pending("invalid_request"));
    winsys::testing::UseVirtualClock(true, 1000);
    Poll poll;
    std::thread worker([&] { poll = RunPoll(1, cancel); });
    EXPECT_TRUE(winsys::testing::AwaitTimedWaitUntil(2000, 20000));
    winsys::testing::AdvanceClock(1000);
    worker.join();
    EXPECT_EQ(poll.outcome, 2);

    // Not JSON, or nested past the reader's limit (which makes the library
    // throw its own exception): the reader's error.
    for (const std::string& body : {std::string("not json"), std::string(1000, '[')}) {
        Token(R"({"body": ")" + body + R"("})");
        try {
            RunPoll(1, cancel);
            ADD_FAILURE() << "no error";
        } catch (const Common::Error& e) {
            EXPECT_EQ(e.GetCode(), 0x00AC0004u);
        }
    }
    Token(R"({"status": 400, "body": ")" + std::string(1000, '[') + R"("})");
    EXPECT_EQ(RunPoll(1, cancel).outcome, 1);
}

TEST_F(DeviceAuthorization, CancelDuringASlowReplyEndsWithoutAnotherRequest) {
    Token(R"({"status": 400, "json": {"error": "authorization_pending"}, "delay": 1.0})");
    Common::Event cancel(true, false);
    const int before = TokenRequests();
    const std::size_t requests = service_->Requests().size();
    // The cancel comes once the service has the request, while its reply
    // is still on its way.
    std::thread canceller([&] {
        EXPECT_TRUE(service_->AwaitRequests(requests + 1));
        cancel.Set();
    });
    const Poll poll = RunPoll(30, cancel);
    canceller.join();
    EXPECT_EQ(poll.outcome, 3);
    EXPECT_EQ(poll.response.status, 400);
    EXPECT_EQ(TokenRequests() - before, 1);
}

TEST_F(DeviceAuthorization, UnknownTrustKindsTrustTheMachineStores) {
    Token(R"({"json": {"access_token": "t"}})");
    for (std::int32_t kind : {3, 9}) {
        try {
            Api(kind)->GetAuthorizationServerMetadata();
            ADD_FAILURE() << "an unknown issuer was trusted, kind " << kind;
        } catch (const Common::Error& e) {
            EXPECT_EQ(e.GetCode(), 0x02470001u) << kind;
        }
    }
    cert_fixture::Put("ROOT", "test-ca.cer", Bytes(PkiFile("ca.der")));
    for (std::int32_t kind : {3, 9})
        EXPECT_EQ(Api(kind)->GetAuthorizationServerMetadata().status, 200);
}

TEST(DeviceAuthorizationText, SplitStatusAndBody) {
    using RegistrationRestApi::SplitStatusAndBody;
    EXPECT_EQ(SplitStatusAndBody("no semicolon"),
              (std::pair<std::uint32_t, std::string>{0, "no semicolon"}));
    EXPECT_EQ(SplitStatusAndBody("409;{\"a\":1};x"),
              (std::pair<std::uint32_t, std::string>{409, "{\"a\":1};x"}));
    EXPECT_EQ(SplitStatusAndBody(";body"), (std::pair<std::uint32_t, std::string>{0, "body"}));
}

}  // namespace
