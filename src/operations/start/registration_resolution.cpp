#include "operations/registration_resolution.h"

#include <utility>

#include "app/services/specification.h"
#include "core/error.h"
#include "core/text.h"
#include "domain/experts.h"
#include "logic/installer_logic_base.h"
#include "settings/legacy_settings.h"
#include "start/start_log.h"

namespace TolvInstaller {

namespace {

using Start::Log;
using Start::Utf8;

bool IsSet(const EnterpriseInstaller::SpecificationUnit& unit, const char* name) {
    return unit.HasProperty(name) && !unit.GetProperty(name).empty();
}

}  // namespace

ResolveRegistrationOperation::ResolveRegistrationOperation(
    std::shared_ptr<InstallerLogicBase> logic)
    : logic_(std::move(logic)) {}

void ResolveRegistrationOperation::Execute(EnterpriseInstaller::OperationHandler&) {
    const auto unit = logic_->GetSpecification()->Find(u"registration");
    if (!unit) {
        Log("Skipped.");
        return;
    }
    if (unit->GetProperty("settings.mode").empty()) {
        const bool mst = logic_->IsMstMode();
        if (!ResolveModeFromSettings(*unit, mst)) ResolveModeFromLegacyAndInjectedData(*unit, mst);
    }
    Log("mode: '{0}'.", {Utf8(unit->GetProperty("settings.mode"))});
}

bool ResolveRegistrationOperation::ResolveModeFromSettings(
    EnterpriseInstaller::SpecificationUnit& unit, bool mst) {
    const char16_t* mode = nullptr;
    if (IsSet(unit, "settings.login"))
        mode = u"by-credentials";
    else if (IsSet(unit, "settings.regToken"))
        mode = u"by-token";
    else if (mst && IsSet(unit, "settings.script"))
        mode = u"script";
    if (!mode) return false;
    unit.SetProperty("settings.mode", mode);
    return true;
}

void ResolveRegistrationOperation::ResolveModeFromLegacyAndInjectedData(
    EnterpriseInstaller::SpecificationUnit& unit, bool mst) {
    const auto expert = logic_->GetProductExpert();
    if (!mst && expert && expert->IsNothingInstalled()) {
        try {
            const LegacyFiles::RegistrationData data =
                LegacyFiles::CreateSettings()->GetRegistrationData();
            unit.SetProperty("settings.mode", u"by-refresh-token");
            unit.SetProperty("settings.dcAddress", data.address);
            unit.SetProperty("settings.refreshToken", Core::WidenUtf8String(data.refreshToken));
            unit.SetProperty("settings.clientId", Core::WidenUtf8String(data.clientId));
            Log("Legacy files registration data: Address = '{0}'", {Utf8(data.address)});
            return;
        } catch (const Common::Error& e) {
            Log("Failed to obtain legacy files registration data with error:\n" + e.ToUtf8String());
        }
    }
    const auto injected = logic_->GetInjectedData();
    if (injected && injected->HasField("registration_address")) {
        const std::u16string address =
            Core::WidenUtf8String(injected->GetField("registration_address"));
        unit.SetProperty("settings.dcAddress", address);
        if (!address.empty()) {
            unit.SetProperty("settings.mode", mst ? u"by-token" : u"device-flow");
            return;
        }
    }
    unit.SetProperty("settings.mode", u"by-credentials");
}

}  // namespace TolvInstaller

std::string GetUrlRoot(const std::string& url) {
    const std::size_t scheme = url.find("://");
    const std::size_t slash = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    return slash == std::string::npos ? url : url.substr(0, slash);
}
