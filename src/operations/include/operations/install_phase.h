// The operations of the Install phase and of its other endings: the WMI
// service check, the preparation of the installation files in the cache
// directory, the clean-up of the cache directories and the restart that
// resumes the run from its saved specification.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <utility>

#include "app/system_utilities.h"
#include "core/error.h"
#include "core/sync.h"
#include "domain/files_to_install.h"
#include "domain/web_file.h"
#include "flow/operation.h"
#include "flow/progress.h"
#include "logic/installer_logic_base.h"
#include "logic/result_handlers.h"
#include "msi/properties/generate_properties.h"
#include "platform/child_process.h"
#include "winsys/msi.h"

namespace TolvInstaller {

namespace InstallPhaseCodes {
// The service "Winmgmt" cannot be opened.
constexpr std::uint32_t kWmiServiceNotFound = 0x00627559;
// Its start type is "disabled".
constexpr std::uint32_t kWmiServiceDisabled = 0x0062755A;
// The cache directory cannot be opened.
constexpr std::uint32_t kInternalError = 0x00627530;
// Windows refused the restart.
constexpr std::uint32_t kRebootFailed = 0x00624E9E;
// A batch-file prerequisite would get a log folder that the command
// interpreter would read as operators or variables.
constexpr std::uint32_t kUnsafeLogDirectory = 0x006275F0;
}  // namespace InstallPhaseCodes

namespace InstallPhaseMessages {
constexpr std::uint32_t kWmiServiceNotFound = 4800;
constexpr std::uint32_t kWmiServiceDisabled = 4801;
constexpr std::uint32_t kCopyingFiles = 4802;
constexpr std::uint32_t kDownloadingFiles = 4803;
constexpr std::uint32_t kExtractingFiles = 4804;
constexpr std::uint32_t kUnsafeLogDirectory = 4805;
constexpr std::uint32_t kInternalError = 5179;
constexpr std::uint32_t kInstallingPrerequisite = 5178;
constexpr std::uint32_t kInstallFailed = 5120;
constexpr std::uint32_t kRollingBackSuspended = 5182;
constexpr std::uint32_t kRebootFailed = 5183;
}  // namespace InstallPhaseMessages

using InstallerLogicPtr = std::shared_ptr<InstallerLogicBase>;

// Whether the WMI service exists and is not disabled: an empty error when
// it is usable, else 0x00627559 (not found) or 0x0062755A (disabled).
Common::Error CheckWmiService();

// Checks the WMI service and asks the retry policy again while it is
// missing or disabled; when the user goes on without it, the error's text
// is kept in "intermediateSettings" "wmiServiceState".
class CheckWmiServiceOperation : public EnterpriseInstaller::Operation {
public:
    CheckWmiServiceOperation(InstallerLogicPtr logic,
                             std::shared_ptr<EnterpriseInstaller::QueryRetry> retry);
    std::string GetName() const override { return "CheckWmiServiceOperation"; }
    void Execute(EnterpriseInstaller::OperationHandler& handler) override;

private:
    InstallerLogicPtr logic_;
    std::shared_ptr<EnterpriseInstaller::QueryRetry> retry_;
};

// Removes every registered package cache directory and the registration.
class CleanupCacheDirectoriesOperation : public EnterpriseInstaller::Operation {
public:
    std::string GetName() const override { return "CleanupCacheDirectoriesOperation"; }
    void Execute(EnterpriseInstaller::OperationHandler& handler) override;
};

// Brings every installation file the selection needs from the source into
// the cache directory, with retries and a trust check of each file.
class PrepareInstallationFilesOperation : public EnterpriseInstaller::Operation {
public:
    // Seconds between a failed attempt and the next one.
    static constexpr std::uint32_t kReattemptPauseSeconds = 12;

    PrepareInstallationFilesOperation(InstallerLogicPtr logic,
                                      EnterpriseInstaller::ProgressCallback* progress);
    std::string GetName() const override { return "PrepareInstallationFilesOperation"; }
    void Execute(EnterpriseInstaller::OperationHandler& handler) override;
    // Stops the copy in progress and the pause between attempts.
    void Cancel() override { cancel_.Set(); }

private:
    // One file, with its attempts; the counter is reset after a failure.
    void PrepareFile(EnterpriseInstaller::InstallationFiles& source,
                     const EnterpriseInstaller::FileToInstall& file, rio_dir& cache,
                     const std::u16string& cachePath, bool skipTrust, std::uint32_t reattempts,
                     std::uint64_t total, std::uint64_t& done);

    InstallerLogicPtr logic_;
    EnterpriseInstaller::ProgressCallback* progress_;
    Common::Event cancel_{true, false};
    std::shared_ptr<EnterpriseInstaller::FilesToInstallResolver> resolver_;
};

// Runs one prerequisite (a program or a batch file of the cache
// directory), waits for it and hands its exit code to the result handler.
class InstallPrerequisiteOperation : public EnterpriseInstaller::Operation {
public:
    // The placeholder that Execute replaces (its first occurrence) by the
    // log directory.
    static constexpr char16_t kLogDirectoryPlaceholder[] = u"{LogDirectory}";

    InstallPrerequisiteOperation(InstallerLogicPtr logic, std::u16string title,
                                 std::u16string commandLine,
                                 EnterpriseInstaller::ProgressCallback* progress,
                                 std::shared_ptr<InstallationResultHandler> handler);
    std::string GetName() const override { return "InstallPrerequisiteOperation"; }
    // A cancel before the start starts nothing; the result handler is not
    // called after a cancel.
    void Execute(EnterpriseInstaller::OperationHandler& handler) override;
    // Signals the cancel event and ends a running child with exit code 1.
    void Cancel() override;

private:
    InstallerLogicPtr logic_;
    std::u16string title_;
    std::u16string commandLine_;
    EnterpriseInstaller::ProgressCallback* progress_;
    std::shared_ptr<InstallationResultHandler> handler_;
    // Written by Execute, read by Cancel from another thread. The start
    // happens under the lock, so that a Cancel either sees the child or is
    // seen by Execute before it starts one.
    Common::Mutex lock_;
    std::shared_ptr<ChildProcess::Control> process_;  // guarded by lock_
    bool cancelled_ = false;                          // guarded by lock_
    Common::Event cancel_{true, false};
};

// The program or batch file that a prerequisite's command line names: the
// text inside a leading pair of double quotes, else up to the first space.
// `rest` gets what follows it.
std::u16string GetPrerequisiteExecutable(const std::u16string& commandLine, std::u16string* rest);
// Whether the executable is a batch file (".bat", exact case).
bool IsBatchFile(const std::u16string& executable);
// Starts the prerequisite from the cache directory: its executable's path
// quoted, batch files through the command interpreter (under WOW64 through
// the launcher of the appended archive), standard input and output on NUL
// and standard error merged into the output.
std::shared_ptr<ChildProcess::Control> StartPrerequisiteProcess(
    const std::u16string& cacheDirectory, const std::u16string& commandLine);

using OperationList = std::list<std::shared_ptr<EnterpriseInstaller::Operation>>;

// One MSI installation per package of the repository, in its order
// (ascending package name), each from the cache directory.
OperationList CreateInstallMsiOperations(
    InstallerLogicPtr logic, EnterpriseInstaller::ProgressCallback* progress,
    std::shared_ptr<EnterpriseInstaller::Msi::MessagesCallback> messages,
    std::shared_ptr<EnterpriseInstaller::Msi::CancelHandler> cancelHandler);
// One prerequisite operation per selected unit with "exe.commandLine", in
// specification order.
OperationList CreateInstallPrerequisiteOperations(InstallerLogicPtr logic,
                                                  EnterpriseInstaller::ProgressCallback* progress);

// Makes Windows Installer undo a suspended installation by installing the
// rollback package of the appended archive, answering its question whether
// to undo the suspended installation with yes.
class RollbackSuspendedInstallationOperation : public EnterpriseInstaller::Operation {
public:
    // The rollback package's entry in the appended archive.
    static constexpr char16_t kRollbackPackage[] = u"kalu.msi";

    RollbackSuspendedInstallationOperation(
        InstallerLogicPtr logic, EnterpriseInstaller::ProgressCallback* progress,
        std::shared_ptr<EnterpriseInstaller::Msi::MessagesCallback> messages,
        std::shared_ptr<EnterpriseInstaller::Msi::CancelHandler> cancelHandler);
    std::string GetName() const override { return "RollbackSuspendedInstallationOperation"; }
    void Execute(EnterpriseInstaller::OperationHandler& handler) override;
    // Ends the Windows Installer run at its next message.
    void Cancel() override { cancel_.Set(); }
    // The property command line of the rollback package:
    // REBOOT="ReallySuppress".
    std::u16string GenerateProperties();

private:
    InstallerLogicPtr logic_;
    EnterpriseInstaller::ProgressCallback* progress_;
    std::shared_ptr<EnterpriseInstaller::Msi::MessagesCallback> messages_;
    std::shared_ptr<EnterpriseInstaller::Msi::CancelHandler> cancelHandler_;
    Common::Event cancel_{true, false};
};

// The error handler of the rollback package's run: the questions whether
// to undo a suspended (1704) or unfinished (1705) installation are answered
// yes; every other error goes to the inner handler.
class KaluErrorHandler : public EnterpriseInstaller::Msi::ErrorHandler {
public:
    static constexpr std::uint32_t kSuspendedInstallation = 0x02FD06A8;
    static constexpr std::uint32_t kUnfinishedInstallation = 0x02FD06A9;

    explicit KaluErrorHandler(std::shared_ptr<EnterpriseInstaller::Msi::ErrorHandler> inner)
        : inner_(std::move(inner)) {}
    int HandleError(const Common::Error& error) override;
    void SetCancelReason(const Common::Error& error) override {
        if (inner_) inner_->SetCancelReason(error);
    }

private:
    std::shared_ptr<EnterpriseInstaller::Msi::ErrorHandler> inner_;
};

// Switches the logic to its MST services for its lifetime, unless it was
// in MST mode already (then it leaves the mode alone).
class MstModeScope {
public:
    explicit MstModeScope(InstallerLogicPtr logic);
    ~MstModeScope();
    MstModeScope(const MstModeScope&) = delete;
    MstModeScope& operator=(const MstModeScope&) = delete;

private:
    InstallerLogicPtr logic_;
    bool wasMstMode_;
};

namespace InstallPhaseCodes {
// A Windows Installer call of the transform generation failed.
constexpr std::uint32_t kMstGenerationFailed = 0x0062756E;
}  // namespace InstallPhaseCodes

namespace InstallPhaseMessages {
constexpr std::uint32_t kGeneratingMst = 5180;
constexpr std::uint32_t kMstGenerationFailed = 5181;
}  // namespace InstallPhaseMessages

// MST mode: writes, for each package of the MST bundle's repository (in
// its order), the transform "<package file>.mst" into the output folder
// (the cache directory): the settings of the run as rows of the Property
// table and, for script registration, the script in the Binary table. The
// changes are made in a working copy of the package, a new file of the
// folder ("temp.msi", or "temp-<n>.msi" when a file of that name exists,
// which stays untouched), removed after the package, also after a failure.
// The working copy and each transform, which hold the run's passwords, are
// for the system and the administrators only, from before their first byte.
// A cancel ends the operation before the next package.
class GenerateMstOperation : public EnterpriseInstaller::Operation {
public:
    static constexpr char16_t kWorkingCopy[] = u"temp.msi";
    static constexpr std::uint32_t kCopyBlockSize = 65536;

    GenerateMstOperation(InstallerLogicPtr logic, EnterpriseInstaller::ProgressCallback* progress)
        : logic_(std::move(logic)), progress_(progress) {}
    std::string GetName() const override { return "GenerateMstOperation"; }
    void Execute(EnterpriseInstaller::OperationHandler& handler) override;
    void Cancel() override { cancel_.Set(); }

    // The transform of one package of `folder`.
    void GeneratePackageTransform(const std::u16string& packageName, const std::u16string& folder);
    // The script file and the binary name of a selected unit with
    // "registration" that installs the package, when the registration is
    // "script" mode with both set; both empty otherwise.
    std::pair<std::u16string, std::u16string> FindRegistrationScript(
        const std::u16string& packageName);
    // The properties of the generators that the specification lists, made
    // for a transform.
    EnterpriseInstaller::MsiProperties GenerateProperties(const std::u16string& packageName);

private:
    InstallerLogicPtr logic_;
    EnterpriseInstaller::ProgressCallback* progress_;
    Common::Event cancel_{true, false};
};

// The row of the property in the open database's Property table: updated
// or inserted for a value (of any characters), deleted for an empty one.
// A failing Windows Installer call throws 0x0062756E with its result.
void SetPropertyRow(MSIHANDLE database, const std::u16string& name, const std::u16string& value);

// MST mode: an empty cache directory becomes the folder of the installer's
// own program file.
class MstResolveCacheDirectoryOperation : public EnterpriseInstaller::Operation {
public:
    explicit MstResolveCacheDirectoryOperation(InstallerLogicPtr logic)
        : logic_(std::move(logic)) {}
    std::string GetName() const override { return "MstResolveCacheDirectoryOperation"; }
    void Execute(EnterpriseInstaller::OperationHandler& handler) override;

private:
    InstallerLogicPtr logic_;
};

// MST mode: a "system" HTTP proxy becomes none, so that a transform never
// carries this machine's proxy.
class MstResolveHttpProxyOperation : public EnterpriseInstaller::Operation {
public:
    explicit MstResolveHttpProxyOperation(InstallerLogicPtr logic) : logic_(std::move(logic)) {}
    std::string GetName() const override { return "MstResolveHttpProxyOperation"; }
    void Execute(EnterpriseInstaller::OperationHandler& handler) override;

private:
    InstallerLogicPtr logic_;
};

// Saves the specification as "config.xml" in the log folder (secrets left
// out), schedules the installer to resume with it after the next logon
// and restarts Windows.
class RebootToContinueOperation : public EnterpriseInstaller::Operation {
public:
    explicit RebootToContinueOperation(InstallerLogicPtr logic) : logic_(std::move(logic)) {}
    std::string GetName() const override { return "RebootToContinueOperation"; }
    void Execute(EnterpriseInstaller::OperationHandler& handler) override;

    // The options of the resumed run: continue, the configuration file
    // (quoted), the language (when set) and the report file (quoted, when
    // the current run has one).
    std::u16string BuildContinueOptions(const std::u16string& configPath) const;

private:
    InstallerLogicPtr logic_;
};

}  // namespace TolvInstaller

namespace EnterpriseInstaller {

// Writes the current user's RunOnce value `name` with the data
// "\"<own program path>\" <options>"; throws the registry's error.
void ScheduleRunOnce(const std::u16string& name, const std::u16string& options);
// Restarts Windows; a refusal throws 0x00624E9E with the Windows error.
void Reboot();

}  // namespace EnterpriseInstaller
