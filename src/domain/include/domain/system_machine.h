// The products Windows Installer has installed on the machine: the
// machine, its products, the iterators over them and the product filters.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/services/specification.h"
#include "core/text.h"
#include "domain/msi_api.h"
#include "domain/msi_package.h"

namespace InstSupp {

// No element: not valid; Next and Value throw the past-the-end error.
template <class T>
class NullIterator : public Iterator<T> {
public:
    void Next() override { ThrowIteratorPastEnd(); }
    T Value() const override { ThrowIteratorPastEnd(); }
    bool IsValid() const override { return false; }
};

// The elements of its members, one member after the other. Members are
// appended before the first use; the position is then the first member.
template <class T>
class MultiIterator : public Iterator<T> {
public:
    void Add(std::shared_ptr<Iterator<T>> member) { members_.push_back(std::move(member)); }
    void Next() override {
        if (members_.empty()) ThrowIteratorPastEnd();
        members_[current_]->Next();
        while (!members_[current_]->IsValid() && current_ + 1 < members_.size()) ++current_;
    }
    T Value() const override {
        if (!IsValid()) ThrowIteratorPastEnd();
        return members_[current_]->Value();
    }
    bool IsValid() const override { return !members_.empty() && members_[current_]->IsValid(); }

private:
    std::vector<std::shared_ptr<Iterator<T>>> members_;
    std::size_t current_ = 0;
};

}  // namespace InstSupp

namespace EnterpriseInstaller::System {

class Product {
public:
    Product() = default;
    Product(const Product&) = delete;
    Product& operator=(const Product&) = delete;
    virtual ~Product() = default;
    virtual std::u16string GetProductCode() = 0;
    virtual std::u16string GetName() = 0;
    virtual std::u16string GetLocalPackage() = 0;
    virtual bool IsInstalled() = 0;
    virtual std::u16string GetLanguage() = 0;
    virtual Common::Version GetVersion() = 0;
    // Exact, case-sensitive feature names.
    virtual bool HasFeature(const std::u16string& feature) = 0;
    // The feature exists and is installed locally.
    virtual bool IsFeatureInstalled(const std::u16string& feature) = 0;
};

using ProductPtr = std::shared_ptr<Product>;
using ProductIterator = InstSupp::Iterator<ProductPtr>;
using ProductFilter = InstSupp::Filter<ProductPtr>;

class Machine {
public:
    Machine() = default;
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;
    virtual ~Machine() = default;
    // A product for the code, which need not be installed; or null.
    virtual std::unique_ptr<Product> GetProduct(const std::u16string& productCode) = 0;
    virtual bool IsProductInstalled(const std::u16string& productCode) = 0;
    virtual std::unique_ptr<ProductIterator> GetRelatedProducts(
        const std::u16string& upgradeCode, std::shared_ptr<ProductFilter> filter) = 0;
    virtual std::unique_ptr<ProductIterator> GetInstalledProducts(
        std::shared_ptr<ProductFilter> filter) = 0;
};

// Reads each property from Windows Installer once, when first asked (the
// version again while it is 0.0.0.0); errors of the queries pass to the
// caller.
class ProductImpl : public Product {
public:
    ProductImpl(std::u16string productCode, std::shared_ptr<MsiApi::WinApi> api)
        : code_(std::move(productCode)), api_(std::move(api)) {}
    std::u16string GetProductCode() override { return code_; }
    std::u16string GetName() override;
    std::u16string GetLocalPackage() override;
    bool IsInstalled() override { return true; }
    std::u16string GetLanguage() override;
    Common::Version GetVersion() override;
    bool HasFeature(const std::u16string& feature) override;
    bool IsFeatureInstalled(const std::u16string& feature) override;

private:
    std::u16string Cached(std::u16string& cache, const char16_t* attribute);
    const MsiApi::FeatureStates& Features();

    std::u16string code_;
    std::shared_ptr<MsiApi::WinApi> api_;
    std::u16string name_;
    std::u16string localPackage_;
    std::u16string language_;
    Common::Version version_;
    std::unique_ptr<MsiApi::FeatureStates> features_;
};

// The products Windows Installer answers for, asked anew each time.
class MachineImpl : public Machine {
public:
    explicit MachineImpl(std::shared_ptr<MsiApi::WinApi> api) : api_(std::move(api)) {}
    std::unique_ptr<Product> GetProduct(const std::u16string& productCode) override;
    bool IsProductInstalled(const std::u16string& productCode) override;
    std::unique_ptr<ProductIterator> GetRelatedProducts(
        const std::u16string& upgradeCode, std::shared_ptr<ProductFilter> filter) override;
    std::unique_ptr<ProductIterator> GetInstalledProducts(
        std::shared_ptr<ProductFilter> filter) override;

private:
    std::shared_ptr<MsiApi::WinApi> api_;
};

// Keeps the installed products, and the related products of each upgrade
// code (exact case), for its lifetime; the filters apply to the kept lists.
class CachedMachine : public Machine {
public:
    // Throws "An internal error." for a null machine.
    explicit CachedMachine(std::shared_ptr<Machine> machine);
    std::unique_ptr<Product> GetProduct(const std::u16string& productCode) override;
    bool IsProductInstalled(const std::u16string& productCode) override;
    std::unique_ptr<ProductIterator> GetRelatedProducts(
        const std::u16string& upgradeCode, std::shared_ptr<ProductFilter> filter) override;
    std::unique_ptr<ProductIterator> GetInstalledProducts(
        std::shared_ptr<ProductFilter> filter) override;

private:
    using Products = std::vector<ProductPtr>;
    std::shared_ptr<Products> CacheProduct(const std::u16string& upgradeCode);

    std::shared_ptr<Machine> machine_;
    std::map<std::u16string, std::shared_ptr<Products>> related_;
    std::shared_ptr<Products> installed_;
};

// No products at all.
class EmptyMachine : public Machine {
public:
    std::unique_ptr<Product> GetProduct(const std::u16string&) override { return nullptr; }
    bool IsProductInstalled(const std::u16string&) override { return false; }
    std::unique_ptr<ProductIterator> GetRelatedProducts(const std::u16string&,
                                                        std::shared_ptr<ProductFilter>) override;
    std::unique_ptr<ProductIterator> GetInstalledProducts(std::shared_ptr<ProductFilter>) override;
};

// Walks codes from Windows Installer and stops on each installed product
// (state 5); an enumeration error ends the walk.
class BaseProductIterator : public ProductIterator {
public:
    void Next() override;
    ProductPtr Value() const override { return current_; }
    bool IsValid() const override { return valid_; }
    virtual bool FetchNextCode(std::u16string& productCode) = 0;

protected:
    explicit BaseProductIterator(std::shared_ptr<MsiApi::WinApi> api) : api_(std::move(api)) {}
    std::shared_ptr<MsiApi::WinApi> api_;

private:
    bool valid_ = true;
    ProductPtr current_;
};

class InstalledProductIterator : public BaseProductIterator {
public:
    explicit InstalledProductIterator(std::shared_ptr<MsiApi::WinApi> api);
    bool FetchNextCode(std::u16string& productCode) override;

private:
    DWORD index_ = 0;
};

class RelatedProductIterator : public BaseProductIterator {
public:
    RelatedProductIterator(std::shared_ptr<MsiApi::WinApi> api, std::u16string upgradeCode);
    bool FetchNextCode(std::u16string& productCode) override;

private:
    DWORD index_ = 0;
    std::u16string upgradeCode_;
};

class FeatureProductFilter : public ProductFilter {
public:
    explicit FeatureProductFilter(std::u16string feature) : feature_(std::move(feature)) {}
    bool Matches(const ProductPtr& product) const override { return product->HasFeature(feature_); }

private:
    std::u16string feature_;
};

// The product's version lies in the range of an Upgrade row.
class UpgradedProductFilter : public ProductFilter {
public:
    explicit UpgradedProductFilter(Msi::MajorUpgrade upgrade) : upgrade_(std::move(upgrade)) {}
    bool Matches(const ProductPtr& product) const override {
        return upgrade_.IsVersionInRange(product->GetVersion());
    }

private:
    Msi::MajorUpgrade upgrade_;
};

// Both bounds inclusive.
class ProductVersionFilter : public ProductFilter {
public:
    ProductVersionFilter(Common::Version lowest, Common::Version highest)
        : lowest_(std::move(lowest)), highest_(std::move(highest)) {}
    bool Matches(const ProductPtr& product) const override;

private:
    Common::Version lowest_;
    Common::Version highest_;
};

}  // namespace EnterpriseInstaller::System
