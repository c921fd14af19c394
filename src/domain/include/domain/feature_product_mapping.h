// Which installed product holds the MSI feature of a component: the
// product of the package that contains the feature, or an older product
// that the package upgrades.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "domain/msi_package.h"
#include "domain/system_machine.h"

namespace EnterpriseInstaller {

namespace Msi {

// Upgrade rows none of whose attribute bits lie in the excluded mask
// (2 = msidbUpgradeAttributesOnlyDetect).
class UpgradeFilter : public InstSupp::Filter<MajorUpgrade> {
public:
    void SetExcludedAttributes(std::uint32_t mask) { excluded_ = mask; }
    bool Matches(const MajorUpgrade& row) const override {
        return (static_cast<std::uint32_t>(row.Attributes) & excluded_) == 0;
    }

private:
    std::uint32_t excluded_ = 0;
};

}  // namespace Msi

class FeatureToProductMapping {
public:
    FeatureToProductMapping() = default;
    FeatureToProductMapping(const FeatureToProductMapping&) = delete;
    FeatureToProductMapping& operator=(const FeatureToProductMapping&) = delete;
    virtual ~FeatureToProductMapping() = default;
    // Empty when no installed product holds the feature.
    virtual System::ProductPtr GetProduct(const std::u16string& feature) = 0;
};

// The product of the package holding the feature, when it is installed.
class FeatureToInstalledProductMapping : public FeatureToProductMapping {
public:
    // Throws "An internal error." for a null repository or machine.
    FeatureToInstalledProductMapping(std::shared_ptr<Msi::PackageRepository> repository,
                                     std::shared_ptr<System::Machine> machine);
    System::ProductPtr GetProduct(const std::u16string& feature) override;

private:
    std::shared_ptr<Msi::PackageRepository> repository_;
    std::shared_ptr<System::Machine> machine_;
};

// The highest-version installed product that has the feature and that an
// Upgrade row (not detect-only) of the package holding the feature covers.
class FeatureToUpgradableProductMapping : public FeatureToProductMapping {
public:
    FeatureToUpgradableProductMapping(std::shared_ptr<Msi::PackageRepository> repository,
                                      std::shared_ptr<System::Machine> machine);
    System::ProductPtr GetProduct(const std::u16string& feature) override;

private:
    std::shared_ptr<Msi::PackageRepository> repository_;
    std::shared_ptr<System::Machine> machine_;
};

// The first member's answer that is not empty. A member's error ends the
// search with an empty answer; it is written to the log with its chain.
class MultiFeatureToProductMapping : public FeatureToProductMapping {
public:
    void Add(std::shared_ptr<FeatureToProductMapping> mapping) {
        mappings_.push_back(std::move(mapping));
    }
    System::ProductPtr GetProduct(const std::u16string& feature) override;

private:
    std::vector<std::shared_ptr<FeatureToProductMapping>> mappings_;
};

class EmptyFeatureToProductMapping : public FeatureToProductMapping {
public:
    System::ProductPtr GetProduct(const std::u16string&) override { return nullptr; }
};

}  // namespace EnterpriseInstaller
