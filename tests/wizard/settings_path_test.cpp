// The installation-path page and the disk-space check page: the folder
// box and Done, the estimates that Done, Browse and Back start on a worker
// thread while the busy page shows, the per-drive texts, MST mode, and the
// folder dialog behind Browse.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/location.h"
#include "flow/byte_size.h"
#include "support/wizard/settings_panel_test_host.h"
#include "winsys/testing_ui.h"
#include "wizard/settings/browse_folder.h"
#include "wizard/settings/disk_space_page.h"
#include "wizard/settings/installation_path_page.h"

WI_SOURCE_FILE("tests/wizard/settings_path_test");

namespace {

using namespace TolvInstaller;
using namespace settings_panel_test;

constexpr std::uint64_t kMB = 1024 * 1024;

// The estimate a test sets; a failing one throws.
class Disk : public checktest::DiskUsageDouble {
public:
    void Update() override {
        DiskUsageDouble::Update();
        if (fail)
            throw Common::Error::ErrorWithText(WI_LOCATION_AT("Disk::Update", __LINE__), 0x00627552,
                                               u"No estimate.");
    }
    bool fail = false;
};

class SettingsPath : public SettingsPanelFixture {
protected:
    void SetUp() override {
        SettingsPanelFixture::SetUp();
        disk_ = std::make_shared<Disk>();
        services_->disk = disk_;
        CreateDirectoryW(u"C:\\Program Files", nullptr);
        CreateDirectoryW(u"C:\\Program Files\\Harvil", nullptr);
        specification_->Get(u"product")
            ->SetProperty("settings.targetDir", u"C:\\Program Files\\Harvil");
    }
    // Runs the page in a dialog through the stages.
    void Run(std::vector<hosted_test::HostedDialog::Step> stages) {
        PageDialog dialog(
            X(512), Y(512),
            [&](hosted_test::HostedDialog& d) {
                page_ = new PageInstallationPath(&d, logic_);
                static_cast<PageDialog&>(d).handler = page_;
                page_->Show();
            },
            std::move(stages));
        dialog_ = &dialog;
        EXPECT_EQ(dialog.DoModal(nullptr), 99);
        dialog_ = nullptr;
    }
    // Puts the text into the box as typing would (EN_CHANGE follows).
    void Enter(const std::u16string& text) {
        SetWindowTextW(page_->GetFolderBox()->GetControlWindow(), text.c_str());
    }
    bool DoneEnabled() { return page_->GetButton(PageInstallationPath::kDoneCommand)->IsEnabled(); }
    void Press(int command) { page_->HandleCommand(command, 0); }
    // Waits for the estimate to report back.
    void AwaitEstimate() {
        EXPECT_TRUE(dialog_->PumpUntil([&] { return page_->IsVisible(); }));
        EXPECT_FALSE(page_->GetBusyPage()->IsVisible());
    }
    std::u16string Target() { return logic_->GetSettings()->GetTargetDir(); }

    std::shared_ptr<Disk> disk_;
    PageInstallationPath* page_ = nullptr;
    PageDialog* dialog_ = nullptr;
};

TEST_F(SettingsPath, BadPathsKeepDoneDisabledAndStartNothing) {
    BuildWithPreset();
    HANDLE file = CreateFileW(u"C:\\Program Files\\notes.txt", GENERIC_WRITE, 0, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
    const std::u16string longName(255, u'n');
    struct Case {
        const char* name;
        std::u16string path;
        bool valid;
    };
    const Case cases[] = {
        {"the entry folder", u"C:\\Program Files\\Harvil", true},
        {"a new folder", u"C:\\Program Files\\Harvil Agent", true},
        {"a wildcard", u"C:\\Program Files\\Har*", false},
        {"a question mark", u"C:\\Program Files\\Har?il", false},
        {"a relative path", u"Program Files\\Harvil", false},
        {"a rooted path without drive", u"\\Program Files\\Harvil", false},
        {"dot segments", u"C:\\Program Files\\..\\Harvil", false},
        {"an existing file", u"C:\\Program Files\\notes.txt", false},
        {"an invalid character", u"C:\\Program Files\\Har<vil", false},
        {"a pipe", u"C:\\Program Files\\Har|vil", false},
        {"a missing drive", u"Q:\\Harvil", false},
        {"a folder name of 255 characters", u"C:\\" + longName, true},
        {"260 characters in all", u"C:\\" + longName + u"\\abc", false},
        {"empty", u"", false},
    };
    Run({[&](hosted_test::HostedDialog& d) {
             EXPECT_EQ(page_->GetFolderBox()->GetText(), u"C:\\Program Files\\Harvil");
             EXPECT_TRUE(DoneEnabled());
             for (const Case& c : cases) {
                 SCOPED_TRACE(c.name);
                 Enter(c.path);
                 EXPECT_EQ(DoneEnabled(), c.valid);
                 if (c.valid) continue;
                 Press(PageInstallationPath::kDoneCommand);
                 EXPECT_TRUE(page_->IsVisible());
                 EXPECT_FALSE(page_->GetBusyPage()->IsVisible());
             }
             EXPECT_EQ(disk_->updates, 0);
             EXPECT_EQ(Target(), u"C:\\Program Files\\Harvil");
             EXPECT_TRUE(d.commands.empty());
             Enter(u"C:\\Program Files\\Har*");
             d.Repaint();
             Snapshot(d, "path-error");
             // Typed into the box: the same check.
             SetFocus(page_->GetFolderBox()->GetControlWindow());
             SetWindowTextW(page_->GetFolderBox()->GetControlWindow(), u"C:\\Harvil");
             winsys::testing::TapKey(VK_END);
             winsys::testing::TypeText(u"?");
         },
         [&](hosted_test::HostedDialog& d) {
             d.Pump();
             EXPECT_EQ(page_->GetFolderBox()->GetText(), u"C:\\Harvil?");
             EXPECT_FALSE(DoneEnabled());
             winsys::testing::TapKey(VK_BACK);
         },
         [&](hosted_test::HostedDialog& d) {
             d.Pump();
             EXPECT_EQ(page_->GetFolderBox()->GetText(), u"C:\\Harvil");
             EXPECT_TRUE(DoneEnabled());
         }});
}

TEST_F(SettingsPath, DoneWithTheSameFolderAndEnoughSpaceReturnsAtOnce) {
    BuildWithPreset();
    Run({[&](hosted_test::HostedDialog& d) {
        ClickOn(d, page_->GetButton(PageInstallationPath::kDoneCommand));
        EXPECT_EQ(d.commands, std::vector<int>{PageInstallationPath::kSettledCommand});
        EXPECT_EQ(disk_->updates, 0);
        EXPECT_TRUE(page_->IsVisible());
    }});
}

TEST_F(SettingsPath, DoneWithTooLittleSpaceEstimatesAgainAndStays) {
    disk_->enough = false;
    disk_->records = {{u"C", 900 * kMB, 1200 * kMB, 500 * kMB}};
    BuildWithPreset();
    Run({[&](hosted_test::HostedDialog& d) {
             EXPECT_EQ(page_->GetRequiredLabel(0)->GetStateTextColor(),
                       PageInstallationPath::kShortOfSpaceColor);
             Press(PageInstallationPath::kDoneCommand);
             EXPECT_FALSE(page_->IsVisible());
             EXPECT_TRUE(page_->GetBusyPage()->IsVisible());
             d.Repaint();
             Snapshot(d, "path-busy");
         },
         [&](hosted_test::HostedDialog& d) {
             AwaitEstimate();
             EXPECT_EQ(disk_->updates, 1);
             // Still short of space: the page stays with its texts in orange.
             EXPECT_TRUE(d.commands.empty());
             EXPECT_EQ(page_->GetRequiredLabel(0)->GetText(),
                       u"Disk space required on C: " + FormatByteSize(1200 * kMB) + u" (" +
                           FormatByteSize(900 * kMB) + u" after installation)");
             EXPECT_EQ(page_->GetAvailableLabel(0)->GetText(),
                       u"Available on C: " + FormatByteSize(500 * kMB));
             EXPECT_EQ(page_->GetAvailableLabel(0)->GetStateTextColor(),
                       PageInstallationPath::kShortOfSpaceColor);
             d.Repaint();
             Snapshot(d, "path-highlighted");
             // Another folder with room goes on after its estimate.
             disk_->enough = true;
             Enter(u"C:\\Agent");
             Press(PageInstallationPath::kDoneCommand);
         },
         [&](hosted_test::HostedDialog& d) {
             AwaitEstimate();
             EXPECT_EQ(disk_->updates, 2);
             EXPECT_EQ(d.commands, std::vector<int>{PageInstallationPath::kSettledCommand});
             EXPECT_EQ(page_->GetRequiredLabel(0)->GetStateTextColor(),
                       PageInstallationPath::kDiskTextColor);
         }});
}

TEST_F(SettingsPath, TheDiskTextsListAtMostThreeDrivesThatNeedSpace) {
    disk_->records = {{u"C", 10 * kMB, 10 * kMB, 900 * kMB},
                      {u"D", 0, 0, 50 * kMB},
                      {u"E", 20 * kMB, 30 * kMB, 800 * kMB},
                      {u"F", 5 * kMB, 5 * kMB, 700 * kMB},
                      {u"G", 1 * kMB, 1 * kMB, 600 * kMB}};
    BuildWithPreset();
    Run({[&](hosted_test::HostedDialog& d) {
        const std::u16string required[] = {u"Disk space required on C: " + FormatByteSize(10 * kMB),
                                           u"Disk space required on E: " +
                                               FormatByteSize(30 * kMB) + u" (" +
                                               FormatByteSize(20 * kMB) + u" after installation)",
                                           u"Disk space required on F: " + FormatByteSize(5 * kMB)};
        const std::u16string available[] = {u"Available on C: " + FormatByteSize(900 * kMB),
                                            u"Available on E: " + FormatByteSize(800 * kMB),
                                            u"Available on F: " + FormatByteSize(700 * kMB)};
        for (int n = 0; n < PageInstallationPath::kDrives; ++n) {
            EXPECT_TRUE(page_->GetRequiredLabel(n)->IsVisible());
            EXPECT_EQ(page_->GetRequiredLabel(n)->GetText(), required[n]);
            EXPECT_EQ(page_->GetAvailableLabel(n)->GetText(), available[n]);
            EXPECT_EQ(page_->GetRequiredLabel(n)->GetStateTextColor(),
                      PageInstallationPath::kDiskTextColor);
        }
        d.Repaint();
        Snapshot(d, "path-normal");
        // A single drive leaves the other pairs hidden.
        disk_->records = {{u"D", 0, 0, 50 * kMB}, {u"E", 1 * kMB, 1 * kMB, 800 * kMB}};
        page_->Show();
        EXPECT_TRUE(page_->GetRequiredLabel(0)->IsVisible());
        EXPECT_EQ(page_->GetRequiredLabel(0)->GetText(),
                  u"Disk space required on E: " + FormatByteSize(1 * kMB));
        EXPECT_FALSE(page_->GetRequiredLabel(1)->IsVisible());
        EXPECT_FALSE(page_->GetAvailableLabel(2)->IsVisible());
    }});
}

TEST_F(SettingsPath, BackAfterAChangeRestoresTheFolderAndEstimatesFirst) {
    BuildWithPreset();
    Run({[&](hosted_test::HostedDialog& d) {
             // Without a change Back steps back at once.
             Press(PageInstallationPath::kBackCommand);
             EXPECT_EQ(d.commands, std::vector<int>{PageInstallationPath::kStepBackCommand});
             d.commands.clear();
             Enter(u"C:\\Agent");
             Press(PageInstallationPath::kDoneCommand);
             EXPECT_EQ(Target(), u"C:\\Agent");
         },
         [&](hosted_test::HostedDialog& d) {
             AwaitEstimate();
             EXPECT_EQ(d.commands, std::vector<int>{PageInstallationPath::kSettledCommand});
             d.commands.clear();
             // The wizard came back to the page later: the entry folder is
             // what it finds then.
             page_->Show();
             EXPECT_EQ(page_->GetEntryFolder(), u"C:\\Agent");
             Enter(u"C:\\Other");
             disk_->enough = false;
             Press(PageInstallationPath::kDoneCommand);
         },
         [&](hosted_test::HostedDialog& d) {
             AwaitEstimate();
             EXPECT_TRUE(d.commands.empty());
             EXPECT_EQ(Target(), u"C:\\Other");
             Press(PageInstallationPath::kBackCommand);
             EXPECT_EQ(Target(), u"C:\\Agent");
             EXPECT_TRUE(page_->GetBusyPage()->IsVisible());
         },
         [&](hosted_test::HostedDialog& d) {
             AwaitEstimate();
             EXPECT_EQ(disk_->updates, 3);
             EXPECT_EQ(d.commands, std::vector<int>{PageInstallationPath::kStepBackCommand});
         }});
}

TEST_F(SettingsPath, AFailedEstimateBringsThePageBackWithoutAStep) {
    BuildWithPreset();
    disk_->fail = true;
    Run({[&](hosted_test::HostedDialog&) {
             Enter(u"C:\\Agent");
             Press(PageInstallationPath::kDoneCommand);
         },
         [&](hosted_test::HostedDialog& d) {
             AwaitEstimate();
             EXPECT_EQ(disk_->updates, 1);
             EXPECT_TRUE(d.commands.empty());
         }});
}

TEST_F(SettingsPath, BrowsePutsThePickedFolderInAndStays) {
    BuildWithPreset();
    ASSERT_TRUE(CreateDirectoryW(u"C:\\Picked", nullptr));
    winsys::testing::ScriptBrowseForFolderAnswers({{false, u"C:\\Picked"}, {true, u""}});
    Run({[&](hosted_test::HostedDialog& d) {
             ClickOn(d, page_->GetBrowseButton());
             EXPECT_EQ(page_->GetFolderBox()->GetText(), u"C:\\Picked");
             EXPECT_EQ(Target(), u"C:\\Picked");
             EXPECT_TRUE(page_->GetBusyPage()->IsVisible());
         },
         [&](hosted_test::HostedDialog& d) {
             AwaitEstimate();
             EXPECT_EQ(disk_->updates, 1);
             // The browse run stays on the page.
             EXPECT_TRUE(d.commands.empty());
             // A cancelled dialog changes nothing.
             ClickOn(d, page_->GetBrowseButton());
             EXPECT_EQ(page_->GetFolderBox()->GetText(), u"C:\\Picked");
             EXPECT_TRUE(page_->IsVisible());
             EXPECT_EQ(disk_->updates, 1);
             const auto requests = winsys::testing::BrowseForFolderRequests();
             ASSERT_EQ(requests.size(), 2u);
             EXPECT_EQ(requests[0].title,
                       "Specify a location where the product will be installed.");
             EXPECT_EQ(requests[0].flags, BIF_NEWDIALOGSTYLE | BIF_RETURNONLYFSDIRS);
             EXPECT_EQ(requests[0].owner, d.Window());
         }});
}

TEST_F(SettingsPath, InMstModeNothingIsEstimated) {
    disk_->records = {{u"C", 10 * kMB, 10 * kMB, 900 * kMB}};
    BuildWithPreset();
    logic_->SetUpMstServices();
    logic_->UseMstServices();
    // The MST bundle's settings are over its copy of the specification.
    logic_->GetSettings()->SetTargetDir(u"C:\\Program Files\\Harvil");
    ASSERT_TRUE(CreateDirectoryW(u"C:\\Picked", nullptr));
    winsys::testing::ScriptBrowseForFolderAnswers({{false, u"C:\\Picked"}});
    Run({[&](hosted_test::HostedDialog& d) {
        for (int n = 0; n < PageInstallationPath::kDrives; ++n)
            EXPECT_FALSE(page_->GetRequiredLabel(n)->IsVisible());
        Enter(u"C:\\Agent");
        Press(PageInstallationPath::kDoneCommand);
        EXPECT_EQ(d.commands, std::vector<int>{PageInstallationPath::kSettledCommand});
        EXPECT_EQ(Target(), u"C:\\Agent");
        d.commands.clear();
        page_->Show();
        Enter(u"C:\\Other");
        Press(PageInstallationPath::kDoneCommand);
        d.commands.clear();
        Press(PageInstallationPath::kBackCommand);
        EXPECT_EQ(Target(), u"C:\\Agent");
        EXPECT_EQ(d.commands, std::vector<int>{PageInstallationPath::kStepBackCommand});
        ClickOn(d, page_->GetBrowseButton());
        EXPECT_EQ(Target(), u"C:\\Picked");
        EXPECT_TRUE(page_->IsVisible());
        EXPECT_EQ(disk_->updates, 0);
    }});
}

TEST_F(SettingsPath, TheCheckPageReportsTheEstimateAsACommand) {
    struct Case {
        const char* name;
        bool enough;
        bool fail;
        int command;
    };
    const Case cases[] = {
        {"enough space", true, false, PageCheckDiskSpace::kEnoughSpaceCommand},
        {"too little space", false, false, PageCheckDiskSpace::kNotEnoughSpaceCommand},
        {"a failed estimate", true, true, PageCheckDiskSpace::kNotEnoughSpaceCommand},
    };
    BuildWithPreset();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        disk_->enough = c.enough;
        disk_->fail = c.fail;
        disk_->updates = 0;
        PageCheckDiskSpace* page = nullptr;
        PageDialog dialog(X(512), Y(512),
                          [&](hosted_test::HostedDialog& d) {
                              page = new PageCheckDiskSpace(&d, logic_);
                              page->Show();
                          },
                          {[&](hosted_test::HostedDialog& d) {
                              EXPECT_TRUE(page->IsVisible());
                              EXPECT_EQ(page->GetLabel()->GetText(), u"Calculating required space");
                              EXPECT_TRUE(static_cast<PageDialog&>(d).PumpUntil(
                                  [&] { return !d.commands.empty(); }));
                              EXPECT_EQ(d.commands, std::vector<int>{c.command});
                              EXPECT_EQ(disk_->updates, 1);
                          }});
        EXPECT_EQ(dialog.DoModal(nullptr), 99);
    }
}

TEST_F(SettingsPath, BrowseForFolderLeavesTheFolderOnCancel) {
    ASSERT_TRUE(CreateDirectoryW(u"C:\\Picked", nullptr));
    winsys::testing::ScriptBrowseForFolderAnswers(
        {{false, u"C:\\Picked"}, {true, u""}, {false, u"C:\\Missing"}});
    std::u16string folder = u"C:\\Before";
    EXPECT_TRUE(BrowseForFolder(nullptr, u"Title", folder));
    EXPECT_EQ(folder, u"C:\\Picked");
    folder = u"C:\\Before";
    EXPECT_FALSE(BrowseForFolder(nullptr, u"Title", folder));
    EXPECT_FALSE(BrowseForFolder(nullptr, u"Title", folder));
    EXPECT_EQ(folder, u"C:\\Before");
}

}  // namespace
