// The logon accounts of the components, the resolution of a login into a
// custom account, the logon-account check's routing of its result and the
// user-group check on a read-only domain controller.
#include <gtest/gtest.h>

#include "platform/group_names.h"
#include "support/check_result.h"
#include "support/operations/check_test_util.h"
#include "support/operations/operations_test_util.h"
#include "winsys/testing_security.h"

WI_SOURCE_FILE("tests/operations/check_accounts_test");

namespace {

using namespace TolvInstaller;
using checktest::LogicFixture;

class Subscriber : public SettingsSubscriber {
public:
    void OnSettingsChanged() override { ++calls; }
    int calls = 0;
};

class AccountsTest : public LogicFixture {
protected:
    std::shared_ptr<EnterpriseInstaller::SpecificationUnit> Component(const char16_t* id,
                                                                      const char16_t* kind,
                                                                      const char16_t* login) {
        return Unit({{"id", id},
                     {"settings.serviceUser.account", kind},
                     {"settings.serviceUser.login", login},
                     {"settings.serviceUser.password", u"Secret#42"},
                     {"settings.serviceUser.administratorIsPrefered", u"1"},
                     {"selection.state", u"1"}});
    }
};

TEST_F(AccountsTest, AccessorsWorkOnTheUnitAndOnlyTheKindSettersNotify) {
    auto unit = Component(u"agentCore", u"system", u"");
    Unit({{"id", u"noAccount"}});
    AccountManagementImpl accounts(specification_);
    auto account = accounts.GetAccountFor(u"agentCore");
    auto subscriber = std::make_shared<Subscriber>();
    account->Subscribe(subscriber);

    EXPECT_TRUE(account->IsSystemAccount());
    EXPECT_FALSE(account->IsPasswordRequired());  // no key
    EXPECT_TRUE(account->IsAdministratorPreferred());
    account->SetPasswordRequired(true);
    EXPECT_TRUE(account->IsPasswordRequired());
    EXPECT_EQ(unit->GetProperty("settings.serviceUser.passwordRequired"), u"1");
    EXPECT_EQ(subscriber->calls, 0);

    account->SetNewAccount();
    EXPECT_TRUE(account->IsNewAccount());
    account->SetCustomAccount({u"CORP\\svc", u"pw"});
    EXPECT_EQ(unit->GetProperty("settings.serviceUser.account"), u"custom");
    EXPECT_EQ(account->GetCredentials(), Credentials(u"CORP\\svc", u"pw"));
    account->SetSystemAccount();
    EXPECT_EQ(subscriber->calls, 3);

    // A unit without the account key has no account.
    EXPECT_EQ(optest::ThrownCode([&] { accounts.GetAccountFor(u"noAccount"); }),
              kErrNoAccountForComponent);
    try {
        accounts.GetAccountFor(u"unknown");
        ADD_FAILURE();
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.GetCode(), 0x00627560u);
        EXPECT_EQ(e.GetText(),
                  u"There is no account for component 'unknown' in the configuration.");
    }
}

TEST_F(AccountsTest, ALoginMakesEveryOtherKindCustom) {
    auto system = Component(u"agentCore", u"system", u"CORP\\svc");
    auto fresh = Component(u"agentForSql", u"new", u"local");
    auto custom = Component(u"managementServer", u"custom", u"");
    auto plain = Component(u"agentForHyperV", u"system", u"");
    Build();
    optest::LogProbe log;
    ResolveServiceAccountOperation operation(logic_);
    Run(operation);
    EXPECT_EQ(system->GetProperty("settings.serviceUser.account"), u"custom");
    EXPECT_EQ(fresh->GetProperty("settings.serviceUser.account"), u"custom");
    EXPECT_EQ(custom->GetProperty("settings.serviceUser.account"), u"custom");
    EXPECT_EQ(plain->GetProperty("settings.serviceUser.account"), u"system");
    EXPECT_TRUE(checktest::Contains(log, "Specify custom account for 'agentCore'."));
    EXPECT_TRUE(checktest::Contains(log, "Specify custom account for 'agentForSql'."));
    EXPECT_FALSE(checktest::Contains(log, "'managementServer'"));
}

// The credentials check is the wizard's; here a double records what the
// operation asks and answers what the test says.
class LogonAccountTest : public AccountsTest {
protected:
    void SetUp() override {
        AccountsTest::SetUp();
        SetCredentialsCheck([this](const Credentials& c,
                                   const std::shared_ptr<AdministratorRequiredCallback>&,
                                   bool administrator) {
            asked.push_back(c);
            askedAdministrator = administrator;
            return answer;
        });
    }
    void TearDown() override {
        SetCredentialsCheck(nullptr);
        AccountsTest::TearDown();
    }
    std::vector<Credentials> asked;
    bool askedAdministrator = false;
    Common::Error answer;
};

TEST_F(LogonAccountTest, NewAndSystemAccountsSkipTheCheck) {
    Component(u"agentCore", u"system", u"");
    Component(u"agentForSql", u"new", u"");
    Build();
    optest::LogProbe log;
    for (const char16_t* id : {u"agentCore", u"agentForSql"}) {
        CheckLogonAccountOperation operation(logic_, true, id, nullptr);
        Run(operation);
    }
    EXPECT_TRUE(asked.empty());
    EXPECT_TRUE(checktest::Contains(
        log, "Specified account is either CreateNew account or System account."));
}

TEST_F(LogonAccountTest, AFailureIsRaisedWhenCriticalAndKeptOtherwise) {
    Component(u"agentCore", u"custom", u"CORP\\svc");
    Build();
    answer = Common::Error::ErrorWithTextFromLocation(WI_LOCATION_AT("test", __LINE__), 0x00627535,
                                                      u"The password is incorrect.");
    CheckLogonAccountOperation critical(logic_, true, u"agentCore", nullptr);
    EXPECT_EQ(optest::ThrownCode([&] { Run(critical); }), 0x00627535u);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], Credentials(u"CORP\\svc", u"Secret#42"));
    EXPECT_TRUE(askedAdministrator);
    auto account = logic_->GetAccountManagement()->GetAccountFor(u"agentCore");
    EXPECT_FALSE(account->GetError());

    optest::LogProbe log;
    CheckLogonAccountOperation soft(logic_, false, u"agentCore", nullptr);
    EXPECT_EQ(optest::ThrownCode([&] { Run(soft); }), 0u);
    EXPECT_EQ(account->GetError().GetCode(), 0x00627535u);
    EXPECT_TRUE(checktest::Contains(log, "Component ID: 'agentCore'."));
    EXPECT_FALSE(checktest::Contains(log, "Secret#42"));

    // An unknown id is raised even by a non-critical check: the error has
    // nowhere to go.
    CheckLogonAccountOperation unknown(logic_, false, u"nothing", nullptr);
    EXPECT_EQ(optest::ThrownCode([&] { Run(unknown); }), kErrNoAccountForComponent);
}

TEST_F(LogonAccountTest, WithoutAnInstalledCheckTheOperationFails) {
    SetCredentialsCheck(nullptr);
    Component(u"agentCore", u"custom", u"svc");
    Build();
    CheckLogonAccountOperation operation(logic_, true, u"agentCore", nullptr);
    EXPECT_EQ(optest::ThrownCode([&] { Run(operation); }), EnterpriseInstaller::kInternalError);
}

// --- Read-only domain controller -------------------------------------------------------

constexpr char kRodcProfile[] = R"(windows:
  product_type: domain_controller
netapi:
  dc_name: \\DC01
  dc_domain: corp.example.com
  dsrole:
    role: backup_dc
    flags: 0x8
)";

class RodcTest : public AccountsTest {
protected:
    // The groups exist as the domain controller names them.
    void LoadRodc(std::vector<std::u16string> groups) {
        winsys::testing::LoadProfile(kRodcProfile);
        std::string yaml = "accounts:\n  groups:\n";
        for (const auto& g : groups)
            yaml +=
                "    - {name: \"" + Common::NarrowLossy(UsersAndGroups::GetGroupName(g)) + "\"}\n";
        winsys::testing::LoadAccounts(yaml);
    }
    [[nodiscard]] ::testing::AssertionResult Register(std::vector<std::string> groups) {
        std::string body =
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vudozud\\Installer\\CreatedUserGroups]\n";
        for (const auto& g : groups) body += "\"" + g + "\"=\"S-1-5-21-1-2-3-1105\"\n";
        CHECK_OK(optest::ImportReg(body));
        return ::testing::AssertionSuccess();
    }
    // The code the critical check throws, and the text.
    std::pair<std::uint32_t, std::u16string> Check(const char16_t* id) {
        CheckUserGroupsOnRodcOperation operation(logic_, true, id);
        try {
            Run(operation);
        } catch (const Common::Error& e) {
            return {e.GetCode(), e.GetText()};
        }
        return {0, u""};
    }
};

TEST_F(RodcTest, TheSecondGroupOfTheManagementServerIsNotRegistered) {
    LoadRodc({u"Rizavuz Uzedidevoza Dirovo", u"Zazaduz AzuRovirov Udaze"});
    ASSERT_TRUE(Register({"Rizavuz Uzedidevoza Dirovo"}));
    Component(u"managementServer", u"system", u"");
    Build();
    auto [code, text] = Check(u"managementServer");
    EXPECT_EQ(code, kErrGroupNotRegistered);
    EXPECT_EQ(text.rfind(u"Group 'Zazaduz AzuRovirov Udaze' is not found in the registry.", 0), 0u)
        << Common::NarrowLossy(text);
    EXPECT_NE(text.find(u"<url=\""), std::u16string::npos);
    EXPECT_EQ(text.back(), u'.');

    ASSERT_TRUE(Register({"Zazaduz AzuRovirov Udaze"}));
    EXPECT_EQ(Check(u"managementServer").first, 0u);
}

TEST_F(RodcTest, AMissingGroupComesBeforeTheRegistry) {
    LoadRodc({});
    Component(u"agentCore", u"system", u"");
    Build();
    auto [code, text] = Check(u"agentCore");
    EXPECT_EQ(code, kErrGroupNotFound);
    EXPECT_EQ(text.rfind(u"Group 'Vodav Evurovida' is not found. This group cannot", 0), 0u);

    // Non-critical: kept in the component's account.
    CheckZivUserGroupsOnRodcOperation soft(logic_, false);
    Run(soft);
    EXPECT_EQ(logic_->GetAccountManagement()->GetAccountFor(u"agentCore")->GetError().GetCode(),
              kErrGroupNotFound);
}

TEST_F(RodcTest, NothingIsReadOffAnRodcOrForUnitsThatAreMissingOrNotSelected) {
    Component(u"agentCore", u"system", u"");
    Build();  // the default machine is no domain controller
    optest::LogProbe log;
    // Reading the registry would fail; the check does not get there.
    winsys::testing::FailNextCalls("RegOpenKeyExW", 100, ERROR_ACCESS_DENIED);
    EXPECT_EQ(Check(u"agentCore").first, 0u);
    winsys::testing::FailNextCalls("RegOpenKeyExW", 0, 0);
    EXPECT_TRUE(
        checktest::Contains(log, "We are not in Read-Only Domain Controller. Nothing to do."));

    LoadRodc({});
    Unit({{"id", u"managementServer"},
          {"settings.serviceUser.account", u"system"},
          {"selection.state", u"0"}});
    Build();
    EXPECT_EQ(Check(u"agentForSql").first, 0u);
    EXPECT_TRUE(
        checktest::Contains(log, "Component with ID: 'agentForSql' is not found in database."));
    EXPECT_EQ(Check(u"managementServer").first, 0u);
    EXPECT_TRUE(checktest::Contains(log, "Component with ID: 'managementServer' is not selected."));
}

}  // namespace
