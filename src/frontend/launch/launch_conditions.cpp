#include "frontend/launch_conditions.h"

#include <cstdio>
#include <exception>

#include "app/log_sinks.h"
#include "app/options_processor.h"
#include "app/preset.h"
#include "core/error.h"
#include "core/format.h"
#include "core/messages.h"
#include "domain/domain_inspectors.h"
#include "domain/inspection_operation.h"
#include "domain/system_machine.h"
#include "frontend/messages.h"
#include "frontend_log.h"
#include "fs/file_utils.h"
#include "logic/installer_logic_base.h"
#include "operations/inspectors.h"
#include "operations/program_data_permissions.h"
#include "operations/system_inspectors.h"
#include "platform/windows_service.h"
#include "winsys/crt.h"

WI_SOURCE_FILE("enterprise/installer/applications/common/logic/launch_conditions");

namespace TolvInstaller {

namespace {

using Frontend::LogInformation;
using Frontend::Narrow;

ProductNameSource g_productNameSource = nullptr;

// The longest line of the version file that is read; a longer one is not
// of the file's format.
constexpr std::size_t kMaxVersionLine = 1024;

[[noreturn]] void ThrowVersionFileError(std::uint32_t line) {
    throw Common::Error::ErrorWithText(
        WI_LOCATION_AT("ProductInfoInspector::GetVersionFromDisk", line), kErrorVersionFile,
        Common::GetMessageText(FrontendMessages::kVersionFileInvalid));
}

bool IsNumber(const std::string& text) {
    if (text.empty() || text.size() > 10) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// One line without its line end; false at the end of the file, for a read
// failure and for a line longer than the bound.
bool ReadLine(FILE* file, std::string& line) {
    line.clear();
    int c = 0;
    while ((c = std::fgetc(file)) != EOF && c != '\n') {
        if (line.size() == kMaxVersionLine) return false;
        line += static_cast<char>(c);
    }
    if (c == EOF && (line.empty() || std::ferror(file))) return false;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

}  // namespace

void SetProductNameSource(ProductNameSource source) {
    g_productNameSource = source;
}

std::u16string GetBrandingProductName(InstallerLogicBase& logic) {
    return g_productNameSource ? g_productNameSource(logic) : std::u16string();
}

CheckLaunchConditionsOperation::CheckLaunchConditionsOperation(
    std::shared_ptr<InstallerLogicBase> logic, EnterpriseInstaller::ProgressCallback* progress,
    std::shared_ptr<IssueConsumer> consumer)
    : logic_(std::move(logic)), progress_(progress), consumer_(std::move(consumer)) {}

void CheckLaunchConditionsOperation::Execute(EnterpriseInstaller::OperationHandler&) {
    if (progress_)
        progress_->OnStage(1, Common::GetMessageText(FrontendMessages::kPreparing),
                           EnterpriseInstaller::ProgressCallback::kNoPercentage);
    LogInspectionHandler handler;
    EnterpriseInstaller::InspectionOperation inspection(true, &handler);
    inspection.Add(std::make_shared<SystemArchitectureInspector>(GetBrandingProductName(*logic_)));
    inspection.Add(std::make_shared<EnterpriseInstaller::SystemVersionInspector>());
    const std::shared_ptr<Preset> preset = logic_->GetPreset();
    if (!preset || preset->GetKind() != 1) {
        inspection.Add(std::make_shared<EnterpriseInstaller::CheckBitnessInspector>());
        inspection.Add(std::make_shared<SystemGenerationInspector>(logic_));
    }
    inspection.Add(std::make_shared<FipsOptionInspector>(logic_));
    inspection.Add(std::make_shared<EnterpriseInstaller::AdminPermissionsInspector>());
    inspection.Add(std::make_shared<EnterpriseInstaller::MsiVersionInspector>());
    if (!logic_->GetOptionsProcessor()->HasOption("quiet")) {
        inspection.Add(std::make_shared<ConcurrentInstallationInspector>());
        inspection.Add(std::make_shared<RebootPendingInspector>());
    }
    inspection.Add(std::make_shared<EnterpriseInstaller::ProgramDataPermissionsInspector>());
    inspection.Run(*consumer_);
}

void ConcurrentInstallationInspector::Inspect(
    InstSupp::Consumer<EnterpriseInstaller::Issue>& consumer) {
    ServiceSupp::WindowsService service(u"msiserver");
    if (service.IsStopped() || service.CanStop()) return;
    consumer.Consume(EnterpriseInstaller::Issue(
        EnterpriseInstaller::kSeverityError, kIssueConcurrentInstallation,
        Common::GetMessageText(FrontendMessages::kConcurrentInstallation)));
}

SystemArchitectureInspector::SystemArchitectureInspector(std::u16string productName)
    : productName_(std::move(productName)) {}

void SystemArchitectureInspector::Inspect(
    InstSupp::Consumer<EnterpriseInstaller::Issue>& consumer) {
    const std::string architecture = GetSystemArchitecture();
    LogInformation("architecture='{0}'.", {architecture});
    if (!architecture.empty()) return;
    consumer.Consume(EnterpriseInstaller::Issue(
        EnterpriseInstaller::kSeverityError, kIssueUnsupportedArchitecture,
        Common::FormatMessage(Common::GetMessageText(FrontendMessages::kUnsupportedArchitecture),
                              productName_)));
}

ProductInfoInspector::ProductInfoInspector(std::shared_ptr<InstallerLogicBase> logic)
    : logic_(std::move(logic)) {}

void ProductInfoInspector::Inspect(InstSupp::Consumer<EnterpriseInstaller::Issue>& consumer) {
    try {
        const std::shared_ptr<EnterpriseInstaller::SpecificationUnit> product =
            logic_->GetSpecification()->Get(u"product");
        const std::u16string upgradeCode = product->GetProperty("upgradeCode");
        std::vector<Common::Version> registered;
        auto all =
            std::make_shared<InstSupp::EmptyFilter<EnterpriseInstaller::System::ProductPtr>>();
        for (auto it = logic_->GetMachine()->GetRelatedProducts(upgradeCode, all); it->IsValid();
             it->Next()) {
            const Common::Version version = it->Value()->GetVersion();
            LogInformation("product version from the registry: '{0}'.", {version.Text()});
            registered.push_back(version);
        }
        if (registered.empty()) return;
        const Common::Version onDisk = GetVersionFromDisk();
        for (const Common::Version& version : registered)
            if (version.Compare(onDisk) == 0) return;
        consumer.Consume(
            EnterpriseInstaller::Issue(EnterpriseInstaller::kSeverityWarning, kIssueVersionMismatch,
                                       Common::GetMessageText(FrontendMessages::kVersionMismatch)));
    } catch (const Common::Error& error) {
        LogInformation(error.ToUtf8String());
    } catch (const std::exception& error) {
        LogInformation(error.what());
    }
}

Common::Version ProductInfoInspector::GetVersionFromDisk() {
    std::u16string path = FileUtils::QueryDirectoryFullPathByID(4);
    if (!path.empty() && path.back() != u'\\') path += u'\\';
    path += u"Quessel_version.txt";
    LogInformation("version file path: '{0}'.", {Narrow(path)});
    FILE* file = _wfopen(path.c_str(), u"r");
    if (!file) ThrowVersionFileError(__LINE__);
    std::string values[4];
    bool ok = true;
    for (std::string& value : values) {
        std::string line;
        std::size_t equals = std::string::npos;
        if (!ReadLine(file, line) || (equals = line.find('=')) == std::string::npos) {
            ok = false;
            break;
        }
        value = line.substr(equals + 1);
    }
    std::fclose(file);
    // A value that is no number would make another version than the one
    // written there.
    if (!ok || !IsNumber(values[0]) || !IsNumber(values[1]) || !IsNumber(values[3]))
        ThrowVersionFileError(__LINE__);
    const std::string text = Common::Format("{0}.{1}.{2}", {values[0], values[1], values[3]});
    LogInformation("product version from the disk: '{0}'.", {text});
    return Common::Version::FromString(text);
}

}  // namespace TolvInstaller
