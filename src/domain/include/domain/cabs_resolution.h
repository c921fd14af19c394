// Which external cabinets of a package the features of the chosen units
// need.
#pragma once

#include <memory>
#include <string>

#include "app/services/specification.h"
#include "domain/msi_package.h"

namespace EnterpriseInstaller {

class CabsResolutionService {
public:
    CabsResolutionService() = default;
    CabsResolutionService(const CabsResolutionService&) = delete;
    CabsResolutionService& operator=(const CabsResolutionService&) = delete;
    virtual ~CabsResolutionService() = default;
    // The cabinet file names, ascending, each once; the iterator owns them.
    virtual std::shared_ptr<InstSupp::Iterator<std::u16string>> ResolveCabs(
        Msi::Package& package) = 0;
};

// The cabinets of the features ("msi.feature") of the units that name the
// package ("msi.package") and pass the unit filter.
class FilterBasedCabsResolutionService : public CabsResolutionService {
public:
    // Throws "An internal error." when either is empty.
    FilterBasedCabsResolutionService(std::shared_ptr<Specification> specification,
                                     std::shared_ptr<UnitFilter> filter);
    std::shared_ptr<InstSupp::Iterator<std::u16string>> ResolveCabs(Msi::Package& package) override;

private:
    std::shared_ptr<Specification> specification_;
    std::shared_ptr<UnitFilter> filter_;
};

}  // namespace EnterpriseInstaller
