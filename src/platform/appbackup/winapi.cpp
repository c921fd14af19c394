// Failure building of the checked-call executor.
#include "platform/appbackup/winapi.h"

namespace AppBackup::WinApi {

namespace {
// Builds the errors for failed API calls: a factory prepared before the call supplies the caller's
// own error, and the Windows status is attached beneath it as the cause.
constexpr const char* kApiUtils =
    "enterprise/applications/include/common/platform/windows/api_utils";
}

ErrorFactory MakeErrorFactory(const Common::ErrorLocation& location, std::uint32_t code,
                              std::uint32_t messageNumber) {
    // Captures by value, so the factory can outlive the arguments, and the message text is fetched
    // only when a call has failed.
    return [location, code, messageNumber]() {
        return Common::Error::ErrorWithTextFromLocation(location, code, MessageText(messageNumber));
    };
}

namespace Detail {

Common::Error MakeSystemFailure(const ErrorFactory& factory, std::int32_t status,
                                const char* function, std::uint32_t line) {
    Common::Error system =
        MakeErrorWithWindowsCode(MakeLocation(kApiUtils, function, line), status, kErrSystem,
                                 MessageText(Messages::kSystemError));
    Common::Error head = factory();
    // The caller's error stays at the head.
    head.AddCause(system);
    return head;
}

void ThrowMissingRole(const char* role) {
    static const std::uint32_t kLines[] = {422, 423, 424};
    // The first letter picks the reported line: 'R' gives 422, 'I' 423, anything else 424.
    std::uint32_t line = role[0] == 'R' ? kLines[0] : role[0] == 'I' ? kLines[1] : kLines[2];
    ThrowInvalidArgumentError(
        MakeLocation(kApiUtils, "AppBackup::WinApi::Detail::Executor::DoExecute", line), role);
}

}  // namespace Detail
}  // namespace AppBackup::WinApi
