#include "app/http_proxy_management.h"

#include "app/services/specification.h"
#include "core/text.h"

namespace TolvInstaller {

HttpProxyManagement::HttpProxyManagement()
    : settings_(std::make_shared<Network::HttpProxySettings>()) {}

void HttpProxyManagement::Attach(
    const std::shared_ptr<EnterpriseInstaller::Specification>& specification) {
    if (!unit_ && specification) {
        unit_ = specification->Find(u"httpProxy");
    }
    WriteSettings();
    WriteFlag();
}

void HttpProxyManagement::SetSettings(const Network::HttpProxySettings& settings) {
    *settings_ = settings;
    WriteSettings();
}

void HttpProxyManagement::SetUseForInternalCommunications(bool use) {
    useForInternalCommunications_ = use;
    WriteFlag();
}

void HttpProxyManagement::SetCheckResult(const Common::Error& result) {
    checkResult_ = result;
}

bool HttpProxyManagement::IsProxySet() const {
    return !settings_->host.empty();
}

bool HttpProxyManagement::GetUseForInternalCommunications() const {
    return useForInternalCommunications_;
}

Common::Error HttpProxyManagement::GetCheckResult() const {
    return checkResult_;
}

void HttpProxyManagement::WriteSettings() {
    if (!unit_) {
        return;
    }
    const auto& s = *settings_;
    unit_->SetProperty("settings.mode", s.host.empty() ? u"none" : u"custom");
    unit_->SetProperty("settings.address", Core::WidenUtf8String(s.host) + u":" +
                                               Core::WidenUtf8String(std::to_string(s.port)));
    unit_->SetProperty("settings.login", Core::WidenUtf8String(s.login));
    // The password is a secret: marked hidden, so that nothing shows it.
    EnterpriseInstaller::SetHiddenProperty(*unit_, "settings.password",
                                           Core::WidenUtf8String(s.password));
}

void HttpProxyManagement::WriteFlag() {
    if (unit_) {
        unit_->SetProperty("settings.useForInternalCommunications",
                           useForInternalCommunications_ ? u"1" : u"0");
    }
}

}  // namespace TolvInstaller
