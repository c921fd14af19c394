// The registration mode of a run: from the unit's own settings, the
// legacy agent's data, the injected address, or credentials at the end.
#include <gtest/gtest.h>

#include "operations/registration_resolution.h"
#include "support/operations/operations_test_util.h"
#include "support/operations/start_test_util.h"
#include "winsys/crypt.h"

namespace {

using namespace starttest;

using Properties = std::vector<std::pair<std::string, std::u16string>>;

// The injected block of a registration address (and nothing else).
std::vector<std::uint8_t> AddressBlock() {
    const std::string token = "aHR0cHM6Ly9kYy5leGFtcGxlLnRlc3Q=";  // https://dc.example.test
    return std::vector<std::uint8_t>(token.begin(), token.end());
}

const char* kLegacy =
    "[HKEY_CURRENT_USER\\Software\\Vudozud\\Pellora Client]\n"
    "\"OAuth Server URL\"=\"https://legacy.example.test\"\n";

TEST(ResolveRegistration, ModeByTheFirstSourceThatHasData) {
    struct Case {
        const char* what;
        Properties unit;
        bool mst;
        bool injected;
        bool nothingInstalled;
        const char16_t* mode;
        const char16_t* dcAddress;
    } cases[] = {
        {"given mode kept",
         {{"settings.mode", u"script"}, {"settings.login", u"u"}},
         false,
         true,
         true,
         u"script",
         u""},
        {"login and token",
         {{"settings.login", u"u"}, {"settings.regToken", u"t"}},
         false,
         true,
         true,
         u"by-credentials",
         u""},
        {"token", {{"settings.regToken", u"t"}}, false, true, true, u"by-token", u""},
        {"script in MST mode", {{"settings.script", u"s"}}, true, false, true, u"script", u""},
        {"script outside MST mode",
         {{"settings.script", u"s"}},
         false,
         false,
         true,
         u"by-credentials",
         u""},
        {"injected address", {}, false, true, true, u"device-flow", u"https://dc.example.test"},
        {"injected address in MST mode",
         {},
         true,
         true,
         true,
         u"by-token",
         u"https://dc.example.test"},
        {"injected address on an upgrade",
         {},
         false,
         true,
         false,
         u"device-flow",
         u"https://dc.example.test"},
        {"nothing", {}, false, false, true, u"by-credentials", u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        winsys::testing::CreateMachine();
        Properties unit = c.unit;
        for (const char* name : {"settings.mode", "settings.dcAddress"}) {
            bool has = false;
            for (const auto& p : unit) has = has || p.first == name;
            if (!has) unit.emplace_back(name, u"");
        }
        auto logic = MakeLogic();
        logic->SetSpecification(MakeSpecification({{u"registration", unit}}));
        if (c.mst) logic->UseMstServices();
        logic->expert = std::make_shared<Expert>(c.nothingInstalled);
        logic->injected = std::make_shared<TolvInstaller::InjectedData>(
            c.injected ? AddressBlock() : std::vector<std::uint8_t>());
        optest::LogProbe log;
        TolvInstaller::ResolveRegistrationOperation operation(logic);
        starttest::Run(operation);
        const auto registration = logic->GetSpecification()->Get(u"registration");
        EXPECT_EQ(registration->GetProperty("settings.mode"), c.mode);
        EXPECT_EQ(registration->GetProperty("settings.dcAddress"), c.dcAddress);
        EXPECT_TRUE(Contains(log.Lines(), "mode: '" + Core::ConvertToUtf8(c.mode) + "'."))
            << Joined(log.Lines());
    }
}

TEST(ResolveRegistration, TheLegacyAgentIsAskedOnlyOnAFirstInstallation) {
    winsys::testing::CreateMachine();
    ASSERT_TRUE(optest::ImportReg(kLegacy));
    for (bool nothingInstalled : {true, false}) {
        auto logic = MakeLogic();
        logic->SetSpecification(MakeSpecification(
            {{u"registration", {{"settings.mode", u""}, {"settings.dcAddress", u""}}}}));
        logic->expert = std::make_shared<Expert>(nothingInstalled);
        logic->injected = std::make_shared<TolvInstaller::InjectedData>(AddressBlock());
        optest::LogProbe log;
        TolvInstaller::ResolveRegistrationOperation operation(logic);
        starttest::Run(operation);
        // The legacy key has an address but no token: its reading fails, is
        // logged, and the injected address decides.
        EXPECT_EQ(logic->GetSpecification()->Get(u"registration")->GetProperty("settings.mode"),
                  u"device-flow");
        bool logged = false;
        for (const auto& line : log.Lines())
            logged =
                logged ||
                line.rfind("Failed to obtain legacy files registration data with error:\n", 0) == 0;
        EXPECT_EQ(logged, nothingInstalled) << Joined(log.Lines());
    }
}

TEST(ResolveRegistration, TheLegacyAgentsRefreshTokenOnAFirstInstallation) {
    winsys::testing::CreateMachine();
    ASSERT_TRUE(optest::ImportReg(kLegacy));
    const std::string token = "{\"refresh_token\": \"rt-42\"}";
    DATA_BLOB in{static_cast<DWORD>(token.size()),
                 reinterpret_cast<BYTE*>(const_cast<char*>(token.data()))};
    DATA_BLOB out{};
    ASSERT_TRUE(CryptProtectData(&in, u"legacy", nullptr, nullptr, nullptr, 0, &out));
    const std::vector<std::uint8_t> blob(out.pbData, out.pbData + out.cbData);
    LocalFree(out.pbData);
    ASSERT_FALSE(Common::RegistryWriteVariant(HKEY_CURRENT_USER,
                                              u"Software\\Vudozud\\Pellora Client", u"OAuth Token",
                                              Common::RegValueVariant(blob), false));
    auto logic = MakeLogic();
    logic->SetSpecification(MakeSpecification(
        {{u"registration", {{"settings.mode", u""}, {"settings.dcAddress", u""}}}}));
    logic->expert = std::make_shared<Expert>(true);
    logic->injected = std::make_shared<TolvInstaller::InjectedData>(AddressBlock());
    optest::LogProbe log;
    TolvInstaller::ResolveRegistrationOperation operation(logic);
    starttest::Run(operation);
    const auto unit = logic->GetSpecification()->Get(u"registration");
    EXPECT_EQ(unit->GetProperty("settings.mode"), u"by-refresh-token");
    EXPECT_EQ(unit->GetProperty("settings.dcAddress"), u"https://legacy.example.test");
    EXPECT_EQ(unit->GetProperty("settings.refreshToken"), u"rt-42");
    EXPECT_FALSE(unit->GetProperty("settings.clientId").empty());
    EXPECT_TRUE(Contains(log.Lines(),
                         "Legacy files registration data: Address = 'https://legacy.example.test'"))
        << Joined(log.Lines());
}

TEST(ResolveRegistration, WithoutTheUnitNothingIsResolved) {
    winsys::testing::CreateMachine();
    auto logic = MakeLogic();
    logic->SetSpecification(MakeSpecification({{u"product", {}}}));
    optest::LogProbe log;
    TolvInstaller::ResolveRegistrationOperation operation(logic);
    starttest::Run(operation);
    EXPECT_EQ(log.Lines(), std::vector<std::string>{"Skipped."});
}

TEST(UrlRoot, SchemeHostAndPortWithoutThePath) {
    const struct {
        const char* url;
        const char* root;
    } cases[] = {
        {"https://h.example:8443/a/b?c", "https://h.example:8443"},
        {"h.example/a/b", "h.example"},
        {"https://h.example", "https://h.example"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(GetUrlRoot(c.url), c.root) << c.url;
}

}  // namespace
