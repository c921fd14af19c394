// What the device-flow page shows and does after each failure: the texts
// with the reply's description, the port of a transfer error, and what a
// Retry runs next.
#include <gtest/gtest.h>

#include "cloud/device_registration.h"
#include "core/location.h"
#include "core/text.h"
#include "wizard/registration/device_flow_failures.h"

WI_SOURCE_FILE("tests/wizard/registration_device_flow_failures_test");

namespace {

using namespace TolvInstaller;

std::string U8(const std::u16string& text) {
    return Core::ConvertToUtf8(text);
}

constexpr Common::ErrorParam kPortParams[] = {{"port", Common::ErrorParamType::Number}};
constexpr Common::ErrorKind kTransferKind(kPortParams, "port,$module");

Common::Error Plain(std::uint32_t code, const char16_t* text = u"own text") {
    return Common::Error::ErrorWithText(WI_LOCATION_AT("test", __LINE__), code, text);
}

TEST(RegistrationDeviceFlowFailures, CodeRequestRepliesAndErrors) {
    const struct {
        std::int32_t status;
        std::string body;
        std::string description;
    } replies[] = {
        {400, R"({"error_description": "bad scope"})", "bad scope"},
        {500, R"({"error_description": "hidden"})", "HTTP status code: 500"},
        {404, "", "HTTP status code: 404"},
        {400, R"({"origin": {"suberror": {"text": "deep"}}})", "deep"},
    };
    for (const auto& r : replies) {
        const DeviceFlowFailure f = DescribeCodeRequestFailure({r.status, r.body});
        EXPECT_EQ(f.dialog, DeviceFlowDialog::Retry);
        EXPECT_EQ(U8(f.title), "Registration failed");
        EXPECT_EQ(U8(f.text).rfind("Failed to register the agent: '" + r.description + "'.\n\n", 0),
                  0u)
            << U8(f.text);
        EXPECT_EQ(f.next, DeviceFlowNext::NewCode);
    }

    const DeviceFlowFailure transfer = DescribeCodeRequestError(Common::MakeError(
        kTransferKind, WI_LOCATION_AT("test", __LINE__), 0x02470001, u"transfer", {8443}));
    EXPECT_EQ(U8(transfer.title), "Connection lost");
    EXPECT_EQ(U8(transfer.text)
                  .rfind("Cannot connect to the registration server by using port '8443'.", 0),
              0u);
    const DeviceFlowFailure other = DescribeCodeRequestError(Plain(0x00AC0004));
    EXPECT_EQ(U8(other.title), "Connection lost");
    EXPECT_EQ(U8(other.text).rfind("Cannot connect to the registration server.\n\n", 0), 0u);
    EXPECT_EQ(other.next, DeviceFlowNext::NewCode);
}

TEST(RegistrationDeviceFlowFailures, BatchFailuresByCode) {
    const auto http = [](std::uint32_t code, std::int32_t status, const char* body) {
        return MakeHttpError(WI_LOCATION_AT("test", __LINE__), code, u"http", status, body);
    };
    const struct {
        Common::Error error;
        DeviceFlowDialog dialog;
        DeviceFlowNext next;
        std::string text;  // the start of the text
    } cases[] = {
        {http(kErrRegistrationCodeExpired, 400, "{}"), DeviceFlowDialog::None,
         DeviceFlowNext::NewCode, ""},
        {http(kErrRegistrationNotConfirmed, 401, R"({"error_description": "denied"})"),
         DeviceFlowDialog::Retry, DeviceFlowNext::NewCode,
         "Failed to register the agent: 'denied'"},
        {http(kErrRegisterToolRefused, 409, "not json"), DeviceFlowDialog::Retry,
         DeviceFlowNext::NewCode, "Failed to register the agent: 'HTTP status code: 409'"},
        {Plain(kErrRegisterToolAccessDenied), DeviceFlowDialog::Retry, DeviceFlowNext::NewCode,
         "Failed to register the agent: 'Access is denied'"},
        {Plain(kErrRegistrationServerUnreachable), DeviceFlowDialog::Retry,
         DeviceFlowNext::PollAgain, "own text"},
        {Plain(kErrRegisterToolParameters), DeviceFlowDialog::Message, DeviceFlowNext::Nothing,
         "own text"},
        {Plain(kErrRegisterToolNoConnection), DeviceFlowDialog::Retry, DeviceFlowNext::ToolOnly,
         "Connection to the management server has been lost."},
        {Plain(kErrRegisterToolServerUnavailable), DeviceFlowDialog::Retry,
         DeviceFlowNext::ToolOnly, "own text"},
        // Not one of the operations' codes (the tool's registry value
        // missing), or a cancelled batch: the error page, never a stuck page.
        {Plain(2, u"The system cannot find the file specified."), DeviceFlowDialog::ErrorPage,
         DeviceFlowNext::Nothing, "The system cannot find the file specified."},
        {Common::Error(), DeviceFlowDialog::ErrorPage, DeviceFlowNext::Nothing, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error.GetCode());
        const DeviceFlowFailure f = DescribeBatchFailure(c.error);
        EXPECT_EQ(f.dialog, c.dialog);
        EXPECT_EQ(f.next, c.next);
        EXPECT_EQ(U8(f.text).rfind(c.text, 0), 0u) << U8(f.text);
        if (c.dialog != DeviceFlowDialog::None) {
            EXPECT_EQ(U8(f.title), "Registration failed");
        }
    }
}

}  // namespace
