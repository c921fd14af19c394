/*
 * Checks whether this machine can host the Exchange agent and reports the obstacles as issues.
 * Validators run in stages, and an error strategy turns what they find into issues and remembers
 * that an error occurred, which stops the later stages. The Check functions gather issues in an
 * ErrorTrigger and answer by whether it is blocking. ExchangeInspector combines two such checks
 * into one verdict and passes on the collected details only when both fail.
 */
#include "operations/exchange_inspectors.h"

#include "inspection/issue_text.h"
#include "operations/messages.h"
#include "platform/registry_access.h"
#include "platform/win_utils.h"

namespace EnterpriseInstaller {
namespace {

namespace Msg = InspectorMessages;
using Detail::MakeIssue;

// Runs one validator through the enumerating validation with the strategy;
// true when the strategy saw an error (the stage ends the inspection).
bool RunStage(const std::shared_ptr<AppBackup::Diagnostics::Validator>& validator,
              ErrorStrategy& strategy, InstSupp::Consumer<Issue>& consumer,
              std::uint32_t unverifiedCode, std::uint32_t unverifiedMessage) {
    auto validation = AppBackup::Diagnostics::CreateEnumeratingAndValidation({validator});
    // An error returned by Run adds the unverified warning, but the function's result depends on
    // the strategy alone. If the strategy saw nothing, the caller goes on to its next stage.
    if (Common::Error e = validation->Run(strategy))
        consumer.Consume(MakeIssue(kSeverityWarning, unverifiedCode, unverifiedMessage));
    return strategy.HasSeenError();
}

void RunPowerShellPrerequisites(InstSupp::Consumer<Issue>& consumer) {
    if (Common::Error e = MsExchange::CreatePowerShellPrerequisitesValidator()->Run())
        consumer.Consume(Issue(kSeverityError, kIssuePowerShellPrerequisites, e.GetText()));
}

}  // namespace

// Common step for both strategies: the flag is set before Report, so it stands even if the
// consumer throws. The error goes back to the validation unchanged.
Common::Error ErrorStrategy::OnError(const Common::Error& error) {
    errorSeen_ = true;
    Report(error);
    return error;
}

void InstallationErrorStrategy::Report(const Common::Error& error) {
    // Only this known cause yields an error issue; for other failures the state is merely unknown,
    // so they yield a warning.
    if (error.Find(MsExchangeBackup::kErrExchange2013WithoutCu1))
        Consumer().Consume(
            MakeIssue(kSeverityError, kIssueExchange2013Cu1, Msg::kExchange2013Cu1Required));
    else
        Consumer().Consume(
            MakeIssue(kSeverityWarning, kIssueExchangeUnverified, Msg::kExchangeUnverified));
}

void PowerShellErrorStrategy::Report(const Common::Error& error) {
    if (error.Find(MsExchangeBackup::kErrPowerShellMissing))
        Consumer().Consume(
            MakeIssue(kSeverityError, kIssuePowerShellMissing, Msg::kPowerShellMissing));
    else
        Consumer().Consume(
            MakeIssue(kSeverityWarning, kIssuePowerShellUnverified, Msg::kPowerShellUnverified));
}

QtzPrerequisitesInspector::QtzPrerequisitesInspector(
    std::shared_ptr<MsExchangeBackup::ExchangeServerConfiguration> configuration)
    : configuration_(std::move(configuration)) {}

// Runs installation, then PowerShell, then the registry check. The order matters because a stage
// that saw an error ends the inspection, so PowerShell is not examined on an installation that
// already failed.
void QtzPrerequisitesInspector::Inspect(InstSupp::Consumer<Issue>& consumer) {
    InstallationErrorStrategy installation(&consumer);
    if (RunStage(Exchange::Diagnostics::Impl::CreateInstallationValidator(*configuration_),
                 installation, consumer, kIssueExchangeUnverified, Msg::kExchangeUnverified))
        return;
    PowerShellErrorStrategy powerShell(&consumer);
    if (RunStage(Exchange::Diagnostics::Impl::CreatePowerShellValidator(*configuration_),
                 powerShell, consumer, kIssuePowerShellUnverified, Msg::kPowerShellUnverified))
        return;
    // A value of another type reads as the default, 0.
    const DWORD disabled =
        Windows::Registry(HKEY_LOCAL_MACHINE, 0)
            .GetDwordValue(u"SYSTEM\\CurrentControlSet\\Services\\MSExchangeIS\\ParametersSystem",
                           u"Disable Exchange Writer", 0);
    // Only the exact value 1 counts as disabled; an absent value reads as 0 and reports nothing.
    if (disabled == 1)
        consumer.Consume(
            MakeIssue(kSeverityWarning, kIssueVssWriterDisabled, Msg::kVssWriterDisabled));
}

void QtzDocBackupInspector::Inspect(InstSupp::Consumer<Issue>& consumer) {
    RunPowerShellPrerequisites(consumer);
}

void Office365Inspector::Inspect(InstSupp::Consumer<Issue>& consumer) {
    RunPowerShellPrerequisites(consumer);
}

QtzTempFolderInspector::QtzTempFolderInspector(std::shared_ptr<Specification> specification)
    : specification_(std::move(specification)) {}

// The note appears only for a unit that exists, is not disabled and is selected; otherwise nothing
// is reported.
void QtzTempFolderInspector::Inspect(InstSupp::Consumer<Issue>& consumer) {
    auto unit = specification_->Find(u"agentForExchange");
    if (!unit) return;
    auto selection = CreateSelection(specification_);
    if (selection->IsDisabled(unit) || !selection->IsSelected(unit)) return;
    consumer.Consume(
        MakeIssue(kSeverityInformation, kIssueTemporaryStorage, Msg::kTemporaryStorageNote));
}

// False has three sources: no local server discovered, a blocking issue, or an exception. Only the
// unreachable domain controller adds an issue on the exception path, so a false result can come
// with an empty trigger.
bool CheckExchangePrerequisites(ErrorTrigger& trigger) {
    try {
        auto configuration = std::make_shared<MsExchangeBackup::ExchangeServerConfiguration>();
        if (!ExchangeInfoImpl::DiscoverLocalServer(*configuration)) return false;
        QtzPrerequisitesInspector(configuration).Inspect(trigger);
        return !trigger.IsBlocking();
    } catch (const Common::Error& e) {
        if (e.Find(MsExchangeBackup::kErrDomainControllerUnreachable))
            trigger.Consume(MakeIssue(kSeverityError, kIssueDomainController,
                                      Msg::kDomainControllerUnreachable));
        return false;
    }
}

bool IsExchangeReady() {
    // The trigger is local, so the issues are dropped and only the yes or no survives.
    ErrorTrigger trigger;
    return CheckExchangePrerequisites(trigger);
}

bool CheckQtzDocBackupPrerequisites(ErrorTrigger& trigger) {
    QtzDocBackupInspector().Inspect(trigger);
    return !trigger.IsBlocking();
}

void ExchangeInspector::Inspect(InstSupp::Consumer<Issue>& consumer) {
    if (InstSupp::WindowsDiscovering::IsVersionLess({5, 2, 2, 0})) {
        consumer.Consume(
            MakeIssue(kSeverityError, kIssueWindows2003Sp2, Msg::kWindows2003Sp2Required));
        return;
    }
    // Each check gets its own trigger, which holds its issues back until the verdict is known.
    // When the first check succeeds nothing is forwarded, not even its warnings; when only the
    // second succeeds, one warning stands for the failures of the first.
    ErrorTrigger a;
    const bool ready = CheckExchangePrerequisites(a);
    ErrorTrigger b;
    const bool docBackupReady = CheckQtzDocBackupPrerequisites(b);
    if (ready) return;
    if (docBackupReady) {
        consumer.Consume(
            MakeIssue(kSeverityWarning, kIssueExchangeRemoteOnly, Msg::kExchangeRemoteOnly));
        return;
    }
    consumer.Consume(MakeIssue(kSeverityError, kIssueExchangeRequired, Msg::kExchangeRequired));
    // A check can fail without a blocking issue, for example when no local server was found; then
    // the general error above stands alone.
    if (a.IsBlocking()) a.Forward(consumer);
    if (b.IsBlocking()) b.Forward(consumer);
}

}  // namespace EnterpriseInstaller
