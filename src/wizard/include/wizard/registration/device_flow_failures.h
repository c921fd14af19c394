// What the device-flow registration page shows and does after a failure:
// of its device-code request, or of the batch that polls for the token and
// runs the register tool. The page turns these into its dialogs.
#pragma once

#include <cstdint>
#include <string>

#include "cloud/server_api.h"
#include "core/error.h"

namespace TolvInstaller {

constexpr std::uint32_t kMsgRegistrationFailedTitle = 4300;
constexpr std::uint32_t kMsgRegistrationFailedText = 4301;
constexpr std::uint32_t kMsgHttpStatusCode = 4302;
constexpr std::uint32_t kMsgConnectionLostTitle = 4303;
constexpr std::uint32_t kMsgCannotConnectByPort = 4304;
constexpr std::uint32_t kMsgAccessDeniedShort = 4305;
constexpr std::uint32_t kMsgManagementConnectionLost = 4306;
constexpr std::uint32_t kMsgSkipRegistration = 4307;

// What follows a Retry (or, with no dialog, follows at once).
enum class DeviceFlowNext {
    Nothing,
    NewCode,    // request a new device code, then poll and run the tool
    PollAgain,  // poll with the same device code, then run the tool
    ToolOnly,   // run the tool again with the token obtained before
};

enum class DeviceFlowDialog {
    None,
    Retry,      // Retry or "Skip registration" (the skip raises 168)
    Message,    // one OK button, then 168
    ErrorPage,  // a failure the page has no dialog for: the wizard's error page
};

struct DeviceFlowFailure {
    DeviceFlowDialog dialog = DeviceFlowDialog::None;
    std::u16string title;
    std::u16string text;
    DeviceFlowNext next = DeviceFlowNext::Nothing;
};

// A server reply as the failure texts show it: ExtractServerErrorText, or
// "HTTP status code: {0}" when that is empty.
std::u16string DescribeServerReply(const RegistrationRestApi::Response& response);

// A device-code request answered with a status outside 200-299.
DeviceFlowFailure DescribeCodeRequestFailure(const RegistrationRestApi::Response& response);
// A device-code request that raised `error`; a transfer error names its
// port.
DeviceFlowFailure DescribeCodeRequestError(const Common::Error& error);
// A failed batch of the token poll and the register tool. A code the
// operations do not raise, and a cancelled batch (an empty error), go to
// the error page, so that the page is never left without a way on.
DeviceFlowFailure DescribeBatchFailure(const Common::Error& error);

}  // namespace TolvInstaller
