// Packages, installed products and a machine held in memory, for the
// inspectors and operations that compare what is installed with what the
// packages bring.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "domain/msi_package.h"
#include "domain/system_machine.h"

namespace fakes {

inline Common::Version V(const char* text) {
    return Common::Version::FromString(text);
}

class Product : public EnterpriseInstaller::System::Product {
public:
    Product(std::u16string name, const char* version, std::u16string localPackage = {})
        : name_(std::move(name)), version_(V(version)), localPackage_(std::move(localPackage)) {}
    std::u16string GetProductCode() override { return u"{" + name_ + u"}"; }
    std::u16string GetName() override { return name_; }
    std::u16string GetLocalPackage() override { return localPackage_; }
    bool IsInstalled() override { return true; }
    std::u16string GetLanguage() override { return u"1033"; }
    Common::Version GetVersion() override { return version_; }
    bool HasFeature(const std::u16string&) override { return false; }
    bool IsFeatureInstalled(const std::u16string&) override { return false; }

private:
    std::u16string name_;
    Common::Version version_;
    std::u16string localPackage_;
};

// The related products of each upgrade code, in the order given.
class Machine : public EnterpriseInstaller::System::Machine {
public:
    using ProductPtr = EnterpriseInstaller::System::ProductPtr;
    void Add(const std::u16string& upgradeCode, ProductPtr product) {
        related_[upgradeCode].push_back(std::move(product));
    }
    std::unique_ptr<EnterpriseInstaller::System::Product> GetProduct(
        const std::u16string&) override {
        return nullptr;
    }
    bool IsProductInstalled(const std::u16string&) override { return false; }
    std::unique_ptr<EnterpriseInstaller::System::ProductIterator> GetRelatedProducts(
        const std::u16string& upgradeCode,
        std::shared_ptr<EnterpriseInstaller::System::ProductFilter> filter) override {
        ++queries;
        auto list = std::make_shared<std::vector<ProductPtr>>();
        for (const auto& p : related_[upgradeCode])
            if (!filter || filter->Matches(p)) list->push_back(p);
        return std::make_unique<InstSupp::StlContainerIterator<std::vector<ProductPtr>>>(list);
    }
    std::unique_ptr<EnterpriseInstaller::System::ProductIterator> GetInstalledProducts(
        std::shared_ptr<EnterpriseInstaller::System::ProductFilter>) override {
        return std::make_unique<InstSupp::NullIterator<ProductPtr>>();
    }
    int queries = 0;

private:
    std::map<std::u16string, std::vector<ProductPtr>> related_;
};

class Package : public EnterpriseInstaller::Msi::Package {
public:
    using Restricted = EnterpriseInstaller::Msi::RestrictedProduct;
    Package(std::u16string name, std::u16string upgradeCode, const char* version,
            std::vector<Restricted> restricted = {})
        : name_(std::move(name)),
          upgradeCode_(std::move(upgradeCode)),
          version_(V(version)),
          restricted_(std::move(restricted)) {}
    std::u16string GetName() override { return name_; }
    std::u16string GetUpgradeCode() override { return upgradeCode_; }
    Common::Version GetProductVersion() override { return version_; }
    std::unique_ptr<EnterpriseInstaller::Msi::RestrictedProductIterator> GetRestrictedProducts()
        override {
        return std::make_unique<InstSupp::StlContainerIterator<std::vector<Restricted>>>(
            std::make_shared<std::vector<Restricted>>(restricted_));
    }
    EnterpriseInstaller::Msi::Feature GetFeature(const std::u16string&) override { return {}; }
    std::unique_ptr<EnterpriseInstaller::Msi::MediaIterator> GetFeatureMedia(
        const std::u16string&) override {
        return nullptr;
    }
    std::u16string GetProductCode() override { return {}; }
    std::u16string GetProductLanguage() override { return {}; }
    std::u16string GetProductArchitecture() override { return {}; }
    std::string GetMd5() override { return {}; }
    bool HasFeature(const std::u16string&) override { return false; }
    std::unique_ptr<EnterpriseInstaller::Msi::FeatureIterator> GetFeatures() override {
        return nullptr;
    }
    std::unique_ptr<EnterpriseInstaller::Msi::MajorUpgradeIterator> GetMajorUpgrades() override {
        return nullptr;
    }
    std::unique_ptr<EnterpriseInstaller::Msi::ComponentIterator> GetComponents(
        const std::set<std::u16string>&) override {
        return nullptr;
    }
    bool IsModuleComponent(const std::string&) override { return false; }
    std::u16string GetParentDirectory(const std::u16string&) override { return {}; }
    std::unique_ptr<EnterpriseInstaller::Msi::MediaIterator> GetMedia() override { return nullptr; }
    EnterpriseInstaller::Msi::Media GetMediaFor(
        const EnterpriseInstaller::Msi::Component&) override {
        return {};
    }
    bool HasProperty(const std::u16string&) override { return false; }
    std::u16string GetPropertyValue(const std::u16string&) override { return {}; }

private:
    std::u16string name_;
    std::u16string upgradeCode_;
    Common::Version version_;
    std::vector<Restricted> restricted_;
};

class Repository : public EnterpriseInstaller::Msi::PackageRepository {
public:
    using PackagePtr = std::shared_ptr<EnterpriseInstaller::Msi::Package>;
    explicit Repository(std::vector<PackagePtr> packages) : packages_(std::move(packages)) {}
    std::vector<PackagePtr> GetPackages() override { return packages_; }
    PackagePtr GetPackage(const std::u16string& name) override {
        for (const auto& p : packages_)
            if (p->GetName() == name) return p;
        return nullptr;
    }
    PackagePtr GetPackageByFeature(const std::u16string&) override { return nullptr; }
    void AddPackage(const std::u16string&, PackagePtr package) override {
        packages_.push_back(std::move(package));
    }

private:
    std::vector<PackagePtr> packages_;
};

}  // namespace fakes
