/*
 * Chooses the program's branding and writes it into the product's settings. The first operation
 * builds a custom branding from injected data, or a neutral one when data is missing or an error
 * occurs, and stores it in the logic object. The second reads it from there, so it has to run
 * afterwards. Replaceable creators and an API factory are kept in globals behind one lock.
 */
#include <mutex>
#include <utility>

#include "app/http_proxy_management.h"
#include "app/services/specification.h"
#include "cloud/branding_api.h"
#include "core/error.h"
#include "core/messages.h"
#include "core/text.h"
#include "domain/temporary_directory.h"
#include "logic/installer_logic_base.h"
#include "operations/branding.h"
#include "start/start_log.h"

WI_SOURCE_FILE("installer/operations/branding");

namespace TolvInstaller {

namespace {

// Guards both the creators and the API factory below.
std::mutex g_creatorsMutex;
BrandingCreators g_creators;
BrandingApiFactory g_apiFactory = nullptr;

using Start::Log;

}  // namespace

void SetBrandingCreators(const BrandingCreators& creators) {
    std::lock_guard<std::mutex> lock(g_creatorsMutex);
    g_creators = creators;
}

BrandingCreators GetBrandingCreators() {
    std::lock_guard<std::mutex> lock(g_creatorsMutex);
    // Returns a copy, so callers run the creators without holding the lock.
    return g_creators;
}

// Passing null restores the default factory, which GetBrandingApiFactory picks when none is set.
void SetBrandingApiFactory(BrandingApiFactory factory) {
    std::lock_guard<std::mutex> lock(g_creatorsMutex);
    g_apiFactory = factory;
}

namespace {

BrandingApiFactory GetBrandingApiFactory() {
    std::lock_guard<std::mutex> lock(g_creatorsMutex);
    return g_apiFactory ? g_apiFactory : &EnterpriseInstaller::CreateBrandingApi;
}

}  // namespace

InitializeBrandingOperation::InitializeBrandingOperation(std::shared_ptr<InstallerLogicBase> logic)
    : logic_(std::move(logic)) {}

void InitializeBrandingOperation::Execute(EnterpriseInstaller::OperationHandler&) {
    // One snapshot serves the whole run, so a concurrent change cannot mix two sets of creators.
    const BrandingCreators creators = GetBrandingCreators();
    std::shared_ptr<Branding> branding;
    try {
        const auto injected = logic_->GetInjectedData();
        // A program without injected data (or without its brand) is the
        // common case: it takes the neutral branding, and nothing failed.
        if (!injected || !injected->HasField("registration_address") ||
            !injected->HasField("brand_id")) {
            Log("The program carries no injected registration address and brand id: the neutral "
                "branding is used.");
            logic_->SetBranding(creators.neutral ? creators.neutral() : nullptr);
            return;
        }
        const std::string address = injected->GetField("registration_address");
        const std::string brandId = injected->GetField("brand_id");
        // Keeps its default values when there is no proxy management or it has no settings.
        Network::HttpProxySettings proxy;
        if (auto management = logic_->GetHttpProxyManagement())
            if (auto settings = management->GetSettings()) proxy = *settings;
        // The address comes from data the signature does not cover: the
        // brand's server is verified against the archive's CA bundle, which
        // the resolution of the installation files then reuses.
        const std::string caLocation = logic_->ExtractCertificates()->GetPath();
        auto api = GetBrandingApiFactory()(address, caLocation, proxy, brandId);
        // Thrown inside the try block on purpose: the handler below logs it and falls back to the
        // neutral branding.
        if (!creators.custom)
            throw Common::Error::ErrorWithText(
                WI_LOCATION_AT("TolvInstaller::InitializeBrandingOperation::Execute", __LINE__),
                kErrorInjectedFieldMissing, Common::GetMessageText(5179));
        branding = creators.custom(std::move(api));
    } catch (const Common::Error& e) {
        Log(e.ToUtf8String());
        branding = creators.neutral ? creators.neutral() : nullptr;
    }
    // Reached both with the custom branding and after a fallback; the early return above stores
    // its own result.
    logic_->SetBranding(std::move(branding));
}

ResolveBrandingOperation::ResolveBrandingOperation(std::shared_ptr<InstallerLogicBase> logic)
    : logic_(std::move(logic)) {}

// The product name stored here is what GetSetupTitle later reads for the setup title. White
// labeling is set to "1" whichever branding was chosen.
void ResolveBrandingOperation::Execute(EnterpriseInstaller::OperationHandler&) {
    const auto product = logic_->GetSpecification()->Get(u"product");
    product->SetProperty("settings.whiteLabeling", u"1");
    Log("resolved white labeling: '{0}'.", {"1"});

    const std::u16string name = logic_->GetBranding()->GetProductName();
    product->SetProperty("settings.productName", name);
    Log("resolved product name: '{0}'.", {Start::Utf8(name)});

    std::string brandId;
    const auto injected = logic_->GetInjectedData();
    // Needs only the brand id, whereas the custom branding also needs the address. The id can
    // therefore be recorded even when the neutral branding is in use.
    if (injected && injected->HasField("brand_id")) {
        brandId = injected->GetField("brand_id");
        product->SetProperty("settings.brandId", Core::WidenUtf8String(brandId));
    }
    Log("resolved brand id: '{0}'.", {brandId});
}

}  // namespace TolvInstaller
