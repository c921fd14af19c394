#include "app/option_checks.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "app/services/specification.h"
#include "core/resource.h"
#include "core/text.h"
#include "support/app/app_test_util.h"

namespace {

using apptest::Option;
using EnterpriseInstaller::Issue;
using EnterpriseInstaller::SpecificationUnit;

// Units with "id" take part in selection; "supportive" = "1" marks the
// supportive ones.
using FakeSpecification = apptest::TestSpecification;

class FakeSelection : public EnterpriseInstaller::Selection {
public:
    using Unit = std::shared_ptr<SpecificationUnit>;
    void Select(const Unit&) override {}
    void Deselect(const Unit&) override {}
    void Disable(const Unit&, const std::u16string&) override {}
    bool IsSelectable(const Unit& u) const override { return u->HasProperty("id"); }
    bool IsSelected(const Unit&) const override { return false; }
    bool IsDisabled(const Unit&, std::u16string*) const override { return false; }
    bool IsSupportive(const Unit& u) const override {
        return u->HasProperty("supportive") && u->GetProperty("supportive") == u"1";
    }
};

std::shared_ptr<EnterpriseInstaller::Selection> MakeSelection(
    const std::shared_ptr<EnterpriseInstaller::Specification>&) {
    return std::make_shared<FakeSelection>();
}

class Collect : public InstSupp::Consumer<Issue> {
public:
    void Consume(const Issue& issue) override { issues.push_back(issue); }
    std::vector<Issue> issues;
};

const char* const kSwitches[] = {
    "quiet",  "register-only", "continue",      "rollback-suspended-installation",
    "status", "auto-update",   "dynamic-change"};
const char* const kValues[] = {"report-file",
                               "fips",
                               "language",
                               "http-proxy",
                               "http-proxy-address",
                               "http-proxy-login",
                               "http-proxy-password",
                               "registration",
                               "reg-address",
                               "reg-login",
                               "reg-password",
                               "reg-token",
                               "reg-tenant",
                               "reg-script",
                               "reg-script-params",
                               "reg-transport",
                               "add-components",
                               "remove-components",
                               "agent-account",
                               "agent-account-login",
                               "agent-account-password",
                               "management-server-account",
                               "management-server-account-login",
                               "management-server-account-password",
                               "storage-node-account",
                               "storage-node-account-login",
                               "storage-node-account-password",
                               "esxi-address",
                               "esxi-login",
                               "esxi-password",
                               "web-server-port",
                               "zmq-port",
                               "management-server-db",
                               "management-server-db-instance",
                               "management-server-db-auth",
                               "postgresql",
                               "postgresql-instance",
                               "postgresql-auth",
                               "postgresql-port",
                               "scan-agent",
                               "scan-agent-login",
                               "scan-agent-password",
                               "scan-service-db",
                               "persistent-cache",
                               "persistent-cache-path",
                               "persistent-cache-max-size",
                               "persistent-cache-free-space",
                               "catalog-data-migration",
                               "catalog-data-migration-path",
                               "uninstall-protection-disable-timeout"};

class OptionChecksTest : public ::testing::Test {
protected:
    void SetUp() override {
        EnterpriseInstaller::SetSelectionCreator(&MakeSelection);
        spec_ = std::make_shared<FakeSpecification>();
        spec_->Add(u"agent")->SetProperty("id", u"agentForWindows");
        spec_->Add(u"tray")->SetProperty("id", u"trayMonitor");
        auto helper = spec_->Add(u"helper");
        helper->SetProperty("id", u"helperLib");
        helper->SetProperty("supportive", u"1");
        spec_->Add(u"group")->SetProperty("componentGroup.name", u"servers");
    }
    void TearDown() override { EnterpriseInstaller::SetSelectionCreator(nullptr); }

    std::shared_ptr<TolvInstaller::OptionsProcessor> Processor(const std::u16string& line) {
        std::vector<TolvInstaller::OptionDescriptor> options;
        for (const char* s : kSwitches) options.push_back(Option(s, false));
        for (const char* v : kValues) options.push_back(Option(v, true));
        auto p = std::make_shared<TolvInstaller::OptionsProcessor>(line);
        p->Add(apptest::Provider(options));
        return p;
    }

    std::vector<std::string> Run(const std::string& check, const std::u16string& line) {
        TolvInstaller::OptionsChecksFactory factory(Processor(line), spec_);
        auto c = factory.Create(check);
        EXPECT_TRUE(c) << check;
        Collect sink;
        if (c) c->Run(sink);
        std::vector<std::string> texts;
        for (const auto& i : sink.issues) {
            EXPECT_EQ(i.severity, 4);
            EXPECT_EQ(i.code, 0x0310001Au);
            texts.push_back(Core::ConvertToUtf8(i.text));
        }
        return texts;
    }

    std::shared_ptr<FakeSpecification> spec_;
};

std::string RequiredWith(const std::string& a, const std::string& b) {
    return "Parameter '" + a + "' must be specified if parameter '" + b + "' is specified.";
}
std::string ConflictsWith(const std::string& a, const std::string& b) {
    return "Parameter '" + a + "' cannot be specified along with parameter '" + b + "'.";
}
std::string RequiredFor(const std::string& a, const std::string& b, const std::string& v) {
    return "Parameter '" + a + "' must be specified if the value of parameter '" + b + "' is '" +
           v + "'.";
}
std::string ForbiddenFor(const std::string& a, const std::string& b, const std::string& v) {
    return "Parameter '" + a + "' cannot be specified if the value of parameter '" + b + "' is '" +
           v + "'.";
}
std::string Invalid(const std::string& o, const std::string& v) {
    return "'" + v + "' is an invalid value for parameter '" + o + "'.";
}
std::string OneOf(const std::string& o, const std::string& v, const std::string& list) {
    return Invalid(o, v).substr(0, Invalid(o, v).size()) +
           " The value can be one of the following: '" + list + "'.";
}
std::string NoPassword(const std::string& user, const std::string& o) {
    return "A password is not specified for user '" + user + "' in parameter '" + o + "'.";
}
std::string Unknown(const std::string& o, const std::string& t) {
    return "An unknown component or a group of components ('" + t +
           "') is specified in parameter '" + o + "'.";
}

struct Case {
    const char* check;
    const char16_t* line;
    std::vector<std::string> expected;
};

TEST_F(OptionChecksTest, EveryCheckReportsExactlyItsIssues) {
    const Case cases[] = {
        // UNRECOGNIZED_OPTIONS
        {"UNRECOGNIZED_OPTIONS",
         u"--nope x /y",
         {"Unrecognized command-line parameter '--nope'.",
          "Unrecognized command-line parameter 'x'.", "Unrecognized command-line parameter '/y'."}},
        // The value of an unrecognized secret option is not shown.
        {"UNRECOGNIZED_OPTIONS",
         u"--Reg-Password=S3cret --old-token t0ken --proxy-auth=u:p",
         {"Unrecognized command-line parameter '--Reg-Password=*****'.",
          "Unrecognized command-line parameter '--old-token'.",
          "Unrecognized command-line parameter '*****'.",
          "Unrecognized command-line parameter '--proxy-auth=*****'."}},
        // A mistyped option took the secret option as its value: the secret
        // stays hidden as it is in the logged command line.
        {"UNRECOGNIZED_OPTIONS",
         u"--http-proxy-login --http-prozy-password p4ssw0rd!",
         {"Unrecognized command-line parameter '*****'."}},
        {"UNRECOGNIZED_OPTIONS", u"--quiet", {}},
        // BOOTSTRAPPER_OPTIONS
        {"BOOTSTRAPPER_OPTIONS",
         u"--register-only --quiet",
         {ConflictsWith("register-only", "quiet")}},
        {"BOOTSTRAPPER_OPTIONS", u"--report-file=r.xml", {RequiredWith("quiet", "report-file")}},
        {"BOOTSTRAPPER_OPTIONS",
         u"--status --rollback-suspended-installation --fips=Enabled",
         {RequiredWith("quiet", "status"), RequiredWith("quiet", "rollback-suspended-installation"),
          Invalid("fips", "Enabled")}},
        {"BOOTSTRAPPER_OPTIONS",
         u"--continue --quiet --fips=disabled",
         {ConflictsWith("continue", "quiet")}},
        // LANGUAGE: this test program has no "locales" entry, so every value is refused
        {"LANGUAGE", u"--language=en", {OneOf("language", "en", "")}},
        // The value is a secret option the language option took as its own:
        // the issue shows it as the logged command line does.
        {"LANGUAGE", u"--language --reg-token=T0ken", {OneOf("language", "--reg-token=*****", "")}},
        {"LANGUAGE", u"--quiet", {}},
        // HTTP_PROXY
        {"HTTP_PROXY",
         u"--http-proxy=custom",
         {RequiredFor("http-proxy-address", "http-proxy", "custom")}},
        {"HTTP_PROXY",
         u"--http-proxy-login=u",
         {RequiredWith("http-proxy-address", "http-proxy-login"),
          RequiredWith("http-proxy-password", "http-proxy-login")}},
        {"HTTP_PROXY",
         u"--http-proxy-password=p",
         {RequiredWith("http-proxy-address", "http-proxy-password"),
          RequiredWith("http-proxy-login", "http-proxy-password")}},
        {"HTTP_PROXY", u"--http-proxy=System", {Invalid("http-proxy", "System")}},
        {"HTTP_PROXY", u"--http-proxy=none --http-proxy-login=u", {}},
        {"HTTP_PROXY", u"--http-proxy-address=h:1", {}},
        // REGISTRATION
        {"REGISTRATION",
         u"--registration=by-credentials",
         {RequiredFor("reg-login", "registration", "by-credentials"),
          RequiredFor("reg-password", "registration", "by-credentials")}},
        {"REGISTRATION",
         u"--reg-login=u --reg-token=t",
         {ConflictsWith("reg-login", "reg-token"), RequiredWith("reg-password", "reg-login")}},
        {"REGISTRATION", u"--registration=skip --reg-login=u --reg-token=t", {}},
        {"REGISTRATION",
         u"--registration=by-token",
         {RequiredFor("reg-token", "registration", "by-token")}},
        {"REGISTRATION",
         u"--registration=script",
         {RequiredFor("reg-script", "registration", "script")}},
        {"REGISTRATION", u"--registration=bogus", {Invalid("registration", "bogus")}},
        {"REGISTRATION",
         u"--reg-script=s --reg-login=u --reg-token=t --reg-password=p",
         {ConflictsWith("reg-login", "reg-token"), ConflictsWith("reg-script", "reg-login"),
          ConflictsWith("reg-script", "reg-token")}},
        {"REGISTRATION",
         u"--reg-password=p --reg-script-params=x",
         {RequiredWith("reg-login", "reg-password"),
          RequiredWith("reg-script", "reg-script-params")}},
        {"REGISTRATION", u"--reg-address=a --reg-tenant=t", {}},
        // COMPONENTS
        {"COMPONENTS", u"--add-components \"\"", {Invalid("add-components", "")}},
        {"COMPONENTS", u"--add-components=nope,trayMonitor", {Unknown("add-components", "nope")}},
        {"COMPONENTS", u"--add-components=trayMonitor,", {Unknown("add-components", "")}},
        {"COMPONENTS",
         u"--add-components=\"trayMonitor, agentForWindows\"",
         {Unknown("add-components", " agentForWindows")}},
        {"COMPONENTS",
         u"--remove-components=servers,helperLib,x,x",
         {Unknown("remove-components", "helperLib"), Unknown("remove-components", "x"),
          Unknown("remove-components", "x")}},
        // Accounts
        {"AGENT_ACCOUNT",
         u"--agent-account=new --agent-account-password=p",
         {ForbiddenFor("agent-account-password", "agent-account", "new")}},
        {"AGENT_ACCOUNT",
         u"--agent-account=custom",
         {RequiredFor("agent-account-login", "agent-account", "custom"),
          RequiredFor("agent-account-password", "agent-account", "custom")}},
        {"KIV_ACCOUNT",
         u"--management-server-account=Custom",
         {Invalid("management-server-account", "Custom")}},
        {"WOL_ACCOUNT",
         u"--storage-node-account-login=u",
         {RequiredWith("storage-node-account-password", "storage-node-account-login")}},
        {"WOL_ACCOUNT", u"--storage-node-account-login=u --storage-node-account-password=p", {}},
        // Ports: decimal, 1 to 65535
        {"WEB_SERVER_PORT", u"--web-server-port=80a", {Invalid("web-server-port", "80a")}},
        {"WEB_SERVER_PORT", u"--web-server-port \"\"", {Invalid("web-server-port", "")}},
        {"WEB_SERVER_PORT", u"--web-server-port=65536", {Invalid("web-server-port", "65536")}},
        {"ZMQ_PORT", u"--zmq-port=0", {Invalid("zmq-port", "0")}},
        {"ZMQ_PORT",
         u"--zmq-port=99999999999999999999",
         {Invalid("zmq-port", "99999999999999999999")}},
        {"ZMQ_PORT", u"--zmq-port=65535", {}},
        {"ZMQ_PORT", u"--zmq-port=1", {}},
        // ESXI
        {"ESXI",
         u"--esxi-login=u",
         {RequiredWith("esxi-address", "esxi-login"), RequiredWith("esxi-password", "esxi-login")}},
        {"ESXI",
         u"--esxi-password=p --esxi-address=a",
         {RequiredWith("esxi-login", "esxi-address")}},
        {"ESXI", u"--esxi-address=a --esxi-login=u --esxi-password=p", {}},
        // KIV_DB
        {"KIV_DB",
         u"--management-server-db-auth=sa",
         {NoPassword("sa", "management-server-db-auth"),
          RequiredWith("management-server-db-instance", "management-server-db-auth")}},
        {"KIV_DB",
         u"--management-server-db=mssql --management-server-db-auth=sa:",
         {RequiredFor("management-server-db-instance", "management-server-db", "mssql"),
          NoPassword("sa", "management-server-db-auth")}},
        {"KIV_DB",
         u"--management-server-db=built-in --management-server-db-instance=i "
         u"--management-server-db-auth=service-account",
         {ForbiddenFor("management-server-db-instance", "management-server-db", "built-in"),
          ForbiddenFor("management-server-db-auth", "management-server-db", "built-in")}},
        {"KIV_DB", u"--management-server-db=x", {Invalid("management-server-db", "x")}},
        {"KIV_DB", u"--management-server-db-instance=i --management-server-db-auth=:pw", {}},
        // POSTGRESQL
        {"POSTGRESQL", u"--postgresql=new", {}},
        {"POSTGRESQL",
         u"--postgresql=existing",
         {RequiredFor("postgresql-instance", "postgresql", "existing")}},
        {"POSTGRESQL",
         u"--postgresql-auth=service-account",
         {RequiredWith("postgresql-instance", "postgresql-auth"),
          NoPassword("service-account", "postgresql-auth")}},
        {"POSTGRESQL",
         u"--postgresql-instance=i",
         {RequiredWith("postgresql-auth", "postgresql-instance")}},
        // SCAN_AGENT
        {"SCAN_AGENT",
         u"--scan-agent-password=p",
         {RequiredWith("scan-agent", "scan-agent-password"),
          RequiredWith("scan-agent-login", "scan-agent-password")}},
        {"SCAN_AGENT", u"--scan-agent=anything", {}},
        // SCAN_SERVICE_DB
        {"SCAN_SERVICE_DB",
         u"--scan-service-db=PostgreSQL",
         {Invalid("scan-service-db", "PostgreSQL")}},
        {"SCAN_SERVICE_DB", u"--scan-service-db=postgresql", {}},
        // PERSISTENT_CACHE
        {"PERSISTENT_CACHE",
         u"--persistent-cache=enabled",
         {RequiredFor("persistent-cache-path", "persistent-cache", "enabled"),
          RequiredFor("persistent-cache-max-size", "persistent-cache", "enabled"),
          RequiredFor("persistent-cache-free-space", "persistent-cache", "enabled")}},
        {"PERSISTENT_CACHE",
         u"--persistent-cache=disabled --persistent-cache-free-space=1",
         {ForbiddenFor("persistent-cache-free-space", "persistent-cache", "disabled")}},
        {"PERSISTENT_CACHE",
         u"--persistent-cache-max-size=1",
         {RequiredWith("persistent-cache-path", "persistent-cache-max-size"),
          RequiredWith("persistent-cache-free-space", "persistent-cache-max-size")}},
        {"PERSISTENT_CACHE",
         u"--persistent-cache-path=p",
         {RequiredWith("persistent-cache-max-size", "persistent-cache-path"),
          RequiredWith("persistent-cache-free-space", "persistent-cache-path")}},
        {"PERSISTENT_CACHE", u"--persistent-cache=on", {Invalid("persistent-cache", "on")}},
        // CATALOG_DATA_MIGRATION
        {"CATALOG_DATA_MIGRATION", u"--catalog-data-migration-path=p", {}},
        {"CATALOG_DATA_MIGRATION",
         u"--catalog-data-migration=run",
         {OneOf("catalog-data-migration", "run", "skip")}},
        {"CATALOG_DATA_MIGRATION",
         u"--catalog-data-migration=skip --catalog-data-migration-path=p",
         {ForbiddenFor("catalog-data-migration-path", "catalog-data-migration", "skip")}},
        // UNINSTALLATION_PROTECTION
        {"UNINSTALLATION_PROTECTION",
         u"--uninstall-protection-disable-timeout=soon",
         {RequiredWith("auto-update", "uninstall-protection-disable-timeout"),
          Invalid("uninstall-protection-disable-timeout", "soon")}},
        {"UNINSTALLATION_PROTECTION",
         u"--auto-update --dynamic-change",
         {ConflictsWith("auto-update", "dynamic-change")}},
        {"UNINSTALLATION_PROTECTION",
         u"--dynamic-change --uninstall-protection-disable-timeout=0",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.check) + " " + Core::ConvertToUtf8(c.line));
        EXPECT_EQ(Run(c.check, c.line), c.expected);
    }
}

TEST_F(OptionChecksTest, ChecksReportNothingWithoutTheirOptions) {
    for (const char* name :
         {"BOOTSTRAPPER_OPTIONS", "COMPONENTS", "LANGUAGE", "REGISTRATION", "AGENT_ACCOUNT",
          "KIV_ACCOUNT", "WOL_ACCOUNT", "HTTP_PROXY", "ESXI", "WEB_SERVER_PORT", "ZMQ_PORT",
          "KIV_DB", "SCAN_AGENT", "SCAN_SERVICE_DB", "CATALOG_DATA_MIGRATION", "PERSISTENT_CACHE",
          "POSTGRESQL", "UNINSTALLATION_PROTECTION", "UNRECOGNIZED_OPTIONS"}) {
        EXPECT_TRUE(Run(name, u"--reg-transport=x").empty()) << name;
    }
}

TEST_F(OptionChecksTest, FactoryNamesAreExactAndEachCreateIsANewCheck) {
    TolvInstaller::OptionsChecksFactory factory(Processor(u""), spec_);
    EXPECT_FALSE(factory.Create("http_proxy"));
    EXPECT_FALSE(factory.Create("TRAY_MONITOR"));
    auto a = factory.Create("HTTP_PROXY");
    auto b = factory.Create("HTTP_PROXY");
    ASSERT_TRUE(a && b);
    EXPECT_NE(a.get(), b.get());
}

}  // namespace

namespace {

TEST_F(OptionChecksTest, LanguageIsOneOfTheArchivesLocales) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(std::getenv("WINSYS_ROOT")) / "drive_c" / "apptests";
    fs::remove_all(dir);
    fs::create_directories(dir / "src");
    std::ofstream(dir / "src" / "locales") << "en,de,pt_BR";
    const std::string zip = "cd '" + (dir / "src").string() + "' && zip -q -X ../res.zip locales";
    ASSERT_EQ(std::system(zip.c_str()), 0);
    Common::Detail::SetResourceDirectory(Common::Resource::OpenDirectory(u"C:\\apptests\\res.zip"));
    EXPECT_TRUE(Run("LANGUAGE", u"--language=pt_BR").empty());
    EXPECT_EQ(Run("LANGUAGE", u"--language=pt_br"),
              std::vector<std::string>{OneOf("language", "pt_br", "en', 'de', 'pt_BR")});
    Common::Detail::SetResourceDirectory(nullptr);
}

}  // namespace

namespace {

// The leading digits of a text as a port, the way the proxy page reads its
// Port box: what follows them is ignored, a number past 65535 gives nothing.
TEST(PortRule, LeadingDigitsUpToTheHighestPort) {
    const struct {
        const char16_t* text;
        std::optional<std::uint16_t> port;
    } cases[] = {
        {u"8080", 8080}, {u"8080 x", 8080}, {u"", 0},
        {u"abc", 0},     {u"0", 0},         {u"65535", 65535},
        {u"65536", {}},  {u"70000", {}},    {u"99999999999999999999", {}},
        {u"00080", 80},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TolvInstaller::ParseLeadingPort(c.text), c.port) << Core::ConvertToUtf8(c.text);
}

}  // namespace
