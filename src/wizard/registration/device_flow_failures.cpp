#include "wizard/registration/device_flow_failures.h"

#include "cloud/device_registration.h"
#include "cloud/http_errors.h"
#include "core/format.h"
#include "core/messages.h"
#include "core/text.h"

namespace TolvInstaller {

namespace {

std::u16string Text(std::uint32_t message) {
    return Common::GetMessageText(message);
}

DeviceFlowFailure RetryDialog(std::uint32_t title, std::u16string text, DeviceFlowNext next) {
    return {DeviceFlowDialog::Retry, Text(title), std::move(text), next};
}

std::u16string FailureText(const std::u16string& description) {
    return Common::FormatMessage(Text(kMsgRegistrationFailedText), description);
}

}  // namespace

std::u16string DescribeServerReply(const RegistrationRestApi::Response& response) {
    const std::string text = ExtractServerErrorText(response);
    if (!text.empty()) return Core::ConvertFromUtf8(text);
    return Common::FormatMessage(Text(kMsgHttpStatusCode), std::to_string(response.status));
}

DeviceFlowFailure DescribeCodeRequestFailure(const RegistrationRestApi::Response& response) {
    return RetryDialog(kMsgRegistrationFailedTitle, FailureText(DescribeServerReply(response)),
                       DeviceFlowNext::NewCode);
}

DeviceFlowFailure DescribeCodeRequestError(const Common::Error& error) {
    std::u16string text = Text(kMsgRegistrationServerUnreachable);
    if (error.GetCode() == Http::kErrTransfer)
        text = Common::FormatMessage(Text(kMsgCannotConnectByPort),
                                     std::to_string(error.GetNumber("port")));
    return RetryDialog(kMsgConnectionLostTitle, std::move(text), DeviceFlowNext::NewCode);
}

DeviceFlowFailure DescribeBatchFailure(const Common::Error& error) {
    switch (error.GetCode()) {
        case kErrRegistrationCodeExpired:
            return {DeviceFlowDialog::None, {}, {}, DeviceFlowNext::NewCode};
        case kErrRegistrationNotConfirmed:
        case kErrRegisterToolRefused: {
            const char* body = error.GetString("HttpResponse");
            const RegistrationRestApi::Response reply{
                static_cast<std::int32_t>(error.GetNumber("HttpStatus")), body ? body : ""};
            return RetryDialog(kMsgRegistrationFailedTitle, FailureText(DescribeServerReply(reply)),
                               DeviceFlowNext::NewCode);
        }
        case kErrRegisterToolAccessDenied:
            return RetryDialog(kMsgRegistrationFailedTitle,
                               FailureText(Text(kMsgAccessDeniedShort)), DeviceFlowNext::NewCode);
        case kErrRegistrationServerUnreachable:
            return RetryDialog(kMsgRegistrationFailedTitle, error.GetText(),
                               DeviceFlowNext::PollAgain);
        case kErrRegisterToolParameters:
            return {DeviceFlowDialog::Message, Text(kMsgRegistrationFailedTitle), error.GetText(),
                    DeviceFlowNext::Nothing};
        case kErrRegisterToolNoConnection:
            return RetryDialog(kMsgRegistrationFailedTitle, Text(kMsgManagementConnectionLost),
                               DeviceFlowNext::ToolOnly);
        case kErrRegisterToolServerUnavailable:
            return RetryDialog(kMsgRegistrationFailedTitle, error.GetText(),
                               DeviceFlowNext::ToolOnly);
        default:
            return {DeviceFlowDialog::ErrorPage, Text(kMsgRegistrationFailedTitle),
                    error.IsSet() ? error.GetText() : std::u16string(), DeviceFlowNext::Nothing};
    }
}

}  // namespace TolvInstaller
