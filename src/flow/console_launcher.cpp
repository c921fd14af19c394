/*
 * Runs the queued operations in a plain loop, with one handler shared by them; an exception is
 * what ends the loop early.
 */
#include "flow/console_launcher.h"

#include "core/error.h"
#include "flow/codes.h"

namespace TolvInstaller {

void ConsoleOperationLauncher::Run() {
    EnterpriseInstaller::OperationHandlerImpl handler(nullptr, nullptr, nullptr);
    for (const std::shared_ptr<EnterpriseInstaller::Operation>& operation : *this) {
        try {
            LogOperationStarted(*operation);
            operation->Execute(handler);
            // Called after each operation, not once per sequence. It sits inside the try, so a
            // Common::Error thrown by the callback itself also reaches the catch and is reported
            // as this operation's outcome.
            callback_->OnSucceeded();
            LogOperationCompleted(*operation);
        } catch (const Common::Error& error) {
            // The whole chain counts here: a cancel deep in the causes is
            // still a cancel.
            if (error.Find(Codes::kCancelled) || error.Find(Codes::kFileOperationCancelled)) {
                callback_->OnCancelled();
                LogOperationCancelled(*operation);
            } else {
                callback_->OnFailed(error);
                LogOperationFailed(*operation);
            }
            throw;
        }
    }
}

}  // namespace TolvInstaller
