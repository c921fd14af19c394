// The secrets a resumed run needs and that its saved configuration no
// longer holds.
#include "operations/resumed_run_secrets.h"

#include "app/unit_filters.h"
#include "core/format.h"
#include "core/messages.h"
#include "core/text.h"
#include "domain/experts.h"
#include "inspection/issue_text.h"
#include "operations/messages.h"

namespace TolvInstaller {

namespace {

using EnterpriseInstaller::Detail::FormatLine;
using EnterpriseInstaller::Detail::LogInformation;
using EnterpriseInstaller::Detail::Narrow;

std::u16string ValueOf(const EnterpriseInstaller::SpecificationUnit& unit, const char* name) {
    return unit.HasProperty(name) ? unit.GetProperty(name) : std::u16string();
}

bool IsResumedRun(const EnterpriseInstaller::Specification& specification) {
    const auto settings = specification.Find(u"intermediateSettings");
    return settings && ValueOf(*settings, "continue") == u"1";
}

// The secrets of the registration mode that are empty.
void RegistrationSecrets(const EnterpriseInstaller::SpecificationUnit& unit,
                         std::vector<MissingSecret>& missing) {
    const std::u16string mode = ValueOf(unit, "settings.mode");
    std::vector<const char*> needed;
    if (mode == u"by-credentials" && ValueOf(unit, "settings.accessToken").empty())
        needed = {"settings.password"};
    else if (mode == u"by-token")
        needed = {"settings.regToken"};
    else if (mode == u"by-refresh-token")
        needed = {"settings.refreshToken", "settings.clientId"};
    for (const char* name : needed)
        if (ValueOf(unit, name).empty()) missing.push_back({u"registration", name});
}

}  // namespace

std::vector<MissingSecret> FindMissingResumedSecrets(
    const std::shared_ptr<EnterpriseInstaller::Specification>& specification) {
    std::vector<MissingSecret> missing;
    if (!IsResumedRun(*specification)) return missing;
    const auto selection = EnterpriseInstaller::CreateSelection(specification);
    const auto registration = specification->Find(u"registration");
    if (registration && specification->Any(EnterpriseInstaller::MakeSelectedPropertyFilter(
                            selection, "registration")))
        RegistrationSecrets(*registration, missing);
    for (const auto& unit : specification->Select(EnterpriseInstaller::MakeSelectedPropertyFilter(
             selection, "settings.serviceUser.account"))) {
        if (unit->GetProperty("settings.serviceUser.account") != u"custom" ||
            ValueOf(*unit, "settings.serviceUser.login").empty() ||
            ValueOf(*unit, "settings.serviceUser.passwordRequired") == u"0")
            continue;
        if (ValueOf(*unit, "settings.serviceUser.password").empty())
            missing.push_back({unit->GetProperty("id"), "settings.serviceUser.password"});
    }
    // The ESXi host's password of a selected unit that names a host.
    for (const auto& unit : specification->Select(EnterpriseInstaller::MakeSelectedPropertyFilter(
             selection, "settings.esxServer.host"))) {
        if (!ValueOf(*unit, "settings.esxServer.host").empty() &&
            ValueOf(*unit, "settings.esxServer.password").empty())
            missing.push_back({unit->GetProperty("id"), "settings.esxServer.password"});
    }
    return missing;
}

void ResumedRunSecretsInspector::Inspect(InstSupp::Consumer<EnterpriseInstaller::Issue>& consumer) {
    for (const MissingSecret& secret : FindMissingResumedSecrets(specification_)) {
        LogInformation(FormatLine("The resumed run lacks the setting '{0}' of '{1}'.",
                                  {secret.setting, Narrow(secret.unit)}));
        consumer.Consume(EnterpriseInstaller::Issue(
            EnterpriseInstaller::kSeverityError, kIssueResumedRunSecretMissing,
            Common::FormatMessage(
                Common::GetMessageText(
                    EnterpriseInstaller::InspectorMessages::kResumedRunSecretMissing),
                Core::WidenUtf8String(secret.setting), secret.unit)));
    }
}

}  // namespace TolvInstaller
