// The installation control: the external UI set up over the installation's
// collaborators, the verbose log and the installation itself.
#include "msi/control/installation_control.h"

namespace EnterpriseInstaller::Msi {

void InstallationControlImpl::SetUpExternalUI(std::shared_ptr<ErrorHandler> errorHandler,
                                              ProgressCallback* progressCallback,
                                              std::shared_ptr<MessagesCallback> messagesCallback,
                                              std::shared_ptr<CancelHandler> cancelHandler,
                                              Common::Event* cancelEvent) {
    auto progress = std::make_shared<TotalProgress>(progressCallback);
    // The old handler unregisters before the new one registers.
    handler_.reset();
    progress_ = progress;
    handler_ = std::make_unique<ExternalUIHandler>(std::move(errorHandler), std::move(progress),
                                                   std::move(messagesCallback),
                                                   std::move(cancelHandler), cancelEvent);
    MsiSetInternalUI(INSTALLUILEVEL_NONE, nullptr);
}

UINT InstallationControlImpl::EnableLog(const std::u16string& path) {
    return MsiEnableLogW(kMsiLogMode, path.c_str(), 0);
}

UINT InstallationControlImpl::InstallProduct(const std::u16string& packagePath,
                                             const std::u16string& commandLine) {
    const UINT result = MsiInstallProductW(packagePath.c_str(), commandLine.c_str());
    const bool succeeded = result == ERROR_SUCCESS || result == ERROR_SUCCESS_REBOOT_REQUIRED ||
                           result == ERROR_SUCCESS_REBOOT_INITIATED;
    if (progress_ && succeeded) {
        // The product is installed: a listener that cannot show the last
        // position does not turn that into a failure.
        try {
            progress_->Finish();
        } catch (...) {
        }
    }
    return result;
}

}  // namespace EnterpriseInstaller::Msi
