// The root of the installer logic: the run-wide objects that front-ends
// and operations share.
#pragma once

#include <memory>

#include "app/services/installer_services.h"

namespace TolvInstaller {

class OptionsProcessor;
class Preset;
class HttpProxyManagement;
class BootstrapperTracer;

class LogicBase {
public:
    LogicBase();
    LogicBase(const LogicBase&) = delete;
    LogicBase& operator=(const LogicBase&) = delete;
    virtual ~LogicBase();

    virtual std::shared_ptr<HttpProxyManagement> GetHttpProxyManagement();
    void SetHttpProxyManagement(std::shared_ptr<HttpProxyManagement> management);

    std::shared_ptr<OptionsProcessor> GetOptionsProcessor() const;
    void SetOptionsProcessor(std::shared_ptr<OptionsProcessor> processor);
    std::shared_ptr<Preset> GetPreset() const;
    void SetPreset(std::shared_ptr<Preset> preset);
    void SetDllStorage(std::shared_ptr<EnterpriseInstaller::TemporaryDllStorage> storage);
    std::shared_ptr<Branding> GetBranding() const;
    void SetBranding(std::shared_ptr<Branding> branding);
    std::shared_ptr<PowerManagement> GetPowerManagement() const;
    std::shared_ptr<BootstrapperTracer> GetTracer() const;
    HWND GetWindow() const { return window_; }
    // Binds the logic to the front-end's window: a new power management
    // for it and a new tracer.
    void SetWindow(HWND window);

private:
    // Destroyed in reverse order: tracer first, options processor last.
    HWND window_ = nullptr;
    std::shared_ptr<OptionsProcessor> optionsProcessor_;
    std::shared_ptr<Preset> preset_;
    std::shared_ptr<EnterpriseInstaller::TemporaryDllStorage> dllStorage_;
    std::shared_ptr<HttpProxyManagement> httpProxyManagement_;
    std::shared_ptr<Branding> branding_;
    std::shared_ptr<PowerManagement> powerManagement_;
    std::shared_ptr<BootstrapperTracer> tracer_;
};

}  // namespace TolvInstaller
