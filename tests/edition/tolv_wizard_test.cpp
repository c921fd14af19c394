// The cloud edition's wizard over the installation flow, with batches that
// end at once: the page each scenario opens on, the rows of the
// installation-settings page, where the wizard goes after the installation
// and the registration, and the edition's commands.
#include "edition/wizard/tolv_wizard.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <vector>

#include "cloud/vumo_management.h"
#include "domain/component_expert.h"
#include "domain/experts.h"
#include "edition/wizard/enhanced_security_page.h"
#include "edition/wizard/page_install.h"
#include "edition_pages_host.h"
#include "support/wizard/image_bounds.h"
#include "support/wizard/wizard_base_test_host.h"
#include "wizard/branding.h"
#include "wizard/registration/device_flow_page.h"
#include "wizard/settings/components_page.h"
#include "wizard/settings/installation_settings_page.h"
#include "wizard/settings/settings_panel.h"

namespace window_test {

Common::Error CancelledError() {
    return Common::Error::ErrorWithText(Common::ErrorLocation{}, 0x00627539, u"Cancelled");
}

}  // namespace window_test

namespace {

using namespace TolvInstaller;
using editionpages::EditionPages;
using wizard_base_test::ScriptedBatches;
using wizard_base_test::StubExpert;

// The installation state by unit id (1 not installed when unlisted).
class StubComponentExpert : public EnterpriseInstaller::ComponentExpert {
public:
    std::uint32_t GetInstallationState(
        const std::shared_ptr<EnterpriseInstaller::SpecificationUnit>& unit) override {
        auto it = states.find(unit->GetProperty("id"));
        return it == states.end() ? 1 : it->second;
    }
    std::uint32_t GetUpgradeState(
        const std::shared_ptr<EnterpriseInstaller::SpecificationUnit>&) override {
        return 0;
    }
    std::uint32_t GetInstallationMode(
        const std::shared_ptr<EnterpriseInstaller::SpecificationUnit>&) override {
        return 0;
    }
    std::map<std::u16string, std::uint32_t> states;
};

// The registration model with the flags the test sets.
class FlagsModel : public VumoManagementImpl {
public:
    using VumoManagementImpl::VumoManagementImpl;
    void UpdateDeviceFlowRequired() override {}
    bool IsDeviceFlowRequired() override { return false; }
    void UpdateAgentCoreUpgrading() override {}
    bool IsAgentCoreUpgrading() override { return agentCore; }
    // Answers on the thread that asks; with a gate, once it is set.
    bool IsComplianceModeEnabled() override {
        askedOn = GetCurrentThreadId();
        if (gate) WaitForSingleObject(gate, INFINITE);
        return compliance;
    }
    bool agentCore = false;
    bool compliance = false;
    HANDLE gate = nullptr;
    std::atomic<DWORD> askedOn{0};
};

// Handles the thread's messages until `done` holds (false after a long
// guard time, so a test fails instead of hanging).
bool PumpUntil(const std::function<bool()>& done) {
    for (int rounds = 0; rounds < 5000 && !done(); ++rounds) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    }
    return done();
}

class ScenarioLogic : public InstallerLogic {
public:
    std::shared_ptr<VumoManagement> GetVumoManagement() override {
        return model ? model : InstallerLogic::GetVumoManagement();
    }
    std::shared_ptr<FlagsModel> model;
    std::shared_ptr<EnterpriseInstaller::ProductExpert> GetProductExpert() const override {
        return product;
    }
    std::shared_ptr<EnterpriseInstaller::ComponentExpert> GetComponentExpert() override {
        return components;
    }
    std::shared_ptr<StubExpert> product = std::make_shared<StubExpert>();
    std::shared_ptr<StubComponentExpert> components = std::make_shared<StubComponentExpert>();
};

class SilentApi : public EnhancedSecurity::EnhancedSecurityApi {
public:
    bool IsEnhancedSecurityEnabled() override { return false; }
    EnhancedSecurity::PasswordValidation ValidatePassword(const std::u16string&) override {
        return {};
    }
    void SetPassword(const std::u16string&) override {}
};

std::unique_ptr<EnhancedSecurity::EnhancedSecurityApi> MakeSilentApi() {
    return std::make_unique<SilentApi>();
}

constexpr UINT kStageMessage = WM_APP + 41;

// Runs `stage` once the scenario's first page is up, then closes.
class ScenarioWizard : public TolvWizard {
public:
    using TolvWizard::TolvWizard;
    void StartScenario() override {
        // The stage runs (and closes) also when the scenario fails.
        PostMessageW(Window(), kStageMessage, 0, 0);
        try {
            TolvWizard::StartScenario();
        } catch (const Common::Error& error) {
            ADD_FAILURE() << error.ToUtf8String();
        }
    }
    BOOL ProcessWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                              LRESULT& result) override {
        if (message == kStageMessage) {
            if (stage) stage(*this);
            Close();
            return TRUE;
        }
        return TolvWizard::ProcessWindowMessage(window, message, wParam, lParam, result);
    }
    // The device-flow page, when `holdDeviceFlowPage`, is recorded instead
    // of shown: showing it asks the management service for a code.
    void ShowPage(WizardPage* page) override {
        if (holdDeviceFlowPage && page && page == GetDeviceFlowRegistrationPage()) {
            heldPage = page;
            return;
        }
        TolvWizard::ShowPage(page);
    }
    bool holdDeviceFlowPage = false;
    WizardPage* heldPage = nullptr;
    INT_PTR RunConnectionFailedDialog() override {
        ++connectionDialogs;
        return connectionAnswer;
    }
    std::function<void(ScenarioWizard&)> stage;
    int connectionDialogs = 0;
    INT_PTR connectionAnswer = 12;
};

class EditionPagesWizard : public EditionPages {
protected:
    void SetUp() override {
        EditionPages::SetUp();
        EnhancedSecurity::SetEnhancedSecurityApiFactory(&MakeSilentApi);
        Unit({{"id", u"guiTree"}, {"adjacencyList", u"root: zarurOroZor"}});
        Unit({{"id", u"zarurOroZor"}, {"name", u"File sync agent"}, {"selection.state", u"1"}});
    }
    void TearDown() override {
        EnhancedSecurity::SetEnhancedSecurityApiFactory(nullptr);
        EditionPages::TearDown();
    }

    std::shared_ptr<ScenarioLogic> BuildScenario(const std::u16string& commandLine = u"") {
        auto logic = Build<ScenarioLogic>(commandLine, true);
        logic->SetBranding(std::make_shared<NeutralBranding>());
        return logic;
    }
    // Runs the wizard to its first page, then `stage`.
    void RunWizard(const std::shared_ptr<ScenarioLogic>& logic,
                   const std::function<void(ScenarioWizard&)>& stage) {
        ScenarioWizard wizard(logic, std::make_unique<ScriptedBatches>(journal_));
        bool ran = false;
        wizard.stage = [&](ScenarioWizard& w) {
            ran = true;
            stage(w);
        };
        EXPECT_EQ(wizard.Run(), 0u);
        EXPECT_TRUE(ran);
    }
    static void Snapshot(TolvWizard& wizard, const std::string& name) {
        window_test::SnapshotWindowIn(wizard.Window(), "edition", name);
        image_bounds::ExpectImagesInBounds(wizard, name);
    }

    window_test::Journal journal_;
};

const struct StartPageCase {
    const char* name;
    int product;              // the product expert's state
    std::uint32_t component;  // the file-sync agent's installation state
    PageInstall* (TolvWizard::*page)() const;
} kStartPageCases[] = {
    {"fresh-machine", 0, 1, &TolvWizard::GetInstallPage},
    {"older-version", 2, 2, &TolvWizard::GetUpdatePage},
    {"same-version", 1, 3, &TolvWizard::GetRepairPage},
    // Another product of the family installed, the agent not.
    {"agent-missing", 1, 1, &TolvWizard::GetInstallPage},
};

// The rectangles of a widget and of its visible descendants, in tree order.
void CollectRectangles(WTLWidgets::Object* widget, std::vector<std::array<int, 4>>& out) {
    out.push_back({widget->GetX(), widget->GetY(), widget->GetWidth(), widget->GetHeight()});
    for (WTLWidgets::Object* child : widget->GetChildren())
        if (child->IsVisible()) CollectRectangles(child, out);
}

// The start page the machine calls for, laid out for good when first shown:
// laying the window out again (as any later change in it does) moves none
// of the page's widgets, the button and the links below the wrapped
// description included.
TEST_F(EditionPagesWizard, TheScenarioOpensOnTheStartPageTheMachineCallsFor) {
    for (const StartPageCase& c : kStartPageCases) {
        SCOPED_TRACE(c.name);
        auto logic = BuildScenario();
        logic->product->state = c.product;
        logic->components->states[u"zarurOroZor"] = c.component;
        RunWizard(logic, [&](ScenarioWizard& wizard) {
            PageInstall* page = (wizard.*c.page)();
            ASSERT_NE(page, nullptr);
            EXPECT_EQ(wizard.GetCurrentPage(), page);
            EXPECT_FALSE(logic->IsMstMode());
            Snapshot(wizard, std::string("wizard-") + c.name);

            std::vector<std::array<int, 4>> first;
            CollectRectangles(page, first);
            page->InvalidateLayout();
            wizard.Layout();
            std::vector<std::array<int, 4>> again;
            CollectRectangles(page, again);
            EXPECT_EQ(first, again);
            if (WTLWidgets::Object* description = page->GetDescription()) {
                // It wraps; the start button follows its last line.
                EXPECT_GT(description->GetHeight(),
                          WTLWidgets::MeasureTextHeight(description->GetFont(),
                                                        description->GetText(), 1 << 20));
                EXPECT_GE(page->GetStartButton()->GetY(),
                          description->GetY() + description->GetHeight());
            }
        });
    }
}

TEST_F(EditionPagesWizard, ARegistrationGivenAsAScriptOpensTheSettingsWithTheMstServices) {
    auto logic = BuildScenario();
    logic->UseMstServices();
    logic->GetVumoManagement()->SetMode(Script);
    logic->UseInstallationServices();
    RunWizard(logic, [&](ScenarioWizard& wizard) {
        EXPECT_EQ(wizard.GetCurrentPage(), wizard.GetInstallationSettingsPage());
        EXPECT_TRUE(logic->IsMstMode());
    });
}

TEST_F(EditionPagesWizard, TheSettingsPageListsItsRowsInTheEditionsOrder) {
    auto logic = BuildScenario();
    RunWizard(logic, [&](ScenarioWizard& wizard) {
        std::vector<WizardPage*> rows;
        for (SettingsPanel* panel : wizard.GetInstallationSettingsPage()->GetPanels())
            rows.push_back(panel->GetPage());
        const InstallationWizardPages& pages = wizard.GetInstallationPages();
        ASSERT_EQ(rows.size(), 9u);
        EXPECT_EQ(rows[0], wizard.GetSelectComponentsPage());
        EXPECT_EQ(rows[0], static_cast<WizardPage*>(pages.selectComponents));
        // Registration, ESXi host, installation folder, the two logon
        // accounts, proxy, persistent cache, FIPS: each its own page, in that
        // order (the mangled names end their class names with "E").
        const char* kinds[] = {"PageRegistrationSettingsE",    "PageEsxHostE",
                               "PageInstallationPathE",        "PageLogonAccountE",
                               "PageLogonAccountDCE",          "PageHttpProxySettingsE",
                               "PagePersistentCacheSettingsE", "PageFipsSettingsE"};
        for (std::size_t i = 1; i < rows.size(); ++i) {
            ASSERT_NE(rows[i], nullptr);
            EXPECT_NE(std::string(typeid(*rows[i]).name()).find(kinds[i - 1]), std::string::npos)
                << typeid(*rows[i]).name();
        }
        EXPECT_EQ(pages.upgradeStart, wizard.GetUpdatePage());
        EXPECT_EQ(pages.installedStart, wizard.GetRepairPage());
        wizard.ShowInstallationSettings();
        Snapshot(wizard, "wizard-settings");
    });
}

TEST_F(EditionPagesWizard, ANewLanguageRecreatesThePagesAndShowsTheOneThatWasOnScreen) {
    auto logic = BuildScenario();
    RunWizard(logic, [&](ScenarioWizard& wizard) {
        // The settings page on screen: its successor is shown.
        wizard.ShowInstallationSettings();
        const std::size_t rows = wizard.GetInstallationSettingsPage()->GetPanels().size();
        wizard.CreatePages();
        ASSERT_NE(wizard.GetInstallationSettingsPage(), nullptr);
        EXPECT_EQ(wizard.GetCurrentPage(), wizard.GetInstallationSettingsPage());
        EXPECT_TRUE(wizard.GetInstallationSettingsPage()->IsVisible());
        EXPECT_EQ(wizard.GetInstallationSettingsPage()->GetPanels().size(), rows);
        EXPECT_EQ(wizard.GetInstallationPages().installationSettings,
                  wizard.GetInstallationSettingsPage());
        // A start page on screen likewise; the others stay hidden.
        wizard.ShowPage(wizard.GetUpdatePage());
        wizard.CreatePages();
        EXPECT_EQ(wizard.GetCurrentPage(), wizard.GetUpdatePage());
        EXPECT_TRUE(wizard.GetUpdatePage()->IsVisible());
        EXPECT_FALSE(wizard.GetInstallPage()->IsVisible());
        EXPECT_FALSE(wizard.GetInstallationSettingsPage()->IsVisible());
    });
}

TEST_F(EditionPagesWizard, AfterAFreshInstallationTheRegistrationOrTheComplianceFollows) {
    auto logic = BuildScenario();
    RunWizard(logic, [&](ScenarioWizard& wizard) {
        // Nothing required: the completion page.
        wizard.ShowCompletedPage();
        EXPECT_EQ(wizard.GetCurrentPage(), wizard.GetCompletedPage());
        // Skip and Done of the compliance page end on the completion page.
        for (int command : {kComplianceSkipCommand, kComplianceDoneCommand}) {
            wizard.ShowPage(wizard.GetEnhancedSecurityModePage());
            EXPECT_TRUE(wizard.HandleCommand(command, 0));
            EXPECT_EQ(wizard.GetCurrentPage(), wizard.GetCompletedPage()) << command;
        }
        // A skipped registration ends there too.
        EXPECT_TRUE(wizard.HandleCommand(kRegistrationSkippedCommand, 0));
        EXPECT_EQ(wizard.GetCurrentPage(), wizard.GetCompletedPage());
        // A registered agent of an account without compliance mode as well.
        EXPECT_TRUE(wizard.HandleCommand(kAgentRegisteredCommand, 0));
        EXPECT_EQ(wizard.GetCurrentPage(), wizard.GetCompletedPage());
    });
}

TEST_F(EditionPagesWizard, AnAgentRegisteredInComplianceModeIsAskedForItsPassword) {
    auto logic = BuildScenario();
    logic->model = std::make_shared<FlagsModel>(logic->GetSpecification(), logic->components);
    RunWizard(logic, [&](ScenarioWizard& wizard) {
        const struct {
            bool agentCore, compliance, asked;
        } cases[] = {{true, true, true}, {true, false, false}, {false, true, false}};
        for (const auto& c : cases) {
            SCOPED_TRACE(std::to_string(c.agentCore) + std::to_string(c.compliance));
            logic->model->agentCore = c.agentCore;
            logic->model->compliance = c.compliance;
            WizardPage* expected =
                c.asked ? static_cast<WizardPage*>(wizard.GetEnhancedSecurityModePage())
                        : wizard.GetCompletedPage();
            // After the installation, and after a device-flow registration.
            wizard.ShowCompletedPage();
            EXPECT_TRUE(PumpUntil([&] { return !wizard.IsCallRunning(); }));
            EXPECT_EQ(wizard.GetCurrentPage(), expected);
            wizard.ShowPage(wizard.GetInstallPage());
            EXPECT_TRUE(wizard.HandleCommand(kAgentRegisteredCommand, 0));
            EXPECT_TRUE(PumpUntil([&] { return !wizard.IsCallRunning(); }));
            EXPECT_EQ(wizard.GetCurrentPage(), expected);
        }
        // Only a fresh installation asks.
        logic->product->state = 1;
        wizard.ShowCompletedPage();
        EXPECT_EQ(wizard.GetCurrentPage(), wizard.GetCompletedPage());
    });
}

// "Register workload" of the Repair page opens the device-flow page set for
// a registration alone, as the register-only start does.
TEST_F(EditionPagesWizard, RegisterWorkloadOpensTheDeviceFlowPageForARegistrationAlone) {
    auto logic = BuildScenario();
    logic->product->state = 1;
    logic->components->states[u"zarurOroZor"] = 3;
    RunWizard(logic, [&](ScenarioWizard& wizard) {
        ASSERT_EQ(wizard.GetCurrentPage(), wizard.GetRepairPage());
        PageDeviceFlowRegistration* page = wizard.GetDeviceFlowRegistrationPage();
        ASSERT_NE(page, nullptr);
        ASSERT_TRUE(page->GetTitleLabel()->IsVisible());
        wizard.holdDeviceFlowPage = true;
        EXPECT_TRUE(wizard.HandleCommand(kRegisterWorkloadCommand, 0));
        EXPECT_EQ(wizard.heldPage, page);
        EXPECT_FALSE(page->GetTitleLabel()->IsVisible());
        EXPECT_EQ(page->GetSubtitleLabel()->GetText(),
                  u"Register the workload on the management server.");
    });
}

TEST_F(EditionPagesWizard, TheComplianceQuestionRunsOffTheWindowsThreadOverTheBusyPage) {
    auto logic = BuildScenario();
    logic->model = std::make_shared<FlagsModel>(logic->GetSpecification(), logic->components);
    logic->model->agentCore = true;
    logic->model->compliance = true;
    HANDLE gate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    logic->model->gate = gate;
    RunWizard(logic, [&](ScenarioWizard& wizard) {
        ASSERT_TRUE(wizard.HandleCommand(kAgentRegisteredCommand, 0));
        // While the agent core keeps its answer, the busy page shows; the
        // question is not asked on the window's thread.
        ASSERT_TRUE(PumpUntil([&] { return logic->model->askedOn != 0; }));
        EXPECT_NE(logic->model->askedOn, GetCurrentThreadId());
        EXPECT_TRUE(wizard.IsCallRunning());
        EXPECT_EQ(wizard.GetCurrentPage(), wizard.GetInfiniteProgressPage());
        SetEvent(gate);
        EXPECT_TRUE(PumpUntil([&] { return !wizard.IsCallRunning(); }));
        EXPECT_EQ(wizard.GetCurrentPage(), wizard.GetEnhancedSecurityModePage());

        // Closed while the question runs: the answer is dropped, nothing
        // reaches the window after it went.
        ResetEvent(gate);
        logic->model->askedOn = 0;
        ASSERT_TRUE(wizard.HandleCommand(kAgentRegisteredCommand, 0));
        ASSERT_TRUE(PumpUntil([&] { return logic->model->askedOn != 0; }));
        SetEvent(gate);
        wizard.Close();
        EXPECT_FALSE(wizard.IsCallRunning());
    });
    CloseHandle(gate);
}

TEST_F(EditionPagesWizard, UnknownCommandsAreHandledAndTheMstLinkOpensTheMstSettings) {
    auto logic = BuildScenario();
    logic->product->state = 1;
    logic->components->states[u"zarurOroZor"] = 3;
    RunWizard(logic, [&](ScenarioWizard& wizard) {
        EXPECT_TRUE(wizard.HandleCommand(12345, 0));
        EXPECT_EQ(wizard.GetCurrentPage(), wizard.GetRepairPage());
        // The MST link switches to the MST services and opens the settings.
        EXPECT_TRUE(wizard.HandleCommand(kGenerateMstCommand, 0));
        EXPECT_TRUE(logic->IsMstMode());
        EXPECT_EQ(wizard.GetCurrentPage(), wizard.GetInstallationSettingsPage());
    });
}

TEST_F(EditionPagesWizard, AStoredDeviceFlowFailureAsksBeforeTheScenarioGoesOn) {
    auto logic = BuildScenario();
    RunWizard(logic, [&](ScenarioWizard& wizard) {
        const std::shared_ptr<VumoManagement> model = logic->GetVumoManagement();
        // No failure stored: nothing asked.
        model->SetMode(DeviceFlow);
        EXPECT_TRUE(wizard.CheckDeviceFlowConnection());
        model->SetValidationError(Common::Error(Common::ErrorLocation{}, 5));
        // 12 keeps the page.
        EXPECT_TRUE(wizard.HandleCommand(kStartScenarioCommand, 0));
        EXPECT_EQ(wizard.connectionDialogs, 1);
        EXPECT_EQ(wizard.GetCurrentPage(), wizard.GetInstallPage());
        // Another mode asks nothing.
        model->SetMode(ByCredentials);
        EXPECT_TRUE(wizard.CheckDeviceFlowConnection());
        EXPECT_EQ(wizard.connectionDialogs, 1);
    });
}

TEST_F(EditionPagesWizard, ACancelNamesTheOperationInMstModeAndTheInstallationOtherwise) {
    auto logic = BuildScenario();
    RunWizard(logic, [&](ScenarioWizard& wizard) {
        EXPECT_EQ(wizard.GetCancelledText(), u"Installation has been canceled by user.");
        logic->UseMstServices();
        EXPECT_EQ(wizard.GetCancelledText(), u"The operation has been canceled by user.");
        logic->UseInstallationServices();
    });
}

}  // namespace
