// The ESXi host page and the MST folder page driven by typing and clicks:
// Done waits for all three values, the connection check reaches the host
// through the installed connection factory on the batch worker, wrong
// credentials show the vSphere client's text wherever they sit in the
// chain, and Back restores the entry state; the MST page refuses folders
// that are not valid and restores its folder on Back.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "operations/check_services.h"
#include "settings_test_util.h"
#include "winsys/testing_ui.h"
#include "wizard/settings/esx_host_page.h"
#include "wizard/settings/mst_folder_page.h"

WI_SOURCE_FILE("tests/wizard/settings_esx");

namespace {

using namespace TolvInstaller;
using settings_test::SettingsDialog;

Common::Error MakeError(std::uint32_t code, const char16_t* text) {
    return Common::Error::ErrorWithText(WI_LOCATION_AT("Test", __LINE__), code, text);
}

struct Connection : EnterpriseInstaller::EsxConnection {
    EnterpriseInstaller::EsxApiVersion GetApiVersion() override { return {7, 0, 0}; }
};

// The host as the connection factory sees it.
struct HostDouble {
    std::atomic<int> calls{0};
    std::atomic<DWORD> thread{0};
    std::string host;
    std::u16string user;
    std::u16string password;
    std::optional<Common::Error> failure;
};

class SettingsEsx : public settings_test::SettingsFixture {
protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        // As in the product's units: the password is a secret, which the
        // configuration of a resumed run leaves out.
        auto unit = Unit({{"id", u"agentForEsx"}});
        EnterpriseInstaller::SetHiddenProperty(*unit, "settings.esxServer.password", u"");
        esxUnit_ = unit;
        Build();
        EnterpriseInstaller::SetEsxConnectionFactory(
            [this](const std::string& host, const std::u16string& user,
                   const std::u16string& password, const std::string&,
                   std::uint32_t) -> std::shared_ptr<EnterpriseInstaller::EsxConnection> {
                ++host_.calls;
                host_.thread = GetCurrentThreadId();
                host_.host = host;
                host_.user = user;
                host_.password = password;
                if (host_.failure) throw *host_.failure;
                return std::make_shared<Connection>();
            });
    }
    void TearDown() override {
        EnterpriseInstaller::SetEsxConnectionFactory(nullptr);
        SettingsFixture::TearDown();
    }
    std::shared_ptr<ESXServerSettings> Esx() { return logic_->GetEsxServerSettings(); }

    void RunPage(const std::function<void(SettingsDialog&, PageEsxHost*)>& stage) {
        settings_test::RunOnPage<PageEsxHost>(
            [&](WTLWidgets::Object* parent) { return new PageEsxHost(parent, logic_); }, stage);
    }

    HostDouble host_;
    std::shared_ptr<EnterpriseInstaller::SpecificationUnit> esxUnit_;
};

bool DoneEnabled(PageEsxHost* page) {
    return page->GetButton(PageEsxHost::kEsxDoneCommand)->IsEnabled();
}

TEST_F(SettingsEsx, DoneWaitsForAllThreeAndTheCheckReachesTheHostOnTheWorker) {
    const DWORD ui = GetCurrentThreadId();
    const std::string secret = "Esx-Secret-77";
    RunPage([&](SettingsDialog& d, PageEsxHost* page) {
        using P = PageEsxHost;
        EXPECT_FALSE(DoneEnabled(page));
        d.SnapshotAs("esx-normal");
        d.TypeInto(page->GetBox(P::kHostId), u"vcenter.local");
        EXPECT_FALSE(DoneEnabled(page));
        d.TypeInto(page->GetBox(P::kUserId), u"DOMAIN\\admin");
        EXPECT_FALSE(DoneEnabled(page));
        d.TypeInto(page->GetBox(P::kPasswordId), Core::WidenUtf8String(secret));
        EXPECT_TRUE(DoneEnabled(page));
        EXPECT_EQ(Core::ConvertToUtf8(winsys::testing::EditShownText(
                                          page->GetBox(P::kPasswordId)->GetControlWindow()))
                      .find(secret),
                  std::string::npos);
        d.ClickOn(page->GetButton(P::kEsxDoneCommand));
        // Connecting: the row shows and no button works meanwhile.
        EXPECT_TRUE(page->IsChecking());
        EXPECT_TRUE(page->GetConnectingRow()->IsVisible());
        EXPECT_FALSE(DoneEnabled(page));
        EXPECT_FALSE(page->GetButton(kBackCommand)->IsEnabled());
        ASSERT_TRUE(d.PumpUntil([&] { return !page->IsChecking(); }));
        EXPECT_FALSE(page->GetConnectingRow()->IsVisible());
        EXPECT_EQ(d.Commands(), std::vector<int>{P::kSettingsDoneCommand});
    });
    EXPECT_EQ(host_.calls, 1);
    EXPECT_NE(host_.thread, ui);
    EXPECT_EQ(host_.host, "vcenter.local");
    EXPECT_EQ(host_.user, u"DOMAIN\\admin");
    EXPECT_EQ(host_.password, Core::WidenUtf8String(secret));
    EXPECT_EQ(Esx()->GetHost(), u"vcenter.local");
    EXPECT_TRUE(EnterpriseInstaller::IsHiddenProperty(*esxUnit_, "settings.esxServer.password"));
    ExpectNotLogged(secret);
}

TEST_F(SettingsEsx, WrongCredentialsShowTheClientsTextAndBackRestoresTheEntryState) {
    Esx()->Set(u"old.host", u"root", u"Old-Secret-1");
    const Common::Error entryError = MakeError(0x00001111, u"Stored failure.");
    Esx()->SetError(entryError);
    Common::Error failure = MakeError(0x00627539 + 1, u"Connection attempt failed.");
    failure.AddCause(MakeError(0x00001234, u"SOAP fault."));
    failure.AddCause(MakeError(kErrEsxWrongCredentials,
                               u"Failed to connect to ESX(i) server 'old.host'. The user name or "
                               u"password is incorrect."));
    host_.failure = failure;
    RunPage([&](SettingsDialog& d, PageEsxHost* page) {
        using P = PageEsxHost;
        // The stored error shows at once.
        EXPECT_TRUE(page->GetErrorLabel()->IsVisible());
        EXPECT_EQ(page->GetErrorLabel()->GetText(), u"Stored failure.");
        EXPECT_EQ(page->GetBox(P::kHostId)->GetText(), u"old.host");
        // Editing hides it.
        d.TypeInto(page->GetBox(P::kUserId), u"2");
        EXPECT_FALSE(page->GetErrorLabel()->IsVisible());
        d.SnapshotAs("esx-highlighted");
        d.ClickOn(page->GetButton(P::kEsxDoneCommand));
        ASSERT_TRUE(d.PumpUntil([&] { return !page->IsChecking(); }));
        EXPECT_TRUE(d.Commands().empty());
        EXPECT_TRUE(page->GetErrorLabel()->IsVisible());
        EXPECT_EQ(page->GetErrorLabel()->GetText(),
                  u"Failed to connect to ESX(i) server 'old.host'. The user name or password is "
                  u"incorrect.");
        EXPECT_TRUE(DoneEnabled(page));
        d.SnapshotAs("esx-error");
        EXPECT_EQ(Esx()->GetUser(), u"root2");
        d.ClickOn(page->GetButton(kBackCommand));
        EXPECT_EQ(d.Commands(), std::vector<int>{kBackCommand});
    });
    EXPECT_EQ(Esx()->GetHost(), u"old.host");
    EXPECT_EQ(Esx()->GetUser(), u"root");
    EXPECT_EQ(Esx()->GetPassword(), u"Old-Secret-1");
    EXPECT_EQ(Esx()->GetError().GetCode(), entryError.GetCode());
    ExpectNotLogged("Old-Secret-1");
}

TEST(SettingsEsxErrorText, TheWrongCredentialsRecordWinsElseTheFirstRecord) {
    Common::Error plain = MakeError(0x00001234, u"First.");
    plain.AddCause(MakeError(0x00005678, u"Second."));
    EXPECT_EQ(PageEsxHost::ErrorText(plain), u"First.");
    EXPECT_EQ(PageEsxHost::ErrorText(Common::Error()), u"");
}

class SettingsMst : public settings_test::SettingsFixture {
protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        Unit({{"id", u"installationFiles"}, {"settings.cacheDirectory", u"C:\\Transforms"}});
        Build();
    }
    std::u16string Folder() {
        return logic_->GetSpecification()
            ->Get(u"installationFiles")
            ->GetProperty("settings.cacheDirectory");
    }
};

TEST_F(SettingsMst, GenerateTakesOnlyAValidFolderAndBackRestoresTheEntryFolder) {
    const struct {
        const char16_t* folder;
        bool valid;
    } cases[] = {
        {u"relative\\folder", false}, {u"C:\\out\\*.mst", false}, {u"C:\\a?b", false}, {u"", false},
        {u"C:\\Out", true},
    };
    PageGenerateMstPath* page = nullptr;
    std::vector<std::u16string> titles;
    SettingsDialog dialog(
        settings_test::Width(), settings_test::Height(),
        [&](hosted_test::HostedDialog& d) {
            page = new PageGenerateMstPath(
                &d, logic_,
                [&](HWND, const std::u16string& title) -> std::optional<std::u16string> {
                    titles.push_back(title);
                    if (titles.size() == 1) return std::nullopt;
                    return u"C:\\Picked";
                });
            static_cast<SettingsDialog&>(d).SetEventsHandler(page);
            page->Show();
        },
        {[&](hosted_test::HostedDialog& hd) {
            auto& d = static_cast<SettingsDialog&>(hd);
            using P = PageGenerateMstPath;
            EXPECT_EQ(page->GetFolderBox()->GetText(), u"C:\\Transforms");
            d.SnapshotAs("mst-normal");
            for (const auto& c : cases) {
                SCOPED_TRACE(Core::ConvertToUtf8(c.folder));
                d.Retype(page->GetFolderBox(), c.folder);
                EXPECT_EQ(page->GetButton(P::kGenerateCommand)->IsEnabled(), c.valid);
                if (!c.valid && c.folder[0] == u'C') d.SnapshotAs("mst-error");
                d.commands.clear();
                page->OnCommand(P::kGenerateCommand, 0);
                EXPECT_EQ(d.Commands(), c.valid ? std::vector<int>{kStartInstallationCommand}
                                                : std::vector<int>{});
                EXPECT_EQ(Folder(), c.valid ? std::u16string(c.folder) : u"C:\\Transforms");
                if (c.valid) page->Show();
            }
            // A cancelled Browse changes nothing; a pick fills the box.
            d.Retype(page->GetFolderBox(), u"C:\\Typed");
            d.ClickOn(page->GetBrowseButton());
            EXPECT_EQ(page->GetFolderBox()->GetText(), u"C:\\Typed");
            d.ClickOn(page->GetBrowseButton());
            EXPECT_EQ(page->GetFolderBox()->GetText(), u"C:\\Picked");
            d.SnapshotAs("mst-highlighted");
            d.commands.clear();
            d.ClickOn(page->GetButton(kBackCommand));
            EXPECT_EQ(d.Commands(), std::vector<int>{P::kSettingsDoneCommand});
        }});
    EXPECT_EQ(dialog.DoModal(nullptr), 99);
    EXPECT_EQ(Folder(), u"C:\\Out");
    ASSERT_EQ(titles.size(), 2u);
    EXPECT_EQ(titles[0], u"Specify a location where the product will be installed.");
}

}  // namespace
