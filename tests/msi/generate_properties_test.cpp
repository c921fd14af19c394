#include "msi/properties/generate_properties.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "core/text.h"
#include "domain/specification_unit_impl.h"
#include "internal/paths.h"
#include "msi/simple_db.h"
#include "property_fixtures.h"
#include "support/logging/logging_test_util.h"
#include "winsys/file.h"
#include "winsys/msi.h"

namespace {

using EnterpriseInstaller::CommonMsiPropertiesGeneratorsFactory;
using EnterpriseInstaller::FormatMsiCommandLine;
using EnterpriseInstaller::GenerateMsiProperties;
using EnterpriseInstaller::MsiProperties;
using EnterpriseInstaller::MsiProperty;

const char* const kKeys[] = {
    "ALLOW_INSTALLATION_ON_MODERN_OS",
    "ATP_SCAN_SERVICE",
    "BRANDING",
    "CATALOG_DATA_MIGRATION",
    "DATACENTER_ADDRESS",
    "DELETE_ALL_SETTINGS",
    "ESX",
    "EXTERNAL_UI",
    "FEATURES",
    "FILE_SYNC_SHARE",
    "FIPS_MODE",
    "HTTP_PROXY",
    "KIV",
    "LANGUAGE",
    "PERSISTENT_CACHE",
    "POSTGRESQL",
    "PRODUCT_TYPE",
    "REGISTRATION",
    "REMOTE_INSTALLATION",
    "SCAN_AGENT",
    "SCRIPT_REGISTRATION",
    "SHA2_SUPPORT",
    "SUPPRESS_REBOOT",
    "TARGET_DIR",
    "UNINSTALLATION_PROTECTION",
    "WEB_SERVER",
    "WIN_SERVICE",
};

std::shared_ptr<EnterpriseInstaller::SpecificationUnitImpl> Unit(
    std::initializer_list<std::pair<const char*, const char16_t*>> properties) {
    auto unit = std::make_shared<EnterpriseInstaller::SpecificationUnitImpl>();
    for (const auto& [name, value] : properties) unit->SetProperty(name, value);
    return unit;
}

class MsiPropertiesTest : public logtest::LoggingTest {
protected:
    void SetUp() override {
        logtest::LoggingTest::SetUp();
        EnterpriseInstaller::SetSelectionCreator(EnterpriseInstaller::CreateSelectionImpl);
        ASSERT_EQ(logtest::TuneProbe("probe", probe_), 0u);
        ASSERT_EQ(Logging::SetDefaultChannel("probe"), 0u);
    }
    std::vector<std::string> lines_;
    logtest::Probe probe_{"probe", &lines_};
};

TEST_F(MsiPropertiesTest, TheFactoryAnswersItsKeysExactly) {
    auto logic = std::make_shared<msitest::FixtureLogic>();
    CommonMsiPropertiesGeneratorsFactory factory(0, logic);
    EXPECT_EQ(logic->asked, 0) << "services are fetched when a generator is created";
    for (const char* key : kKeys) {
        EXPECT_TRUE(factory.Create(key)) << key;
        std::string lower(key);
        std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
        EXPECT_FALSE(factory.Create(lower)) << lower;
        EXPECT_FALSE(factory.Create(std::string(key) + " ")) << key;
    }
    EXPECT_FALSE(factory.Create(""));
    EXPECT_FALSE(factory.Create("FEATURE"));
    EXPECT_EQ(std::size(kKeys), 27u);
}

TEST_F(MsiPropertiesTest, GeneratorsSeeTheServicesOfTheirCreation) {
    auto logic = std::make_shared<msitest::FixtureLogic>();
    CommonMsiPropertiesGeneratorsFactory factory(0, logic);
    // The logic switches its bundle after the factory is built.
    logic->specification = std::make_shared<EnterpriseInstaller::MemorySpecification>();
    logic->specification->Add(Unit({{"id", u"product"}, {"settings.language", u"de"}}));
    logic->preset = std::make_shared<msitest::FixedPreset>(3);
    EXPECT_EQ(factory.Create("LANGUAGE")->Generate(u"a.msi"),
              (MsiProperties{MsiProperty(u"CURRENT_LANGUAGE", u"de", false)}));
    EXPECT_EQ(factory.Create("PRODUCT_TYPE")->Generate(u"a.msi"),
              (MsiProperties{MsiProperty(u"PRODUCT_TYPE", u"vardel", false)}));
    EXPECT_EQ(factory.Create("SUPPRESS_REBOOT")->Generate(u"a.msi"),
              (MsiProperties{MsiProperty(u"REBOOT", u"ReallySuppress", false)}));
}

TEST_F(MsiPropertiesTest, UnknownNamesAreLoggedAndSkippedAndNothingIsMerged) {
    auto logic = std::make_shared<msitest::FixtureLogic>();
    logic->specification->Add(Unit({{"id", u"product"},
                                    {"settings.language", u"en"},
                                    {"settings.brandId", u"b"},
                                    {"settings.productName", u"n"}}));
    logic->specification->Add(Unit({{"id", u"ombrasil"},
                                    {"settings.scanAgent", u"1"},
                                    {"settings.scanAgent.login", u"l"},
                                    {"settings.scanAgent.password", u"pw"}}));
    CommonMsiPropertiesGeneratorsFactory factory(0, logic);
    const auto properties = GenerateMsiProperties(
        factory, {u"LANGUAGE", u"NO_SUCH", u"language", u"SCAN_AGENT", u"LANGUAGE"}, u"a.msi");
    EXPECT_EQ(properties, (MsiProperties{
                              MsiProperty(u"CURRENT_LANGUAGE", u"en", false),
                              MsiProperty(u"SCAN_AGENT", u"1", false),
                              MsiProperty(u"SCAN_AGENT_LOGIN", u"l", false),
                              MsiProperty(u"SCAN_AGENT_PASSWORD_ENCODED", u"cHc=", true),
                              MsiProperty(u"CURRENT_LANGUAGE", u"en", false),
                          }));
    EXPECT_EQ(lines_, (std::vector<std::string>{
                          "probe|generator: 'LANGUAGE'.",
                          "probe|name: 'CURRENT_LANGUAGE', value: 'en'.",
                          "probe|Generator 'NO_SUCH' is not found.",
                          "probe|Generator 'language' is not found.",
                          "probe|generator: 'SCAN_AGENT'.",
                          "probe|name: 'SCAN_AGENT', value: '1'.",
                          "probe|name: 'SCAN_AGENT_LOGIN', value: 'l'.",
                          "probe|name: 'SCAN_AGENT_PASSWORD_ENCODED', value: '*****'.",
                          "probe|generator: 'LANGUAGE'.",
                          "probe|name: 'CURRENT_LANGUAGE', value: 'en'.",
                      }));
    EXPECT_EQ(FormatMsiCommandLine(properties),
              u"CURRENT_LANGUAGE=\"en\" SCAN_AGENT=\"1\" SCAN_AGENT_LOGIN=\"l\" "
              u"SCAN_AGENT_PASSWORD_ENCODED=\"cHc=\" CURRENT_LANGUAGE=\"en\"");
}

TEST_F(MsiPropertiesTest, CommandLineText) {
    EXPECT_EQ(FormatMsiCommandLine({}), u"");
    EXPECT_EQ(FormatMsiCommandLine({MsiProperty(u"A", u"", false)}), u"A=\"\"");
    // The passwords that the generators keep as typed come out with their
    // quotes doubled once: the package receives the typed text.
    EXPECT_EQ(FormatMsiCommandLine({MsiProperty(u"SET_ESX_SERVER", u"1", false),
                                    MsiProperty(u"ESX_PASSWORD", u"a\"b", true)}),
              u"SET_ESX_SERVER=\"1\" ESX_PASSWORD=\"a\"\"b\"");
    std::vector<winsys::MsiCommandLineProperty> read;
    ASSERT_EQ(winsys::ParseMsiPropertyLine(u"SET_ESX_SERVER=\"1\" ESX_PASSWORD=\"a\"\"b\"", read),
              0u);
    EXPECT_EQ(read, (std::vector<winsys::MsiCommandLineProperty>{{u"SET_ESX_SERVER", u"1"},
                                                                 {u"ESX_PASSWORD", u"a\"b"}}));
}

TEST_F(MsiPropertiesTest, TheInstallationCommandLineFollowsTheListedGenerators) {
    auto logic = std::make_shared<msitest::FixtureLogic>();
    logic->specification->Add(Unit({{"id", u"msiPropertiesGenerators"},
                                    {"generators", u"SUPPRESS_REBOOT;MISSING;EXTERNAL_UI"}}));
    EXPECT_EQ(EnterpriseInstaller::GenerateProperties(logic, u"a.msi"),
              u"REBOOT=\"ReallySuppress\" ENABLE_COMMON_ERRORS=\"1\"");

    auto empty = std::make_shared<msitest::FixtureLogic>();
    empty->specification->Add(Unit({{"id", u"msiPropertiesGenerators"}, {"generators", u""}}));
    EXPECT_EQ(EnterpriseInstaller::GenerateProperties(empty, u"a.msi"), u"");

    auto none = std::make_shared<msitest::FixtureLogic>();
    try {
        EnterpriseInstaller::GenerateProperties(none, u"a.msi");
        ADD_FAILURE() << "no error";
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.GetText(),
                  u"A component with ID 'msiPropertiesGenerators' is not found in the repository.");
    }
}

TEST_F(MsiPropertiesTest, ASecretThatIsNotUtf16FailsWithoutShowingIt) {
    auto logic = std::make_shared<msitest::FixtureLogic>();
    logic->specification->Add(Unit({{"id", u"ombrasil"},
                                    {"settings.scanAgent", u"1"},
                                    {"settings.scanAgent.login", u"l"},
                                    {"settings.scanAgent.password", u"secret\xD800"}}));
    CommonMsiPropertiesGeneratorsFactory factory(0, logic);
    try {
        GenerateMsiProperties(factory, {u"SCAN_AGENT"}, u"a.msi");
        ADD_FAILURE() << "no error";
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.GetCode(), EnterpriseInstaller::kNotUtf16);
        EXPECT_EQ(e.ToUtf8String().find("secret"), std::string::npos);
    }
    for (const auto& line : lines_) EXPECT_EQ(line.find("secret"), std::string::npos) << line;
}

// Every fixture through the logged generation into an installer log file:
// no secret the fixtures used reaches the file, and every hidden property's
// line shows "*****".
TEST_F(MsiPropertiesTest, TheInstallerLogHoldsNoSecret) {
    logtest::MakeFolder("C:\\logs");
    const char* path = "C:\\logs\\installer.log";
    auto file =
        logtest::FileStruct(path, Logging::INFORMATION, Logging::OF_DEFAULT, 0xFFFFFFFF, false);
    ASSERT_EQ(Logging::TuneChannel("installer", &file), 0u);
    ASSERT_EQ(Logging::SetDefaultChannel("installer"), 0u);

    std::vector<std::string> secrets, maskedLines;
    auto isSecretKey = [](const std::string& key) {
        if (key.rfind("msi.property.", 0) == 0) return false;  // property names
        for (const char* part : {"password", "Password", "Token", "clientId", ".auth"})
            if (key.find(part) != std::string::npos) return true;
        return false;
    };
    int hidden = 0;
    for (const auto& fixture : msitest::FixtureFiles()) {
        for (auto& c : msitest::LoadCases(fixture)) {
            for (const auto& unit : c.logic->specification->Select(nullptr)) {
                for (const auto& key : unit->GetPropertyNames()) {
                    const std::string value = msitest::Narrow(unit->GetProperty(key));
                    if (isSecretKey(key) && !value.empty() && value != "service-account") {
                        secrets.push_back(value);
                        const auto colon = value.find(':');
                        if (key.find(".auth") != std::string::npos && colon != std::string::npos)
                            secrets.push_back(value.substr(colon + 1));
                    }
                }
            }
            for (const auto& p : c.expected) {
                if (!p.hidden) continue;
                ++hidden;
                secrets.push_back(msitest::Narrow(p.value));
                maskedLines.push_back("name: '" + msitest::Narrow(p.name) + "', value: '*****'.");
            }
            CommonMsiPropertiesGeneratorsFactory factory(c.purpose, c.logic);
            try {
                GenerateMsiProperties(factory, {Core::WidenUtf8String(c.generator)}, c.package);
            } catch (const Common::Error& e) {
                // As the sequence runner does with an operation's error.
                const std::string text = e.ToUtf8String();
                Logging::WriteText(nullptr, Logging::INFORMATION, text.data(), text.size());
            }
        }
    }
    EXPECT_GE(hidden, 15);
    const std::string log = logtest::ReadMachineFile(path);
    ASSERT_FALSE(log.empty());
    for (const auto& secret : secrets) {
        // Short secrets are looked for as whole logged values.
        const std::string needle = secret.size() >= 4 ? secret : "'" + secret + "'";
        EXPECT_EQ(log.find(needle), std::string::npos) << secret;
    }
    for (const auto& line : maskedLines) EXPECT_NE(log.find(line), std::string::npos) << line;
}

}  // namespace

namespace {

// The names of the hidden properties follow the names the package hides;
// when every hidden property is named already nothing is added.
TEST(AddHiddenPropertiesList, FollowsThePackagesOwnList) {
    struct Case {
        MsiProperties properties;
        const char16_t* packageHidden;
        const char16_t* expected;  // null: nothing added
    };
    const Case cases[] = {
        {{MsiProperty(u"A", u"1", false)}, u"", nullptr},
        {{MsiProperty(u"A", u"1", false)}, u"PKG_SECRET", nullptr},
        {{MsiProperty(u"A", u"1", true), MsiProperty(u"B", u"2", false),
          MsiProperty(u"C", u"3", true)},
         u"",
         u"A;C"},
        {{MsiProperty(u"C", u"3", true)}, u"PKG_SECRET;OTHER", u"PKG_SECRET;OTHER;C"},
        // Names the package hides already are not repeated; a name that only
        // starts like a listed one is no match.
        {{MsiProperty(u"C", u"3", true)}, u"PKG_SECRET;C", nullptr},
        {{MsiProperty(u"A", u"1", true), MsiProperty(u"C", u"3", true)}, u"C", u"C;A"},
        {{MsiProperty(u"C", u"3", true)}, u"CC;XC", u"CC;XC;C"},
    };
    for (const Case& c : cases) {
        MsiProperties properties = c.properties;
        EnterpriseInstaller::AddHiddenPropertiesList(properties, c.packageHidden);
        if (!c.expected) {
            EXPECT_EQ(properties, c.properties);
            continue;
        }
        ASSERT_EQ(properties.size(), c.properties.size() + 1);
        EXPECT_EQ(properties.back(), MsiProperty(u"MsiHiddenProperties", c.expected, false));
    }
}

TEST(ReadPackageProperty, FromThePackagesPropertyTable) {
    const std::u16string package = u"C:\\hidden\\Harvil64.msi";
    CreateDirectoryW(u"C:\\hidden", nullptr);
    winsys::MappedPath mapped;
    ASSERT_TRUE(winsys::MapPath(package, &mapped));
    std::filesystem::copy_file(std::string(WI_SAMPLE_PACKAGES_DIR) + "/Harvil64.msi",
                               mapped.hostPath, std::filesystem::copy_options::overwrite_existing);
    EXPECT_EQ(EnterpriseInstaller::ReadPackageProperty(package, u"Manufacturer"), u"Vudozud");
    EXPECT_EQ(EnterpriseInstaller::ReadPackageProperty(package, u"NoSuchProperty"), u"");
    // A package that cannot be read fails the read with the installer's
    // result: its hidden-property list never drops out silently.
    HANDLE exclusive = CreateFileW(package.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(exclusive, INVALID_HANDLE_VALUE);
    for (const std::u16string& path : {std::u16string(u"C:\\hidden\\none.msi"), package}) {
        try {
            EnterpriseInstaller::ReadPackageProperty(path, u"MsiHiddenProperties");
            ADD_FAILURE() << Core::ConvertToUtf8(path);
        } catch (const Common::Error& e) {
            EXPECT_EQ(e.GetCode(), SimpleDB::kMsiOpenFailed);
            EXPECT_EQ(e.GetText(), u"Cannot open MSI database '" + path + u"'");
            EXPECT_EQ(e.GetCause().GetNumber("code"), 0x80070000u | ERROR_OPEN_FAILED);
        }
    }
    CloseHandle(exclusive);
    EXPECT_EQ(EnterpriseInstaller::ReadPackageProperty(package, u"Manufacturer"), u"Vudozud");
}

}  // namespace
