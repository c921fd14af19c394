// The table of the property generators.
#include "msi/properties/generators_factory.h"

#include "domain/feature_msi_properties.h"
#include "msi/properties/network_msi_properties.h"
#include "msi/properties/option_msi_properties.h"
#include "msi/properties/registration_msi_properties.h"
#include "msi/properties/service_msi_properties.h"

namespace EnterpriseInstaller {

namespace {

// Creators of the generators built with the same services, read from the
// logic when the generator is created.
template <class G>
std::function<std::shared_ptr<MsiPropertiesGenerator>()> WithSpecification(
    const std::shared_ptr<MsiPropertiesLogic>& logic) {
    // The lambda holds its own copy of the shared pointer, since it is called long after this
    // function returns. The logic therefore lives at least as long as the creator.
    return [logic] { return std::make_shared<G>(logic->GetSpecification()); };
}

// For generators that also ask the expert about a unit, such as its upgrade state. G must take the
// specification first and the expert second.
template <class G>
std::function<std::shared_ptr<MsiPropertiesGenerator>()> WithExpert(
    const std::shared_ptr<MsiPropertiesLogic>& logic) {
    return [logic] {
        return std::make_shared<G>(logic->GetSpecification(), logic->GetComponentExpert());
    };
}

// For generators that depend on the mode of the whole package, looked up by its name, rather than
// on the state of a single unit.
template <class G>
std::function<std::shared_ptr<MsiPropertiesGenerator>()> WithModes(
    const std::shared_ptr<MsiPropertiesLogic>& logic) {
    return [logic] {
        return std::make_shared<G>(logic->GetSpecification(),
                                   logic->GetComponentInstallationModeService());
    };
}

}  // namespace

// Fills the table that maps a generator's name to its creator; no generator is built yet. The
// names are those the specification lists under "generators", so renaming a key here makes
// GenerateMsiProperties log the old name as not found and leave its properties out. A new entry
// takes the helper that matches the constructor of its generator, or a lambda of its own when none
// fits.
CommonMsiPropertiesGeneratorsFactory::CommonMsiPropertiesGeneratorsFactory(
    std::int32_t purpose, std::shared_ptr<MsiPropertiesLogic> logic) {
    // Any purpose other than the MST one counts as an installation. The flag is worked out once
    // here and copied into the one creator that needs it.
    const bool mst = purpose == kMsiPropertiesForMst;
    creators_ = {
        {"ALLOW_INSTALLATION_ON_MODERN_OS",
         WithSpecification<AllowInstallationOnModernOsMsiPropertiesGenerator>(logic)},
        {"ATP_SCAN_SERVICE", WithExpert<ScanServiceMsiPropertiesGenerator>(logic)},
        {"BRANDING", WithSpecification<BrandingMsiPropertiesGenerator>(logic)},
        {"CATALOG_DATA_MIGRATION",
         WithSpecification<CatalogDataMigrationMsiPropertiesGenerator>(logic)},
        {"DATACENTER_ADDRESS", WithSpecification<DataCenterAddressMsiPropertiesGenerator>(logic)},
        {"DELETE_ALL_SETTINGS", WithModes<DeleteAllSettingsMsiPropertiesGenerator>(logic)},
        {"ESX", WithExpert<EsxMsiPropertiesGenerator>(logic)},
        {"EXTERNAL_UI",
         [logic, mst] {
             // Written out because the constructor takes the flag besides the specification, which
             // none of the helpers passes. With the flag set, the generator is still created but
             // returns no properties.
             return std::make_shared<ExternalUIMsiPropertiesGenerator>(logic->GetSpecification(),
                                                                       mst);
         }},
        {"FEATURES", WithExpert<FeaturesMsiPropertiesGenerator>(logic)},
        {"FILE_SYNC_SHARE", WithExpert<FileSyncShareMsiPropertiesGenerator>(logic)},
        {"FIPS_MODE", WithSpecification<FipsModeMsiPropertiesGenerator>(logic)},
        {"HTTP_PROXY", WithSpecification<HttpProxyMsiPropertiesGenerator>(logic)},
        {"KIV", WithExpert<KivMsiPropertiesGenerator>(logic)},
        {"LANGUAGE", WithSpecification<LanguageMsiPropertiesGenerator>(logic)},
        {"PERSISTENT_CACHE", WithExpert<PersistentCacheMsiPropertiesGenerator>(logic)},
        {"POSTGRESQL", WithExpert<PostgresqlMsiPropertiesGenerator>(logic)},
        {"PRODUCT_TYPE",
         [logic] {
             // This generator works from the preset instead of the specification. The preset is
             // fetched when the generator is created and may be null, which the generator checks.
             return std::make_shared<ProductTypeMsiPropertiesGenerator>(logic->GetPreset());
         }},
        {"REGISTRATION", WithSpecification<RegistrationMsiPropertiesGenerator>(logic)},
        {"REMOTE_INSTALLATION", WithSpecification<RemoteInstallationMsiPropertiesGenerator>(logic)},
        {"SCAN_AGENT", WithSpecification<ScanAgentMsiPropertiesGenerator>(logic)},
        {"SCRIPT_REGISTRATION", WithSpecification<ScriptRegistrationMsiPropertiesGenerator>(logic)},
        {"SHA2_SUPPORT", WithSpecification<Sha2SupportMsiPropertiesGenerator>(logic)},
        {"SUPPRESS_REBOOT",
         [] { return std::make_shared<SuppressRebootMsiPropertiesGenerator>(); }},
        {"TARGET_DIR", WithModes<TargetDirMsiPropertiesGenerator>(logic)},
        {"UNINSTALLATION_PROTECTION",
         WithSpecification<UninstallationProtectionPropertiesGenerator>(logic)},
        {"WEB_SERVER", WithExpert<WebServerMsiPropertiesGenerator>(logic)},
        {"WIN_SERVICE", WithExpert<WinServiceMsiPropertiesGenerator>(logic)},
    };
}

// Builds a new generator on each call and keeps none, so two requests for one name give separate
// objects. An unknown name gives a null pointer, which the caller must test before use.
std::shared_ptr<MsiPropertiesGenerator> CommonMsiPropertiesGeneratorsFactory::Create(
    const std::string& name) {
    const auto found = creators_.find(name);
    if (found == creators_.end()) return nullptr;
    // The second pair of parentheses calls the stored creator, and only at this point are the
    // services read from the logic.
    return found->second();
}

}  // namespace EnterpriseInstaller
