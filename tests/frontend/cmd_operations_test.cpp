// Writing command-line options into the specification, declaring the
// options of the installation data and running the option checks.
#include "frontend/cmd_operations.h"

#include "support/frontend/frontend_test_util.h"

namespace {

using fronttest::MakeLogic;
using TolvInstaller::OptionDescriptor;

EnterpriseInstaller::OperationHandlerImpl Handler() {
    return EnterpriseInstaller::OperationHandlerImpl(nullptr, nullptr, nullptr);
}

// Options whose settings keys the test chooses.
class KeyedOptions : public TolvInstaller::OptionsProvider {
public:
    explicit KeyedOptions(std::vector<std::pair<std::string, std::string>> options)
        : options_(std::move(options)) {}
    std::vector<OptionDescriptor> GetOptions() override {
        std::vector<OptionDescriptor> out;
        for (const auto& [name, key] : options_) {
            OptionDescriptor d;
            d.name = name;
            d.takesValue = name.rfind("flag", 0) != 0;
            d.group = "9";
            d.property = key;
            out.push_back(std::move(d));
        }
        return out;
    }

private:
    std::vector<std::pair<std::string, std::string>> options_;
};

TEST(ApplyCmdOperation, WritesPresentOptionsIntoTheirProperties) {
    auto logic =
        MakeLogic(u"--quiet --installation-files=C:\\files --skip-sha2-kb-check --fips=enabled");
    auto spec = logic->GetSpecification();
    spec->Find(u"intermediateSettings")->SetProperty("skipSha2KbCheck", u"0");
    TolvInstaller::ApplyCmdOperation operation(logic);
    auto handler = Handler();
    operation.Execute(handler);
    const auto settings = spec->Find(u"intermediateSettings");
    EXPECT_EQ(settings->GetProperty("silentMode"), u"1");
    // A present switch writes "1" over the "0" that was there.
    EXPECT_EQ(settings->GetProperty("skipSha2KbCheck"), u"1");
    EXPECT_EQ(settings->GetProperty("fips"), u"enabled");
    EXPECT_EQ(settings->GetProperty("continue"), u"0");
    EXPECT_EQ(spec->Find(u"installationFiles")->GetProperty("settings.source"), u"C:\\files");
    EXPECT_EQ(spec->Find(u"installationFiles")->GetProperty("settings.configurationFile"), u"");
}

TEST(ApplyCmdOperation, KeysThatNameNoProperty) {
    struct Case {
        const char* key;
        bool fails;
    } cases[] = {
        // The unit is named by the part before the first dot, the rest is
        // the property's whole name.
        {"installationFiles.settings.source", false}, {"installationFiles", true},
        {"noSuchUnit.settings.source", true},         {"installationFiles.settings.missing", true},
        {"installationFiles.settings", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        auto logic = MakeLogic(u"--quiet --value=X");
        logic->GetOptionsProcessor()->Add(std::make_shared<KeyedOptions>(
            std::vector<std::pair<std::string, std::string>>{{"value", c.key}}));
        TolvInstaller::ApplyCmdOperation operation(logic);
        auto handler = Handler();
        try {
            operation.Execute(handler);
            EXPECT_FALSE(c.fails);
            EXPECT_EQ(logic->GetSpecification()
                          ->Find(u"installationFiles")
                          ->GetProperty("settings.source"),
                      u"X");
        } catch (const Common::Error& e) {
            EXPECT_TRUE(c.fails);
            EXPECT_EQ(e.GetCode(), TolvInstaller::kErrorSettingsNotFound);
            EXPECT_EQ(Core::ConvertToUtf8(e.GetText()), std::string("Settings that have ID '") +
                                                            c.key +
                                                            "' are not found in the repository.");
            // What was written for the options before it stays written.
            EXPECT_EQ(
                logic->GetSpecification()->Find(u"intermediateSettings")->GetProperty("silentMode"),
                u"1");
        }
    }
}

TEST(VerifyCmdOperation, EachNamedCheckRunsOnceAfterTheUnrecognizedOptions) {
    struct Case {
        const char16_t* commandLine;
        std::size_t issues;
    } cases[] = {
        {u"", 0},
        {u"--bogus", 1},
        // Three options name one check: it runs once and reports the
        // conflict once.
        {u"--quiet --register-only --report-file=C:\\r.txt --fips=enabled", 1},
        {u"--quiet --report-file=C:\\r.txt --fips=enabled", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Core::ConvertToUtf8(c.commandLine));
        auto logic = MakeLogic(c.commandLine);
        auto issues = std::make_shared<fronttest::Issues>();
        TolvInstaller::VerifyCmdOperation operation(logic, issues);
        auto handler = Handler();
        operation.Execute(handler);
        EXPECT_EQ(issues->list.size(), c.issues);
        for (const auto& issue : issues->list) {
            EXPECT_EQ(issue.code, EnterpriseInstaller::kOptionsIssueCode);
            EXPECT_EQ(issue.severity, EnterpriseInstaller::kSeverityError);
        }
    }
}

TEST(InitializeCmdOperation, DeclaresTheOptionsOfTheData) {
    auto logic = MakeLogic(u"--quiet --reg-address=https://cloud");
    EXPECT_FALSE(logic->GetOptionsProcessor()->GetUnrecognizedOptions().empty());
    fronttest::AddUnit(*logic->GetSpecification(), u"registration",
                       {{"options.group", u"2"},
                        {"reg-address.description", u"Address."},
                        {"reg-address.property", u"registration.address"}});
    TolvInstaller::InitializeCmdOperation operation(logic);
    auto handler = Handler();
    operation.Execute(handler);
    EXPECT_TRUE(logic->GetOptionsProcessor()->GetUnrecognizedOptions().empty());
    EXPECT_EQ(logic->GetOptionsProcessor()->GetOption("reg-address"), u"https://cloud");
}

}  // namespace
