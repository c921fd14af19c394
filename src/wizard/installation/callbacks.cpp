#include "wizard/installation/callbacks.h"

#include <string>

#include "flow/codes.h"
#include "logging/logging.h"
#include "wizard/installation/wizard_base.h"

namespace TolvInstaller {

namespace {

void LogError(const Common::Error& error) {
    const std::string text = error.ToUtf8String();
    Logging::WriteText(nullptr, Logging::INFORMATION, text.data(), text.size());
}

}  // namespace

void RollbackSuspendedInstallationCallback::OnFailed(const Common::Error& error) {
    // A rollback that failed does not stop the installation.
    LogError(error);
    OnSucceeded();
}

void RollbackSuspendedInstallationCallback::OnCancelled() {
    wizard_.GetMsiCallback()->OnCancelled();
}

void RollbackSuspendedInstallationCallback::OnSucceeded() {
    if (HWND window = wizard_.Window()) PostMessageW(window, kRollbackFinishedMessage, 0, 0);
}

void PrepareInstallationFilesOperationWizardCallback::OnFailed(const Common::Error& error) {
    wizard_.GetMsiCallback()->OnFailed(error);
}

void PrepareInstallationFilesOperationWizardCallback::OnCancelled() {
    wizard_.GetMsiCallback()->OnCancelled();
}

void PrepareInstallationFilesOperationWizardCallback::OnSucceeded() {
    wizard_.InstallPrerequisites();
}

void PrerequisitesOperationWizardCallback::OnFailed(const Common::Error& error) {
    if (error.GetCode() == Codes::kRebootRequired) {
        wizard_.SetInstalling(false);
        LogError(error);
        wizard_.AskRestartForPrerequisites();
        return;
    }
    wizard_.GetMsiCallback()->OnFailed(error);
}

void PrerequisitesOperationWizardCallback::OnCancelled() {
    wizard_.GetMsiCallback()->OnCancelled();
}

void PrerequisitesOperationWizardCallback::OnSucceeded() {
    wizard_.Install();
}

void RebootToContinueOperationCallback::OnFailed(const Common::Error& error) {
    // The installation callback's failure path logs the error.
    wizard_.GetMsiCallback()->OnFailed(error);
}

void RebootToContinueOperationCallback::OnCancelled() {
    wizard_.Close();
}

void RebootToContinueOperationCallback::OnSucceeded() {
    wizard_.Close();
}

}  // namespace TolvInstaller
