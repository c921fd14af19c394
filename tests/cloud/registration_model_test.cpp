// The registration settings model, the address resolution and the
// compliance-mode query over a test specification.
#include <gtest/gtest.h>

#include "cloud/registration_operations.h"
#include "core/text.h"
#include "support/cloud/management_fixture.h"

namespace {

using namespace cloudtest;
using TolvInstaller::RegistrationMode;

TEST(RegistrationModel, ModesAreReadExactlyAndWrittenAsText) {
    TestLogic logic;
    const std::pair<std::u16string, RegistrationMode> reads[] = {
        {u"by-credentials", TolvInstaller::ByCredentials},
        {u"by-token", TolvInstaller::ByToken},
        {u"by-refresh-token", TolvInstaller::ByRefreshToken},
        {u"device-flow", TolvInstaller::DeviceFlow},
        {u"script", TolvInstaller::Script},
        {u"Device-Flow", TolvInstaller::Skip},
        {u"", TolvInstaller::Skip},
    };
    for (const auto& [text, mode] : reads) {
        logic.Set("settings.mode", text);
        EXPECT_EQ(logic.model->GetMode(), mode) << Core::ConvertToUtf8(text);
    }
    logic.model->SetMode(static_cast<RegistrationMode>(7));
    EXPECT_EQ(logic.registration->GetProperty("settings.mode"), u"skip");
    logic.model->SetMode(TolvInstaller::ByRefreshToken);
    EXPECT_EQ(logic.registration->GetProperty("settings.mode"), u"by-refresh-token");
}

TEST(RegistrationModel, SettingsLiveInTheUnitAndSecretsAreHidden) {
    TestLogic logic;
    logic.model->SetAddress("glob\xC3\xA9");
    logic.model->SetDcAddress("dc");
    logic.model->SetCredentials({u"", u"pw"});
    logic.model->SetRegistrationToken("token");
    logic.model->SetRefreshToken("refresh");
    logic.model->SetClientId("client");
    EXPECT_EQ(logic.registration->GetProperty("settings.address"), u"glob\u00E9");
    EXPECT_EQ(logic.model->GetAddress(), "glob\xC3\xA9");
    EXPECT_EQ(logic.model->GetDcAddress(), "dc");
    EXPECT_EQ(logic.model->GetCredentials(), (TolvInstaller::Credentials{u"", u"pw"}));
    EXPECT_EQ(logic.model->GetRegistrationToken(), "token");
    EXPECT_EQ(logic.model->GetRefreshToken(), "refresh");
    EXPECT_EQ(logic.model->GetClientId(), "client");
    for (const char* secret : {"settings.password", "settings.regToken", "settings.refreshToken"})
        EXPECT_TRUE(EnterpriseInstaller::IsHiddenProperty(*logic.registration, secret)) << secret;
}

TEST(RegistrationModel, WithoutTheUnitEverythingIsEmpty) {
    auto specification = std::make_shared<EnterpriseInstaller::MemorySpecification>();
    TolvInstaller::VumoManagementImpl model(specification, std::make_shared<TestExpert>());
    model.SetAddress("a");
    model.SetMode(TolvInstaller::DeviceFlow);
    EXPECT_EQ(model.GetAddress(), "");
    EXPECT_EQ(model.GetMode(), TolvInstaller::Skip);
    std::u16string script = u"kept";
    std::u16string parameters = u"kept";
    model.GetScript(script, parameters);
    EXPECT_EQ(script, u"kept");
}

TEST(RegistrationModel, RegisterableComponentsAndFlags) {
    TestLogic logic;
    EXPECT_TRUE(logic.model->IsAnyRegisterableComponentInstalling());
    // A predecessor that is installed takes the registration over.
    logic.specification->Add(MakeUnit({{"id", u"old"}}));
    logic.specification->Get(u"agent")->SetProperty("registration.predecessor", u"old");
    logic.expert->installed.insert(u"old");
    EXPECT_FALSE(logic.model->IsAnyRegisterableComponentInstalling());
    logic.expert->installed.clear();
    EXPECT_TRUE(logic.model->IsAnyRegisterableComponentInstalling());
    logic.specification->Get(u"agent")->SetProperty("registration.predecessor", u"missing");
    EXPECT_THROW(logic.model->IsAnyRegisterableComponentInstalling(), Common::Error);

    logic.specification->Get(u"agent")->SetProperty("registration.predecessor", u"old");
    logic.Set("settings.mode", u"device-flow");
    logic.model->UpdateDeviceFlowRequired();
    EXPECT_TRUE(logic.model->IsDeviceFlowRequired());
    logic.Set("settings.mode", u"by-token");
    logic.model->UpdateDeviceFlowRequired();
    EXPECT_FALSE(logic.model->IsDeviceFlowRequired());

    logic.expert->upgrading.insert(u"agentCore");
    logic.model->UpdateAgentCoreUpgrading();
    EXPECT_TRUE(logic.model->IsAgentCoreUpgrading());
    logic.Set("settings.mode", u"skip");
    logic.model->UpdateAgentCoreUpgrading();
    EXPECT_FALSE(logic.model->IsAgentCoreUpgrading());

    EXPECT_FALSE(logic.model->IsAnyRegisterableComponentReinstalling());
    logic.expert->reinstalling.insert(u"agent");
    EXPECT_TRUE(logic.model->IsAnyRegisterableComponentReinstalling());
}

TEST(RegistrationModel, ValidationErrorIsKeptAndLogged) {
    LogProbe log;
    ASSERT_TRUE(log.Attach());
    TestLogic logic;
    logic.model->SetValidationError(Common::Error());
    // Clearing the error is no failure: no "Validation error" line.
    EXPECT_EQ(log.All().find("Validation error"), std::string::npos) << log.All();
    EXPECT_NE(log.All().find("The registration settings are valid."), std::string::npos)
        << log.All();
    const Common::Error e(Common::ErrorLocation{}, 0x00627569);
    logic.model->SetValidationError(e);
    EXPECT_EQ(logic.model->GetValidationError().GetCode(), 0x00627569u);
}

// The answers of the enhanced-security double.
enum class Answer { True, False, Raise };
Answer g_Answer = Answer::False;

class EnhancedSecurityDouble : public EnhancedSecurity::EnhancedSecurityApi {
public:
    bool IsEnhancedSecurityEnabled() override {
        if (g_Answer == Answer::Raise)
            throw Common::Error::ErrorWithText(Common::ErrorLocation{}, 0x02D20004,
                                               u"agent core unreachable");
        return g_Answer == Answer::True;
    }
    EnhancedSecurity::PasswordValidation ValidatePassword(const std::u16string&) override {
        return {};
    }
    void SetPassword(const std::u16string&) override {}
};

TEST(RegistrationModel, ComplianceModeNeverRaises) {
    LogProbe log;
    ASSERT_TRUE(log.Attach());
    TestLogic logic;
    EnhancedSecurity::SetEnhancedSecurityApiFactory(
        []() -> std::unique_ptr<EnhancedSecurity::EnhancedSecurityApi> {
            return std::make_unique<EnhancedSecurityDouble>();
        });
    g_Answer = Answer::True;
    EXPECT_TRUE(logic.model->IsComplianceModeEnabled());
    EXPECT_NE(log.All().find("compliance mode: '1'."), std::string::npos);
    g_Answer = Answer::False;
    EXPECT_FALSE(logic.model->IsComplianceModeEnabled());
    EXPECT_NE(log.All().find("compliance mode: '0'."), std::string::npos);
    g_Answer = Answer::Raise;
    EXPECT_FALSE(logic.model->IsComplianceModeEnabled());
    EXPECT_NE(log.All().find("Failed to get Compliance mode:\n'agent core unreachable'"),
              std::string::npos)
        << log.All();
    EnhancedSecurity::SetEnhancedSecurityApiFactory(nullptr);
    EXPECT_FALSE(logic.model->IsComplianceModeEnabled());
}

class RegAddressProvider : public TolvInstaller::OptionsProvider {
public:
    std::vector<TolvInstaller::OptionDescriptor> GetOptions() override {
        TolvInstaller::OptionDescriptor option;
        option.name = "reg-address";
        option.takesValue = true;
        return {option};
    }
};

TEST(RegistrationAddress, GoesWhereTheModeTalks) {
    const std::pair<const char16_t*, const char*> cases[] = {
        {u"device-flow", "settings.dcAddress"},    {u"by-token", "settings.dcAddress"},
        {u"by-refresh-token", "settings.address"}, {u"by-credentials", "settings.address"},
        {u"Device-Flow", "settings.address"},      {u"", "settings.address"},
    };
    for (const auto& [mode, property] : cases) {
        auto logic = std::make_shared<TestLogic>(u"--reg-address=cloud.example");
        logic->options->Add(std::make_shared<RegAddressProvider>());
        logic->Set("settings.mode", mode);
        EnterpriseInstaller::OperationHandlerImpl handler(nullptr, nullptr, nullptr);
        TolvInstaller::ResolveRegistrationAddressOperation(logic).Execute(handler);
        const std::u16string value = logic->options->GetOption("reg-address");
        EXPECT_EQ(logic->registration->GetProperty(property), value) << Core::ConvertToUtf8(mode);
        const std::string other =
            std::string(property) == "settings.address" ? "settings.dcAddress" : "settings.address";
        EXPECT_EQ(logic->registration->GetProperty(other), u"") << Core::ConvertToUtf8(mode);
    }
    auto logic = std::make_shared<TestLogic>(u"--quiet");
    logic->options->Add(std::make_shared<RegAddressProvider>());
    logic->Set("settings.mode", u"device-flow");
    EnterpriseInstaller::OperationHandlerImpl handler(nullptr, nullptr, nullptr);
    TolvInstaller::ResolveRegistrationAddressOperation(logic).Execute(handler);
    EXPECT_EQ(logic->registration->GetProperty("settings.dcAddress"), u"");
}

}  // namespace
