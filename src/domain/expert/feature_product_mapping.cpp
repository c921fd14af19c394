// The feature-to-product mappings of the experts.
#include "domain/feature_product_mapping.h"

#include "core/error.h"
#include "core/text.h"
#include "logging/logging.h"

// Finds the product on a machine that belongs to a feature. One lookup takes the product code of
// the feature's package and asks whether that same product is installed. Another walks the
// package's major upgrade rows and picks the highest version among the related products they
// match. The combined lookup asks its mappings in their stored order and returns the first product
// found. A null result means no product was found, while failures in the two basic lookups travel
// as exceptions.
WI_SOURCE_FILE("enterprise/installer/domain/installer/feature_product_mapping");

namespace EnterpriseInstaller {
namespace {

void Check(const std::shared_ptr<Msi::PackageRepository>& repository,
           const std::shared_ptr<System::Machine>& machine) {
    if (!repository) throw InternalError(WI_LOCATION_AT("FeatureToProductMapping", __LINE__));
    if (!machine) throw InternalError(WI_LOCATION_AT("FeatureToProductMapping", __LINE__));
}

}  // namespace

FeatureToInstalledProductMapping::FeatureToInstalledProductMapping(
    std::shared_ptr<Msi::PackageRepository> repository, std::shared_ptr<System::Machine> machine)
    : repository_(std::move(repository)), machine_(std::move(machine)) {
    // The check reads the members because the parameters have already been moved from and are null
    // by now.
    Check(repository_, machine_);
}

System::ProductPtr FeatureToInstalledProductMapping::GetProduct(const std::u16string& feature) {
    std::u16string code = repository_->GetPackageByFeature(feature)->GetProductCode();
    if (!machine_->IsProductInstalled(code)) return nullptr;
    return System::ProductPtr(machine_->GetProduct(code));
}

FeatureToUpgradableProductMapping::FeatureToUpgradableProductMapping(
    std::shared_ptr<Msi::PackageRepository> repository, std::shared_ptr<System::Machine> machine)
    : repository_(std::move(repository)), machine_(std::move(machine)) {
    Check(repository_, machine_);
}

System::ProductPtr FeatureToUpgradableProductMapping::GetProduct(const std::u16string& feature) {
    auto package = repository_->GetPackageByFeature(feature);
    auto upgradeFilter = std::make_shared<Msi::UpgradeFilter>();
    upgradeFilter->SetExcludedAttributes(2);
    InstSupp::FilteredIterator<Msi::MajorUpgrade> rows(
        std::shared_ptr<Msi::MajorUpgradeIterator>(package->GetMajorUpgrades()), upgradeFilter);
    System::ProductPtr best;
    for (; rows.IsValid(); rows.Next()) {
        Msi::MajorUpgrade row = rows.Value();
        // A product must pass both filters, the one built from this upgrade row and the one built
        // from the feature.
        auto filter = std::make_shared<InstSupp::AndFilter<System::ProductPtr>>();
        filter->Add(std::make_shared<System::UpgradedProductFilter>(row));
        filter->Add(std::make_shared<System::FeatureProductFilter>(feature));
        auto products = machine_->GetRelatedProducts(row.UpgradeCode, filter);
        for (; products->IsValid(); products->Next()) {
            System::ProductPtr product = products->Value();
            // A strict comparison keeps the first of two equal versions. Products of versions 1.2,
            // 1.10 and 1.10 leave the second one as the best, across all rows.
            if (!best || product->GetVersion().Compare(best->GetVersion()) > 0) best = product;
        }
    }
    return best;
}

System::ProductPtr MultiFeatureToProductMapping::GetProduct(const std::u16string& feature) {
    for (const auto& mapping : mappings_) {
        try {
            // A null answer moves on to the next mapping, but an error ends the search, so later
            // mappings are not asked.
            if (auto product = mapping->GetProduct(feature)) return product;
        } catch (const Common::Error& e) {
            // The feature counts as not installed; the log keeps why.
            std::string line = "Feature '" + Core::TryConvertToUtf8(feature) +
                               "' is taken as not installed: " + e.ToUtf8String();
            Logging::WriteText(nullptr, Logging::INFORMATION, line.data(), line.size());
            return nullptr;
        }
    }
    return nullptr;
}

}  // namespace EnterpriseInstaller
