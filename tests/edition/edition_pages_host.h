// What the tests of the edition's pages share: the edition logic of
// EditionFixture over a machine with the program's resources and the
// page elements' colours, a page hosted in a dialog of the page's size
// that passes its edit notifications to the page as the wizard window
// does, and the snapshots in snapshots/edition/<dpi>/ of the build folder.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "edition_test_util.h"
#include "support/wizard/image_bounds.h"
#include "support/wizard/settings_panel_test_host.h"

namespace editionpages {

using settings_panel_test::ClickOn;
using settings_panel_test::PageDialog;
using settings_panel_test::X;
using settings_panel_test::Y;

inline void Snapshot(PageDialog& dialog, const std::string& name) {
    dialog.Repaint();
    image_bounds::ExpectImagesInBounds(dialog, name);
    const std::string dir =
        "snapshots/edition/" + std::to_string(WTLWidgets::DpiScaler::Instance().GetDpiX());
    std::filesystem::create_directories(dir);
    EXPECT_TRUE(winsys::testing::SaveWindowPng(dialog.Window(), dir + "/" + name + ".png"));
}

class EditionPages : public editiontest::EditionFixture {
protected:
    void SetUp() override {
        winsys::testing::CreateMachine();
        ASSERT_TRUE(
            winsys::RegisterProgramResources(ProgramResourceBytes(), ProgramResourceSize()));
        EditionFixture::SetUp();
        TolvInstaller::SetBrandingColors({{"PageBackgroundColor", 0xFFF7F8FA},
                                          {"DelimiterColor", 0xFFE1E4E8},
                                          {"InstallButtonColor", 0xFF2668C5},
                                          {"BrandFontColor", 0xFFFFFFFF},
                                          {"MainBrandColor", 0xFF2668C5},
                                          {"FooterConfirmButtonColor", 0xFF2668C5},
                                          {"FooterDeclineButtonBorderColor", 0xFF2668C5}});
    }
    void TearDown() override {
        TolvInstaller::SetBrandingColors({});
        EditionFixture::TearDown();
    }

    // Builds the page in the dialog with `make`, then runs each stage once
    // the dialog is up; the dialog ends after the last.
    template <class Page, class Make>
    void Host(const Make& make, std::vector<std::function<void(Page&, PageDialog&)>> stages) {
        Page* page = nullptr;
        std::vector<hosted_test::HostedDialog::Step> steps;
        for (auto& stage : stages)
            steps.push_back([&page, stage](hosted_test::HostedDialog& d) {
                stage(*page, static_cast<PageDialog&>(d));
            });
        PageDialog dialog(
            X(512), Y(512),
            [&](hosted_test::HostedDialog& d) { page = make(static_cast<PageDialog&>(d)); },
            std::move(steps));
        EXPECT_EQ(dialog.DoModal(nullptr), 99);
    }
};

}  // namespace editionpages
