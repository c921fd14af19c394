// The feature and reboot properties of a package.
#include "domain/feature_msi_properties.h"

#include "app/unit_filters.h"

namespace EnterpriseInstaller {

// Turns the states of a package's features into the MSI properties of the run. Upgrade states 2
// and 4 put a feature in ADDLOCAL and 8 puts it in REMOVE; with another upgrade state, an
// installation state of 2 makes it a candidate for REINSTALL.
MsiProperties FeaturesMsiPropertiesGenerator::Generate(const std::u16string& packageName) {
    auto filter = std::make_shared<PropertyFilter>();
    filter->RequireProperty("msi.feature");
    filter->RequireValue("msi.package", packageName);
    std::vector<std::u16string> add, remove, reinstall;
    for (const auto& unit : specification_->Select(filter)) {
        const std::u16string feature = unit->GetProperty("msi.feature");
        const std::uint32_t upgrade = expert_->GetUpgradeState(unit);
        if (upgrade == 2 || upgrade == 4) {
            add.push_back(feature);
        } else if (upgrade == 8) {
            remove.push_back(feature);
        } else if (expert_->GetInstallationState(unit) == 2) {
            reinstall.push_back(feature);
        }
    }
    MsiProperties properties;
    if (!add.empty()) properties.emplace_back(u"ADDLOCAL", JoinQuoted(add, u",", u""), false);
    if (!remove.empty()) {
        // ALL uninstalls the whole product, so it is used only when no feature is added or due for
        // reinstallation; otherwise the removed features are listed by name.
        properties.emplace_back(
            u"REMOVE", add.empty() && reinstall.empty() ? u"ALL" : JoinQuoted(remove, u",", u""),
            false);
    }
    // REINSTALL is given only on its own: with A to add and B to reinstall, the result is
    // ADDLOCAL=A and nothing for B.
    if (!reinstall.empty() && add.empty() && remove.empty())
        properties.emplace_back(u"REINSTALL", JoinQuoted(reinstall, u",", u""), false);
    return properties;
}

MsiProperties SuppressRebootMsiPropertiesGenerator::Generate(const std::u16string&) {
    return {MsiProperty(u"REBOOT", u"ReallySuppress", false)};
}

}  // namespace EnterpriseInstaller
