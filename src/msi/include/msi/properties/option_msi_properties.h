// The installation-option properties: where to install, the language,
// FIPS, the persistent cache, the SHA-2 check, the product type, branding,
// how the package shows errors, settings on removal, modern systems, the
// catalog migration, the file-sync onboarding and uninstallation
// protection.
#pragma once

#include "msi/properties/generator_bases.h"

namespace TolvInstaller {
class Preset;
}

namespace EnterpriseInstaller {

#define WI_MSI_GENERATOR(Class, Base)                                       \
    class Class : public Base {                                             \
    public:                                                                 \
        using Base::Base;                                                   \
        MsiProperties Generate(const std::u16string& packageName) override; \
    }

// "TARGET_DIR", for a package being installed.
WI_MSI_GENERATOR(TargetDirMsiPropertiesGenerator, PackageModeMsiPropertiesGenerator);
// "LANGUAGE".
WI_MSI_GENERATOR(LanguageMsiPropertiesGenerator, SpecificationMsiPropertiesGenerator);
// "FIPS_MODE".
WI_MSI_GENERATOR(FipsModeMsiPropertiesGenerator, SpecificationMsiPropertiesGenerator);
// "PERSISTENT_CACHE", for the package's unit with a cache path.
WI_MSI_GENERATOR(PersistentCacheMsiPropertiesGenerator, ComponentMsiPropertiesGenerator);
// "SHA2_SUPPORT".
WI_MSI_GENERATOR(Sha2SupportMsiPropertiesGenerator, SpecificationMsiPropertiesGenerator);
// "BRANDING".
WI_MSI_GENERATOR(BrandingMsiPropertiesGenerator, SpecificationMsiPropertiesGenerator);
// "DELETE_ALL_SETTINGS", for a package being uninstalled.
WI_MSI_GENERATOR(DeleteAllSettingsMsiPropertiesGenerator, PackageModeMsiPropertiesGenerator);
// "ALLOW_INSTALLATION_ON_MODERN_OS".
WI_MSI_GENERATOR(AllowInstallationOnModernOsMsiPropertiesGenerator,
                 SpecificationMsiPropertiesGenerator);
// "CATALOG_DATA_MIGRATION".
WI_MSI_GENERATOR(CatalogDataMigrationMsiPropertiesGenerator, SpecificationMsiPropertiesGenerator);
// "FILE_SYNC_SHARE".
WI_MSI_GENERATOR(FileSyncShareMsiPropertiesGenerator, ComponentMsiPropertiesGenerator);
// "UNINSTALLATION_PROTECTION".
WI_MSI_GENERATOR(UninstallationProtectionPropertiesGenerator, SpecificationMsiPropertiesGenerator);

#undef WI_MSI_GENERATOR

// "PRODUCT_TYPE": from the logic's preset.
class ProductTypeMsiPropertiesGenerator : public MsiPropertiesGenerator {
public:
    explicit ProductTypeMsiPropertiesGenerator(std::shared_ptr<TolvInstaller::Preset> preset)
        : preset_(std::move(preset)) {}
    MsiProperties Generate(const std::u16string& packageName) override;

private:
    std::shared_ptr<TolvInstaller::Preset> preset_;
};

// "EXTERNAL_UI": nothing for a transform or a silent run.
class ExternalUIMsiPropertiesGenerator : public SpecificationMsiPropertiesGenerator {
public:
    ExternalUIMsiPropertiesGenerator(std::shared_ptr<Specification> specification, bool mst)
        : SpecificationMsiPropertiesGenerator(std::move(specification)), mst_(mst) {}
    MsiProperties Generate(const std::u16string& packageName) override;

private:
    bool mst_;
};

}  // namespace EnterpriseInstaller
