// The edition logic over its two real service bundles: which registration
// model is active, the inspectors it adds and the inspectors of the check
// names.
#include "edition/installer_logic.h"

#include "cloud/vumo_management.h"
#include "domain/inspection_operation.h"
#include "edition/msp_ports_inspector.h"
#include "edition_test_util.h"
#include "operations/install_phase.h"
#include "support/operations/operations_test_util.h"

namespace {

using editiontest::EditionFixture;

class InstallerLogicTest : public EditionFixture {};

TEST_F(InstallerLogicTest, EachBundleHasItsOwnModelOverItsOwnSpecification) {
    registration_->SetProperty("settings.address", u"https://eu.cloud.example");
    editionLogic_ = std::make_shared<TolvInstaller::InstallerLogic>();
    EXPECT_FALSE(editionLogic_->GetVumoManagement()) << "no services built yet";

    Build(u"--quiet", true);
    // The MST services were built last, yet the installation bundle is
    // still the active one.
    const auto installation = editionLogic_->GetVumoManagement();
    ASSERT_TRUE(installation);
    EXPECT_EQ(installation->GetAddress(), "https://eu.cloud.example");

    editionLogic_->UseMstServices();
    const auto mst = editionLogic_->GetVumoManagement();
    ASSERT_TRUE(mst);
    EXPECT_NE(mst, installation);
    // The MST model writes into the MST bundle's copy of the specification.
    mst->SetAddress("https://us.cloud.example");
    EXPECT_EQ(
        editionLogic_->GetSpecification()->Get(u"registration")->GetProperty("settings.address"),
        u"https://us.cloud.example");
    EXPECT_EQ(registration_->GetProperty("settings.address"), u"https://eu.cloud.example");

    editionLogic_->UseInstallationServices();
    EXPECT_EQ(editionLogic_->GetVumoManagement(), installation);
    EXPECT_EQ(editionLogic_->GetVumoManagement()->GetAddress(), "https://eu.cloud.example");
}

TEST_F(InstallerLogicTest, TheMstScopeMovesTheActiveModelAndBack) {
    Build(u"--quiet", true);
    const auto installation = editionLogic_->GetVumoManagement();
    editionLogic_->UseMstServices();
    const auto mst = editionLogic_->GetVumoManagement();
    editionLogic_->UseInstallationServices();

    {
        TolvInstaller::MstModeScope scope(editionLogic_);
        EXPECT_EQ(editionLogic_->GetVumoManagement(), mst);
    }
    EXPECT_EQ(editionLogic_->GetVumoManagement(), installation);

    // Opened in MST mode, the scope leaves the logic there.
    editionLogic_->UseMstServices();
    { TolvInstaller::MstModeScope scope(editionLogic_); }
    EXPECT_EQ(editionLogic_->GetVumoManagement(), mst);
}

TEST_F(InstallerLogicTest, RebuildingTheServicesReplacesTheModelAndEarlierHoldersKeepTheirs) {
    registration_->SetProperty("settings.mode", u"by-token");
    Build();
    auto earlier = editionLogic_->GetVumoManagement();
    earlier->SetUnavailableHosts({"h1.example:443 (ws)"});
    editionLogic_->SetUpInstallationServices();
    const auto rebuilt = editionLogic_->GetVumoManagement();
    EXPECT_NE(rebuilt, earlier);
    EXPECT_TRUE(rebuilt->GetUnavailableHosts().empty());
    EXPECT_EQ(earlier->GetMode(), TolvInstaller::ByToken);
    EXPECT_EQ(earlier->GetUnavailableHosts(), std::vector<std::string>{"h1.example:443 (ws)"});
}

// Records the inspectors that run.
class NamesHandler : public EnterpriseInstaller::InspectionHandler {
public:
    void OnInspectionStarted(const std::string& name) override { started.push_back(name); }
    void OnInspectionFinished(const std::string&) override {}
    void OnInspectionFailed(const std::string& name, const Common::Error&) override {
        failed.push_back(name);
    }
    std::vector<std::string> started;
    std::vector<std::string> failed;
};

TEST_F(InstallerLogicTest, TheAddedInspectorsRunLastOverTheActiveBundle) {
    // The agent core is installed by this run.
    Unit({{"id", u"agentCore"}, {"msi.feature", u"AgentCore"}, {"selection.state", u"1"}});
    Build(u"--quiet", true);
    editionLogic_->GetVumoManagement()->SetUnavailableHosts(
        {"h1.example:443 (ws)", "h2.example:7770"});

    struct Case {
        bool mst;
        std::vector<std::uint32_t> codes;
    } cases[] = {
        {false, {TolvInstaller::kMspPortsIssueCode}},
        // The MST bundle's model has recorded no unreachable endpoint.
        {true, {}},
    };
    for (const auto& c : cases) {
        if (c.mst) editionLogic_->UseMstServices();
        NamesHandler handler;
        auto inspection =
            std::make_shared<EnterpriseInstaller::InspectionOperation>(false, &handler);
        editionLogic_->AddInstallationOptionsAgainInspectors(inspection);
        optest::Issues issues;
        inspection->Run(issues);
        EXPECT_EQ(handler.started,
                  (std::vector<std::string>{"WinXPCertificatesInspector", "MspPortsInspector"}));
        EXPECT_TRUE(handler.failed.empty());
        EXPECT_EQ(issues.Codes(), c.codes) << c.mst;
        if (!issues.list.empty()) {
            EXPECT_EQ(issues.list[0].severity, 2);
            EXPECT_EQ(issues.list[0].text,
                      u"Outgoing connections are not available for the following ports:\n"
                      u"h1.example:443 (ws)\nh2.example:7770");
        }
    }
}

TEST_F(InstallerLogicTest, CheckNamesAreExactAndUnknownOnesGiveNone) {
    Build();
    const std::pair<const char16_t*, const char*> known[] = {
        {u"HYPERV", "HyperVInspector"},
        {u"WMI_SERVICE", "WmiServiceInspector"},
        {u"KESTRIX", "KestrixInspector"},
        {u"MOBILE_BACKUP", "MobileBackupInspector"},
    };
    for (const auto& [name, inspector] : known) {
        const auto made = editionLogic_->CreateInspector(name);
        ASSERT_TRUE(made) << inspector;
        EXPECT_EQ(made->GetName(), inspector);
    }
    for (const char16_t* name : {u"hyperv", u"Kestrix", u" SQL", u"", u"TOLV"})
        EXPECT_FALSE(editionLogic_->CreateInspector(name)) << Core::ConvertToUtf8(name);
}

TEST_F(InstallerLogicTest, TheKestrixInspectorIsGivenTheActiveMachine) {
    winsys::testing::LoadProfile(
        "windows_installer:\n  products:\n"
        "    - code: \"{7D0E1F2A-3B4C-4D5E-8F60-718293A4B5C6}\"\n"
        "      upgrade_code: \"" WI_KESTRIX_UPGRADE_CODE_1
        "\"\n"
        "      name: Kestrix\n      version: \"1.0.0\"\n");
    winsys::testing::ResetRegistry();
    Build(u"--quiet", true);
    struct Case {
        bool mst;
        std::size_t issues;
    } cases[] = {
        {false, 1},
        // The machine of an MST has nothing installed.
        {true, 0},
    };
    for (const auto& c : cases) {
        if (c.mst) editionLogic_->UseMstServices();
        optest::Issues issues;
        editionLogic_->CreateInspector(u"KESTRIX")->Inspect(issues);
        EXPECT_EQ(issues.list.size(), c.issues) << c.mst;
    }
}

TEST_F(InstallerLogicTest, TheCertificatesAreExtractedOnceFromTheArchive) {
    fronttest::ArchiveScope archive{{{"cert_bundle.pem", "PEM"}}};
    Build();
    EXPECT_FALSE(editionLogic_->GetCertificates());
    const std::string path = editionLogic_->GetCertificatesPath();
    ASSERT_GE(path.size(), 16u);
    EXPECT_EQ(path.substr(path.size() - 16), "\\cert_bundle.pem");
    EXPECT_TRUE(editionLogic_->GetCertificates());
    EXPECT_EQ(editionLogic_->GetCertificatesPath(), path);
}

}  // namespace
