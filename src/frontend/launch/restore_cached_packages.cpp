#include "frontend/restore_cached_packages.h"

#include <map>

#include "core/error.h"
#include "core/format.h"
#include "core/messages.h"
#include "domain/file_trust.h"
#include "domain/system_machine.h"
#include "domain/temporary_directory.h"
#include "domain/web_installation_files.h"
#include "frontend/messages.h"
#include "frontend_log.h"
#include "fs/file_utils.h"
#include "logic/installer_logic_base.h"
#include "msi/simple_db_msi.h"
#include "winsys/file.h"

WI_SOURCE_FILE("enterprise/installer/applications/common/logic/restore_cached_packages");

namespace TolvInstaller {

namespace {

using Frontend::LogInformation;
using Frontend::Narrow;

constexpr std::uint32_t kTextNotRestored = FrontendMessages::kCachedPackageNotRestored;
constexpr std::uint32_t kBlockSize = 0x10000;

// Closes a file handle of winsys when it goes.
class FileHandle {
public:
    explicit FileHandle(HANDLE handle) : handle_(handle) {}
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle() {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    }
    HANDLE Get() const { return handle_; }
    void Close() {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE handle_;
};

Common::Error WindowsError(const char* function, std::uint32_t line, DWORD error) {
    Common::Error e(WI_LOCATION_AT(function, line), EnterpriseInstaller::kInternalError);
    e.AddWindowsError(static_cast<std::int32_t>(error));
    return e;
}

Common::Version ReadPackageVersion(const std::u16string& path) {
    SimpleDB::Msi::QueriesFactory database(path, true);
    auto cursor =
        database.CreateQuery(u"SELECT Value FROM Property WHERE Property = 'ProductVersion'")
            ->OpenCursor();
    if (!cursor->IsValid())
        throw EnterpriseInstaller::InternalError(WI_LOCATION_AT(__func__, __LINE__));
    return Common::Version::FromWString(cursor->GetTextValue(0));
}

bool CachedPackageExists(const std::u16string& path) {
    try {
        return FileUtils::FileExist(path);
    } catch (const Common::Error& error) {
        LogInformation("Failed to check if cached msi package exists.\n{0}",
                       {error.ToUtf8String()});
        return false;
    }
}

// Downloads the whole file under a temporary name beside the target, checks
// its signature and only then gives it the target's name; nothing is left
// behind when a step fails.
void Download(const std::string& url, const std::string& caPath,
              std::shared_ptr<Network::HttpProxySettings> proxy, const std::u16string& target) {
    auto retry = std::make_shared<EnterpriseInstaller::UnattendedRetry>(10, 1000);
    EnterpriseInstaller::WebFile web(url, caPath, std::move(proxy), retry);
    if (!web.IsOk()) throw web.TakeLastError();
    // The same folder and extension: the signature check looks at the
    // kind of the file by its extension.
    const std::size_t slash = target.find_last_of(u'\\');
    const std::u16string partial =
        slash == std::u16string::npos
            ? u"~" + target
            : target.substr(0, slash + 1) + u"~" + target.substr(slash + 1);
    FileHandle file(CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.Get() == INVALID_HANDLE_VALUE) throw WindowsError(__func__, __LINE__, GetLastError());
    try {
        std::vector<char> block(kBlockSize);
        for (;;) {
            std::uint32_t read = 0;
            web.Read(block.data(), kBlockSize, &read);
            if (!web.IsOk()) throw web.TakeLastError();
            if (read == 0) break;
            DWORD written = 0;
            if (!WriteFile(file.Get(), block.data(), read, &written, nullptr) || written != read)
                throw WindowsError(__func__, __LINE__, GetLastError());
        }
        file.Close();
        EnterpriseInstaller::VerifyFileTrust(
            partial, EnterpriseInstaller::kCheckSignature | EnterpriseInstaller::kCheckSigner);
        if (!MoveFileExW(partial.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING))
            throw WindowsError(__func__, __LINE__, GetLastError());
    } catch (...) {
        file.Close();
        DeleteFileW(partial.c_str());
        throw;
    }
}

}  // namespace

RestoreCachedPackagesOperation::RestoreCachedPackagesOperation(
    std::shared_ptr<InstallerLogicBase> logic)
    : logic_(std::move(logic)) {}

void RestoreCachedPackagesOperation::Execute(EnterpriseInstaller::OperationHandler&) {
    std::map<std::u16string, EnterpriseInstaller::System::ProductPtr> installed;
    const auto machine = logic_->GetMachine();
    auto all = std::make_shared<InstSupp::EmptyFilter<EnterpriseInstaller::System::ProductPtr>>();
    for (const auto& package : logic_->GetPackageRepository()->GetPackages()) {
        const std::u16string name = package->GetName();
        for (auto it = machine->GetRelatedProducts(package->GetUpgradeCode(), all); it->IsValid();
             it->Next())
            installed.emplace(name, it->Value());
    }
    for (const auto& [name, product] : installed) {
        const std::u16string cached = product->GetLocalPackage();
        const Common::Version version = product->GetVersion();
        LogInformation("initial package name: '{0}'.", {Narrow(name)});
        LogInformation("cached package path: '{0}'.", {Narrow(cached)});
        LogInformation("product version: '{0}'.", {version.Text()});
        if (cached.empty()) {
            LogInformation("Cached package path is empty. Skipped.");
            continue;
        }
        if (CachedPackageExists(cached)) {
            LogInformation("Cached package exists. Nothing to do. Skipped.");
            continue;
        }
        try {
            LogInformation("Restoring cached package from local storage.");
            std::u16string local = FileUtils::QueryDirectoryFullPathByID(4);
            if (!local.empty() && local.back() != u'\\') local += u'\\';
            local += u"Installer\\" + name;
            LogInformation("local package path: '{0}'.", {Narrow(local)});
            const Common::Version localVersion = ReadPackageVersion(local);
            LogInformation("local package's product version: '{0}'.", {localVersion.Text()});
            if (localVersion.Compare(version) == 0) {
                // A copy that is not the maker's signed package never enters
                // the Windows Installer cache.
                EnterpriseInstaller::VerifyFileTrust(local, EnterpriseInstaller::kCheckSignature |
                                                                EnterpriseInstaller::kCheckSigner);
                LogInformation("Copying...");
                FileUtils::CopyFile(local, cached);
                continue;
            }
            LogInformation("Local package is for different product. Skipped.");
        } catch (const Common::Error& error) {
            LogInformation(error.ToUtf8String());
        }
        LogInformation("Restoring cached package from CDN.");
        Common::Version lowest;
        lowest.Set(24, 12, 0, 0);
        const std::u16string url = EnterpriseInstaller::JoinUrl(
            EnterpriseInstaller::ExpandWebFilesTemplate(
                EnterpriseInstaller::GetWebInstallationFilesTemplate(version.Compare(lowest) < 0),
                version.ToWString(), Core::ConvertFromUtf8(GetSystemArchitecture()),
                Core::ConvertFromUtf8(GetSystemGeneration())),
            name);
        LogInformation("package URL: '{0}'", {Narrow(url)});
        try {
            LogInformation("Downloading...");
            // The run's CA bundle verifies the server; a run that has none
            // yet extracts it for this download rather than trust any server.
            auto certificates = logic_->GetCertificates();
            if (!certificates)
                certificates =
                    std::make_shared<EnterpriseInstaller::TemporaryCertificateStorage>(false);
            const auto proxy = logic_->GetHttpProxyManagement();
            Download(Core::ConvertToUtf8(url), certificates->GetPath(),
                     proxy ? proxy->GetSettings() : nullptr, cached);
        } catch (const Common::Error& error) {
            LogInformation(error.ToUtf8String());
            const std::size_t slash = cached.find_last_of(u'\\');
            const std::u16string folder =
                slash == std::u16string::npos ? std::u16string() : cached.substr(0, slash);
            const std::u16string file =
                slash == std::u16string::npos ? cached : cached.substr(slash + 1);
            throw Common::Error::ErrorWithText(
                WI_LOCATION_AT("RestoreCachedPackagesOperation::Execute", __LINE__),
                kErrorCachedPackageNotRestored,
                Common::FormatMessage(Common::GetMessageText(kTextNotRestored), folder, file, url)
                    .c_str());
        }
    }
}

}  // namespace TolvInstaller
