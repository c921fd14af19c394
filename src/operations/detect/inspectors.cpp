/*
 * Checks the machine and the specification against the needs of single components and sends an
 * issue to the consumer for each need that is not met. Most inspectors compare a Windows version
 * or a discovered state and stay silent on success. Some read the specification instead, where a
 * disabled reason or a service state serves directly as the issue text. The inspectors do not
 * depend on one another's results.
 */
#include "operations/inspectors.h"

#include "core/format.h"
#include "discovery/sql_server.h"
#include "inspection/issue_text.h"
#include "operations/messages.h"
#include "platform/appbackup/discovery.h"
#include "platform/registry_access.h"
#include "platform/win_utils.h"

namespace EnterpriseInstaller {
namespace {

namespace Msg = InspectorMessages;
using InstSupp::WindowsDiscovering::IsVersionAtLeast;

// Shared shape of the simple inspectors: a passed test adds nothing, a failed one adds exactly one
// error.
void ReportUnless(bool passed, InstSupp::Consumer<Issue>& consumer, std::uint32_t code,
                  std::uint32_t message) {
    if (!passed) consumer.Consume(Detail::MakeIssue(kSeverityError, code, message));
}

}  // namespace

bool IsServerCore() {
    const Windows::Registry registry(HKEY_LOCAL_MACHINE, 0);
    const std::u16string path = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
    DWORD type = 0;
    // A missing value, or one that is not a plain string, means that this is not Server Core; the
    // type is tested before the text is read.
    if (!registry.ValueExists(path, u"InstallationType", &type) || type != REG_SZ) return false;
    std::u16string value = registry.GetStringValue(path, u"InstallationType", u"");
    // Folds A to Z by adding 32, for example 'S' (83) to 's' (115), so the comparison ignores the
    // case in the registry.
    for (char16_t& c : value)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
    return value == u"server core";
}

void ActiveDirectoryInspector::Inspect(InstSupp::Consumer<Issue>& consumer) {
    ReportUnless(AppBackup::AD::IsDomainController(), consumer, kIssueActiveDirectory,
                 Msg::kActiveDirectoryRequired);
}

void EsxInspector::Inspect(InstSupp::Consumer<Issue>& consumer) {
    ReportUnless(IsVersionAtLeast({6, 0, -1, -1}), consumer, kIssueEsx, Msg::kEsxNotSupported);
}

void MobileBackupInspector::Inspect(InstSupp::Consumer<Issue>& consumer) {
    // The same version bound as in Windows7Sp1Inspector, reported with its own code and text; a
    // change to one does not reach the other.
    ReportUnless(IsVersionAtLeast({6, 1, 1, -1}), consumer, kIssueMobileBackup,
                 Msg::kMobileBackupNotSupported);
}

void Windows7Sp1Inspector::Inspect(InstSupp::Consumer<Issue>& consumer) {
    ReportUnless(IsVersionAtLeast({6, 1, 1, -1}), consumer, kIssueWindows7Sp1,
                 Msg::kWindows7Sp1Required);
}

void Windows81Inspector::Inspect(InstSupp::Consumer<Issue>& consumer) {
    ReportUnless(IsVersionAtLeast({6, 3, -1, -1}), consumer, kIssueWindows81,
                 Msg::kWindows81Required);
}

void TrayMonitorInspector::Inspect(InstSupp::Consumer<Issue>& consumer) {
    // An old Windows and a Server Core installation lead to the same issue, so the consumer cannot
    // tell them apart.
    ReportUnless(IsVersionAtLeast({6, 1, -1, -1}) && !IsServerCore(), consumer, kIssueTrayMonitor,
                 Msg::kTrayMonitorNotSupported);
}

void SqlInspector::Inspect(InstSupp::Consumer<Issue>& consumer) {
    // The two tests in this method are independent: a machine without an instance on Windows Vista
    // gets both errors.
    if (MSSQLServerDetection::CreateInstanceDetector()->Run() == MSSQLServerDetection::kNoInstance)
        consumer.Consume(
            Detail::MakeIssue(kSeverityError, kIssueSqlServer, Msg::kSqlServerRequired));
    if (InstSupp::WindowsDiscovering::IsWindowsXp() ||
        InstSupp::WindowsDiscovering::IsWindowsVista())
        consumer.Consume(
            Detail::MakeIssue(kSeverityError, kIssueSqlWindows, Msg::kSqlWindows7Required));
}

MandatoryComponentInspector::MandatoryComponentInspector(
    std::shared_ptr<Specification> specification, std::u16string componentId)
    : specification_(std::move(specification)), componentId_(std::move(componentId)) {}

void MandatoryComponentInspector::Inspect(InstSupp::Consumer<Issue>& consumer) {
    // An empty identifier means that no component is mandatory.
    if (componentId_.empty()) return;
    std::shared_ptr<SpecificationUnit> unit = specification_->Find(componentId_);
    // A component absent from the specification gets a text made with its identifier, since there
    // is no unit to supply a reason.
    if (!unit) {
        consumer.Consume(
            Issue(kSeverityError, kIssueMandatoryComponent,
                  Common::FormatMessage(Detail::MessageText(Msg::kMandatoryComponentMissing),
                                        componentId_)));
        return;
    }
    // A unit that is enabled but not selected passes; only a disabled one is reported, with the
    // reason stored on the unit itself.
    if (!CreateSelection(specification_)->IsDisabled(unit)) return;
    consumer.Consume(Issue(kSeverityError, kIssueMandatoryComponent,
                           unit->GetProperty("selection.disabled.reason")));
}

// The settings unit is looked up once, here, so it must be in the specification before the
// inspector is created. If it is not, settings_ is null and Inspect reports nothing.
WmiServiceInspector::WmiServiceInspector(const std::shared_ptr<Specification>& specification)
    : settings_(specification->Find(u"intermediateSettings")) {}

void WmiServiceInspector::Inspect(InstSupp::Consumer<Issue>& consumer) {
    if (!settings_) return;
    // The property holds the message itself: an empty text means no problem, and any other text is
    // shown as the error.
    std::u16string state = settings_->GetProperty("wmiServiceState");
    if (!state.empty()) consumer.Consume(Issue(kSeverityError, kIssueWmiService, state));
}

KestrixInspector::KestrixInspector(std::shared_ptr<InstalledProducts> machine)
    : machine_(std::move(machine)) {}

void KestrixInspector::Inspect(InstSupp::Consumer<Issue>& consumer) {
    // One related product under either of the first two codes is enough, and the feature test
    // below is then skipped.
    bool installed = !machine_->GetRelatedProducts(u"" WI_KESTRIX_UPGRADE_CODE_1).empty() ||
                     !machine_->GetRelatedProducts(u"" WI_KESTRIX_UPGRADE_CODE_2).empty();
    if (!installed) {
        // The third setup also installs products without the agent: only
        // one with the agent's feature counts.
        for (const auto& product : machine_->GetRelatedProducts(u"" WI_KESTRIX_UPGRADE_CODE_3))
            if (product->IsFeatureInstalled(u"FAgt")) installed = true;
    }
    if (installed)
        consumer.Consume(Detail::MakeIssue(kSeverityError, kIssueKestrix, Msg::kKestrixInstalled));
}

}  // namespace EnterpriseInstaller

namespace TolvInstaller {

void RebootPendingInspector::Inspect(InstSupp::Consumer<EnterpriseInstaller::Issue>& consumer) {
    // Nothing is reported unless a restart is pending, which is treated as an error and not as a
    // warning.
    if (!InstSupp::IsRebootPending()) return;
    consumer.Consume(EnterpriseInstaller::Detail::MakeIssue(
        EnterpriseInstaller::kSeverityError, EnterpriseInstaller::kIssueRebootPending,
        EnterpriseInstaller::InspectorMessages::kRebootPending));
}

void SuspendedInstallationInspector::Inspect(
    InstSupp::Consumer<EnterpriseInstaller::Issue>& consumer) {
    std::u16string path;
    const bool found = InstSupp::HasSuspendedInstallation(&path);
    // Logged before the early return, so the log shows the path and the outcome even when nothing
    // was found.
    EnterpriseInstaller::Detail::LogInformation(EnterpriseInstaller::Detail::FormatLine(
        ".ipi file path: '{0}', .ipi file found: '{1}'.",
        {EnterpriseInstaller::Detail::Narrow(path), found ? "1" : "0"}));
    if (!found) return;
    // Only a warning, unlike the pending restart above.
    consumer.Consume(EnterpriseInstaller::Detail::MakeIssue(
        EnterpriseInstaller::kSeverityWarning, EnterpriseInstaller::kIssueSuspendedInstallation,
        EnterpriseInstaller::InspectorMessages::kSuspendedInstallation));
}

}  // namespace TolvInstaller
