// The branding of a run from its injected data, with doubles of the
// branding service client and of the wizard's branding objects.
#include <gtest/gtest.h>

#include "app/http_proxy_management.h"
#include "cloud/branding_api.h"
#include "domain/temporary_directory.h"
#include "operations/branding.h"
#include "support/operations/operations_test_util.h"
#include "support/operations/start_test_util.h"

WI_SOURCE_FILE("tests/operations/start_branding_test");

namespace {

using namespace starttest;

class FakeBranding : public TolvInstaller::Branding {
public:
    explicit FakeBranding(std::u16string name) : name_(std::move(name)) {}
    std::u16string GetProductName() override { return name_; }
    const TolvInstaller::BrandingImage* GetLogo() override { return nullptr; }
    const TolvInstaller::BrandingImage* GetIcon() override { return nullptr; }
    const TolvInstaller::BrandingColorTable& GetColors() override { return colors_; }
    std::u16string GetHelpUrl(const std::u16string& article) override { return article; }

private:
    std::u16string name_;
    TolvInstaller::BrandingColorTable colors_;
};

class Api : public EnterpriseInstaller::BrandingApi {
public:
    std::u16string GetAgentName() override { return u"Partner Backup"; }
    std::uint32_t GetMainBrandColor() override { return 0xFF171721; }
    std::vector<std::uint8_t> GetLogo() override { return {}; }
    std::u16string GetHelpUrl() override { return u""; }
};

// What the factory of the double was called with.
struct Call {
    std::string server, ca, brandId, proxyHost;
};
std::vector<Call> g_calls;
bool g_factoryRaises = false;

std::unique_ptr<EnterpriseInstaller::BrandingApi> Factory(const std::string& server,
                                                          const std::string& ca,
                                                          const Network::HttpProxySettings& proxy,
                                                          const std::string& brandId) {
    g_calls.push_back({server, ca, brandId, proxy.host});
    if (g_factoryRaises)
        throw Common::Error::ErrorWithTextFromLocation(WI_LOCATION_AT("Factory", __LINE__),
                                                       0x02F10007, u"the brand server refused");
    return std::make_unique<Api>();
}

std::shared_ptr<TolvInstaller::Branding> MakeCustom(
    std::unique_ptr<EnterpriseInstaller::BrandingApi> api) {
    return std::make_shared<FakeBranding>(u"custom:" + api->GetAgentName());
}
std::shared_ptr<TolvInstaller::Branding> MakeNeutral() {
    return std::make_shared<FakeBranding>(u"neutral");
}

class Branding : public ::testing::Test {
protected:
    void SetUp() override {
        winsys::testing::CreateMachine();
        g_calls.clear();
        g_factoryRaises = false;
        TolvInstaller::SetBrandingApiFactory(&Factory);
        TolvInstaller::SetBrandingCreators({&MakeCustom, &MakeNeutral});
    }
    void TearDown() override {
        TolvInstaller::SetBrandingApiFactory(nullptr);
        TolvInstaller::SetBrandingCreators({});
    }
    std::shared_ptr<Logic> Initialize(const std::string& block) {
        auto logic = MakeLogic();
        logic->injected = std::make_shared<TolvInstaller::InjectedData>(
            std::vector<std::uint8_t>(block.begin(), block.end()));
        auto proxy = std::make_shared<TolvInstaller::HttpProxyManagement>();
        Network::HttpProxySettings settings;
        settings.host = "proxy.example";
        proxy->SetSettings(settings);
        logic->SetHttpProxyManagement(proxy);
        TolvInstaller::InitializeBrandingOperation operation(logic);
        starttest::Run(operation);
        return logic;
    }
    ArchiveScope archive_{{{"cert_bundle.pem", "PEM"}}};
};

// "https://dc.example.test" ~ "brand_id=partner-7"
const char kAddressAndBrand[] = "aHR0cHM6Ly9kYy5leGFtcGxlLnRlc3Q=~YnJhbmRfaWQ9cGFydG5lci03";
const char kAddressOnly[] = "aHR0cHM6Ly9kYy5leGFtcGxlLnRlc3Q=";

TEST_F(Branding, InjectedDataGivesTheCustomBrandingOverAVerifiedConnection) {
    optest::LogProbe log;
    const auto logic = Initialize(kAddressAndBrand);
    EXPECT_EQ(logic->GetBranding()->GetProductName(), u"custom:Partner Backup");
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].server, "https://dc.example.test");
    EXPECT_EQ(g_calls[0].brandId, "partner-7");
    EXPECT_EQ(g_calls[0].proxyHost, "proxy.example");
    // The brand server is checked against the archive's CA bundle, which
    // the logic keeps for the installation files.
    ASSERT_TRUE(logic->GetCertificates());
    EXPECT_EQ(g_calls[0].ca, logic->GetCertificates()->GetPath());
    EXPECT_EQ(g_calls[0].ca.substr(g_calls[0].ca.size() - 16), "\\cert_bundle.pem");
    EXPECT_TRUE(log.Lines().empty()) << Joined(log.Lines());
}

TEST_F(Branding, WithoutCompleteInjectedDataOrWithAFailingServiceTheBrandingIsNeutral) {
    const struct {
        const char* what;
        const char* block;
        bool raises;
        std::size_t calls;
    } cases[] = {
        {"no injected data", "", false, 0},
        {"no brand id", kAddressOnly, false, 0},
        {"the service fails", kAddressAndBrand, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        g_calls.clear();
        g_factoryRaises = c.raises;
        optest::LogProbe log;
        const auto logic = Initialize(c.block);
        EXPECT_EQ(logic->GetBranding()->GetProductName(), u"neutral");
        EXPECT_EQ(g_calls.size(), c.calls);
        EXPECT_EQ(log.Lines().size(), 1u) << Joined(log.Lines());
    }
}

TEST_F(Branding, ResolveWritesTheProductNameAndTheBrand) {
    const struct {
        const char* block;
        const char16_t* brandId;
        const char* logged;
    } cases[] = {
        {kAddressAndBrand, u"partner-7", "partner-7"},
        {kAddressOnly, u"kept", ""},
    };
    for (const auto& c : cases) {
        auto logic = Initialize(c.block);
        logic->SetSpecification(MakeSpecification({{u"product", {{"settings.brandId", u"kept"}}}}));
        optest::LogProbe log;
        TolvInstaller::ResolveBrandingOperation operation(logic);
        starttest::Run(operation);
        const auto product = logic->GetSpecification()->Get(u"product");
        EXPECT_EQ(product->GetProperty("settings.whiteLabeling"), u"1");
        EXPECT_EQ(product->GetProperty("settings.brandId"), c.brandId);
        const std::string name = Core::ConvertToUtf8(logic->GetBranding()->GetProductName());
        EXPECT_EQ(product->GetProperty("settings.productName"), Core::WidenUtf8String(name));
        EXPECT_EQ(log.Lines(), (std::vector<std::string>{
                                   "resolved white labeling: '1'.",
                                   "resolved product name: '" + name + "'.",
                                   std::string("resolved brand id: '") + c.logged + "'.",
                               }));
    }
}

}  // namespace
