// The Install, Update and Repair start pages: what each offers, the
// commands its buttons raise, and "Register workload" following the
// registration mode.
#include "edition/wizard/page_install.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "cloud/vumo_management.h"
#include "edition_pages_host.h"

namespace {

using namespace editionpages;
using TolvInstaller::PageInstall;

struct StartPageCase {
    const char* name;
    int kind;
    const char16_t* caption;
    bool description;
    int image;
    std::vector<std::u16string> links;
    std::vector<int> linkCommands;
};

const StartPageCase kStartPages[] = {
    {"install",
     PageInstall::kInstall,
     u"Install",
     true,
     TolvInstaller::kInstallImage,
     {u"Customize installation settings",
      u"Create .mst and .msi files for unattended installation"},
     {3, 7}},
    {"update",
     PageInstall::kUpdate,
     u"Update",
     false,
     TolvInstaller::kUpdateImage,
     {u"Modify installed components", u"Create .mst and .msi files for unattended installation"},
     {8, 7}},
    {"repair",
     PageInstall::kRepair,
     u"Repair",
     false,
     TolvInstaller::kRepairImage,
     {u"Modify installed components", u"Create .mst and .msi files for unattended installation",
      u"Register workload"},
     {8, 7, 169}},
};

TEST_F(EditionPages, EachStartPageOffersItsWaysInAndRaisesTheirCommands) {
    Build(u"");
    editionLogic_->GetVumoManagement()->SetMode(TolvInstaller::DeviceFlow);
    for (const StartPageCase& c : kStartPages) {
        SCOPED_TRACE(c.name);
        Host<PageInstall>(
            [&](PageDialog& d) {
                return new PageInstall(&d, editionLogic_, c.caption, c.description, c.image,
                                       c.kind);
            },
            {[&](PageInstall& page, PageDialog& d) {
                page.Show();
                d.Repaint();
                EXPECT_EQ(page.GetKind(), c.kind);
                EXPECT_EQ(page.GetStartButton()->GetText(), c.caption);
                // The large button is in Tahoma, 13 points, on every version.
                EXPECT_EQ(page.GetStartButton()->GetFontFamily(), u"Tahoma");
                ASSERT_EQ(page.GetDescription() != nullptr, c.description);
                if (c.description) {
                    EXPECT_EQ(page.GetDescription()->GetText(),
                              u"Install the agent on a machine to allow its users to store "
                              u"encrypted content in the cloud, share it, and synchronize it "
                              u"across devices.");
                }
                ASSERT_EQ(page.GetLinks().size(), c.links.size());
                for (std::size_t i = 0; i < c.links.size(); ++i) {
                    EXPECT_EQ(page.GetLinks()[i]->GetText(), c.links[i]);
                    EXPECT_TRUE(page.GetLinks()[i]->IsVisibleInTree());
                }
                EXPECT_EQ(page.GetRegisterWorkloadButton() != nullptr,
                          c.kind == PageInstall::kRepair);
                Snapshot(d, std::string("start-") + c.name);

                ClickOn(d, page.GetStartButton());
                for (WTLWidgets::Object* link : page.GetLinks()) ClickOn(d, link);
                std::vector<int> expected = {TolvInstaller::kStartScenarioCommand};
                expected.insert(expected.end(), c.linkCommands.begin(), c.linkCommands.end());
                EXPECT_EQ(d.commands, expected);
            }});
    }
}

TEST_F(EditionPages, RegisterWorkloadShowsOnlyInDeviceFlowModeAndIsCheckedOnEveryShow) {
    Build(u"");
    const std::shared_ptr<TolvInstaller::VumoManagement> model = editionLogic_->GetVumoManagement();
    Host<PageInstall>(
        [&](PageDialog& d) {
            return new PageInstall(&d, editionLogic_, u"Repair", false, TolvInstaller::kRepairImage,
                                   PageInstall::kRepair);
        },
        {[&](PageInstall& page, PageDialog& d) {
            const struct {
                TolvInstaller::RegistrationMode mode;
                bool shown;
            } modes[] = {{TolvInstaller::Skip, false},
                         {TolvInstaller::DeviceFlow, true},
                         {TolvInstaller::ByCredentials, false},
                         {TolvInstaller::DeviceFlow, true},
                         {TolvInstaller::Script, false}};
            for (const auto& m : modes) {
                model->SetMode(m.mode);
                page.Show();
                d.Repaint();
                EXPECT_EQ(page.GetRegisterWorkloadButton()->IsVisible(), m.shown) << m.mode;
            }
            // A hidden button raises nothing.
            ClickOn(d, page.GetRegisterWorkloadButton());
            EXPECT_EQ(std::count(d.commands.begin(), d.commands.end(),
                                 TolvInstaller::kRegisterWorkloadCommand),
                      0);
        }});
}

}  // namespace
