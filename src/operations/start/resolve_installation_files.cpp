#include "operations/resolve_installation_files.h"

#include <utility>

#include "app/http_proxy_management.h"
#include "app/options_processor.h"
#include "app/preset.h"
#include "app/system_utilities.h"
#include "core/format.h"
#include "core/messages.h"
#include "core/resource.h"
#include "core/text.h"
#include "domain/file_trust.h"
#include "domain/installation_file_errors.h"
#include "domain/installer_xml.h"
#include "domain/local_installation_files.h"
#include "domain/temporary_directory.h"
#include "domain/web_installation_files.h"
#include "fs/file_utils.h"
#include "logic/installer_logic_base.h"
#include "msi/sqlite_package.h"
#include "start/start_log.h"

WI_SOURCE_FILE("installer/operations/resolve_installation_files");

namespace TolvInstaller {

namespace {

constexpr std::uint32_t kMsgAlienVersion = 5175;
constexpr std::uint32_t kMsgAlienArchitecture = 5176;
// Common::GetStringResource's code for a name the resources lack.
constexpr std::uint32_t kStringResourceNotFound = 25;

using Start::Log;
using Start::Utf8;

// The running system's bitness as the installer XML selects records by it.
std::shared_ptr<EnterpriseInstaller::Specification> ReadSpecification(
    i_file& file, const std::shared_ptr<Preset>& preset) {
    const std::string generation = preset ? preset->GetSystemGeneration() : GetSystemGeneration();
    return EnterpriseInstaller::CreateSpecificationFromFile(file, generation,
                                                            GetSystemArchitecture());
}

// The URL template of the download server. A build without one (no
// server of the maker, no debug value) has no source unless the command
// line names one: the user is told what to give.
std::u16string DownloadServerTemplate() {
    try {
        const std::u16string pattern = EnterpriseInstaller::GetWebInstallationFilesTemplate(false);
        if (!pattern.empty()) return pattern;
    } catch (const Common::Error& error) {
        if (error.GetCode() != kStringResourceNotFound) throw;
    }
    throw EnterpriseInstaller::FilesError(
        WI_LOCATION_AT("TolvInstaller::ResolveInstallationFilesOperation::Execute", __LINE__),
        EnterpriseInstaller::kNoInstallationFiles, EnterpriseInstaller::kMsgNoInstallationFiles,
        {});
}

}  // namespace

ResolveInstallationFilesOperation::ResolveInstallationFilesOperation(
    std::shared_ptr<InstallerLogicBase> logic,
    std::shared_ptr<EnterpriseInstaller::QueryRetry> retry)
    : logic_(std::move(logic)), retry_(std::move(retry)) {}

void ResolveInstallationFilesOperation::Execute(EnterpriseInstaller::OperationHandler&) {
    Log("architecture: '{0}'.", {GetSystemArchitecture()});
    Log("os generation: '{0}'.", {GetSystemGeneration()});

    const auto certificates = logic_->ExtractCertificates();

    const std::shared_ptr<OptionsProcessor> options = logic_->GetOptionsProcessor();
    std::string caPath;
    if (!options || !options->HasOption("skip-https-cert-verification"))
        caPath = certificates->GetPath();

    std::shared_ptr<EnterpriseInstaller::Specification> specification;
    std::u16string configured;
    if (options && options->HasOption("configuration-file")) {
        const std::u16string path = options->GetOption("configuration-file");
        Log("configuration file: '{0}'.", {Utf8(path)});
        std::unique_ptr<si_file> file(FileUtils::OpenFileI(path, false));
        try {
            specification = ReadSpecification(*file, logic_->GetPreset());
        } catch (const Common::Error& error) {
            // The file by its name, with what is wrong in it and where.
            throw EnterpriseInstaller::FilesError(
                WI_LOCATION_AT("TolvInstaller::ResolveInstallationFilesOperation::Execute",
                               __LINE__),
                EnterpriseInstaller::kConfigurationNotRead,
                EnterpriseInstaller::kMsgConfigurationNotRead, {path}, error);
        }
        if (auto unit = specification->Find(u"installationFiles")) {
            configured =
                unit->HasProperty("settings.source") ? unit->GetProperty("settings.source") : u"";
            Log("path to the installation files from configuration file: '{0}'.",
                {Utf8(configured)});
        }
    }

    std::shared_ptr<Network::HttpProxySettings> proxy;
    if (auto management = logic_->GetHttpProxyManagement()) proxy = management->GetSettings();
    if (!proxy) proxy = std::make_shared<Network::HttpProxySettings>();

    std::shared_ptr<EnterpriseInstaller::InstallationFiles> files;
    const std::shared_ptr<Preset> preset = logic_->GetPreset();
    if (options && options->HasOption("installation-files")) {
        files = EnterpriseInstaller::CreateInstallationFilesFromLocation(
            options->GetOption("installation-files"), caPath, proxy, retry_);
    } else if (!configured.empty()) {
        files = EnterpriseInstaller::CreateInstallationFilesFromLocation(configured, caPath, proxy,
                                                                         retry_);
    } else if (preset && preset->GetKind() == 1) {
        files = EnterpriseInstaller::CreateWebInstallationFiles(DownloadServerTemplate(), caPath,
                                                                proxy, retry_);
    } else {
        files = std::make_shared<EnterpriseInstaller::EmbeddedInstallationFiles>();
    }

    const std::u16string location = files->GetLocation(u"");
    Log("installation files: '{0}'.", {Utf8(location)});
    logic_->SetInstallationFiles(files);

    if (!specification) {
        EnterpriseInstaller::EmbeddedInstallationFiles own;
        std::shared_ptr<si_file> resource = EnterpriseInstaller::OpenLocalizedResourceXml(
            own, Common::GetMessageCatalogueLanguage());
        specification = ReadSpecification(*resource, preset);
    }
    logic_->SetSpecification(specification);

    const std::shared_ptr<EnterpriseInstaller::Specification> stored = logic_->GetSpecification();
    if (auto unit = stored->Find(u"installationFiles"))
        unit->SetProperty("settings.source", location);

    logic_->SetPackageRepository(EnterpriseInstaller::Msi::CreatePackageRepository(
        *logic_->GetInstallationFiles(), *stored, nullptr));
    Validate(*stored);
}

void ResolveInstallationFilesOperation::Validate(
    EnterpriseInstaller::Specification& specification) {
    const std::u16string mainPackage = specification.Get(u"product")->GetProperty("mainPackage");
    const std::shared_ptr<EnterpriseInstaller::Msi::Package> package =
        logic_->GetPackageRepository()->GetPackage(mainPackage);

    const std::u16string installerText = GetInstallerVersion();
    const std::u16string filesText = package->GetPropertyValue(u"ProductVersion");
    const Common::Version installer = Common::Version::FromWString(installerText);
    const Common::Version files = Common::Version::FromWString(filesText);
    Log("installer version: '{0}', installation files version: '{1}'.",
        {Utf8(installerText), Utf8(filesText)});

    if (EnterpriseInstaller::ReadDebugValue("AllowAlienInstallationFiles") == u"1") return;

    if (installer.Compare(files) != 0)
        throw Common::Error::ErrorWithTextFromLocation(
            WI_LOCATION_AT("TolvInstaller::ResolveInstallationFilesOperation::Validate", __LINE__),
            kErrorAlienVersion,
            Common::FormatMessage(Common::GetMessageText(kMsgAlienVersion), installerText,
                                  filesText));

    const std::string architecture = GetSystemArchitecture();
    const std::u16string filesArchitecture = package->GetPropertyValue(u"ProductArchitecture");
    Log("os architecture: '{0}', installation files architecture: '{1}'.",
        {architecture, Utf8(filesArchitecture)});
    if (Core::WidenUtf8String(architecture) != filesArchitecture)
        throw Common::Error::ErrorWithTextFromLocation(
            WI_LOCATION_AT("TolvInstaller::ResolveInstallationFilesOperation::Validate", __LINE__),
            kErrorAlienArchitecture, Common::GetMessageText(kMsgAlienArchitecture));
}

}  // namespace TolvInstaller
