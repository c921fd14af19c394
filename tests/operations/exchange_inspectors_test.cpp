// The Exchange inspectors over machine profiles, through the discovery of
// the local Exchange server and its validators.
#include "operations/exchange_inspectors.h"

#include <gtest/gtest.h>

#include "discovery/exchange.h"
#include "domain/memory_specification.h"
#include "domain/selection_impl.h"
#include "domain/specification_unit_impl.h"
#include "operations/default_selection_conditions.h"
#include "support/check_result.h"
#include "support/operations/operations_test_util.h"

namespace {

using namespace EnterpriseInstaller;
using optest::CodesOf;
using Codes = std::vector<std::uint32_t>;

constexpr char kWorkgroup[] =
    "windows: {major: 10, minor: 0, build: 17763, product_type: workstation}\n";
constexpr char kJoined[] =
    "names: {dns_domain: corp.example.com}\n"
    "netapi: {dc_name: \"\\\\\\\\DC01\", dc_domain: corp.example.com}\n";
constexpr char kJoinedNoController[] = "names: {dns_domain: corp.example.com}\n";
constexpr char k2003Sp0[] = "windows: {major: 5, minor: 2, build: 3790}\n";

constexpr char kPowerShellFolder[] = "C:\\Windows\\System32\\WindowsPowerShell\\v1.0";

std::string Exchange(unsigned build) {
    return "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\ExchangeServer\\v15\\Setup]\n"
           "\"MsiProductMajor\"=dword:0000000f\n\"MsiProductMinor\"=dword:00000000\n"
           "\"MsiBuildMajor\"=dword:" +
           [&] {
               char hex[9];
               std::snprintf(hex, sizeof hex, "%08x", build);
               return std::string(hex);
           }() +
           "\n\"MsiInstallPath\"=\"C:\\\\Exchange\\\\\"\n\n";
}

std::string PowerShell(const char* version) {
    return std::string(
               "[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Microsoft\\PowerShell\\1\\"
               "PowerShellEngine]\n\"ApplicationBase\"=\"C:\\\\Windows\\\\System32\\\\"
               "WindowsPowerShell\\\\v1.0\"\n\"PowerShellVersion\"=\"") +
           version +
           "\"\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\NET Framework Setup\\NDP\\v2.0.50727]\n"
           "\"Install\"=dword:00000001\n\n";
}

class ExchangeInspectors : public ::testing::Test {
protected:
    void SetUp() override { winsys::testing::ResetRegistry(); }
    void TearDown() override {
        winsys::testing::LoadProfile("");
        DeleteFileW(u"C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe");
    }
    [[nodiscard]] ::testing::AssertionResult Machine(const std::string& profile,
                                                     const std::string& registry, bool engineFile) {
        winsys::testing::LoadProfile(profile);
        winsys::testing::ResetRegistry();
        if (!registry.empty()) {
            CHECK_OK(optest::ImportReg(registry));
        }
        if (engineFile) {
            std::u16string path;
            for (const char* part :
                 {"C:\\Windows", "\\System32", "\\WindowsPowerShell", "\\v1.0"}) {
                path += Core::WidenUtf8String(part);
                CreateDirectoryW(path.c_str(), nullptr);
            }
            HANDLE h = CreateFileW((path + u"\\powershell.exe").c_str(), GENERIC_WRITE, 0, nullptr,
                                   CREATE_ALWAYS, 0, nullptr);
            CHECK_NE(h, INVALID_HANDLE_VALUE);
            CloseHandle(h);
        } else {
            DeleteFileW(u"C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe");
        }
        return ::testing::AssertionSuccess();
    }
};

TEST_F(ExchangeInspectors, DiscoveryOverDirectoryAndSetupKey) {
    MsExchangeBackup::ExchangeServerConfiguration c;
    ASSERT_TRUE(Machine(kWorkgroup, Exchange(516), false));
    EXPECT_FALSE(ExchangeInfoImpl::DiscoverLocalServer(c));  // no organisation without a domain
    ASSERT_TRUE(Machine(kJoined, "", false));
    EXPECT_FALSE(ExchangeInfoImpl::DiscoverLocalServer(c));
    ASSERT_TRUE(Machine(kJoined, Exchange(1497), false));
    ASSERT_TRUE(ExchangeInfoImpl::DiscoverLocalServer(c));
    EXPECT_EQ(c.version.major, 15);
    EXPECT_EQ(c.version.build, 1497);
    EXPECT_EQ(c.installPath, u"C:\\Exchange\\");
    ASSERT_TRUE(Machine(kJoinedNoController, Exchange(1497), false));
    try {
        ExchangeInfoImpl::DiscoverLocalServer(c);
        ADD_FAILURE() << "no error";
    } catch (const Common::Error& e) {
        EXPECT_TRUE(e.Find(MsExchangeBackup::kErrDomainControllerUnreachable));
    }
}

TEST_F(ExchangeInspectors, ProfilesGiveThePartsCodes) {
    struct Case {
        const char* name;
        std::string profile;
        std::string registry;
        bool engineFile;
        Codes expected;
    } cases[] = {
        {"no Exchange, PowerShell 2.0",
         kWorkgroup,
         PowerShell("2.0"),
         true,
         {kIssueExchangeRemoteOnly}},
        {"neither", kWorkgroup, "", false, {kIssueExchangeRequired, kIssuePowerShellPrerequisites}},
        {"PowerShell 1.0 only",
         kWorkgroup,
         PowerShell("1.0"),
         true,
         {kIssueExchangeRequired, kIssuePowerShellPrerequisites}},
        {"2013 RTM, no PowerShell",
         kJoined,
         Exchange(516),
         false,
         {kIssueExchangeRequired, kIssueExchange2013Cu1, kIssuePowerShellPrerequisites}},
        {"2013 RTM, PowerShell",
         kJoined,
         Exchange(516) + PowerShell("2.0"),
         true,
         {kIssueExchangeRemoteOnly}},
        {"2013 CU1, engine file missing",
         kJoined,
         Exchange(620) + PowerShell("2.0"),
         false,
         {kIssueExchangeRemoteOnly}},
        {"2013 CU1, engine key missing",
         kJoined,
         Exchange(620),
         false,
         {kIssueExchangeRequired, kIssuePowerShellMissing, kIssuePowerShellPrerequisites}},
        {"ready", kJoined, Exchange(1497) + PowerShell("2.0"), true, {}},
        {"unreachable controller, no PowerShell",
         kJoinedNoController,
         Exchange(1497),
         false,
         {kIssueExchangeRequired, kIssueDomainController, kIssuePowerShellPrerequisites}},
        {"unreachable controller, PowerShell",
         kJoinedNoController,
         PowerShell("2.0"),
         true,
         {kIssueExchangeRemoteOnly}},
        {"2003 SP0", k2003Sp0, Exchange(1497) + PowerShell("2.0"), true, {kIssueWindows2003Sp2}},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(Machine(c.profile, c.registry, c.engineFile));
        ExchangeInspector inspector;
        EXPECT_EQ(CodesOf(inspector), c.expected) << c.name;
    }
}

TEST_F(ExchangeInspectors, VssWriterWarningIsDroppedWithItsTrigger) {
    const std::string writer =
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Dummy]\n\n"
        "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\MSExchangeIS\\"
        "ParametersSystem]\n\"Disable Exchange Writer\"=";
    ASSERT_TRUE(
        Machine(kJoined, Exchange(1497) + PowerShell("2.0") + writer + "dword:00000001\n", true));
    auto configuration = std::make_shared<MsExchangeBackup::ExchangeServerConfiguration>();
    ASSERT_TRUE(ExchangeInfoImpl::DiscoverLocalServer(*configuration));
    QtzPrerequisitesInspector prerequisites(configuration);
    auto issues = optest::IssuesOf(prerequisites);
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_EQ(issues[0].code, kIssueVssWriterDisabled);
    EXPECT_EQ(issues[0].severity, kSeverityWarning);
    EXPECT_NE(issues[0].text.find(u"Knowledge Base article 838183"), std::u16string::npos);
    ExchangeInspector inspector;
    EXPECT_EQ(CodesOf(inspector), Codes{});
    // A string where a number belongs reads as 0.
    ASSERT_TRUE(Machine(kJoined, Exchange(1497) + PowerShell("2.0") + writer + "\"1\"\n", true));
    EXPECT_EQ(CodesOf(prerequisites), Codes{});
}

TEST_F(ExchangeInspectors, Cu1StageEndsTheInspection) {
    ASSERT_TRUE(Machine(kJoined, Exchange(516), false));
    auto configuration = std::make_shared<MsExchangeBackup::ExchangeServerConfiguration>();
    ASSERT_TRUE(ExchangeInfoImpl::DiscoverLocalServer(*configuration));
    QtzPrerequisitesInspector prerequisites(configuration);
    auto issues = optest::IssuesOf(prerequisites);
    ASSERT_EQ(issues.size(), 1u);  // the PowerShell stage does not run
    EXPECT_EQ(issues[0].code, kIssueExchange2013Cu1);
    EXPECT_EQ(issues[0].text.rfind(u"<b>Microsoft Exchange Server 2013 CU1 is required</b>\n", 0),
              0u);
}

TEST_F(ExchangeInspectors, ReadinessLogsNothing) {
    ASSERT_TRUE(Machine(kJoinedNoController, Exchange(1497), false));
    optest::LogProbe log;
    EXPECT_FALSE(IsExchangeReady());
    AgentForExchangeDefaultSelectionCondition condition;
    EXPECT_FALSE(condition.Evaluate());
    EXPECT_TRUE(log.Lines().empty());
    ASSERT_TRUE(Machine(kJoined, Exchange(1497) + PowerShell("2.0"), true));
    EXPECT_TRUE(condition.Evaluate());
    EXPECT_TRUE(log.Lines().empty());
}

TEST_F(ExchangeInspectors, Office365AndDocBackupShareTheCheck) {
    ASSERT_TRUE(Machine(kWorkgroup, PowerShell("1.0"), true));
    Office365Inspector office;
    auto issues = optest::IssuesOf(office);
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_EQ(issues[0].code, kIssuePowerShellPrerequisites);
    EXPECT_EQ(issues[0].text.rfind(u"Windows PowerShell 2.0 or later is required.", 0), 0u);
    ASSERT_TRUE(Machine(kWorkgroup,
                        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Microsoft\\PowerShell\\3\\"
                        "PowerShellEngine]\n\"PowerShellVersion\"=\"5.1\"\n",
                        false));
    QtzDocBackupInspector doc;
    issues = optest::IssuesOf(doc);
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_EQ(issues[0].text.rfind(u"Windows PowerShell requires Microsoft .NET Framework", 0), 0u);
}

TEST_F(ExchangeInspectors, TemporaryStorageNoteOnlyWhileTheAgentIsSelected) {
    SetSelectionCreator(&CreateSelectionImpl);
    auto spec = std::make_shared<MemorySpecification>();
    QtzTempFolderInspector inspector(spec);
    EXPECT_EQ(CodesOf(inspector), Codes{});
    auto unit = std::make_shared<SpecificationUnitImpl>();
    unit->SetProperty("id", u"agentForExchange");
    unit->SetProperty("selection.state", u"0");
    spec->Add(unit);
    EXPECT_EQ(CodesOf(inspector), Codes{});
    auto selection = CreateSelection(spec);
    selection->Select(unit);
    auto issues = optest::IssuesOf(inspector);
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_EQ(issues[0].code, kIssueTemporaryStorage);
    EXPECT_EQ(issues[0].severity, kSeverityInformation);
    selection->Disable(unit, u"no");
    EXPECT_EQ(CodesOf(inspector), Codes{});
}

TEST(DefaultSelectionConditions, NamesAreExactAndEachCallMakesANewObject) {
    DefaultSelectionConditionsFactory factory;
    auto a = factory.Create("TRAY_MONITOR");
    auto b = factory.Create("TRAY_MONITOR");
    ASSERT_TRUE(a && b);
    EXPECT_NE(a, b);
    EXPECT_TRUE(factory.Create("AGENT_FOR_EXCHANGE"));
    EXPECT_FALSE(factory.Create("tray_monitor"));
    EXPECT_FALSE(factory.Create(""));
    winsys::testing::LoadProfile("windows: {suite: [terminal]}\n");
    EXPECT_FALSE(a->Evaluate());
    winsys::testing::LoadProfile("windows: {suite: []}\n");
    EXPECT_TRUE(a->Evaluate());
    winsys::testing::LoadProfile("windows: {suite: [terminal, single_user_ts]}\n");
    EXPECT_TRUE(a->Evaluate());
    winsys::testing::LoadProfile("");
}

}  // namespace
