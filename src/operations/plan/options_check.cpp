/*
 * Checks the installation options in two rounds. Each round fills a fresh inspection with
 * inspectors, lets the installer logic add its own, and runs it so that the issues reach
 * consumer_. The inspector implemented here compares the versions of related products registered
 * on the machine with a version text file on disk, and warns when none of them agrees. Errors it
 * meets on the way go to the log and do not become issues. A small adapter and a title helper
 * supply other inspectors with their input.
 */
#include <exception>
#include <set>
#include <vector>

#include "app/log_sinks.h"
#include "app/preset.h"
#include "core/format.h"
#include "core/messages.h"
#include "core/text.h"
#include "domain/experts.h"
#include "domain/file_trust.h"
#include "domain/inspection_operation.h"
#include "domain/system_machine.h"
#include "fs/file_utils.h"
#include "inspection/issue_text.h"
#include "logic/installer_logic_base.h"
#include "operations/exchange_inspectors.h"
#include "operations/inspectors.h"
#include "operations/messages.h"
#include "operations/plan_disk_usage.h"
#include "operations/plan_messages.h"
#include "operations/plan_options_check.h"
#include "operations/resumed_run_secrets.h"
#include "operations/system_inspectors.h"
#include "platform/hotfix_query.h"
#include "platform/win_utils.h"
#include "winsys/file.h"

WI_SOURCE_FILE("enterprise/installer/applications/common/logic/check_installation_options");

namespace EnterpriseInstaller {

// Keeps the repository's order and gives one entry per package, so an empty repository yields an
// empty list.
std::vector<PackageFacts> RepositoryPackageListing::GetPackages() const {
    std::vector<PackageFacts> facts;
    for (const auto& package : repository_->GetPackages())
        facts.push_back(
            PackageFacts{package->GetName(), package->GetUpgradeCode(), package->GetProductCode()});
    return facts;
}

}  // namespace EnterpriseInstaller

namespace TolvInstaller {
namespace {

using EnterpriseInstaller::Detail::FormatLine;
using EnterpriseInstaller::Detail::LogInformation;
using EnterpriseInstaller::Detail::Narrow;

// The caller passes its own __LINE__, so the error location tells which check rejected the file
// although they all share one message.
[[noreturn]] void ThrowVersionFileInvalid(std::uint32_t line) {
    throw Common::Error::ErrorWithText(
        WI_LOCATION_AT("TolvInstaller::ProductInfoInspector::GetVersionFromDisk", line),
        kVersionFileInvalid, Common::GetMessageText(PlanMessages::kVersionFileInvalid));
}

// The longest line of the version file that is read.
constexpr std::size_t kMaxVersionLine = 1024;

// One to ten decimal digits.
bool IsVersionNumber(const std::string& text) {
    if (text.empty() || text.size() > 10) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// The whole file as narrow text; empty with false when it cannot be read.
bool ReadSmallFile(const std::u16string& path, std::string* text) {
    // Sharing write access lets the open succeed even while another process holds the file open
    // for writing.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    char buffer[4096];
    DWORD got = 0;
    bool ok = true;
    // A version file holds four short lines; a larger one is read in part.
    while (text->size() < 65536) {
        if (!ReadFile(file, buffer, sizeof buffer, &got, nullptr)) {
            // Chunks read before the failure stay in the text, so the caller must go by the return
            // value and not by whether the text is empty.
            ok = false;
            break;
        }
        // A successful read of zero bytes is how ReadFile reports the end of the file.
        if (got == 0) break;
        text->append(buffer, got);
    }
    CloseHandle(file);
    return ok;
}

}  // namespace

// Takes the first four lines by position: the part before '=' is not compared with anything, and
// further lines are ignored. The first, second and fourth values form the version, so "a=10",
// "b=2", "c=x", "d=15" give 10.2.15. A file that breaks the format raises an error, which Inspect
// catches.
Common::Version ProductInfoInspector::GetVersionFromDisk() {
    std::u16string path = FileUtils::QueryDirectoryFullPathByID(4);
    if (!path.empty() && path.back() != u'\\') path += u'\\';
    path += u"Quessel_version.txt";
    LogInformation(FormatLine("version file path: '{0}'.", {Narrow(path)}));
    std::string text;
    if (!ReadSmallFile(path, &text)) ThrowVersionFileInvalid(__LINE__);
    std::vector<std::string> values;
    std::size_t start = 0;
    while (values.size() < 4) {
        // Reached when the text ends before four lines were found. An empty file fails here on the
        // first turn.
        if (start >= text.size()) ThrowVersionFileInvalid(__LINE__);
        std::size_t end = text.find('\n', start);
        // The last line needs no line break. Here start then moves past the end of the text, which
        // the check above catches if another line is still wanted.
        if (end == std::string::npos) end = text.size();
        // A line longer than the bound is not of the file's format.
        if (end - start > kMaxVersionLine) ThrowVersionFileInvalid(__LINE__);
        std::string line = text.substr(start, end - start);
        // Accepts Windows line ends: for "a=10\r\n" end is 5, the line becomes "a=10", the value
        // "10", and start moves to 6. With the '\r' left in, the digit check would reject the
        // value.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos) ThrowVersionFileInvalid(__LINE__);
        values.push_back(line.substr(equals + 1));
        start = end + 1;
    }
    // A value that is no number would make another version than the one
    // written there.
    if (!IsVersionNumber(values[0]) || !IsVersionNumber(values[1]) || !IsVersionNumber(values[3]))
        ThrowVersionFileInvalid(__LINE__);
    const std::string version = Common::Format("{0}.{1}.{2}", {values[0], values[1], values[3]});
    LogInformation(FormatLine("product version from the disk: '{0}'.", {version}));
    return Common::Version::FromString(version);
}

// Gathers the registered versions first and compares them with the disk afterwards. It reports at
// most one warning, and exceptions derived from std::exception do not leave it, so the inspectors
// that follow still get their turn.
void ProductInfoInspector::Inspect(InstSupp::Consumer<EnterpriseInstaller::Issue>& consumer) {
    try {
        const auto product = logic_->GetSpecification()->Get(u"product");
        const std::u16string upgradeCode = product->GetProperty("upgradeCode");
        std::vector<Common::Version> versions;
        for (auto it = logic_->GetMachine()->GetRelatedProducts(
                 upgradeCode,
                 std::make_shared<
                     InstSupp::EmptyFilter<EnterpriseInstaller::System::ProductPtr>>());
             it->IsValid(); it->Next()) {
            const Common::Version version = it->Value()->GetVersion();
            LogInformation(FormatLine("product version from the registry: '{0}'.",
                                      {Narrow(version.ToWString())}));
            versions.push_back(version);
        }
        // Must come before the disk is read: without a related product there is nothing to
        // compare, and a missing version file would only log a needless error.
        if (versions.empty()) return;
        const Common::Version onDisk = GetVersionFromDisk();
        // One match is enough. With 10.1.0 and 10.2.0 registered and 10.2.0 on disk, no warning is
        // given.
        for (const auto& v : versions)
            if (v.Compare(onDisk) == 0) return;
        consumer.Consume(EnterpriseInstaller::Issue(EnterpriseInstaller::kSeverityWarning,
                                                    EnterpriseInstaller::kIssueProductInfo,
                                                    Common::GetMessageText(5116)));
    } catch (const Common::Error& e) {
        // A version file that is missing or malformed ends up here, so it leaves a log line and no
        // issue for the user.
        LogInformation(e.ToUtf8String());
    } catch (const std::exception& e) {
        LogInformation(e.what());
    }
}

// A specification without a product, or a product without a name, gives an empty name instead of
// an error. Trimming then removes the space such an empty part can leave at either end of the
// title.
std::u16string GetSetupTitle(InstallerLogicBase& logic) {
    std::u16string productName;
    if (const auto product = logic.GetSpecification()->Find(u"product");
        product && product->HasProperty("settings.productName"))
        productName = product->GetProperty("settings.productName");
    return Common::TrimSpacesW(Common::FormatW(Common::GetMessageText(PlanMessages::kTitlePattern),
                                               {productName, logic.GetPreset()->GetTitle()}));
}

void CheckInstallationOptionsOperation::Execute(EnterpriseInstaller::OperationHandler&) {
    // The inspection gets a bare pointer to this handler, so the handler is declared first and
    // outlives the local inspection object.
    LogInspectionHandler handler;
    auto inspection = std::make_shared<EnterpriseInstaller::InspectionOperation>(false, &handler);
    const auto specification = logic_->GetSpecification();
    inspection->Add(std::make_shared<ProductInfoInspector>(logic_));
    inspection->Add(std::make_shared<EnterpriseInstaller::MandatoryComponentInspector>(
        specification, logic_->GetPreset()->GetMainComponent()));
    inspection->Add(std::make_shared<EnterpriseInstaller::RestrictedProductsInspector>(
        GetSetupTitle(*logic_), logic_->GetPackageRepository(), logic_->GetMachine()));
    inspection->Add(std::make_shared<EnterpriseInstaller::DetectDowngradeInspector>(
        logic_->GetPackageRepository(), logic_->GetMachine()));
    inspection->Add(std::make_shared<EnterpriseInstaller::Sha2SupportInspector>(specification));
    inspection->Add(std::make_shared<EnterpriseInstaller::DiskUsageInspector>(
        logic_->GetDiskUsageManagement(), logic_->GetProductExpert()));
    // Added last, after the common inspectors, and before Run so that they take part in the same
    // round.
    logic_->AddInstallationOptionsInspectors(inspection);
    inspection->Run(*consumer_);
}

void CheckInstallationOptionsAgainOperation::Execute(EnterpriseInstaller::OperationHandler&) {
    LogInspectionHandler handler;
    auto inspection = std::make_shared<EnterpriseInstaller::InspectionOperation>(false, &handler);
    const auto specification = logic_->GetSpecification();
    // This inspector gets the repository and the installation modes through adapters.
    // RepositoryPackageListing, defined above, reduces each package to its name, upgrade code and
    // product code.
    inspection->Add(std::make_shared<EmptyInstallationInspector>(
        std::make_shared<EnterpriseInstaller::RepositoryPackageListing>(
            logic_->GetPackageRepository()),
        std::make_shared<EnterpriseInstaller::ServiceInstallationModes>(
            logic_->GetComponentInstallationModeService())));
    inspection->Add(std::make_shared<EnterpriseInstaller::QtzTempFolderInspector>(specification));
    inspection->Add(std::make_shared<SuspendedInstallationInspector>());
    inspection->Add(std::make_shared<EnterpriseInstaller::CheckKb940349Inspector>(specification));
    // A run resumed from "config.xml" gets no secret values from the file;
    // it must not install without those it needs.
    inspection->Add(std::make_shared<ResumedRunSecretsInspector>(specification));
    logic_->AddInstallationOptionsAgainInspectors(inspection);
    inspection->Run(*consumer_);
}

}  // namespace TolvInstaller
