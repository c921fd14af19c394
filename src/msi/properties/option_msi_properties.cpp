// Installation-option properties.
#include "msi/properties/option_msi_properties.h"

#include "app/preset.h"
#include "properties/generator_rules.h"

namespace EnterpriseInstaller {

using namespace MsiRules;

namespace {

// The two package modes that matter here: the first is required for TARGETDIR, the second for
// DELETE_ALL_SETTINGS.
constexpr std::int32_t kModeInstall = 1;
constexpr std::int32_t kModeUninstall = 5;

// One property when the unit "intermediateSettings" has the key with the
// value "1".
MsiProperties FlagOf(const Specification& specification, const std::string& key,
                     const char16_t* property) {
    const auto unit = specification.Find(u"intermediateSettings");
    if (!unit || !HasValue(*unit, key, u"1")) return {};
    return {MsiProperty(property, u"1", false)};
}

}  // namespace

MsiProperties TargetDirMsiPropertiesGenerator::Generate(const std::u16string& packageName) {
    // In any other mode no TARGETDIR is sent, even if a directory is set.
    if (modes_->GetInstallationMode(packageName) != kModeInstall) return {};
    const auto unit = specification_->Find(u"product");
    if (!unit) return {};
    const std::u16string dir = unit->GetProperty("settings.targetDir");
    if (dir.empty()) return {};
    return {MsiProperty(u"TARGETDIR", dir, false)};
}

MsiProperties LanguageMsiPropertiesGenerator::Generate(const std::u16string&) {
    const auto unit = specification_->Find(u"product");
    if (!unit) return {};
    const std::u16string language = unit->GetProperty("settings.language");
    // An empty language is left out rather than sent as an empty value.
    if (language.empty()) return {};
    return {MsiProperty(u"CURRENT_LANGUAGE", language, false)};
}

// Has three outcomes: "enabled" sends 1, "disabled" sends 0, and a missing or different value
// sends nothing, so the package keeps its own default.
MsiProperties FipsModeMsiPropertiesGenerator::Generate(const std::u16string&) {
    const auto unit = specification_->Find(u"intermediateSettings");
    if (!unit || !unit->HasProperty("fips")) return {};
    const std::u16string fips = unit->GetProperty("fips");
    if (fips == u"enabled") return {MsiProperty(u"ENABLE_FIPS_COMPLIANCE_MODE", u"1", false)};
    if (fips == u"disabled") return {MsiProperty(u"ENABLE_FIPS_COMPLIANCE_MODE", u"0", false)};
    return {};
}

// The unit is found by its cache path key, so even a disabled cache needs that key to be noticed.
// Disabling sends one property alone; otherwise path, maximum size and free space go out together,
// even where a value is empty.
MsiProperties PersistentCacheMsiPropertiesGenerator::Generate(const std::u16string& packageName) {
    const auto unit =
        First(*specification_, PackageUnitWithKey("settings.persistentCache.path", packageName));
    if (!unit || !WideUpgradeTest(*expert_, unit)) return {};
    if (unit->GetProperty("settings.persistentCache") == u"disabled")
        return {MsiProperty(u"PERSISTENT_CACHE_DISABLED", u"1", false)};
    return {
        MsiProperty(u"PERSISTENT_CACHE_PATH", unit->GetProperty("settings.persistentCache.path"),
                    false),
        MsiProperty(u"PERSISTENT_CACHE_MAX_SIZE",
                    unit->GetProperty("settings.persistentCache.maxSize"), false),
        MsiProperty(u"PERSISTENT_CACHE_FREE_SPACE",
                    unit->GetProperty("settings.persistentCache.freeSpace"), false),
    };
}

MsiProperties Sha2SupportMsiPropertiesGenerator::Generate(const std::u16string&) {
    const auto unit = specification_->Find(u"intermediateSettings");
    if (!unit || !unit->HasProperty("skipSha2KbCheck")) return {};
    // The stored value is passed on as it stands, so "0" is sent too, whereas the properties made
    // by FlagOf appear only for "1".
    return {MsiProperty(u"SKIP_SHA2_KB_CHECK", unit->GetProperty("skipSha2KbCheck"), false)};
}

MsiProperties ProductTypeMsiPropertiesGenerator::Generate(const std::u16string&) {
    // Without a preset, or with a product type other than 3, the property is left out altogether.
    if (!preset_ || preset_->GetProductType() != 3) return {};
    return {MsiProperty(u"PRODUCT_TYPE", u"vardel", false)};
}

MsiProperties BrandingMsiPropertiesGenerator::Generate(const std::u16string&) {
    const auto unit = specification_->Find(u"product");
    if (!unit) return {};
    MsiProperties properties;
    // A missing key sends nothing, but a key with any value other than "1" sends an explicit "0".
    if (unit->HasProperty("settings.whiteLabeling")) {
        properties.emplace_back(u"WHITE_LABELING",
                                unit->GetProperty("settings.whiteLabeling") == u"1" ? u"1" : u"0",
                                false);
    }
    if (unit->HasProperty("settings.brandId")) {
        const std::u16string brand = unit->GetProperty("settings.brandId");
        // The product name depends on the brand: without a brand id it is not sent, even if it is
        // set.
        if (!brand.empty()) {
            properties.emplace_back(u"BRAND_ID", brand, false);
            properties.emplace_back(u"PRODUCT_NAME", unit->GetProperty("settings.productName"),
                                    false);
        }
    }
    return properties;
}

// Asks for the common errors unless the properties are meant for an MST or silent mode is on. A
// missing settings unit counts as not silent, so the property is still sent.
MsiProperties ExternalUIMsiPropertiesGenerator::Generate(const std::u16string&) {
    if (mst_) return {};
    const auto unit = specification_->Find(u"intermediateSettings");
    if (unit && HasValue(*unit, "silentMode", u"1")) return {};
    return {MsiProperty(u"ENABLE_COMMON_ERRORS", u"1", false)};
}

// Applies only to a package that is being uninstalled. Deletion is the default: it is dropped when
// keepAllSettings is "1", but a unit without that key still sends it. Without the product unit
// nothing is sent, so the settings are not deleted on missing data.
MsiProperties DeleteAllSettingsMsiPropertiesGenerator::Generate(const std::u16string& packageName) {
    if (modes_->GetInstallationMode(packageName) != kModeUninstall) return {};
    const auto unit = specification_->Find(u"product");
    if (!unit || HasValue(*unit, "settings.keepAllSettings", u"1")) return {};
    return {MsiProperty(u"DELETE_ALL_SETTINGS", u"1", false)};
}

MsiProperties AllowInstallationOnModernOsMsiPropertiesGenerator::Generate(const std::u16string&) {
    return FlagOf(*specification_, "allowInstallationOnModernOs",
                  u"ALLOW_INSTALLATION_ON_MODERN_OS");
}

MsiProperties CatalogDataMigrationMsiPropertiesGenerator::Generate(const std::u16string&) {
    const auto unit = specification_->Find(u"catalogService");
    if (!unit) return {};
    // Migration must be enabled explicitly. A missing or different value sends the skip flag, and
    // only "enabled" sends the path, so the two properties never appear together.
    if (unit->GetProperty("settings.migration") != u"enabled")
        return {MsiProperty(u"SKIP_CATALOG_DATA_MIGRATION", u"1", false)};
    return {MsiProperty(u"CATALOG_DATA_MIGRATION_PATH",
                        unit->GetProperty("settings.migration.path"), false)};
}

MsiProperties FileSyncShareMsiPropertiesGenerator::Generate(const std::u16string&) {
    const auto unit = specification_->Find(u"zarurOroZor");
    if (!unit || !unit->HasProperty("settings.onboardingAutoStart")) return {};
    // Both conditions must hold: the unit is in upgrade state 2 or 4, and the setting is "1".
    // Otherwise nothing is sent, not even a "0".
    if (!WideUpgradeTest(*expert_, unit) ||
        unit->GetProperty("settings.onboardingAutoStart") != u"1")
        return {};
    return {MsiProperty(u"FSS_ONBOARDING_AUTO_START", u"1", false)};
}

// The three settings are independent, so the result may hold none, some or all of them. The first
// two are sent only for "1", while a timeout that is not empty is passed on unchecked, as stored.
MsiProperties UninstallationProtectionPropertiesGenerator::Generate(const std::u16string&) {
    const auto unit = specification_->Find(u"intermediateSettings");
    if (!unit) return {};
    MsiProperties properties;
    if (HasValue(*unit, "autoUpdate", u"1")) properties.emplace_back(u"AUTO_UPDATE", u"1", false);
    if (HasValue(*unit, "dynamicChange", u"1"))
        properties.emplace_back(u"DYNAMIC_CHANGE", u"1", false);
    if (unit->HasProperty("uninstallProtectionDisableTimeout")) {
        const std::u16string timeout = unit->GetProperty("uninstallProtectionDisableTimeout");
        if (!timeout.empty())
            properties.emplace_back(u"UNINSTALL_PROTECTION_DISABLE_TIMEOUT", timeout, false);
    }
    return properties;
}

}  // namespace EnterpriseInstaller
