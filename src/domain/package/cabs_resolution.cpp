// Cabinet resolution over the units of the specification.
#include "domain/cabs_resolution.h"

#include <set>

#include "app/unit_filters.h"
#include "core/text.h"

// Collects the names of the external cabinets that the chosen features of a package need. The
// units of the package that also pass the caller's filter supply the feature names, and the
// package supplies the media of each feature. Names gather in a set, so a cabinet shared by two
// features is returned once and the names come out sorted.
WI_SOURCE_FILE("enterprise/installer/domain/installer/impl/cabs_resolution");

namespace EnterpriseInstaller {

FilterBasedCabsResolutionService::FilterBasedCabsResolutionService(
    std::shared_ptr<Specification> specification, std::shared_ptr<UnitFilter> filter)
    : specification_(std::move(specification)), filter_(std::move(filter)) {
    // The members are tested and not the parameters, which have been moved from and are null by
    // now.
    if (!specification_ || !filter_)
        throw InternalError(
            WI_LOCATION_AT("EnterpriseInstaller::FilterBasedCabsResolutionService::"
                           "FilterBasedCabsResolutionService",
                           __LINE__));
}

std::shared_ptr<InstSupp::Iterator<std::u16string>> FilterBasedCabsResolutionService::ResolveCabs(
    Msi::Package& package) {
    // Held by a shared pointer because the returned iterator walks the set after this method has
    // ended.
    auto names = std::make_shared<std::set<std::u16string>>();
    auto byPackage = std::make_shared<PropertyFilter>();
    byPackage->RequireValue("msi.package", package.GetName());
    // Guarantees that the units selected below have the feature property that the loop reads.
    byPackage->RequireProperty("msi.feature");
    auto filter = InstSupp::CreateAndFilter();
    filter->Add(byPackage);
    filter->Add(filter_);
    auto external = std::make_shared<Msi::ExternalMediaFilter>();
    for (const auto& unit : specification_->Select(filter)) {
        std::u16string feature = unit->GetProperty("msi.feature");
        package.GetFeature(feature);
        std::shared_ptr<Msi::MediaIterator> media = package.GetFeatureMedia(feature);
        for (InstSupp::FilteredIterator<Msi::Media> it(media, external); it.IsValid(); it.Next())
            names->insert(it.Value().Cabinet);
    }
    return std::make_shared<InstSupp::StlContainerIterator<std::set<std::u16string>>>(names);
}

}  // namespace EnterpriseInstaller
