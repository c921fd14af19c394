// The token poll and the register tool's runs of a device-flow
// registration: their error codes and contents against the fake service
// and a fake register tool (tests/servers/register_tool.sh), the retry loop
// on the virtual clock, the masking of the token, and the reply helpers.
#include "cloud/device_registration.h"

#include <gtest/gtest.h>

#include <thread>

#include "fuzz/cloud_targets.h"
#include "support/cloud/management_fixture.h"
#include "support/cloud/register_tool_fixture.h"
#include "support/fuzz_replay.h"
#include "support/thrown.h"
#include "winsys/testing.h"

WI_SOURCE_FILE("tests/cloud/device_registration_test");

namespace {

using namespace cloudtest;
using namespace TolvInstaller;
using RegistrationRestApi::Response;

constexpr const char* kToken = "secret-access-token-42";

constexpr const char* kDiscovery = R"("GET /bc/.well-known/openid-configuration": [{"json": {
    "device_authorization_endpoint": "https://{address}:{device_port}/device",
    "token_endpoint": "https://{address}:{device_port}/token"}}])";

// The error the operation ends with, or none.
Common::Error ExecutionError(EnterpriseInstaller::Operation& operation) {
    EnterpriseInstaller::OperationHandlerImpl handler(nullptr, nullptr, nullptr);
    return wi_test::Thrown([&] { operation.Execute(handler); });
}

class RegisterAgent : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(log_.Attach(Logging::DEBUG_TRACE)); }
    void TearDown() override {
        winsys::testing::UseVirtualClock(false);
        EXPECT_EQ(log_.All().find(kToken), std::string::npos) << log_.All();
    }
    Common::Error Register(const std::string& address = "https://dc.example") {
        RegisterAgentOperation operation(address, "USER-CODE", token_);
        const Common::Error e = ExecutionError(operation);
        EXPECT_EQ(e.ToUtf8String().find(kToken), std::string::npos) << e.ToUtf8String();
        return e;
    }

    LogProbe log_;
    ToolResources resources_;
    FakeTool tool_;
    std::string token_ = kToken;
};

TEST_F(RegisterAgent, TheToolGetsOneArgumentPerValueAndOnlyTheMaskedCommandIsLogged) {
    tool_.Script("0");
    EXPECT_FALSE(Register("https://dc.example/a b\"c").IsSet());
    const auto runs = tool_.Runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0], (std::vector<std::string>{"-t", "cloud", "-o", "register", "-a",
                                                 "https://dc.example/a b\"c", "--deployment-tag",
                                                 "USER-CODE", "--token", kToken, "--raw"}));
    const std::string masked = Core::ConvertToUtf8(
        RegisterAgentOperation::MaskedCommand(kToolPath, "https://dc.example/a b\"c", "USER-CODE"));
    EXPECT_EQ(masked.rfind("\"C:\\Reg Tool\\register.exe\" -t cloud -o register -a ", 0), 0u)
        << masked;
    EXPECT_NE(masked.find("--token ***** --raw"), std::string::npos) << masked;
    EXPECT_NE(log_.All().find("Execute command: " + masked + "\nFinished with exitCode: 0\n"),
              std::string::npos)
        << log_.All();
    EXPECT_NE(log_.All().find("C:\\Reg Tool\\register.exe"), std::string::npos);
}

TEST_F(RegisterAgent, ExitCodesGiveTheirErrors) {
    struct Case {
        const char* codes;
        std::uint32_t error;
        std::size_t runs;
        const char* text;  // part of the error's text
    };
    const Case cases[] = {
        {"0", 0, 1, ""},
        {"2\n5\n7\n0", 0, 4, ""},
        {"1", kErrRegisterToolParameters, 1, "invalid parameters"},
        {"4", kErrRegisterToolAccessDenied, 1, "Access is denied.\nCommand: \"C:\\Reg Tool"},
        {"6", kErrRegisterToolAccessDenied, 1, "Error: tool says no"},
        {"5", kErrRegisterToolServerUnavailable, 60, "not available"},
        {"2\n2\n5\n2", kErrRegisterToolNoConnection, 60, "Error: tool says no"},
        // An undocumented code on every run is no registration either.
        {"7", kErrRegisterToolNoConnection, 60, "--token *****"},
        {"255", kErrRegisterToolNoConnection, 60, "Failed to connect"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codes);
        tool_.Reset();
        tool_.Script(c.codes, std::string("tool says no; token ") + kToken);
        winsys::testing::UseVirtualClock(true, 1000);
        const Common::Error e = Register();
        EXPECT_EQ(e.GetCode(), c.error) << e.ToUtf8String();
        EXPECT_NE(Core::ConvertToUtf8(e.GetText()).find(c.text), std::string::npos)
            << e.ToUtf8String();
        EXPECT_EQ(tool_.Runs().size(), c.runs);
        // A pause of 2 s follows every failed run, the last one included.
        const ULONGLONG pauses = c.error == 0 ? c.runs - 1 : (c.runs == 60 ? 60 : 0);
        EXPECT_EQ(GetTickCount64(), 1000 + pauses * 2000);
        winsys::testing::UseVirtualClock(false);
    }
}

TEST_F(RegisterAgent, ARefusalCarriesTheReplyTheToolPrinted) {
    const std::string json = R"({"error": {"code": "conflict", "message": "a;b"}})";
    struct Case {
        std::string output;
        std::uint64_t status;
        std::string body;
    };
    const Case cases[] = {
        {"409;" + json, 409, json},
        {"no status here", 0, "no status here"},
        {"abc;body", 0, "body"},
    };
    for (const Case& c : cases) {
        tool_.Script("3", c.output);
        const Common::Error e = Register();
        EXPECT_EQ(e.GetCode(), kErrRegisterToolRefused);
        EXPECT_EQ(e.GetNumber("HttpStatus"), c.status) << c.output;
        EXPECT_STREQ(e.GetString("HttpResponse"), c.body.c_str());
        EXPECT_EQ(Core::ConvertToUtf8(e.GetText())
                      .rfind("Failed to register the agent.\nCommand: "
                             "\"C:\\Reg Tool\\register.exe\"",
                             0),
                  0u);
    }
}

TEST_F(RegisterAgent, AMissingToolIsTheRegistryError) {
    EXPECT_FALSE(Common::RegistryWriteVariant(HKEY_LOCAL_MACHINE,
                                              u"SOFTWARE\\Vudozud\\RegisterAgentTool", u"ExePath",
                                              std::uint32_t{1}, false)
                     .IsSet());
    const Common::Error wrongType = Register();
    EXPECT_TRUE(wrongType.IsSet());
    EXPECT_EQ(wrongType.GetCode(), Common::RegTypeMismatchError().GetCode());
    EXPECT_FALSE(
        Common::RegistryDeleteKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vudozud\\RegisterAgentTool")
            .IsSet());
    const Common::Error missing = Register();
    EXPECT_TRUE(missing.IsSet());
    EXPECT_EQ(missing.Find(kErrRegisterToolNoConnection).GetCode(), 0u);
    EXPECT_TRUE(tool_.Runs().empty());
}

TEST(CaptureOutput, CollectsBothStreamsAndTheExitCode) {
    const TempDir dir("capture");
    const std::string script = (dir / "print.sh").string();
    std::ofstream(script) << "#!/bin/sh\nprintf 'out:%s|' \"$@\"\necho err >&2\nexit 42\n";
    fs::permissions(script, fs::perms::owner_all);
    winsys::testing::LoadProfile("programs:\n  \"C:\\\\p\\\\print.exe\": " + script + "\n");
    std::string output = "kept";
    EXPECT_EQ(
        TolvInstaller::RunCommandAndCaptureOutput({u"C:\\p\\print.exe", u"a b", u""}, u"", output),
        42);
    EXPECT_EQ(output, "out:a b|out:|err\n");

    // Nothing printed leaves the output as it was.
    std::ofstream(script) << "#!/bin/sh\nexit 0\n";
    EXPECT_EQ(TolvInstaller::RunCommandAndCaptureOutput({u"C:\\p\\print.exe"}, u"", output), 0);
    EXPECT_EQ(output, "out:a b|out:|err\n");

    // A program that cannot start raises the launcher's error.
    winsys::testing::LoadProfile("");
    EXPECT_THROW(
        TolvInstaller::RunCommandAndCaptureOutput({u"C:\\p\\missing.exe", u"x"}, u"", output),
        Common::Error);
}

// The whole device flow's last steps against the fake service: the token
// poll, then the tool registering with that token.
class ObtainAccessToken : public ManagementSuite {
protected:
    void SetUp() override {
        ManagementSuite::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(log_.Attach(Logging::DEBUG_TRACE));
        data_.deviceCode = "the-device-code";
        data_.userCode = "ABCD-EFGH";
        data_.interval = 1;
    }
    void TearDown() override {
        winsys::testing::UseVirtualClock(false);
        const std::string all = log_.All();
        for (const char* secret : {kToken, "the-device-code"})
            EXPECT_EQ(all.find(secret), std::string::npos) << secret << "\n" << all;
    }
    static std::unique_ptr<RegistrationRestApi::ServerApi> Api(const std::string& url) {
        RegistrationRestApi::HttpsSettings https;
        https.trustKind = 4;
        https.caFile = MachineCaFile();
        return std::make_unique<RegistrationRestApi::ServerApi>(
            Http::ServerAddress{url + "/bc", 443}, nullptr, https);
    }
    static void Token(const std::string& replies) {
        service_->Script(std::string(R"({"routes": {)") + kDiscovery + R"(, "POST /token": [)" +
                         replies + R"(], "POST /api/agent/register": [{"json": {"id": 7}}]}})");
    }
    std::unique_ptr<ObtainAccessTokenOperation> Operation(const std::string& url = "") {
        return std::make_unique<ObtainAccessTokenOperation>(
            Api(url.empty() ? service_->Url() : url), data_, token_);
    }

    LogProbe log_;
    RegistrationRestApi::DeviceAuthorizationData data_;
    std::string token_;
};

TEST_F(ObtainAccessToken, RepliesGiveTheirErrors) {
    const std::string expired = R"({"error": "expired_token"})";
    struct Case {
        std::string reply;
        std::uint32_t error;
        std::uint64_t status;
        std::string body;
    };
    const Case cases[] = {
        {R"({"status": 400, "body": ")" + std::string(R"({\"error\": \"expired_token\"})") +
             R"("})",
         kErrRegistrationCodeExpired, 400, expired},
        {R"({"status": 401, "body": "who"})", kErrRegistrationNotConfirmed, 401, "who"},
        {R"({"status": 400, "json": {"error": "access_denied"}})", kErrRegistrationNotConfirmed,
         400, R"({"error": "access_denied"})"},
        {R"({"status": 500, "body": "down"})", kErrRegistrationNotConfirmed, 500, "down"},
    };
    for (const Case& c : cases) {
        Token(c.reply);
        token_ = "kept";
        const Common::Error e = ExecutionError(*Operation());
        EXPECT_EQ(e.GetCode(), c.error) << c.reply;
        EXPECT_EQ(e.GetNumber("HttpStatus"), c.status) << c.reply;
        EXPECT_STREQ(e.GetString("HttpResponse"), c.body.c_str()) << c.reply;
        EXPECT_EQ(token_, "kept");
    }
}

TEST_F(ObtainAccessToken, CancelDuringThePauseGivesNoConfirmation) {
    Token(R"({"status": 400, "json": {"error": "authorization_pending"}})");
    winsys::testing::UseVirtualClock(true, 1000);
    auto operation = Operation();
    Common::Error e;
    std::thread worker([&] { e = ExecutionError(*operation); });
    EXPECT_TRUE(winsys::testing::AwaitTimedWaitUntil(2000, 20000));
    operation->Cancel();
    worker.join();
    EXPECT_EQ(e.GetCode(), kErrRegistrationNotConfirmed);
    EXPECT_EQ(e.GetNumber("HttpStatus"), 400u);
}

TEST_F(ObtainAccessToken, ATransportFailureIsWrappedAsNoConnection) {
    const Common::Error e =
        ExecutionError(*Operation("https://127.0.0.1:" + std::to_string(ClosedPort())));
    EXPECT_EQ(e.GetCode(), kErrRegistrationServerUnreachable);
    EXPECT_TRUE(e.GetCause().IsSet());
    EXPECT_NE(Core::ConvertToUtf8(e.GetText()).find("click 'Retry'"), std::string::npos);
}

TEST_F(ObtainAccessToken, TheApprovedTokenRegistersTheAgent) {
    Token(R"({"status": 400, "json": {"error": "authorization_pending"}},
             {"json": {"access_token": ")" +
          std::string(kToken) + R"("}})");
    ToolResources resources;
    FakeTool tool;
    tool.RegisterWith(PkiFile("ca.pem"));
    winsys::testing::UseVirtualClock(true, 1000);
    auto obtain = Operation();
    Common::Error e;
    std::thread worker([&] { e = ExecutionError(*obtain); });
    EXPECT_TRUE(winsys::testing::AwaitTimedWaitUntil(2000, 20000));
    winsys::testing::AdvanceClock(1000);
    worker.join();
    ASSERT_FALSE(e.IsSet()) << e.ToUtf8String();
    EXPECT_EQ(token_, kToken);

    RegisterAgentOperation registerAgent(service_->Url(), data_.userCode, token_);
    e = ExecutionError(registerAgent);
    EXPECT_FALSE(e.IsSet()) << e.ToUtf8String();
    const Json::Value request = service_->Requests().back();
    EXPECT_EQ(request["path"].asString(), "/api/agent/register");
    EXPECT_EQ(request["headers"]["Authorization"].asString(), std::string("Bearer ") + kToken);
    EXPECT_NE(request["body"].asString().find("ABCD-EFGH"), std::string::npos);
}

TEST(HttpError, CarriesStatusAndBodyAndCodeZeroIsEmpty) {
    const Common::Error e =
        MakeHttpError(WI_LOCATION_AT("test", 1), 0x00627549, u"text", 404, "the body");
    EXPECT_EQ(e.GetCode(), 0x00627549u);
    EXPECT_EQ(e.GetText(), u"text");
    EXPECT_EQ(e.GetNumber("HttpStatus"), 404u);
    EXPECT_STREQ(e.GetString("HttpResponse"), "the body");
    EXPECT_FALSE(MakeHttpError(WI_LOCATION_AT("test", 2), 0, u"text", 404, "b").IsSet());
}

TEST(ServerErrorText, FromReplies) {
    const struct {
        std::int32_t status;
        std::string body;
        std::string text;
    } cases[] = {
        {500, R"({"error_description": "x"})", ""},
        {400, R"(["a", 1])", R"(["a", 1])"},
        {400, R"("just text")", R"("just text")"},
        {400, "17", "17"},
        {400, "", ""},
        {400, "not json", ""},
        {400, "null", ""},
        {400, R"({"error_description": "bad scope"})", "bad scope"},
        {400, R"({"error_description": "", "origin": {"text": "o"}})", "o"},
        {400, R"({"error_description": 5, "origin": {"text": "o"}})", "o"},
        {400, R"({"origin": {"text": "top", "suberror": {"text": "deep"}}})", "deep"},
        {400, R"({"origin": {"text": "top", "suberror": {"suberror": {"text": "d2"}}}})", "d2"},
        {400, R"({"origin": {"text": "top", "suberror": null}})", "top"},
        {400, R"({"origin": {"text": 3}})", ""},
        {400, R"({"origin": "str"})", ""},
        {400, R"({"origin": null, "text": "t"})", ""},
        {400, std::string(100000, '['), ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ExtractServerErrorText({c.status, c.body}), c.text) << c.body;

    // A huge description is cut at a character boundary.
    const std::string huge =
        R"({"error_description": ")" + std::string(kMaxServerErrorText - 1, 'a') + "\xC3\xA9\"}";
    const std::string text = ExtractServerErrorText({400, huge});
    EXPECT_EQ(text, std::string(kMaxServerErrorText - 1, 'a'));
}

TEST(ServerErrorText, FuzzSeedsReplay) {
    ASSERT_TRUE(fuzz_replay::Replay("extract_server_error_text", fuzz::ExtractServerErrorText));
}

}  // namespace
