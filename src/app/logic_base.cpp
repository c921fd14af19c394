#include "app/logic_base.h"

#include "app/http_proxy_management.h"
#include "app/log_sinks.h"
#include "app/options_processor.h"
#include "app/preset.h"

namespace TolvInstaller {

LogicBase::LogicBase() = default;
LogicBase::~LogicBase() = default;

std::shared_ptr<HttpProxyManagement> LogicBase::GetHttpProxyManagement() {
    return httpProxyManagement_;
}
void LogicBase::SetHttpProxyManagement(std::shared_ptr<HttpProxyManagement> management) {
    httpProxyManagement_ = std::move(management);
}
std::shared_ptr<OptionsProcessor> LogicBase::GetOptionsProcessor() const {
    return optionsProcessor_;
}
void LogicBase::SetOptionsProcessor(std::shared_ptr<OptionsProcessor> processor) {
    optionsProcessor_ = std::move(processor);
}
std::shared_ptr<Preset> LogicBase::GetPreset() const {
    return preset_;
}
void LogicBase::SetPreset(std::shared_ptr<Preset> preset) {
    preset_ = std::move(preset);
}
void LogicBase::SetDllStorage(std::shared_ptr<EnterpriseInstaller::TemporaryDllStorage> storage) {
    dllStorage_ = std::move(storage);
}
std::shared_ptr<Branding> LogicBase::GetBranding() const {
    return branding_;
}
void LogicBase::SetBranding(std::shared_ptr<Branding> branding) {
    branding_ = std::move(branding);
}
std::shared_ptr<PowerManagement> LogicBase::GetPowerManagement() const {
    return powerManagement_;
}
std::shared_ptr<BootstrapperTracer> LogicBase::GetTracer() const {
    return tracer_;
}

void LogicBase::SetWindow(HWND window) {
    window_ = window;
    powerManagement_ = CreatePowerManagement(window);
    tracer_ = std::make_shared<BootstrapperTracer>();
}

}  // namespace TolvInstaller
