// Every registration road at debug-trace level: no password, token or
// device code reaches a log line, plain, in Base64 or percent-encoded.
#include <gtest/gtest.h>

#include "cloud/registration_operations.h"
#include "cloud/server_api.h"
#include "cloud/vumo_api.h"
#include "core/text.h"
#include "core/uri.h"
#include "support/cloud/management_fixture.h"

namespace {

using namespace cloudtest;

TEST(SecretsInLogs, NoRoadLogsASecret) {
    ManagementService service;
    LogProbe log;
    ASSERT_TRUE(log.Attach(Logging::DEBUG_TRACE));
    const std::string password = "Pa55&w0rd=secret!";
    const std::string accessToken = UnsignedToken(
        R"({"scope": [{"role": "company_admin"}, {"role": "backup_agent_manager"}]})");
    const std::string deviceCode = "DEVICE-c0de&x=1";
    const std::string pollToken = "poll-access-token-9f8e7d";
    const std::string registrationToken = "registration-token-5a4b";
    const std::string refreshToken = "refresh-token-3c2d";

    service.Script(R"({"routes": {
        "GET /api/1/accounts/": [{"json": {"server_url": "https://{address}"}}],
        "POST /bc/idp/token": [{"json": {"access_token": ")" +
                   accessToken + R"("}}],
        "POST /api/1/users/self/hosts": [{"status": 401, "json": {"error": "denied"}}],
        "GET /bc/.well-known/openid-configuration": [{"json": {
            "device_authorization_endpoint": "https://{address}:{device_port}/device",
            "token_endpoint": "https://{address}:{device_port}/token"}}],
        "POST /device": [{"json": {"device_code": ")" +
                   deviceCode + R"(", "user_code": "U", "interval": 1,
                   "verification_uri": "https://{address}/activate", "expires_in": 600}}],
        "POST /token": [{"json": {"access_token": ")" +
                   pollToken + R"("}}]}})");

    // Credentials: the account, its token, then a refused host list.
    auto logic = std::make_shared<TestLogic>();
    logic->Set("settings.mode", u"by-credentials");
    logic->Set("settings.address", Core::WidenUtf8String(service.Address()));
    logic->Set("settings.login", u"user");
    logic->Set("settings.password", Core::WidenUtf8String(password));
    EnterpriseInstaller::OperationHandlerImpl handler(nullptr, nullptr, nullptr);
    TolvInstaller::CheckCloudRegistrationOperation(logic, false).Execute(handler);
    EXPECT_FALSE(logic->model->GetValidationError()) << log.All();
    Vumo::VumoApi account(Vumo::MakeServerAddress(service.Url()),
                          {u"user", Core::WidenUtf8String(password)}, MachineCaFile(), nullptr);
    EXPECT_THROW(account.GetHosts(), Common::Error);

    // Tokens: checked for presence only.
    for (const char16_t* mode : {u"by-token", u"by-refresh-token"}) {
        logic = std::make_shared<TestLogic>();
        logic->Set("settings.mode", mode);
        logic->Set("settings.dcAddress", u"dc.example");
        logic->Set("settings.regToken", Core::WidenUtf8String(registrationToken));
        logic->Set("settings.refreshToken", Core::WidenUtf8String(refreshToken));
        logic->Set("settings.clientId", u"client");
        TolvInstaller::CheckCloudRegistrationOperation(logic, true).Execute(handler);
    }

    // Device flow: the check, the code and the token.
    logic = std::make_shared<TestLogic>();
    logic->Set("settings.mode", u"device-flow");
    logic->Set("settings.dcAddress", Core::WidenUtf8String(service.Address()));
    TolvInstaller::CheckCloudRegistrationOperation(logic, true).Execute(handler);
    RegistrationRestApi::HttpsSettings https;
    https.trustKind = 4;
    https.caFile = MachineCaFile();
    RegistrationRestApi::ServerApi api({service.Url() + "/bc", 443}, nullptr, https);
    RegistrationRestApi::DeviceAuthorizationData data;
    EXPECT_EQ(api.GetDeviceAuthorizationData("client", "scope", u"pc", data).status, 200);
    Common::Event cancel(true, false);
    std::int32_t outcome = -1;
    std::string token;
    api.PollDeviceAuthorizationResult("client", data.deviceCode, 1, cancel, outcome, token);
    EXPECT_EQ(token, pollToken);

    const std::string all = log.All();
    EXPECT_NE(all.find("=> Send header"), std::string::npos) << "no debug trace was written";
    for (const std::string& secret :
         {password, accessToken, deviceCode, pollToken, registrationToken, refreshToken}) {
        for (const std::string& form :
             {secret, Core::Base64Encode(secret), Common::EncodeUriComponent(secret, 0)})
            EXPECT_EQ(all.find(form), std::string::npos) << form << "\n" << all;
    }
    EXPECT_EQ(all.find(Core::Base64Encode("user:" + password)), std::string::npos);
}

}  // namespace
