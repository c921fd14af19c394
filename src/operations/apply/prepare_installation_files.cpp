// The first operation of the Install phase: every installation file the
// selection needs is brought from its source into the cache directory,
// each one tried again after a failure and checked for its signature.
#include <limits>
#include <memory>

#include "core/messages.h"
#include "core/text.h"
#include "domain/cache_directory.h"
#include "domain/file_trust.h"
#include "domain/web_file.h"
#include "flow/codes.h"
#include "flow/power.h"
#include "fs/file_utils.h"
#include "fs/tree_utils.h"
#include "inspection/issue_text.h"
#include "logic/logic_messages.h"
#include "operations/install_phase.h"

WI_SOURCE_FILE("operations/apply/prepare_installation_files");

namespace TolvInstaller {

namespace {

using EnterpriseInstaller::Detail::FormatLine;
using EnterpriseInstaller::Detail::LogInformation;
using EnterpriseInstaller::Detail::Narrow;

constexpr int kStagePreparing = 2;
constexpr int kKindDirectory = 3;
constexpr int kKindWeb = 4;

// An unsigned decimal number of at most 32 bits; anything else is 0.
std::uint32_t ParseReattempts(const std::u16string& text) {
    if (text.empty()) return 0;
    std::uint64_t value = 0;
    for (char16_t c : text) {
        if (c < u'0' || c > u'9') return 0;
        value = value * 10 + static_cast<unsigned>(c - u'0');
        if (value > std::numeric_limits<std::uint32_t>::max()) return 0;
    }
    return static_cast<std::uint32_t>(value);
}

bool IsCancel(const Common::Error& error) {
    return error.GetCode() == Codes::kCancelled ||
           error.GetCode() == Codes::kFileOperationCancelled;
}

Common::Error CancelledError(std::uint32_t line) {
    return Common::Error::ErrorWithText(
        WI_LOCATION_AT("TolvInstaller::PrepareInstallationFilesOperation::Execute", line),
        Codes::kCancelled, Common::GetMessageText(FlowMessages::kCanceled));
}

}  // namespace

PrepareInstallationFilesOperation::PrepareInstallationFilesOperation(
    InstallerLogicPtr logic, EnterpriseInstaller::ProgressCallback* progress)
    : logic_(std::move(logic)),
      progress_(progress),
      resolver_(std::make_shared<EnterpriseInstaller::AllFilesToInstallResolver>(
          logic_->GetSpecification(), logic_->GetPackageRepository(),
          logic_->GetComponentInstallationModeService())) {}

void PrepareInstallationFilesOperation::Execute(EnterpriseInstaller::OperationHandler&) {
    SleepBlocker awake(logic_->GetPowerManagement());
    EnterpriseInstaller::NullProgressCallback silent;
    EnterpriseInstaller::ProgressCallback& progress = progress_ ? *progress_ : silent;

    std::shared_ptr<EnterpriseInstaller::InstallationFiles> source = logic_->GetInstallationFiles();
    const int kind = source->GetKind();
    const std::uint32_t text = kind == kKindDirectory ? InstallPhaseMessages::kCopyingFiles
                               : kind == kKindWeb     ? InstallPhaseMessages::kDownloadingFiles
                                                      : InstallPhaseMessages::kExtractingFiles;
    progress.OnStage(kStagePreparing, Common::GetMessageText(text), 0);
    progress.OnProgress(0, std::u16string());

    std::shared_ptr<EnterpriseInstaller::SpecificationUnit> settings =
        logic_->GetSpecification()->Get(u"installationFiles");
    const std::u16string cachePath = settings->GetProperty("settings.cacheDirectory");
    const bool skipTrust = settings->GetProperty("settings.skipFileTrustVerification") == u"1";
    const std::uint32_t reattempts =
        ParseReattempts(settings->GetProperty("settings.attemptsNumber"));

    // Another run that copies into the same cache now is an installation
    // in progress: its copies stay as they are.
    if (!EnterpriseInstaller::CacheDirectory::Claim(cachePath))
        throw Common::Error::ErrorWithText(
            WI_LOCATION_AT("TolvInstaller::PrepareInstallationFilesOperation::Execute", __LINE__),
            ResultCodes::kAlreadyRunning, Common::GetMessageText(LogicMessages::kAlreadyRunning));

    std::unique_ptr<rio_dir> current(OpenCurrentDir());
    std::unique_ptr<rio_dir> cache(current->OpenDir(cachePath.c_str()));
    if (!cache || !current->IsOk()) {
        Common::Error error = Common::Error::ErrorWithText(
            WI_LOCATION_AT("TolvInstaller::PrepareInstallationFilesOperation::Execute", __LINE__),
            InstallPhaseCodes::kInternalError,
            Common::GetMessageText(InstallPhaseMessages::kInternalError));
        error.AddCause(current->TakeLastError());
        throw error;
    }
    // A folder that cannot be made shows in the first copy into it.
    CreateDirRecursive(cache.get(), nullptr);

    LogInformation(FormatLine(
        "source: '{0}', destination: '{1}', skip file trust verification: '{2}', reattempts "
        "number: {3}.",
        {Narrow(source->GetLocation(std::u16string())), Narrow(cachePath), skipTrust ? "1" : "0",
         std::to_string(reattempts)}));

    const EnterpriseInstaller::FilesToInstall files = resolver_->Resolve();
    std::uint64_t total = 0;
    for (const EnterpriseInstaller::FileToInstall& file : files)
        total += source->Open(file.name)->GetSize();
    LogInformation(FormatLine("total files number: '{0}'.", {std::to_string(files.size())}));
    LogInformation(FormatLine("total files size: '{0}'.", {std::to_string(total)}));

    std::uint64_t done = 0;
    for (const EnterpriseInstaller::FileToInstall& file : files)
        PrepareFile(*source, file, *cache, cachePath, skipTrust, reattempts, total, done);
}

void PrepareInstallationFilesOperation::PrepareFile(EnterpriseInstaller::InstallationFiles& source,
                                                    const EnterpriseInstaller::FileToInstall& file,
                                                    rio_dir& cache, const std::u16string& cachePath,
                                                    bool skipTrust, std::uint32_t reattempts,
                                                    std::uint64_t total, std::uint64_t& done) {
    EnterpriseInstaller::NullProgressCallback silent;
    EnterpriseInstaller::ProgressCallback& progress = progress_ ? *progress_ : silent;
    LogInformation(FormatLine("fileInfo: '{0}'.", {Narrow(file.name)}));
    const std::uint64_t start = done;
    bool trustFailed = false;
    for (std::uint64_t attempt = 0;; ++attempt) {
        if (attempt > 0) {
            if (!trustFailed) {
                LogInformation(
                    FormatLine("Waiting for {0} s.", {std::to_string(kReattemptPauseSeconds)}));
                // The pause ends early when the user cancels.
                if (cancel_.TimedWait(kReattemptPauseSeconds * 1000))
                    throw CancelledError(__LINE__);
            }
            LogInformation(FormatLine("Reattempt: {0}.", {std::to_string(attempt)}));
        }
        trustFailed = false;
        try {
            source.CopyTo(progress, file.name, cache, total, done, cancel_);
            if (skipTrust || source.IsEmbedded(file.name)) return;
            try {
                EnterpriseInstaller::VerifyFileTrust(
                    JoinPath(cachePath, file.name),
                    file.checkSigner
                        ? EnterpriseInstaller::kCheckSignature | EnterpriseInstaller::kCheckSigner
                        : EnterpriseInstaller::kCheckSignature);
                return;
            } catch (const Common::Error& trust) {
                LogInformation(FormatLine("Failed to verify file integrity with error:\n{0}.",
                                          {trust.ToUtf8String()}));
                trustFailed = true;
                cache.Remove(file.name.c_str());
                if (!cache.IsOk())
                    LogInformation(FormatLine("Failed to delete file with error:\n{0}",
                                              {cache.TakeLastError().ToUtf8String()}));
                throw;
            }
        } catch (const Common::Error& error) {
            // A damaged archive entry or refused credentials stay so: the
            // run ends at once.
            if (IsCancel(error) || attempt >= reattempts ||
                EnterpriseInstaller::IsFinalFailure(error))
                throw;
            LogInformation(error.ToUtf8String());
            done = start;
        }
    }
}

}  // namespace TolvInstaller
