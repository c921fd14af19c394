#include "wizard/framework/wmi_dialog.h"

#include "core/location.h"
#include "core/messages.h"
#include "logging/logging.h"
#include "logging/types.h"
#include "wizard/framework/msi_dialogs.h"

WI_SOURCE_FILE("enterprise/installer/applications/common/ui/wmi_dialog");

namespace TolvInstaller {

namespace {
constexpr std::uint32_t kCanceledText = 5109;
}

bool NoWmiServiceDialog::ShouldRetry(const std::string&, const Common::Error& failure) {
    const std::string logged = failure.ToUtf8String();
    Logging::WriteText(nullptr, Logging::INFORMATION, logged.data(), logged.size());
    const std::u16string title = Common::GetMessageText(kTitleText);
    const std::u16string text = failure.GetText();
    const int command = AskOnUserInterfaceThread(
        wizard_, [&](HWND owner) { return CreateRetryIgnoreCancelDialog(owner, title, text); });
    if (command == kCancelCommand) {
        throw Common::Error::ErrorWithText(
            WI_LOCATION_AT("TolvInstaller::NoWmiServiceDialog::RetryOnError", __LINE__),
            kCancelledCode, Common::GetMessageText(kCanceledText));
    }
    return command == kRetryCommand;
}

}  // namespace TolvInstaller
