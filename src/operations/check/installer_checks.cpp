// The checks of the machine before the installer goes on: a concurrent
// installation, a pending reboot and the HTTP proxy.
#include "app/http_proxy_management.h"
#include "app/log_sinks.h"
#include "app/version.h"
#include "check/sizes.h"
#include "core/format.h"
#include "domain/inspection_operation.h"
#include "inspection/issue_text.h"
#include "logic/installer_logic_base.h"
#include "operations/check_operations.h"
#include "operations/inspectors.h"
#include "operations/product_settings.h"
#include "platform/network.h"
#include "platform/windows_service.h"
#include "winsys/shlwapi.h"
#include "winsys/volume.h"

WI_SOURCE_FILE("enterprise/installer/applications/common/logic/installer_checks");

namespace TolvInstaller {
namespace {

using EnterpriseInstaller::Detail::FormatLine;
using EnterpriseInstaller::Detail::LogInformation;

constexpr std::uint32_t kConcurrentInstallationText = 5115;
constexpr std::uint32_t kOnPartitionText = 4783;
constexpr std::uint32_t kNotEnoughSpaceText = 5188;
constexpr std::uint32_t kDriveMissingText = 4788;
constexpr std::int32_t kBlocking = 4;
constexpr std::int32_t kProbePort = 80;
constexpr std::uint32_t kProbeTimeoutMs = 10000;
// Answers of a proxy that show it works: an unexpected status line and an
// empty answer through the tunnel.
constexpr std::uint32_t kErrProxyUnexpectedAnswer = 0x00624E96;
constexpr std::uint32_t kErrProxyEmptyAnswer = 0x00624E99;

// Runs one inspector with the logging handler: an inspector that fails is
// written to the log instead of passing unseen.
void RunInspector(std::shared_ptr<EnterpriseInstaller::Inspector> inspector,
                  InstSupp::Consumer<EnterpriseInstaller::Issue>& consumer) {
    LogInspectionHandler handler;
    EnterpriseInstaller::InspectionOperation inspection(true, &handler);
    inspection.Add(std::move(inspector));
    inspection.Run(consumer);
}

}  // namespace

void ConcurrentInstallationInspector::Inspect(
    InstSupp::Consumer<EnterpriseInstaller::Issue>& consumer) {
    ServiceSupp::WindowsService service(u"msiserver");
    if (service.IsStopped() || service.CanStop()) return;
    consumer.Consume(EnterpriseInstaller::Detail::MakeIssue(kBlocking, kIssueConcurrentInstallation,
                                                            kConcurrentInstallationText));
}

void CheckConcurrentInstallationOperation::Execute(EnterpriseInstaller::OperationHandler&) {
    RunInspector(std::make_shared<ConcurrentInstallationInspector>(), *consumer_);
}

void CheckRebootPendingOperation::Execute(EnterpriseInstaller::OperationHandler&) {
    RunInspector(std::make_shared<RebootPendingInspector>(), *consumer_);
}

// --- Disk estimate ---------------------------------------------------------------

template <>
void CheckDiskUsageOperation::Execute(EnterpriseInstaller::OperationHandler&) {
    // The folder to install into must lie on a drive of the machine: the
    // estimate counts only drives that exist.
    if (const auto settings = logic_->GetSettings()) {
        std::u16string target;
        try {
            target = settings->GetTargetDir();
        } catch (const Common::Error&) {
            // A product without the setting installs where its packages say.
        }
        const int drive = PathGetDriveNumberW(target.c_str());
        if (drive >= 0 && !(GetLogicalDrives() & (1u << drive)))
            throw Common::Error::ErrorWithTextFromLocation(
                WI_LOCATION_AT("CheckDiskUsageOperation::Execute", __LINE__),
                kErrTargetDriveMissing,
                Common::FormatMessage(EnterpriseInstaller::Detail::MessageText(kDriveMissingText),
                                      std::u16string(1, static_cast<char16_t>(u'A' + drive))));
    }
    auto disk = logic_->GetDiskUsageManagement();
    if (disk->IsEnoughSpace()) return;
    std::u16string list;
    for (const DiskUsageRecord& r : disk->GetDiskUsage()) {
        if (!r.requiredWithTemp) continue;
        if (!list.empty()) list += u", ";
        list += Common::FormatMessage(EnterpriseInstaller::Detail::MessageText(kOnPartitionText),
                                      ByteSizeText(r.requiredWithTemp), r.drive);
    }
    throw Common::Error::ErrorWithTextFromLocation(
        WI_LOCATION_AT("CheckDiskUsageOperation::Execute", __LINE__), kErrNotEnoughDiskSpace,
        Common::FormatMessage(EnterpriseInstaller::Detail::MessageText(kNotEnoughSpaceText),
                              std::string(kInstallerVersion), Network::GetComputerName(), list));
}

const char* GetHttpProxyProbeHost() {
    return WI_HTTP_PROXY_PROBE_HOST;
}

void CheckHttpProxyOperation::ExecuteUnsafe(EnterpriseInstaller::OperationHandler&) {
    auto proxy = logic_->GetHttpProxyManagement();
    if (!proxy || !proxy->IsProxySet()) {
        LogInformation("Http proxy is not enabled. Skipped.");
        return;
    }
    const Network::HttpProxySettings settings = *proxy->GetSettings();
    LogInformation(
        FormatLine("HTTP proxy: '{0}:{1}'.", {settings.host, std::to_string(settings.port)}));
    const std::string probe = GetHttpProxyProbeHost();
    LogInformation(
        FormatLine("Checking connection to '{0}:{1}'...", {probe, std::to_string(kProbePort)}));
    EnterpriseInstaller::ConnectionCheck check = EnterpriseInstaller::GetConnectionCheck();
    if (!check)
        throw EnterpriseInstaller::InternalError(
            WI_LOCATION_AT("CheckHttpProxyOperation::ExecuteUnsafe", __LINE__));
    try {
        check(probe, kProbePort, settings, kProbeTimeoutMs);
    } catch (const Common::Error& e) {
        if (e.GetCode() == kErrProxyUnexpectedAnswer || e.GetCode() == kErrProxyEmptyAnswer) {
            LogInformation(EnterpriseInstaller::Detail::Narrow(e.ToString()));
            return;
        }
        throw;
    }
}

void CheckHttpProxyOperation::OnNonCriticalError(const Common::Error& error) {
    LogInformation(EnterpriseInstaller::Detail::Narrow(error.ToString()));
    logic_->GetHttpProxyManagement()->SetCheckResult(error);
}

}  // namespace TolvInstaller
