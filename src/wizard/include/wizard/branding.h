// The two kinds of branding the wizard draws with: the installer's own
// neutral look, and a partner's brand fetched from the management service.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "operations/branding.h"
#include "wizard/widgets/images.h"

namespace EnterpriseInstaller {
class BrandingApi;
class TemporaryDirectory;
}  // namespace EnterpriseInstaller

namespace TolvInstaller {

// The catalogue's product name, fourteen fixed colours and the catalogue's
// help-link template; no logo and no icon.
class NeutralBranding : public Branding {
public:
    NeutralBranding();
    std::u16string GetProductName() override;
    const BrandingImage* GetLogo() override { return nullptr; }
    const BrandingImage* GetIcon() override { return nullptr; }
    const BrandingColorTable& GetColors() override { return colors_; }
    std::u16string GetHelpUrl(const std::u16string& article) override;

protected:
    BrandingColorTable colors_;
};

// Built completely in the constructor; any failure leaves it as the
// Common::Error of the failing step with nothing left behind.
class CustomBranding : public NeutralBranding {
public:
    explicit CustomBranding(std::unique_ptr<EnterpriseInstaller::BrandingApi> api);
    ~CustomBranding() override;
    std::u16string GetProductName() override { return productName_; }
    const BrandingImage* GetLogo() override { return &logo_; }
    std::u16string GetHelpUrl(const std::u16string& article) override;

private:
    struct ImageDisposer {
        void operator()(GpImage* image) const;
    };

    // Released in the reverse order: help template, logo, product name,
    // temporary directory (with the logo file), service object.
    std::unique_ptr<EnterpriseInstaller::BrandingApi> api_;
    std::unique_ptr<EnterpriseInstaller::TemporaryDirectory> directory_;
    std::u16string productName_;
    std::unique_ptr<GpImage, ImageDisposer> image_;
    BrandingImage logo_;
    std::u16string helpTemplate_;
};

// Installs the creators that the branding operations use.
void InstallBrandingCreators();

}  // namespace TolvInstaller
