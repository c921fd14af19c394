// The look and product name of a run: the interface of the wizard's
// branding objects, and the operations that build the run's branding from
// the injected data and pass its product name to the packages.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "flow/operation.h"
#include "platform/http_proxy.h"
#include "winsys/gdiplus.h"

namespace EnterpriseInstaller {
class BrandingApi;
}

namespace TolvInstaller {

class InstallerLogicBase;

// An image loaded through GDI+ with the status of its load: a failed load
// keeps its status and has no image, so nothing is drawn for it.
struct BrandingImage {
    GpImage* image = nullptr;
    GpStatus status = Gdiplus::Ok;
};

// Colour name (exact) -> ARGB.
using BrandingColorTable = std::map<std::string, std::uint32_t>;

class Branding {
public:
    Branding() = default;
    Branding(const Branding&) = delete;
    Branding& operator=(const Branding&) = delete;
    virtual ~Branding() = default;
    virtual std::u16string GetProductName() = 0;
    // A GDI+ image owned by the branding, or null.
    virtual const BrandingImage* GetLogo() = 0;
    // A window-icon image owned by the branding, or null.
    virtual const BrandingImage* GetIcon() = 0;
    virtual const BrandingColorTable& GetColors() = 0;
    // The help address of the article.
    virtual std::u16string GetHelpUrl(const std::u16string& article) = 0;
};

// The branding objects, made by the wizard: the custom one over a branding
// service client (throws Common::Error when it cannot be built), and the
// neutral one.
struct BrandingCreators {
    std::shared_ptr<Branding> (*custom)(std::unique_ptr<EnterpriseInstaller::BrandingApi> api) =
        nullptr;
    std::shared_ptr<Branding> (*neutral)() = nullptr;
};
void SetBrandingCreators(const BrandingCreators& creators);
BrandingCreators GetBrandingCreators();

// Makes the branding service client; throws Common::Error.
using BrandingApiFactory = std::unique_ptr<EnterpriseInstaller::BrandingApi> (*)(
    const std::string& server, const std::string& caLocation,
    const Network::HttpProxySettings& proxy, const std::string& brandId);
// Installs the factory that InitializeBrandingOperation uses; null puts
// back the management service's client.
void SetBrandingApiFactory(BrandingApiFactory factory);

class InitializeBrandingOperation : public EnterpriseInstaller::Operation {
public:
    explicit InitializeBrandingOperation(std::shared_ptr<InstallerLogicBase> logic);
    std::string GetName() const override { return "InitializeBrandingOperation"; }
    void Execute(EnterpriseInstaller::OperationHandler& handler) override;

private:
    std::shared_ptr<InstallerLogicBase> logic_;
};

class ResolveBrandingOperation : public EnterpriseInstaller::Operation {
public:
    explicit ResolveBrandingOperation(std::shared_ptr<InstallerLogicBase> logic);
    std::string GetName() const override { return "ResolveBrandingOperation"; }
    void Execute(EnterpriseInstaller::OperationHandler& handler) override;

private:
    std::shared_ptr<InstallerLogicBase> logic_;
};

}  // namespace TolvInstaller
