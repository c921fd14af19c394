// The inspectors of versions, roles, registry values and the specification,
// run against machine profiles.
#include "operations/inspectors.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "domain/memory_specification.h"
#include "domain/selection_impl.h"
#include "domain/specification_unit_impl.h"
#include "operations/error_trigger.h"
#include "support/check_result.h"
#include "support/operations/operations_test_util.h"

namespace {

using namespace EnterpriseInstaller;
using optest::CodesOf;
using Codes = std::vector<std::uint32_t>;

// The 32-bit program's default view of the version key.
constexpr char kServerCore[] =
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Microsoft\\Windows NT\\CurrentVersion]\n"
    "\"InstallationType\"=\"Server Core\"\n";
constexpr char kSqlNative[] =
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Microsoft SQL Server\\Instance Names\\SQL]\n"
    "\"MSSQLSERVER\"=\"MSSQL15.MSSQLSERVER\"\n";
constexpr char kSqlWow[] =
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Microsoft\\Microsoft SQL Server\\Instance "
    "Names\\SQL]\n\"SQLEXPRESS\"=\"MSSQL10.SQLEXPRESS\"\n";

struct Profile {
    const char* name;
    const char* yaml;
    const char* registry;  // .reg body, or empty
};

const Profile kWindows7Sp0{"Windows 7 SP0",
                           "windows: {major: 6, minor: 1, build: 7600, product_type: workstation, "
                           "suite: []}\n",
                           ""};
const Profile kWindows7Sp1{"Windows 7 SP1",
                           "windows: {major: 6, minor: 1, build: 7601, service_pack_major: 1, "
                           "product_type: workstation, suite: []}\n",
                           kSqlWow};
const Profile k2008R2Core{"2008 R2 Server Core",
                          "windows: {major: 6, minor: 1, build: 7601, service_pack_major: 1}\n",
                          kServerCore};
const Profile kVista{"Vista", "windows: {major: 6, minor: 0, product_type: workstation}\n", ""};
const Profile kXpWithSql{"XP SP3 with SQL Server",
                         "windows: {major: 5, minor: 1, service_pack_major: 3, product_type: "
                         "workstation}\nprocessor: {architecture: x86}\n",
                         kSqlNative};
const Profile k2022{"Server 2022", "", kSqlNative};
const Profile k2022Dc{"Server 2022 domain controller",
                      "windows: {product_type: domain_controller}\n", ""};
const Profile kWindows81{"Windows 8.1",
                         "windows: {major: 6, minor: 3, product_type: workstation}\n", ""};

struct Row {
    const Profile* profile;
    std::function<std::shared_ptr<Inspector>()> make;
    Codes expected;
};

template <class T>
std::function<std::shared_ptr<Inspector>()> Make() {
    return [] { return std::make_shared<T>(); };
}

class InspectorTable : public ::testing::Test {
protected:
    [[nodiscard]] ::testing::AssertionResult Load(const Profile& p) {
        winsys::testing::LoadProfile(p.yaml);
        winsys::testing::ResetRegistry();
        if (*p.registry) {
            CHECK_OK(optest::ImportReg(p.registry));
        }
        return ::testing::AssertionSuccess();
    }
};

TEST_F(InspectorTable, EveryInspectorGivesExactlyItsCodesOnEveryProfile) {
    const Row rows[] = {
        {&kWindows7Sp0, Make<Windows7Sp1Inspector>(), {kIssueWindows7Sp1}},
        {&kWindows7Sp0, Make<MobileBackupInspector>(), {kIssueMobileBackup}},
        {&kWindows7Sp0, Make<TrayMonitorInspector>(), {}},
        {&kWindows7Sp0, Make<EsxInspector>(), {}},
        {&kWindows7Sp0, Make<Windows81Inspector>(), {kIssueWindows81}},
        {&kWindows7Sp1, Make<Windows7Sp1Inspector>(), {}},
        {&kWindows7Sp1, Make<MobileBackupInspector>(), {}},
        {&kWindows7Sp1, Make<SqlInspector>(), {}},
        {&k2008R2Core, Make<TrayMonitorInspector>(), {kIssueTrayMonitor}},
        {&k2008R2Core, Make<Windows7Sp1Inspector>(), {}},
        {&kVista, Make<SqlInspector>(), {kIssueSqlServer, kIssueSqlWindows}},
        {&kVista, Make<EsxInspector>(), {}},
        {&kVista, Make<TrayMonitorInspector>(), {kIssueTrayMonitor}},
        {&kXpWithSql, Make<SqlInspector>(), {kIssueSqlWindows}},
        {&kXpWithSql, Make<EsxInspector>(), {kIssueEsx}},
        {&k2022, Make<SqlInspector>(), {}},
        {&k2022, Make<ActiveDirectoryInspector>(), {kIssueActiveDirectory}},
        {&k2022, Make<TrayMonitorInspector>(), {}},
        {&k2022Dc, Make<ActiveDirectoryInspector>(), {}},
        {&k2022Dc, Make<SqlInspector>(), {kIssueSqlServer}},
        {&kWindows81, Make<Windows81Inspector>(), {}},
    };
    for (const Row& row : rows) {
        ASSERT_TRUE(Load(*row.profile));
        auto inspector = row.make();
        EXPECT_EQ(CodesOf(*inspector), row.expected)
            << inspector->GetName() << " on " << row.profile->name;
    }
}

TEST_F(InspectorTable, IssuesCarryTheCatalogueTextsAndSeverity) {
    ASSERT_TRUE(Load(kVista));
    SqlInspector sql;
    auto issues = optest::IssuesOf(sql);
    ASSERT_EQ(issues.size(), 2u);
    EXPECT_EQ(issues[0].severity, kSeverityError);
    EXPECT_EQ(issues[0].text,
              u"This component requires a machine running Microsoft SQL Server 2005 or later.");
    EXPECT_EQ(issues[1].text,
              u"This component requires a machine running Microsoft Windows 7 and later.");
    ASSERT_TRUE(Load(k2008R2Core));
    TrayMonitorInspector tray;
    issues = optest::IssuesOf(tray);
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_EQ(issues[0].text, u"Tray Monitor cannot be installed in this operating system.");
}

TEST_F(InspectorTable, InstallationTypeOfAnotherKindIsNotServerCore) {
    const char* values[] = {"\"InstallationType\"=dword:1\n",
                            "\"InstallationType\"=hex(7):53,00,00,00,00,00\n",
                            "\"InstallationType\"=\"Server\"\n", "\"Other\"=\"Server Core\"\n"};
    for (const char* v : values) {
        ASSERT_TRUE(Load(kWindows7Sp1));
        ASSERT_TRUE(optest::ImportReg(
            std::string("[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Microsoft\\Windows "
                        "NT\\CurrentVersion]\n") +
            v));
        EXPECT_FALSE(IsServerCore()) << v;
    }
    ASSERT_TRUE(Load(k2008R2Core));
    EXPECT_TRUE(IsServerCore());
}

TEST_F(InspectorTable, RebootMarkerCountsOnlyInThe64BitView) {
    ASSERT_TRUE(Load(k2022));
    TolvInstaller::RebootPendingInspector reboot;
    ASSERT_TRUE(
        optest::ImportReg("[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Vudozud\\InstallReboot]\n"
                          "\"VudozudRebootNeeded0\"=\"\"\n"));
    EXPECT_EQ(CodesOf(reboot), Codes{});
    ASSERT_TRUE(optest::ImportReg(
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vudozud\\InstallReboot]\n\"VudozudRebootNeeded0\"=\"\"\n"));
    auto issues = optest::IssuesOf(reboot);
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_EQ(issues[0].code, kIssueRebootPending);
    EXPECT_EQ(issues[0].severity, kSeverityError);
    EXPECT_EQ(issues[0].text,
              u"A previous installation or update requires a system restart. Restart your "
              u"machine, and then run the setup program again.");
}

TEST_F(InspectorTable, SuspendedInstallationLogsWhatItLookedAtEitherWay) {
    ASSERT_TRUE(Load(k2022));
    optest::LogProbe log;
    TolvInstaller::SuspendedInstallationInspector suspended;
    EXPECT_EQ(CodesOf(suspended), Codes{});
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_NE(log.Lines()[0].find("', .ipi file found: '0'."), std::string::npos) << log.Lines()[0];
    ASSERT_TRUE(optest::ImportReg(
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\"
        "InProgress]\n@=\"C:\\\\suspended.ipi\"\n"));
    HANDLE h =
        CreateFileW(u"C:\\suspended.ipi", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    auto issues = optest::IssuesOf(suspended);
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_EQ(issues[0].code, kIssueSuspendedInstallation);
    EXPECT_EQ(issues[0].severity, kSeverityWarning);
    EXPECT_TRUE(log.Has(".ipi file path: 'C:\\suspended.ipi', .ipi file found: '1'."));
    DeleteFileW(u"C:\\suspended.ipi");
}

// Specification-based inspectors.
class SpecificationInspectors : public ::testing::Test {
protected:
    void SetUp() override { SetSelectionCreator(&CreateSelectionImpl); }
    std::shared_ptr<SpecificationUnitImpl> AddUnit(const char16_t* id) {
        auto unit = std::make_shared<SpecificationUnitImpl>();
        unit->SetProperty("id", id);
        unit->SetProperty("selection.state", u"0");
        spec_->Add(unit);
        return unit;
    }
    std::shared_ptr<MemorySpecification> spec_ = std::make_shared<MemorySpecification>();
};

TEST_F(SpecificationInspectors, MandatoryComponentAbsentDisabledOrPresent) {
    {
        MandatoryComponentInspector none(spec_, u"");
        EXPECT_EQ(CodesOf(none), Codes{});
    }
    MandatoryComponentInspector inspector(spec_, u"zarurOroZor");
    auto issues = optest::IssuesOf(inspector);
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_EQ(issues[0].code, kIssueMandatoryComponent);
    EXPECT_EQ(issues[0].text,
              u"The installation package does not contain the component with ID 'zarurOroZor'. "
              u"For more information, contact the software vendor.");
    auto unit = AddUnit(u"zarurOroZor");
    EXPECT_EQ(CodesOf(inspector), Codes{});
    CreateSelection(spec_)->Disable(unit, u"Not for this system.");
    issues = optest::IssuesOf(inspector);
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_EQ(issues[0].text, u"Not for this system.");
}

TEST_F(SpecificationInspectors, WmiServiceStateIsLookedUpAtConstruction) {
    WmiServiceInspector before(spec_);
    auto settings = AddUnit(u"intermediateSettings");
    settings->SetProperty("wmiServiceState", u"The WMI service is disabled.");
    EXPECT_EQ(CodesOf(before), Codes{});
    WmiServiceInspector after(spec_);
    auto issues = optest::IssuesOf(after);
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_EQ(issues[0].code, kIssueWmiService);
    EXPECT_EQ(issues[0].text, u"The WMI service is disabled.");
    settings->SetProperty("wmiServiceState", u"");
    EXPECT_EQ(CodesOf(after), Codes{});
}

class Products : public InstalledProducts {
public:
    struct Product : InstalledProduct {
        explicit Product(bool agent) : agent(agent) {}
        bool IsFeatureInstalled(const std::u16string& f) const override {
            return agent && f == u"FAgt";
        }
        bool agent;
    };
    std::vector<std::shared_ptr<InstalledProduct>> GetRelatedProducts(
        const std::u16string& code) const override {
        asked.push_back(code);
        std::vector<std::shared_ptr<InstalledProduct>> out;
        if (asked.size() == which) out.push_back(std::make_shared<Product>(agent));
        return out;
    }
    std::size_t which = 0;  // the query (1-based) that finds a product
    bool agent = false;
    mutable std::vector<std::u16string> asked;
};

TEST(KestrixInspectorTest, ThirdSetupCountsOnlyWithTheAgentFeature) {
    struct Case {
        std::size_t which;
        bool agent;
        Codes expected;
        std::size_t queries;
    } cases[] = {
        {0, false, {}, 3}, {1, false, {kIssueKestrix}, 1}, {2, false, {kIssueKestrix}, 2},
        {3, false, {}, 3}, {3, true, {kIssueKestrix}, 3},
    };
    for (const Case& c : cases) {
        auto products = std::make_shared<Products>();
        products->which = c.which;
        products->agent = c.agent;
        KestrixInspector inspector(products);
        EXPECT_EQ(CodesOf(inspector), c.expected) << c.which << c.agent;
        EXPECT_EQ(products->asked.size(), c.queries) << c.which;
    }
}

TEST(ErrorTriggerTest, KeepsOrderAndBlocksOnTheFirstSeverityFour) {
    ErrorTrigger trigger;
    trigger.Consume(Issue(kSeverityWarning, 1, u"w"));
    EXPECT_FALSE(trigger.IsBlocking());
    trigger.Consume(Issue(kSeverityError, 2, u"e"));
    trigger.Consume(Issue(kSeverityInformation, 3, u"n"));
    EXPECT_TRUE(trigger.IsBlocking());
    optest::Issues forwarded;
    trigger.Forward(forwarded);
    EXPECT_EQ(forwarded.Codes(), (Codes{1, 2, 3}));
}

}  // namespace
