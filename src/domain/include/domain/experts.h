// The experts: for each component unit whether its feature is installed
// and what the run does with it, for each package what kind of Windows
// Installer run it needs, and for the product whether an older version is
// installed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/services/specification.h"
#include "domain/component_expert.h"
#include "domain/feature_product_mapping.h"
#include "domain/msi_package.h"

namespace EnterpriseInstaller {

class ComponentExpertImpl : public ComponentExpert {
public:
    ComponentExpertImpl(std::shared_ptr<FeatureToProductMapping> mapping,
                        std::shared_ptr<Selection> selection,
                        std::shared_ptr<Msi::PackageRepository> repository)
        : mapping_(std::move(mapping)),
          selection_(std::move(selection)),
          repository_(std::move(repository)) {}
    std::uint32_t GetInstallationState(const std::shared_ptr<SpecificationUnit>& unit) override;
    std::uint32_t GetUpgradeState(const std::shared_ptr<SpecificationUnit>& unit) override;
    std::uint32_t GetInstallationMode(const std::shared_ptr<SpecificationUnit>& unit) override;

private:
    std::shared_ptr<FeatureToProductMapping> mapping_;
    std::shared_ptr<Selection> selection_;
    std::shared_ptr<Msi::PackageRepository> repository_;
};

// The mode of a package from the states of the feature units that name it.
class ComponentInstallationModeService : public InstallationModeService {
public:
    ComponentInstallationModeService(std::shared_ptr<Specification> specification,
                                     std::shared_ptr<ComponentExpert> expert)
        : specification_(std::move(specification)), expert_(std::move(expert)) {}
    std::int32_t GetInstallationMode(const std::u16string& packageName) override;
    // The component expert the modes come from.
    const std::shared_ptr<ComponentExpert>& GetComponentExpert() const { return expert_; }

private:
    std::shared_ptr<Specification> specification_;
    std::shared_ptr<ComponentExpert> expert_;
};

class ProductExpert {
public:
    ProductExpert() = default;
    ProductExpert(const ProductExpert&) = delete;
    ProductExpert& operator=(const ProductExpert&) = delete;
    virtual ~ProductExpert() = default;
    virtual System::ProductPtr GetProduct() = 0;
    virtual bool IsNothingInstalled() = 0;
    virtual bool IsInstalled() = 0;
    virtual bool IsUpgrade() = 0;
};

// Decides at construction: 0 nothing installed, 1 installed and not older
// than the packages, 2 an installed product is older than its package.
class ProductExpertImpl : public ProductExpert {
public:
    ProductExpertImpl(const std::shared_ptr<FeatureToProductMapping>& mapping,
                      const std::shared_ptr<Specification>& specification,
                      const std::shared_ptr<Msi::PackageRepository>& repository);
    System::ProductPtr GetProduct() override { return product_; }
    bool IsNothingInstalled() override { return state_ == 0; }
    bool IsInstalled() override { return state_ == 1; }
    bool IsUpgrade() override { return state_ == 2; }

private:
    std::int32_t state_ = 0;
    System::ProductPtr product_;
};

// Passes a unit when, for each mask that is not 0, the expert's value has
// a bit in common with it.
class ComponentFilter : public UnitFilter {
public:
    explicit ComponentFilter(std::shared_ptr<ComponentExpert> expert)
        : expert_(std::move(expert)) {}
    void SetInstallationStateMask(std::uint32_t mask) { installationState_ = mask; }
    void SetUpgradeStateMask(std::uint32_t mask) { upgradeState_ = mask; }
    void SetInstallationModeMask(std::uint32_t mask) { installationMode_ = mask; }
    bool Matches(const std::shared_ptr<SpecificationUnit>& unit) const override;

private:
    std::shared_ptr<ComponentExpert> expert_;
    std::uint32_t installationState_ = 0;
    std::uint32_t upgradeState_ = 0;
    std::uint32_t installationMode_ = 0;
};

// Selected units that have the property.
std::shared_ptr<UnitFilter> MakeSelectedPropertyFilter(std::shared_ptr<Selection> selection,
                                                       const std::string& property);

}  // namespace EnterpriseInstaller
