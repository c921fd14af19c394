// The transport and the management clients against a hostile management
// service: redirects to other places, replies over the ceiling or without
// end, a reply that trickles, and replies of the wrong shape.
#include <gtest/gtest.h>

#include <functional>

#include "cloud/curl_transport.h"
#include "cloud/http_errors.h"
#include "cloud/json_text.h"
#include "cloud/management_errors.h"
#include "cloud/server_api.h"
#include "cloud/vumo_api.h"
#include "support/cloud/management_fixture.h"
#include "support/thrown.h"

namespace {

using namespace cloudtest;

class HostileReplies : public ManagementSuite {
protected:
    // A transport to the service on 443, with a login (a credential) or
    // without, and a deadline of `timeout` seconds (0: the default).
    static std::unique_ptr<Http::Transport> Make(bool credential, std::int32_t timeout = 0) {
        auto options = std::make_shared<Http::Curl::GlobalOptions>();
        options->SetCaFile(MachineCaFile());
        options->SetVerifyHost(2);
        if (timeout) options->SetTimeout(timeout);
        Http::Curl::TransportFactory factory(options);
        if (credential)
            return factory.CreateWithCredentials({service_->Url(), 443}, {u"user", u"pw"});
        return factory.CreateWithCredentials({service_->Url(), 443}, {});
    }

    // The requests that reached another port than 443, or plain http.
    static std::size_t Elsewhere() {
        std::size_t n = 0;
        for (const Json::Value& r : service_->Requests())
            if (r["scheme"].asString() != "https" || r["port"].asInt() != 443) ++n;
        return n;
    }
};

Http::TransportRequest Post(const std::string& path, const std::string& body) {
    Http::TransportRequest request;
    request.path = path;
    request.body.assign(body.begin(), body.end());
    return request;
}

TEST_F(HostileReplies, ACredentialNeverFollowsARedirectElsewhere) {
    const std::string address = service_->Address();
    const std::string device = std::to_string(service_->DevicePort());
    struct Case {
        const char* name;
        bool credential;  // a login on the transport
        bool body;        // a POST body (a password grant)
        std::string location;
        bool followed;
        std::string named;  // what the refusal names
    } cases[] = {
        {"a grant to another origin", false, true, "https://{address}:{device_port}/there?t=1",
         false, "https://" + address + ":" + device + "/there"},
        {"a grant to plain http", false, true, "http://{address}:{plain_port}/there?t=1", false,
         "http://" + address + ":"},
        {"a login to another origin", true, false, "https://{address}:{device_port}/there", false,
         "https://" + address + ":" + device + "/there"},
        {"a grant on its own origin", false, true, "/there?t=1", true, ""},
        {"nothing secret to another https origin", false, false,
         "https://{address}:{device_port}/there", true, ""},
        {"nothing secret to plain http", false, false, "http://{address}:{plain_port}/there", false,
         "http://" + address + ":"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service_->Script(
            R"({"routes": {"POST /here": [{"status": 307, "headers": {"Location": ")" + c.location +
            R"("}}], "GET /here": [{"status": 302, "headers": {"Location": ")" + c.location +
            R"("}}], "POST /there": [{"json": {}}], "GET /there": [{"json": {}}]}})");
        const std::size_t before = service_->Requests().size();
        const std::size_t away = Elsewhere();
        auto transport = Make(c.credential);
        Http::TransportRequest request = c.body ? Post("/here", "password=pw") : Post("/here", "");
        const auto send = [&] {
            return c.body ? transport->Post(request) : transport->Get(request);
        };
        if (c.followed) {
            EXPECT_EQ(send().status, 200);
            EXPECT_EQ(service_->Requests().back()["path"].asString(), "/there");
            continue;
        }
        const Common::Error e = wi_test::Thrown([&] { send(); });
        EXPECT_EQ(e.GetCode(), Http::kErrRedirectRefused);
        const std::string text = Core::ConvertToUtf8(e.GetText());
        EXPECT_NE(text.find("'" + c.named), std::string::npos) << text;
        EXPECT_EQ(text.find("t=1"), std::string::npos) << text;
        // The refused request went nowhere: one request, on 443.
        EXPECT_EQ(service_->Requests().size(), before + 1);
        EXPECT_EQ(Elsewhere(), away);
    }
}

TEST_F(HostileReplies, ARedirectLoopEndsAtTheCap) {
    service_->Script(
        R"({"routes": {"POST /loop": [{"status": 302, "headers": {"Location": "/loop"}}]}})");
    const std::size_t before = service_->Requests().size();
    const Common::Error e = wi_test::Thrown([&] { Make(false)->Post(Post("/loop", "grant=x")); });
    EXPECT_EQ(e.GetCode(), Http::kErrRedirectRefused);
    EXPECT_NE(e.GetText().find(u"more than 5 times"), std::u16string::npos);
    EXPECT_EQ(service_->Requests().size() - before, 6u);
}

TEST_F(HostileReplies, RepliesOverTheCeilingEndTheCall) {
    const std::string over = std::to_string(Http::kReplyCeiling + 1);
    const char* streams[] = {
        R"({"bytes": 2147483648, "length": 2147483648})",  // announced
        R"({"bytes": 9000000})",                           // no length, ends with the connection
        R"({"bytes": null, "chunked": true})",             // without end
    };
    for (const char* stream : streams) {
        SCOPED_TRACE(stream);
        service_->Script(std::string(R"({"routes": {"GET /big": [{"stream": )") + stream + "}]}}");
        Http::TransportRequest request;
        request.path = "/big";
        const Common::Error e = wi_test::Thrown([&] { Make(false)->Get(request); });
        EXPECT_EQ(e.GetCode(), Http::kErrReplyTooLarge);
        EXPECT_EQ(Core::ConvertToUtf8(e.GetText()),
                  "The reply of the server " + service_->Url() +
                      " is larger than the limit of 8388608 bytes.");
    }
    // A reply at the ceiling passes.
    service_->Script(
        R"({"routes": {"GET /big": [{"stream": {"bytes": 8388608, "length": 8388608}}]}})");
    Http::TransportRequest request;
    request.path = "/big";
    EXPECT_EQ(Make(false)->Get(request).body.size(), Http::kReplyCeiling);
}

TEST_F(HostileReplies, ATricklingReplyEndsAtTheDeadline) {
    // 40 bytes, one every half second; the whole call has 2 s.
    service_->Script(
        R"({"routes": {"GET /slow": [{"body": "{\"a\": \"0123456789012345678901234567\"}", "trickle": 0.5}]}})");
    Http::TransportRequest request;
    request.path = "/slow";
    const Common::Error e = wi_test::Thrown([&] { Make(false, 2)->Get(request); });
    EXPECT_EQ(e.GetCode(), Http::kErrTransfer);
    EXPECT_EQ(e.GetCause().GetCode(), Http::kErrCurlBase | CURLE_OPERATION_TIMEDOUT);
}

// Every member a reply must hold: missing (also in [], null or a number in
// place of the object) or of the wrong type, it is an error naming the
// route and the member, never an empty text.
TEST(ReplyShapes, AMissingOrMistypedMemberNamesTheRouteAndTheMember) {
    using Reader = std::function<void(const std::string&)>;
    const Reader account = [](const std::string& b) { Vumo::ReadRegionalServer(b); };
    const Reader console = [](const std::string& b) { Vumo::ReadBackupConsoleAddress(b); };
    const Reader hosts = [](const std::string& b) { Vumo::ReadHosts(b); };
    const Reader roles = [](const std::string& b) { Vumo::ReadUserRoles(b); };
    const Reader metadata = [](const std::string& b) {
        RegistrationRestApi::ReadServerMetadata(b);
    };
    const Reader device = [](const std::string& b) {
        RegistrationRestApi::ReadDeviceAuthorizationData(b);
    };
    const std::string code = R"("device_code": "d", "user_code": "u", "verification_uri": "v")";
    struct Case {
        const char* name;
        const Reader& read;
        std::string body;
        std::uint32_t error;
        std::string text;  // of the error or of its cause
    } cases[] = {
        {"account {}", account, "{}", 0x00640008,
         "The reply to GET /api/1/accounts/ has no member 'server_url'."},
        {"account []", account, "[]", 0x00640008,
         "The reply to GET /api/1/accounts/ has no member 'server_url'."},
        {"account null", account, "null", 0x00640008,
         "The reply to GET /api/1/accounts/ has no member 'server_url'."},
        {"account 5", account, "5", 0x00640008,
         "The reply to GET /api/1/accounts/ has no member 'server_url'."},
        {"account, empty address", account, R"({"server_url": ""})", 0x00640008,
         "The reply to GET /api/1/accounts/ has no member 'server_url'."},
        {"account, a number", account, R"({"server_url": 5})", 0x00640008,
         "The member 'server_url' of the reply to GET /api/1/accounts/ is not a text."},
        {"console without url", console, R"({"server_address": "c"})", 0x00640008,
         "The reply to GET /api/1/groups/self/backupconsole has no member 'url'."},
        {"hosts [{}]", hosts, "[{}]", 0x00640008,
         "The reply to POST /api/1/users/self/hosts has no member 'host'."},
        {"hosts [null]", hosts, "[null]", 0x00640008,
         "The reply to POST /api/1/users/self/hosts has no member 'host'."},
        {"hosts, a text port", hosts, R"([{"host": "h", "name": "n", "port": "443"}])", 0x00640008,
         "The member 'port' of the reply to POST /api/1/users/self/hosts is not an integer."},
        {"hosts, no port", hosts, R"([{"host": "h", "name": "n"}])", 0x00640008,
         "The reply to POST /api/1/users/self/hosts has no member 'port'."},
        {"token {}", roles, "{}", 0x00640008,
         "The reply to POST /bc/idp/token has no member 'access_token'."},
        {"metadata {}", metadata, "{}", 0x00AC0004,
         "The reply to GET /.well-known/openid-configuration has no member "
         "'device_authorization_endpoint'."},
        {"metadata []", metadata, "[]", 0x00AC0004,
         "The reply to GET /.well-known/openid-configuration has no member "
         "'device_authorization_endpoint'."},
        {"device code without expiry", device, "{" + code + "}", 0x00AC0004,
         "The reply to POST (device authorization endpoint) has no member 'expires_in'."},
        {"device code, a text interval", device,
         "{" + code + R"(, "expires_in": 600, "interval": "5"})", 0x00AC0004,
         "The member 'interval' of the reply to POST (device authorization endpoint) is not an "
         "integer."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Common::Error e = wi_test::Thrown([&] { c.read(c.body); });
        EXPECT_EQ(e.GetCode(), c.error);
        const Common::Error named = e.GetCause() ? e.GetCause() : e;
        EXPECT_EQ(Core::ConvertToUtf8(named.GetText()), c.text);
    }
    // The optional members of a device code may be absent.
    const RegistrationRestApi::DeviceAuthorizationData data =
        RegistrationRestApi::ReadDeviceAuthorizationData("{" + code + R"(, "expires_in": 600})");
    EXPECT_EQ(data.interval, 0);
    EXPECT_EQ(data.verificationUriComplete, "");
}

// A token is three base64url parts and nothing else.
TEST(ReplyShapes, ATokenWithAnythingAfterItIsRefused) {
    const std::string token = UnsignedToken(R"({"scope": [{"role": "a"}]})");
    EXPECT_EQ(Vumo::GetTokenRoles(token), std::vector<std::string>{"a"});
    for (const std::string& bad :
         {token + std::string(3, '\0'), token + " ", token + ".x", token + "\n",
          "." + token.substr(token.find('.')), token.substr(0, token.rfind('.') + 1)}) {
        SCOPED_TRACE(bad.size());
        const Common::Error e = wi_test::Thrown([&] { Vumo::GetTokenRoles(bad); });
        EXPECT_EQ(e.GetCode(), 0x00640008u);
        EXPECT_STREQ(e.GetString("Response"), "*****");
    }
}

// jsoncpp's nesting limit is the readers' one: past it a reply is an error
// of the reader, never a stack overflow.
TEST(ReplyShapes, NestingPastTheLimitIsAReaderError) {
    const auto nested = [](int levels) {
        return std::string(levels, '[') + std::string(levels, ']');
    };
    EXPECT_THROW(Vumo::ReadHosts(nested(CloudJson::kDepthLimit - 1)), Common::Error);
    const Common::Error e = wi_test::Thrown(
        [&] { Vumo::ReadHosts(std::string(10000, '[') + std::string(10000, ']')); });
    EXPECT_EQ(e.GetCode(), 0x00640004u);
    std::string objects;
    for (int i = 0; i < 10000; ++i) objects += R"({"a":)";
    objects += "1" + std::string(10000, '}');
    EXPECT_EQ(wi_test::Thrown([&] { Vumo::ReadRegionalServer(objects); }).GetCode(), 0x00640004u);
}

}  // namespace
