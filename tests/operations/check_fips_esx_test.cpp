// The FIPS mode (setting, machine switch, resolution, provider
// installation) and the ESX(i) host check that follows it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/options_processor.h"
#include "core/byte_source.h"
#include "core/resource.h"
#include "core/zip_file.h"
#include "internal/paths.h"
#include "operations/fips_install.h"
#include "support/domain/files_test_util.h"
#include "support/operations/check_test_util.h"
#include "support/operations/operations_test_util.h"
#include "winsys/file.h"
#include "winsys/testing_process.h"

WI_SOURCE_FILE("tests/operations/check_fips_esx_test");

namespace {

using namespace TolvInstaller;

class Subscriber : public FipsSubscriber {
public:
    void OnFipsModeChanged(bool enabled) override { seen.push_back(enabled); }
    std::vector<bool> seen;
};

class FipsTest : public checktest::LogicFixture {};

TEST_F(FipsTest, TheSettingNotifiesEveryTimeAndIsInertWithoutItsUnit) {
    FipsManagementImpl none(specification_);
    auto quiet = std::make_shared<Subscriber>();
    none.Subscribe(quiet);
    none.SetEnabled(true);
    EXPECT_FALSE(none.IsEnabled());
    EXPECT_TRUE(quiet->seen.empty());

    auto unit = Unit({{"id", u"intermediateSettings"}, {"fips", u"disabled"}});
    FipsManagementImpl fips(specification_);
    auto subscriber = std::make_shared<Subscriber>();
    fips.Subscribe(subscriber);
    fips.SetEnabled(false);
    fips.SetEnabled(true);
    EXPECT_TRUE(fips.IsEnabled());
    EXPECT_EQ(unit->GetProperty("fips"), u"enabled");
    EXPECT_EQ(subscriber->seen, (std::vector<bool>{false, true}));
}

TEST_F(FipsTest, TheMachineSwitch) {
    struct Case {
        const char* value;  // .reg data of "EnableFipsComplianceMode", null: absent
        bool on;
    } cases[] = {
        {"\"1\"", true},   {"\"0\"", false},          {"\"\"", false},
        {"\"11\"", false}, {"dword:00000001", false}, {nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "absent");
        winsys::testing::ResetRegistry();
        std::string body = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vudozud\\Global]\n";
        if (c.value) body += std::string("\"EnableFipsComplianceMode\"=") + c.value + "\n";
        ASSERT_TRUE(optest::ImportReg(body));
        EXPECT_EQ(IsFipsComplianceModeEnabled(), c.on);
    }
}

class FipsOptions : public OptionsProvider {
public:
    std::vector<OptionDescriptor> GetOptions() override {
        OptionDescriptor fips;
        fips.name = "fips";
        fips.takesValue = true;
        return {fips};
    }
};

TEST_F(FipsTest, ResolutionFollowsTheMachineUnlessTheCommandLineSaysSo) {
    ASSERT_TRUE(optest::ImportReg(
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vudozud\\Global]\n\"EnableFipsComplianceMode\"=\"1\"\n"));
    auto unit = Unit({{"id", u"intermediateSettings"}, {"fips", u"disabled"}});
    Build();
    logic_->SetOptionsProcessor(std::make_shared<OptionsProcessor>(u"setup.exe"));
    optest::LogProbe log;
    ResolveFipsModeOperation resolve(logic_);
    Run(resolve);
    EXPECT_EQ(unit->GetProperty("fips"), u"enabled");
    EXPECT_TRUE(log.Has("Fips: 'enabled'"));

    auto options = std::make_shared<OptionsProcessor>(u"setup.exe --fips=disabled");
    options->Add(std::make_shared<FipsOptions>());
    logic_->SetOptionsProcessor(options);
    unit->SetProperty("fips", u"disabled");
    Run(resolve);
    EXPECT_EQ(unit->GetProperty("fips"), u"disabled");
    EXPECT_TRUE(log.Has("Fips option specified in the command line. No need to resolve."));
    EXPECT_TRUE(log.Has("Fips: 'disabled'"));
}

TEST_F(FipsTest, ResolutionWithoutItsUnitOnlyLogs) {
    Build();
    optest::LogProbe log;
    ResolveFipsModeOperation resolve(logic_);
    Run(resolve);
    EXPECT_TRUE(log.Has("Intermediate settings not found in configuration. Skipped."));
}

// The provider installation runs the program the resources name in the
// extracted folder, mapped by the profile to a host program.
class FipsInstallTest : public ::testing::Test {
protected:
    void SetUp() override {
        zip_ =
            filestest::StoredZip({{"resource.xml",
                                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<resource>"
                                   "<string name=\"openssl_exe_target_name\">openssl.exe</string>"
                                   "<string name=\"fips_dll_name\">fips.dll</string>"
                                   "<string name=\"fips_module_cnf_name\">fipsmodule.cnf</string>"
                                   "</resource>"}});
        Common::Detail::SetResourceDirectory(
            Common::OpenZipFile(Common::OpenMemoryInput(zip_.data(), zip_.size())));
    }
    void TearDown() override {
        Common::Detail::SetResourceDirectory(nullptr);
        winsys::testing::LoadProfile("");
    }
    void MapOpenssl(const std::string& hostProgram) {
        winsys::testing::LoadProfile(
            "programs:\n  \"C:\\\\Open SSL\\\\openssl.exe\": " + hostProgram + "\n");
        CreateDirectoryW(u"C:\\Open SSL", nullptr);
    }
    std::string zip_;
};

TEST_F(FipsInstallTest, ASuccessfulRunWithWarningsReturnsItsOutput) {
    MapOpenssl(std::string(WI_TEST_DATA) + "/check/fipsinstall_ok.sh");
    std::u16string command;
    std::uint32_t code = 99;
    std::string output;
    FipsInstall::RunFipsInstall(u"C:\\Open SSL", &command, &code, &output);
    EXPECT_EQ(command,
              u"\"C:\\Open SSL\\openssl.exe\" fipsinstall -module \"C:\\Open SSL\\fips.dll\" -out "
              u"\"C:\\Open SSL\\fipsmodule.cnf\"");
    EXPECT_EQ(code, 0u);
    EXPECT_NE(output.find("WARNING"), std::string::npos);
    EXPECT_NE(output.find("INSTALL PASSED"), std::string::npos);
    // It ran in the folder: the configuration is there.
    auto spawns = winsys::testing::Spawns();
    ASSERT_EQ(spawns.size(), 1u);
    EXPECT_EQ(spawns[0].currentDirectory, u"C:\\Open SSL");
    winsys::MappedPath m;
    ASSERT_TRUE(winsys::MapPath(u"C:\\Open SSL\\fipsmodule.cnf", &m));
    EXPECT_TRUE(std::filesystem::exists(m.hostPath));
}

TEST_F(FipsInstallTest, ARealOpensslWithoutAProviderFails) {
    MapOpenssl("/usr/bin/openssl");
    try {
        FipsInstall::RunFipsInstall(u"C:\\Open SSL");
        ADD_FAILURE() << "no error";
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.GetCode(), FipsInstall::kErrFipsInstall);
        EXPECT_EQ(e.GetText(), u"The installation of the FIPS provider failed.");
        EXPECT_EQ(e.GetParamNames(), "command,result,output,$module");
        EXPECT_NE(e.GetNumber("result"), 0u);
        EXPECT_EQ(
            std::u16string(e.GetWideString("command")).rfind(u"\"C:\\Open SSL\\openssl.exe\"", 0),
            0u);
        EXPECT_NE(std::string(e.GetString("output")), "");
    }
}

// --- ESX(i) host ------------------------------------------------------------------------

class Connection : public EnterpriseInstaller::EsxConnection {
public:
    explicit Connection(EnterpriseInstaller::EsxApiVersion v) : version(v) {}
    EnterpriseInstaller::EsxApiVersion GetApiVersion() override { return version; }
    EnterpriseInstaller::EsxApiVersion version;
};

class EsxTest : public checktest::LogicFixture {
protected:
    void SetUp() override {
        LogicFixture::SetUp();
        EnterpriseInstaller::SetEsxConnectionFactory(
            [this](const std::string& host, const std::u16string& user,
                   const std::u16string& password, const std::string& thumbprint,
                   std::uint32_t timeout) {
                ++connections;
                lastHost = host;
                lastThumbprint = thumbprint;
                lastTimeout = timeout;
                if (password != u"Esx#pw")
                    throw Common::Error::ErrorWithTextFromLocation(
                        WI_LOCATION_AT("test", __LINE__), 0x0133000A, u"Cannot complete login.");
                (void)user;
                return std::make_shared<Connection>(version);
            });
    }
    void TearDown() override {
        EnterpriseInstaller::SetEsxConnectionFactory(nullptr);
        LogicFixture::TearDown();
    }
    void Units(bool fips) {
        Unit({{"id", u"intermediateSettings"}, {"fips", fips ? u"enabled" : u"disabled"}});
        Unit({{"id", u"agentForEsx"},
              {"selection.state", u"1"},
              {"settings.esxServer.host", u"esx.example.com"},
              {"settings.esxServer.user", u"root"},
              {"settings.esxServer.password", u"Esx#pw"}});
    }
    std::uint32_t Check() {
        CheckEsxServerOperation check(logic_, true);
        try {
            Run(check);
        } catch (const Common::Error& e) {
            text = e.GetText();
            return e.GetCode();
        }
        return 0;
    }
    EnterpriseInstaller::EsxApiVersion version{6, 7, 0};
    int connections = 0;
    std::string lastHost;
    std::string lastThumbprint = "unset";
    std::uint32_t lastTimeout = 99;
    std::u16string text;
};

TEST_F(EsxTest, InFipsModeTheHostNeedsVersionEight) {
    Units(true);
    Build();
    struct Case {
        EnterpriseInstaller::EsxApiVersion version;
        std::uint32_t code;
    } cases[] = {{{7, 0, 3}, kErrEsxFipsVersion}, {{8, 0, 0}, 0}, {{6, 7, 0}, kErrEsxFipsVersion}};
    for (const auto& c : cases) {
        version = c.version;
        EXPECT_EQ(Check(), c.code);
    }
    version = {7, 0, 3};
    Check();
    EXPECT_EQ(text,
              u"ESXi version 7.0 and vSphere Server version 7.0 are not supported in FIPS mode. To "
              u"continue the installation, clear the \"Enable FIPS mode\" checkbox.");
    EXPECT_EQ(lastHost, "esx.example.com");
    EXPECT_EQ(lastTimeout, 0u);  // the client's default, which is finite
}

TEST_F(EsxTest, WithoutFipsTheHostOnlyLogsOn) {
    Units(false);
    Build();
    version = {6, 7, 0};
    EXPECT_EQ(Check(), 0u);
    EXPECT_EQ(connections, 1);
    logic_->GetEsxServerSettings()->Set(u"esx.example.com", u"root", u"wrong");
    EXPECT_EQ(Check(), 0x0133000Au);
    // No host: nothing to check.
    logic_->GetEsxServerSettings()->Set(u"", u"root", u"Esx#pw");
    connections = 0;
    EXPECT_EQ(Check(), 0u);
    EXPECT_EQ(connections, 0);
}

TEST_F(EsxTest, SwitchingFipsSetsAndClearsTheStoredError) {
    Units(false);
    Build();
    version = {7, 0, 0};
    auto esx = logic_->GetEsxServerSettings();
    logic_->GetFipsManagement()->SetEnabled(true);
    EXPECT_EQ(esx->GetError().GetCode(), kErrEsxFipsVersion);
    logic_->GetFipsManagement()->SetEnabled(false);
    EXPECT_FALSE(esx->GetError());
    // A wrong password is kept, a corrected one clears it.
    esx->Set(u"esx.example.com", u"root", u"wrong");
    esx->Validate();
    EXPECT_EQ(esx->GetError().GetCode(), 0x0133000Au);
    esx->Set(u"esx.example.com", u"root", u"Esx#pw");
    esx->Validate();
    EXPECT_FALSE(esx->GetError());
}

TEST_F(EsxTest, TheHiddenThumbprintPinsTheHost) {
    Units(false);
    Build();
    EXPECT_EQ(Check(), 0u);
    EXPECT_EQ(lastThumbprint, "");
    auto unit = logic_->GetSpecification()->Find(u"agentForEsx");
    unit->SetProperty("settings.esxServer.thumbprint", u"AB:CD:EF");
    EXPECT_EQ(logic_->GetEsxServerSettings()->GetThumbprint(), u"AB:CD:EF");
    EXPECT_EQ(Check(), 0u);
    EXPECT_EQ(lastThumbprint, "AB:CD:EF");
}

TEST_F(EsxTest, SettingsWithoutTheUnit) {
    Build();
    auto esx = logic_->GetEsxServerSettings();
    esx->Set(u"h", u"u", u"p");
    EXPECT_EQ(esx->GetHost(), u"");
    EXPECT_FALSE(esx->IsComplete());
    EXPECT_FALSE(esx->IsAgentSelected());
    EXPECT_EQ(Check(), 0u);
    EXPECT_EQ(connections, 0);
}

TEST_F(EsxTest, CompletenessAndSelection) {
    Units(false);
    Build();
    auto esx = logic_->GetEsxServerSettings();
    EXPECT_TRUE(esx->IsComplete());
    esx->Set(u"esx.example.com", u"root", u"");
    EXPECT_FALSE(esx->IsComplete());
    EXPECT_EQ(Check(), 0x0133000Au);  // the check still runs
}

}  // namespace
