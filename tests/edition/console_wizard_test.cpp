// The edition console's Tune phase: the common operations (doubles that
// record their names) and the edition's own four, run as one batch, and a
// failing registration check ending the phase.
#include "edition/console_wizard.h"

#include "cloud/management_errors.h"
#include "edition_test_util.h"
#include "support/operations/operations_test_util.h"

namespace {

using editiontest::EditionFixture;

const char* const kCommonTuneOperations[] = {
    "DisableInaccessibleComponentsOperation",
    "SelectInstalledComponentsOperation",
    "SelectComponentsOperation",
    "CheckHttpProxyOperation",
    "ResolveRegistrationOperation",
    "ResolveServiceAccountOperation",
    "ResolveProductLanguageOperation",
    "CheckZivUserGroupsOnRodcOperation",
};

class Recorded : public EnterpriseInstaller::Operation {
public:
    Recorded(std::string name, std::vector<std::string>& ran) : name_(std::move(name)), ran_(ran) {}
    std::string GetName() const override { return name_; }
    void Execute(EnterpriseInstaller::OperationHandler&) override { ran_.push_back(name_); }

private:
    std::string name_;
    std::vector<std::string>& ran_;
};

// The edition console with every phase but Tune doing nothing.
class TuneOnlyConsole : public TolvInstaller::TolvConsoleWizard {
public:
    using TolvConsoleWizard::TolvConsoleWizard;
    void InitializeOpenssl() override {}
    void InitializeBranding() override {}
    void CheckLaunchConditions() override {}
    void Initialize() override {}
    void CheckConcurrentInstallation() override {}
    void CheckRebootPending() override {}
    void Prepare() override {}
    void RollbackSuspendedInstallation(bool) override {}
    void CheckInstallationOpportunity() override {}
    void Install() override {}
};

class TolvConsoleTune : public EditionFixture {
protected:
    void SetUp() override {
        EditionFixture::SetUp();
        for (const char* name : kCommonTuneOperations)
            TolvInstaller::SetConsoleOperationFactory(
                name, [this, name](const TolvInstaller::ConsoleOperationArguments&) {
                    return TolvInstaller::ConsoleOperations{std::make_shared<Recorded>(name, ran_)};
                });
        Unit({{"id", u"zarurOroZor"}, {"settings.onboardingAutoStart", u""}});
        // A registerable component that this run installs.
        Unit({{"id", u"agent"},
              {"registration", u"1"},
              {"msi.feature", u"Agent"},
              {"selection.state", u"1"}});
    }
    void TearDown() override {
        TolvInstaller::ClearConsoleOperationFactories();
        EditionFixture::TearDown();
    }

    // Runs the Tune phase; the code of the error that ends it, 0 for none.
    std::uint32_t Tune(const std::u16string& commandLine) {
        Build(commandLine);
        editionLogic_->SetBranding(std::make_shared<editiontest::FixedBranding>());
        TolvInstaller::TolvConsoleWizard console(editionLogic_);
        return optest::ThrownCode([&] { console.Tune(); });
    }
    // The exit code of a run whose only working phase is Tune.
    unsigned Run(const std::u16string& commandLine) {
        Build(commandLine);
        editionLogic_->SetBranding(std::make_shared<editiontest::FixedBranding>());
        return TuneOnlyConsole(editionLogic_).Run();
    }

    fronttest::ArchiveScope archive_{{{"cert_bundle.pem", "PEM"}}};
    std::vector<std::string> ran_;
};

TEST_F(TolvConsoleTune, RunsTheCommonAndTheEditionOperationsAsOneBatch) {
    fronttest::LogProbe log;
    EXPECT_EQ(Tune(u"--quiet"), 0u);
    EXPECT_EQ(ran_, std::vector<std::string>(std::begin(kCommonTuneOperations),
                                             std::end(kCommonTuneOperations)));

    std::vector<std::string> expected = {"InstallationConsoleWizard::Tune",
                                         "TolvConsoleWizard::Tune"};
    for (const char* name : kCommonTuneOperations)
        expected.push_back(std::string("Operation '") + name + "' has started.");
    for (const char* name :
         {"ResolveBrandingOperation", "ResolveRegistrationAddressOperation",
          "ResolveFssOnbordingAutoStartOperation", "CheckCloudRegistrationOperation"})
        expected.push_back(std::string("Operation '") + name + "' has started.");
    std::vector<std::string> seen;
    const auto lines = log.Lines();
    const auto levels = log.Levels();
    ASSERT_EQ(lines.size(), levels.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].find("::Tune") != std::string::npos) {
            EXPECT_EQ(levels[i], Logging::DEBUG_TRACE) << lines[i];
            seen.push_back(lines[i]);
        } else if (lines[i].find("' has started.") != std::string::npos) {
            seen.push_back(lines[i]);
        }
    }
    EXPECT_EQ(seen, expected);

    // The edition's operations did their work on the logic's specification.
    const auto specification = editionLogic_->GetSpecification();
    EXPECT_EQ(specification->Get(u"product")->GetProperty("settings.productName"),
              u"Morvi Protect");
    EXPECT_EQ(specification->Get(u"zarurOroZor")->GetProperty("settings.onboardingAutoStart"),
              u"0");
    EXPECT_TRUE(log.Has("fss onboarding auto start: '0'."));
    EXPECT_TRUE(log.Has("Skipped."));
}

TEST_F(TolvConsoleTune, TheRegistrationCheckSeesTheAddressOfTheCommandLineOrEndsTheRun) {
    struct Case {
        const char* name;
        const char16_t* commandLine;
        const char16_t* token;
        std::uint32_t code;  // of the phase and of the run
        const char* last;    // the last line of the batch
    } cases[] = {
        {"without an address", u"--quiet", u"t0ken", TolvInstaller::kErrNoAddress,
         "Operation 'CheckCloudRegistrationOperation' failed."},
        {"without a token", u"--quiet --reg-address=https://dc.cloud.example", u"",
         TolvInstaller::kErrNoToken, "Operation 'CheckCloudRegistrationOperation' failed."},
        {"complete", u"--quiet --reg-address=https://dc.cloud.example", u"t0ken", 0,
         "Operation 'CheckCloudRegistrationOperation' has been successfully completed."},
    };
    for (const auto& c : cases) {
        registration_->SetProperty("settings.mode", u"by-token");
        registration_->SetProperty("settings.dcAddress", u"");
        registration_->SetProperty("settings.regToken", c.token);
        ran_.clear();
        {
            fronttest::LogProbe log;
            EXPECT_EQ(Tune(c.commandLine), c.code) << c.name;
            EXPECT_EQ(ran_.size(), std::size(kCommonTuneOperations)) << c.name;
            const auto lines = log.Lines();
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines.back(), c.last) << c.name;
        }
        EXPECT_EQ(Run(c.commandLine), c.code) << c.name;
    }
}

}  // namespace
