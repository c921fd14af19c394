// A run resumed after a restart reads its specification back from
// "config.xml", which keeps no secrets: each secret the installation still
// needs stops the run at the options check with an issue naming the
// setting, until it is given again.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/log_channels.h"
#include "app/preset.h"
#include "core/text.h"
#include "domain/installer_xml.h"
#include "domain/selection_impl.h"
#include "fs/file_utils.h"
#include "operations/install_phase.h"
#include "operations/resumed_run_secrets.h"
#include "support/operations/apply_test_util.h"
#include "support/operations/operations_test_util.h"
#include "winsys/testing.h"
#include "winsys/testing_registry.h"
#include "winsys/testing_security.h"

namespace {

using namespace TolvInstaller;
using applytest::AddUnit;

constexpr char16_t kLogDir[] = u"C:\\Resume Logs";

struct Secret {
    const char* name;
    std::u16string value;
};

struct Case {
    const char* what;
    std::u16string mode;
    std::vector<Secret> registration;  // hidden settings of "registration"
    std::u16string account;            // the service account of "agentCore"
    std::u16string passwordRequired;
    std::vector<MissingSecret> missing;
    // An ESXi host's settings on a selected unit, its password set as a
    // plain property (no "hidden" mark): it is a secret by its kind.
    bool esx = false;
};

class ResumedSecretsTest : public ::testing::Test {
protected:
    void SetUp() override {
        EnterpriseInstaller::SetSelectionCreator(&EnterpriseInstaller::CreateSelectionImpl);
        winsys::testing::LoadProfile("");
        winsys::testing::ResetRegistry();
        SetLogDirectory(kLogDir);
    }

    // The first run's specification, saved by the restart operation and
    // read back as the resumed run reads it, with the option "continue".
    std::shared_ptr<EnterpriseInstaller::Specification> Resume(const Case& c) {
        auto first = std::make_shared<EnterpriseInstaller::MemorySpecification>();
        AddUnit(*first, u"product", {{"settings.productName", u"Harvil"}});
        AddUnit(*first, u"intermediateSettings", {{"continue", u"0"}});
        auto registration = AddUnit(*first, u"registration",
                                    {{"settings.mode", c.mode},
                                     {"settings.address", u"https://cloud.example"},
                                     {"settings.login", u"admin"}});
        for (const Secret& s : c.registration)
            EnterpriseInstaller::SetHiddenProperty(*registration, s.name, s.value);
        auto agent = AddUnit(*first, u"agentCore",
                             {{"selection.state", u"1"},
                              {"msi.package", u"Harvil64.msi"},
                              {"registration", u"1"},
                              {"settings.serviceUser.account", c.account},
                              {"settings.serviceUser.login", u"CORP\\svc-backup"},
                              {"settings.serviceUser.passwordRequired", c.passwordRequired}});
        EnterpriseInstaller::SetHiddenProperty(*agent, "settings.serviceUser.password",
                                               u"Svc-Pa55");
        if (c.esx)
            AddUnit(*first, u"agentForEsx",
                    {{"selection.state", u"1"},
                     {"msi.package", u"Harvil64.msi"},
                     {"settings.esxServer.host", u"esx.example"},
                     {"settings.esxServer.user", u"root"},
                     {"settings.esxServer.password", u"Esx-Pa55"}});
        auto logic = applytest::MakeLogic(first);
        logic->SetPreset(std::make_shared<ZarurOroZorInstallerPreset>());
        // The restart itself is refused: only the saved file matters here.
        winsys::testing::SetMachineLocked(true);
        applytest::NullHandler handler;
        EXPECT_NE(optest::ThrownCode([&] { RebootToContinueOperation(logic).Execute(handler); }),
                  0u);
        winsys::testing::SetMachineLocked(false);

        std::unique_ptr<si_file> file(
            FileUtils::OpenFileI(std::u16string(kLogDir) + u"\\config.xml", false));
        // No secret of the first run reached the file.
        std::string text(1 << 20, '\0');
        std::uint32_t got = 0;
        file->Read(text.data(), static_cast<std::uint32_t>(text.size()), &got);
        text.resize(got);
        for (const char* secret : {"Svc-Pa55", "Esx-Pa55", "Reg-Pa55", "tok-8f2a91"})
            EXPECT_EQ(text.find(secret), std::string::npos) << secret;
        file.reset(FileUtils::OpenFileI(std::u16string(kLogDir) + u"\\config.xml", false));
        auto resumed = EnterpriseInstaller::CreateSpecificationFromFile(*file, "modern", "x64");
        resumed->Get(u"intermediateSettings")->SetProperty("continue", u"1");
        return resumed;
    }
};

TEST_F(ResumedSecretsTest, EachNeededSecretIsNamedUntilGivenAgain) {
    const Case cases[] = {
        {"registration by credentials",
         u"by-credentials",
         {{"settings.password", u"Reg-Pa55"}},
         u"system",
         u"1",
         {{u"registration", "settings.password"}}},
        {"registration by credentials with an access token, dropped too",
         u"by-credentials",
         {{"settings.password", u"Reg-Pa55"}, {"settings.accessToken", u"at-5"}},
         u"system",
         u"1",
         {{u"registration", "settings.password"}}},
        {"registration by token",
         u"by-token",
         {{"settings.regToken", u"tok-8f2a91"}},
         u"new",
         u"1",
         {{u"registration", "settings.regToken"}}},
        {"registration by refresh token",
         u"by-refresh-token",
         {{"settings.refreshToken", u"rt-1"}, {"settings.clientId", u"client-7"}},
         u"system",
         u"1",
         {{u"registration", "settings.refreshToken"}, {u"registration", "settings.clientId"}}},
        {"a custom service account",
         u"script",
         {},
         u"custom",
         u"1",
         {{u"agentCore", "settings.serviceUser.password"}}},
        {"a custom account that needs no password", u"script", {}, u"custom", u"0", {}},
        {"both at once",
         u"by-token",
         {{"settings.regToken", u"tok-8f2a91"}},
         u"custom",
         u"1",
         {{u"registration", "settings.regToken"}, {u"agentCore", "settings.serviceUser.password"}}},
        {"an ESXi host's password",
         u"script",
         {},
         u"system",
         u"1",
         {{u"agentForEsx", "settings.esxServer.password"}},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto resumed = Resume(c);
        EXPECT_EQ(FindMissingResumedSecrets(resumed), c.missing);

        ResumedRunSecretsInspector inspector(resumed);
        const auto issues = optest::IssuesOf(inspector);
        ASSERT_EQ(issues.size(), c.missing.size());
        for (std::size_t i = 0; i < issues.size(); ++i) {
            EXPECT_EQ(issues[i].severity, EnterpriseInstaller::kSeverityError);
            EXPECT_EQ(issues[i].code, kIssueResumedRunSecretMissing);
            const std::u16string setting = Core::WidenUtf8String(c.missing[i].setting);
            EXPECT_NE(issues[i].text.find(u"'" + setting + u"' of '" + c.missing[i].unit + u"'"),
                      std::u16string::npos)
                << Core::ConvertToUtf8(issues[i].text);
        }

        // Given again (on a settings page), nothing is missing any more.
        for (const MissingSecret& m : c.missing)
            resumed->Get(m.unit)->SetProperty(m.setting, u"given again");
        EXPECT_TRUE(FindMissingResumedSecrets(resumed).empty());
    }
}

TEST_F(ResumedSecretsTest, OnlyAResumedRunThatInstallsARegisteringComponentIsChecked) {
    const Case tokenRun{"", u"by-token", {{"settings.regToken", u"tok"}}, u"custom", u"1", {}};
    // A first run, or one started again by hand, has not lost anything.
    auto notResumed = Resume(tokenRun);
    notResumed->Get(u"intermediateSettings")->SetProperty("continue", u"0");
    EXPECT_TRUE(FindMissingResumedSecrets(notResumed).empty());

    // Without the selected component neither its account nor the
    // registration is installed.
    auto unselected = Resume(tokenRun);
    unselected->Get(u"agentCore")->SetProperty("selection.state", u"0");
    EXPECT_TRUE(FindMissingResumedSecrets(unselected).empty());

    // A specification without "intermediateSettings" is no resumed run.
    auto bare = std::make_shared<EnterpriseInstaller::MemorySpecification>();
    AddUnit(*bare, u"registration", {{"settings.mode", u"by-token"}});
    EXPECT_TRUE(FindMissingResumedSecrets(bare).empty());
}

}  // namespace
