// The component, package-mode and product experts.
#include "domain/experts.h"

#include "app/unit_filters.h"

namespace EnterpriseInstaller {
namespace {

constexpr const char* kFeature = "msi.feature";
constexpr const char* kPackage = "msi.package";

bool IsNewer(Msi::Package& package, System::Product& product) {
    // Only a strictly higher package version counts, so an equal or older package is no upgrade.
    return package.GetProductVersion().Compare(product.GetVersion()) > 0;
}

}  // namespace

// Gives 0 for a unit without a feature, 2 for an installed feature and 1 for one that is not. A
// product that is present but lacks this feature still gives 1.
std::uint32_t ComponentExpertImpl::GetInstallationState(
    const std::shared_ptr<SpecificationUnit>& unit) {
    if (!unit->HasProperty(kFeature)) return 0;
    std::u16string feature = unit->GetProperty(kFeature);
    auto product = mapping_->GetProduct(feature);
    return product && product->IsFeatureInstalled(feature) ? 2 : 1;
}

// The answers are separate bits, so filters can mask them: 1 for no change, 2 to install, 4 to
// upgrade, 8 to remove, and 0 for a unit without a feature.
std::uint32_t ComponentExpertImpl::GetUpgradeState(const std::shared_ptr<SpecificationUnit>& unit) {
    if (!unit->HasProperty(kFeature)) return 0;
    std::u16string feature = unit->GetProperty(kFeature);
    auto product = mapping_->GetProduct(feature);
    bool selected = selection_->IsSelected(unit);
    if (product && product->IsFeatureInstalled(feature)) {
        if (!selected) return 8;
        // The package is looked up only for a feature that is both installed and selected; the
        // other cases are settled without it.
        return IsNewer(*repository_->GetPackageByFeature(feature), *product) ? 4 : 1;
    }
    return selected ? 2 : 1;
}

std::uint32_t ComponentExpertImpl::GetInstallationMode(
    const std::shared_ptr<SpecificationUnit>& unit) {
    std::uint32_t s = GetInstallationState(unit);
    if (s == 0) return 0;
    std::uint32_t u = GetUpgradeState(unit);
    // The result is 2 when the feature will be there afterwards and 1 when it will not. Upgrade
    // state 1 alone is ambiguous: it means staying when the feature is installed and staying away
    // when it is not, hence the look at the installation state. An installed but deselected
    // feature has 2 and 8 and gives 1.
    return (u == 2 || u == 4 || (s == 2 && u == 1)) ? 2 : 1;
}

std::int32_t ComponentInstallationModeService::GetInstallationMode(
    const std::u16string& packageName) {
    auto filter = std::make_shared<PropertyFilter>();
    filter->RequireProperty(kFeature);
    filter->RequireValue(kPackage, packageName);
    bool install = false, upgrade = false, remove = false, anyInstalled = false, kept = false;
    for (const auto& unit : specification_->Select(filter)) {
        std::uint32_t u = expert_->GetUpgradeState(unit);
        std::uint32_t s = expert_->GetInstallationState(unit);
        install = install || u == 2;
        upgrade = upgrade || u == 4;
        remove = remove || u == 8;
        anyInstalled = anyInstalled || s == 2;
        // Installed, still selected and not outdated; the second test keeps out features that are
        // neither installed nor selected, which also have state 1.
        kept = kept || (u == 1 && s == 2);
    }
    // The order sets the precedence: one feature to upgrade decides for the whole package,
    // whatever the others need.
    if (upgrade) return 4;
    // Adding a feature to a package that already has one installed gives 3; a package with none
    // installed gives 1.
    if (install) return anyInstalled ? 3 : 1;
    // With A deselected and B kept the answer is 3, a partial change; if A was the only installed
    // feature, nothing remains and it is 5.
    if (remove) return anyInstalled && !kept ? 5 : 3;
    return anyInstalled ? 2 : 0;
}

ProductExpertImpl::ProductExpertImpl(const std::shared_ptr<FeatureToProductMapping>& mapping,
                                     const std::shared_ptr<Specification>& specification,
                                     const std::shared_ptr<Msi::PackageRepository>& repository) {
    auto filter = std::make_shared<PropertyFilter>();
    filter->RequireProperty(kFeature);
    for (const auto& unit : specification->Select(filter)) {
        std::u16string feature = unit->GetProperty(kFeature);
        product_ = mapping->GetProduct(feature);
        if (!product_) continue;
        state_ = 1;
        // The first product older than its package settles the state as 2 and ends the search;
        // otherwise the state is 1 once a product has been found.
        if (IsNewer(*repository->GetPackageByFeature(feature), *product_)) {
            state_ = 2;
            return;
        }
    }
}

bool ComponentFilter::Matches(const std::shared_ptr<SpecificationUnit>& unit) const {
    // A zero mask leaves its question unasked. Otherwise one shared bit is enough: an upgrade mask
    // of 6 passes states 2 and 4.
    if (installationState_ && !(expert_->GetInstallationState(unit) & installationState_))
        return false;
    if (upgradeState_ && !(expert_->GetUpgradeState(unit) & upgradeState_)) return false;
    if (installationMode_ && !(expert_->GetInstallationMode(unit) & installationMode_))
        return false;
    return true;
}

std::shared_ptr<UnitFilter> MakeSelectedPropertyFilter(std::shared_ptr<Selection> selection,
                                                       const std::string& property) {
    auto selected = std::make_shared<SelectionFilter>(std::move(selection));
    selected->SetSelected(true);
    auto has = std::make_shared<PropertyFilter>();
    has->RequireProperty(property);
    // Both conditions must hold, so a selected unit without the property is turned away.
    auto both = std::make_shared<InstSupp::AndFilter<std::shared_ptr<SpecificationUnit>>>();
    both->Add(selected);
    both->Add(has);
    return both;
}

}  // namespace EnterpriseInstaller
