// The result handlers of installation steps: each turns the result code of
// a step into a normal return or one Common::Error whose code the rest of
// the installer understands (cancel, reboot required, out of disk space)
// and whose text is the best one available. The MSI handler also listens
// to the installation while it runs: it records the errors reported and
// notices the rollback. Also the checks of the runtime redistributable.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "core/error.h"
#include "flow/codes.h"
#include "flow/progress.h"
#include "msi/control/installation_control.h"

namespace TolvInstaller {

namespace ResultCodes {
constexpr std::uint32_t kExeFailed = 0x0062756C;
constexpr std::uint32_t kSystemFolder = 0x00627572;
constexpr std::uint32_t kUniversalCrtMissing = 0x00627573;
constexpr std::uint32_t kAlreadyRunning = 0x0062757A;
constexpr std::uint32_t kCustomActionFailed = 0x00627584;
constexpr std::uint32_t kOutOfDiskSpace = 0x00627585;
// An installation that failed without a recorded error: the family of its
// result's low 16 bits.
constexpr std::uint32_t kFailedFamily = 0x02FE0000;
// The error that a package's custom action reports through the markers.
constexpr std::uint32_t kCustomActionError = 0x022F000F;
}  // namespace ResultCodes

class InstallationResultHandler {
public:
    InstallationResultHandler() = default;
    InstallationResultHandler(const InstallationResultHandler&) = delete;
    InstallationResultHandler& operator=(const InstallationResultHandler&) = delete;
    virtual ~InstallationResultHandler() = default;
    // `name`: the package's or program's file name, or a title. Returns on
    // success, throws Common::Error otherwise.
    virtual void OnOperationFinished(const std::u16string& name, std::uint32_t code) = 0;
};

// A setup program: any code but 0 fails with the template ({0} the name,
// {1} the code).
class ExeInstallationResultHandler : public InstallationResultHandler {
public:
    explicit ExeInstallationResultHandler(std::u16string failureTemplate)
        : template_(std::move(failureTemplate)) {}
    void OnOperationFinished(const std::u16string& name, std::uint32_t code) override;

private:
    std::u16string template_;
};

// A Windows Installer installation. Its calls all come from the thread
// that runs the installation, so nothing is locked.
class MsiInstallationResultHandler : public InstallationResultHandler,
                                     public EnterpriseInstaller::Msi::ErrorHandler,
                                     public EnterpriseInstaller::ProgressCallback {
public:
    explicit MsiInstallationResultHandler(std::u16string failureTemplate)
        : template_(std::move(failureTemplate)) {}

    void OnOperationFinished(const std::u16string& name, std::uint32_t code) override;

    // The last error before a rollback is kept; errors during the rollback
    // are ignored. Reply IDOK.
    int HandleError(const Common::Error& error) override;
    void SetCancelReason(const Common::Error& error) override;

    // Stage 5 (the rollback) is noticed; nothing else.
    void OnStage(int stage, const std::u16string& title, unsigned flags) override;
    void OnProgress(unsigned, const std::u16string&) override {}

    const Common::Error& GetRecordedError() const { return recorded_; }
    const Common::Error& GetCancelReason() const { return cancelReason_; }
    bool IsRollingBack() const { return rollingBack_; }

private:
    std::u16string template_;
    Common::Error recorded_;
    Common::Error cancelReason_;
    bool rollingBack_ = false;
};

// The runtime redistributable: its own result 1638 (another version is
// installed) counts as success, and success needs the universal C runtime.
class VcRedistInstallationResultHandler : public MsiInstallationResultHandler {
public:
    using MsiInstallationResultHandler::MsiInstallationResultHandler;
    void OnOperationFinished(const std::u16string& name, std::uint32_t code) override;
};

using InstallationResultHandlerFactory =
    std::function<std::shared_ptr<InstallationResultHandler>()>;
std::map<std::string, InstallationResultHandlerFactory> MakeInstallationResultHandlerFactories();
// "MSI_INSTALL", "MSI_UNINSTALL", "VC_REDIST_INSTALL" or
// "EXE_PREREQUISITES_INSTALL" (exact case); empty for any other name.
std::shared_ptr<InstallationResultHandler> CreateInstallationResultHandler(const std::string& name);

// The system's text for a result code in the interface language (else the
// user's default language), without its trailing line breaks; empty when
// the system has none.
std::u16string GetSystemMessageText(std::uint32_t code);

// The registered build of the runtime redistributable in a registry view
// (Windows::Registry's numbering); 0 when it cannot be read.
std::uint32_t ReadVcRuntimeBuild(unsigned view);
// The registered build is 35211 (32-bit view, then 64-bit view).
bool IsVcRedist2022Installed();
// ucrtbase.dll of the system folder has version 10.0.10240.0 or later; a
// missing file is false, other errors are thrown.
bool IsUniversalCrtInstalled();

}  // namespace TolvInstaller
