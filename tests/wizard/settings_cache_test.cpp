// The archive persistent cache page driven by clicks and typing: the
// free-space label follows the folder's drive in the disk-usage estimate
// (a drive short of space shows a negative size), the three boxes share
// one control id, Done stores the input and checks it on the batch worker,
// a failed or stored check error keeps Done disabled until an edit, and
// Back restores what the page found.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/error.h"
#include "settings_test_util.h"
#include "winsys/testing_ui.h"
#include "wizard/settings/persistent_cache_page.h"

WI_SOURCE_FILE("tests/wizard/settings_cache");

namespace {

using namespace TolvInstaller;
using checktest::kGB;
using settings_test::SettingsDialog;

class SettingsCache : public settings_test::SettingsFixture {
protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        Unit({{"id", u"agentCore"},
              {"settings.persistentCache", u"enabled"},
              {"settings.persistentCache.path", u"C:\\Cache"},
              {"settings.persistentCache.maxSize", u"3"},
              {"settings.persistentCache.freeSpace", u"1"}});
        services_->disk->records = {{u"C", 2 * kGB, 3 * kGB, 100 * kGB}};
        Build();
    }
    std::shared_ptr<PersistentCacheManagement> Cache() {
        return logic_->GetPersistentCacheManagement();
    }

    void RunPage(const std::function<void(SettingsDialog&, PagePersistentCacheSettings*)>& stage) {
        settings_test::RunOnPage<PagePersistentCacheSettings>(
            [&](WTLWidgets::Object* parent) {
                return new PagePersistentCacheSettings(parent, logic_);
            },
            stage);
    }
};

bool DoneEnabled(PagePersistentCacheSettings* page) {
    return page->GetButton(PagePersistentCacheSettings::kCacheDoneCommand)->IsEnabled();
}

TEST_F(SettingsCache, TheFreeSpaceLabelFollowsTheFoldersDriveInTheEstimate) {
    services_->disk->records = {{u"C", 12 * kGB, 14 * kGB, 10 * kGB}};
    const struct {
        const char16_t* folder;
        const char16_t* label;
        bool done;
    } cases[] = {
        {u"C:\\Cache", u"Available on C: -2 GB after installation", true},
        {u"c:\\cache", u"Available on C: -2 GB after installation", true},
        {u"E:\\Cache", u"", false},  // no such drive: not a valid folder
        {u"Cache", u"", false},
        {u"C:\\Ca*he", u"", false},
    };
    RunPage([&](SettingsDialog& d, PagePersistentCacheSettings* page) {
        // One control id for the three boxes.
        for (WTLWidgets::EditBoxWidget* box :
             {page->GetFolderBox(), page->GetMaxSizeBox(), page->GetFreeSpaceBox()})
            EXPECT_EQ(GetDlgCtrlID(box->GetControlWindow()), PagePersistentCacheSettings::kBoxId);
        for (const auto& c : cases) {
            SCOPED_TRACE(Core::ConvertToUtf8(c.folder));
            d.Retype(page->GetFolderBox(), c.folder);
            EXPECT_EQ(page->GetFreeSpaceLabel()->GetText(), c.label);
            EXPECT_EQ(page->GetFreeSpaceLabel()->GetStateTextColor(),
                      c.label[0] ? PagePersistentCacheSettings::kFreeSpaceColor
                                 : PagePersistentCacheSettings::kErrorColor);
            EXPECT_EQ(DoneEnabled(page), c.done);
        }
        d.Retype(page->GetFolderBox(), u"C:\\Cache");
        d.SnapshotAs("cache-normal");
        // An edit of a size box reaches the page through the same id.
        d.Retype(page->GetMaxSizeBox(), u"");
        EXPECT_FALSE(DoneEnabled(page));
        d.SnapshotAs("cache-highlighted");
        // Switched off, Done takes whatever the fields hold.
        d.ClickOn(page->GetEnableBox()->GetBox());
        EXPECT_FALSE(page->GetEnableBox()->IsChecked());
        EXPECT_TRUE(DoneEnabled(page));
        EXPECT_FALSE(page->GetFolderBox()->IsEnabled());
        EXPECT_FALSE(page->GetBrowseButton()->IsEnabled());
        EXPECT_FALSE(page->GetMaxSizeBox()->IsEnabled());
        EXPECT_FALSE(page->GetFreeSpaceLabel()->IsVisible());
    });
}

TEST_F(SettingsCache, DoneChecksOnTheWorkerAndAFailureStaysUntilAnEditThenBackRestores) {
    RunPage([&](SettingsDialog& d, PagePersistentCacheSettings* page) {
        using P = PagePersistentCacheSettings;
        EXPECT_EQ(page->GetMaxSizeBox()->GetText(), u"3");
        // A maximum size of 0 GB fails the check.
        d.Retype(page->GetMaxSizeBox(), u"0");
        ASSERT_TRUE(DoneEnabled(page));
        d.ClickOn(page->GetButton(P::kCacheDoneCommand));
        EXPECT_TRUE(page->GetBusyPage()->IsVisible());
        ASSERT_TRUE(d.PumpUntil([&] { return !page->IsChecking(); }));
        EXPECT_TRUE(d.Commands().empty());
        EXPECT_TRUE(page->IsVisible());
        EXPECT_TRUE(page->GetErrorLabel()->IsVisible());
        EXPECT_EQ(page->GetErrorLabel()->GetText(),
                  u"Specified maximum persistent cache size is less than 1GB.");
        EXPECT_FALSE(DoneEnabled(page));
        d.SnapshotAs("cache-error");
        EXPECT_EQ(Cache()->GetMaxSize(), 0u);
        // The edit ends the failed state; a good size passes.
        d.Retype(page->GetMaxSizeBox(), u"5");
        EXPECT_FALSE(page->GetErrorLabel()->IsVisible());
        ASSERT_TRUE(DoneEnabled(page));
        d.ClickOn(page->GetButton(P::kCacheDoneCommand));
        ASSERT_TRUE(d.PumpUntil([&] { return !page->IsChecking(); }));
        EXPECT_EQ(d.Commands(), std::vector<int>{P::kSettingsDoneCommand});
        EXPECT_EQ(Cache()->GetMaxSize(), 5u);
        // Shown again with an error stored by the wizard's own check.
        Cache()->SetError(Common::Error::ErrorWithText(WI_LOCATION_AT("Test", __LINE__), 0x00001234,
                                                       u"Stored failure."));
        page->Show();
        EXPECT_EQ(page->GetErrorLabel()->GetText(), u"Stored failure.");
        EXPECT_FALSE(DoneEnabled(page));
        d.Retype(page->GetFolderBox(), u"C:\\Other");
        d.ClickOn(page->GetEnableBox()->GetBox());
        d.commands.clear();
        d.ClickOn(page->GetButton(kBackCommand));
        EXPECT_EQ(d.Commands(), std::vector<int>{kBackCommand});
    });
    EXPECT_TRUE(Cache()->IsEnabled());
    EXPECT_EQ(Cache()->GetPath(), u"C:\\Cache");
    EXPECT_EQ(Cache()->GetMaxSize(), 5u);
    EXPECT_EQ(Cache()->GetFreeSpace(), 1u);
    EXPECT_EQ(Cache()->GetError().GetText(), u"Stored failure.");
}

}  // namespace
