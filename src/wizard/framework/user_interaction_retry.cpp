#include "wizard/framework/user_interaction_retry.h"

#include "core/format.h"
#include "core/messages.h"
#include "core/text.h"
#include "logging/logging.h"
#include "logging/types.h"
#include "operations/registration_resolution.h"
#include "wizard/framework/interaction_dialog.h"
#include "wizard/framework/retry_dialog.h"

namespace TolvInstaller {

std::u16string UserInteractionRetry::GetQuestionText(const std::string& source,
                                                     const Common::Error& failure) {
    Common::Error innermost = failure;
    for (Common::Error cause = failure.GetCause(); cause.IsSet(); cause = cause.GetCause())
        innermost = cause;
    switch (innermost.GetCode()) {
        case kCannotConnectCode:
        case kFilesNotFoundCode: {
            const std::uint32_t text =
                innermost.GetCode() == kCannotConnectCode ? kCannotConnectText : kFilesNotFoundText;
            return Common::FormatW(Common::GetMessageText(text),
                                   {Core::WidenUtf8String(GetUrlRoot(source))});
        }
        default:
            return innermost.GetText();
    }
}

bool UserInteractionRetry::ShouldRetry(const std::string& source, const Common::Error& failure) {
    const std::string logged = failure.ToUtf8String();
    Logging::WriteText(nullptr, Logging::INFORMATION, logged.data(), logged.size());
    const std::u16string text = GetQuestionText(source, failure);
    const std::u16string cancel = Common::GetMessageText(kCancelText);
    const int command =
        AskRetryOnUserInterfaceThread(wizard_, [&](std::shared_ptr<LogicBase> logic) {
            return std::make_shared<RetryConnectionDialog>(nullptr, title_, text, cancel,
                                                           std::move(logic));
        });
    return command == RetryConnectionDialog::kRetryCommand;
}

}  // namespace TolvInstaller
