// The installed products of the machine over the Windows Installer
// wrapper, the caching machine of a service bundle and the empty machine.
#include "core/error.h"
#include "domain/system_machine.h"

// Answers which products are installed, either by asking the Windows Installer wrapper or from
// lists read earlier. The wrapper's enumerations run through BaseProductIterator, which lets only
// products in INSTALLSTATE_DEFAULT pass, and the caller's filter is laid over the result. Products
// fetch their attributes on first use and keep them, so the product objects that CachedMachine
// holds on to also keep the values already read.
WI_SOURCE_FILE("enterprise/installer/domain/system/machine");

namespace EnterpriseInstaller::System {
namespace {

std::unique_ptr<ProductIterator> Filtered(std::shared_ptr<ProductIterator> inner,
                                          std::shared_ptr<ProductFilter> filter) {
    // Lets callers pass null when they want every product.
    if (!filter) filter = std::make_shared<InstSupp::EmptyFilter<ProductPtr>>();
    return std::make_unique<InstSupp::FilteredIterator<ProductPtr>>(std::move(inner),
                                                                    std::move(filter));
}

bool IsZero(const Common::Version& v) {
    Common::Version zero;
    return v.Compare(zero) == 0;
}

}  // namespace

// An empty string means not read yet, so an attribute that is really empty is asked for again on
// each call. The cache parameter refers to the product's own field, which is how the value is
// kept.
std::u16string ProductImpl::Cached(std::u16string& cache, const char16_t* attribute) {
    if (cache.empty()) cache = api_->GetProductInfo(code_, attribute);
    return cache;
}

std::u16string ProductImpl::GetName() {
    return Cached(name_, u"InstalledProductName");
}
std::u16string ProductImpl::GetLocalPackage() {
    return Cached(localPackage_, u"LocalPackage");
}
std::u16string ProductImpl::GetLanguage() {
    return Cached(language_, u"Language");
}

Common::Version ProductImpl::GetVersion() {
    // A version equal to a default-constructed one means not read yet; a product that really has
    // that version is queried each time.
    if (IsZero(version_))
        version_ = Common::Version::FromWString(api_->GetProductInfo(code_, u"VersionString"));
    return version_;
}

const MsiApi::FeatureStates& ProductImpl::Features() {
    // Tests whether the states were fetched, not whether there are any, so a product without
    // features is asked only once.
    if (!features_) features_ = api_->GetFeatureStates(code_);
    return *features_;
}

bool ProductImpl::HasFeature(const std::u16string& feature) {
    return Features().count(feature) != 0;
}

bool ProductImpl::IsFeatureInstalled(const std::u16string& feature) {
    const auto& features = Features();
    auto it = features.find(feature);
    // Only a locally installed feature counts: one that is advertised or runs from source gives
    // false, as does an unknown name.
    return it != features.end() && it->second == INSTALLSTATE_LOCAL;
}

std::unique_ptr<Product> MachineImpl::GetProduct(const std::u16string& productCode) {
    return std::make_unique<ProductImpl>(productCode, api_);
}

bool MachineImpl::IsProductInstalled(const std::u16string& productCode) {
    // Windows Installer reports this state for a product installed for the current user; one that
    // is only advertised, or installed for a different user, gives false.
    return api_->QueryProductState(productCode) == INSTALLSTATE_DEFAULT;
}

std::unique_ptr<ProductIterator> MachineImpl::GetRelatedProducts(
    const std::u16string& upgradeCode, std::shared_ptr<ProductFilter> filter) {
    return Filtered(std::make_shared<RelatedProductIterator>(api_, upgradeCode), std::move(filter));
}

std::unique_ptr<ProductIterator> MachineImpl::GetInstalledProducts(
    std::shared_ptr<ProductFilter> filter) {
    return Filtered(std::make_shared<InstalledProductIterator>(api_), std::move(filter));
}

CachedMachine::CachedMachine(std::shared_ptr<Machine> machine) : machine_(std::move(machine)) {
    if (!machine_) throw InternalError(WI_LOCATION_AT("CachedMachine::CachedMachine", __LINE__));
}

std::unique_ptr<Product> CachedMachine::GetProduct(const std::u16string& productCode) {
    return machine_->GetProduct(productCode);
}

bool CachedMachine::IsProductInstalled(const std::u16string& productCode) {
    return machine_->IsProductInstalled(productCode);
}

std::shared_ptr<CachedMachine::Products> CachedMachine::CacheProduct(
    const std::u16string& upgradeCode) {
    auto products = std::make_shared<Products>();
    // Called only for an upgrade code that is not in the map yet; a second call for the same code
    // is an internal error.
    if (!related_.emplace(upgradeCode, products).second)
        throw InternalError(WI_LOCATION_AT("CachedMachine::CacheProduct", __LINE__));
    // Reads the products unfiltered, so that the stored list can serve later calls with other
    // filters; the caller's filter is applied when the list is handed out.
    auto it = machine_->GetRelatedProducts(upgradeCode,
                                           std::make_shared<InstSupp::EmptyFilter<ProductPtr>>());
    for (; it->IsValid(); it->Next()) products->push_back(it->Value());
    return products;
}

std::unique_ptr<ProductIterator> CachedMachine::GetRelatedProducts(
    const std::u16string& upgradeCode, std::shared_ptr<ProductFilter> filter) {
    // An upgrade code without products is remembered too, and is not asked for again.
    auto found = related_.find(upgradeCode);
    std::shared_ptr<Products> products =
        found != related_.end() ? found->second : CacheProduct(upgradeCode);
    return Filtered(std::make_shared<InstSupp::StlContainerIterator<Products>>(products),
                    std::move(filter));
}

std::unique_ptr<ProductIterator> CachedMachine::GetInstalledProducts(
    std::shared_ptr<ProductFilter> filter) {
    // Taken as filled only when it holds a product: a machine without
    // products is asked again each time.
    if (!installed_ || installed_->empty()) {
        // A new list is filled and stored only when complete: an error on the way leaves the old
        // one in place, and iterators already given out over the old list are not disturbed.
        auto products = std::make_shared<Products>();
        auto it =
            machine_->GetInstalledProducts(std::make_shared<InstSupp::EmptyFilter<ProductPtr>>());
        for (; it->IsValid(); it->Next()) products->push_back(it->Value());
        installed_ = products;
    }
    return Filtered(std::make_shared<InstSupp::StlContainerIterator<Products>>(installed_),
                    std::move(filter));
}

std::unique_ptr<ProductIterator> EmptyMachine::GetRelatedProducts(const std::u16string&,
                                                                  std::shared_ptr<ProductFilter>) {
    return std::make_unique<InstSupp::NullIterator<ProductPtr>>();
}

std::unique_ptr<ProductIterator> EmptyMachine::GetInstalledProducts(
    std::shared_ptr<ProductFilter>) {
    return std::make_unique<InstSupp::NullIterator<ProductPtr>>();
}

// Moves to the next product that is in INSTALLSTATE_DEFAULT. With A installed, B advertised and C
// installed, the first call stops at A, the second passes over B to C, and the third clears
// valid_. After that, further calls do nothing, and current_ still holds C, so validity has to be
// checked before the value is used.
void BaseProductIterator::Next() {
    while (valid_) {
        std::u16string code;
        try {
            valid_ = FetchNextCode(code);
        } catch (const Common::Error&) {
            // An error from the enumeration ends the iteration like a normal end, whereas an error
            // on making a single product, below, skips only that product.
            valid_ = false;
        }
        if (!valid_) return;
        if (api_->QueryProductState(code) != INSTALLSTATE_DEFAULT) continue;
        try {
            current_ = std::make_shared<ProductImpl>(code, api_);
        } catch (const Common::Error&) {
            continue;
        }
        return;
    }
}

InstalledProductIterator::InstalledProductIterator(std::shared_ptr<MsiApi::WinApi> api)
    : BaseProductIterator(std::move(api)) {
    // The first step is taken here and not in the base constructor, where a virtual call could not
    // yet reach this class's FetchNextCode.
    Next();
}

bool InstalledProductIterator::FetchNextCode(std::u16string& productCode) {
    // The index advances on each fetch, also for products that Next skips; otherwise the loop
    // there would get the same product again and again.
    return api_->EnumProducts(index_++, productCode);
}

RelatedProductIterator::RelatedProductIterator(std::shared_ptr<MsiApi::WinApi> api,
                                               std::u16string upgradeCode)
    : BaseProductIterator(std::move(api)), upgradeCode_(std::move(upgradeCode)) {
    Next();
}

bool RelatedProductIterator::FetchNextCode(std::u16string& productCode) {
    return api_->EnumRelatedProducts(upgradeCode_, index_++, productCode);
}

bool ProductVersionFilter::Matches(const ProductPtr& product) const {
    Common::Version version = product->GetVersion();
    // Both ends belong to the range: from 1.0 to 2.0, both 1.0 and 2.0 match.
    return version.Compare(lowest_) >= 0 && version.Compare(highest_) <= 0;
}

}  // namespace EnterpriseInstaller::System
