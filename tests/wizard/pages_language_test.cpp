// The language page over an archive of catalogues (each language listed
// under its own name, the language in use highlighted and Done disabled
// for it) and the preparing-issues page (its rows and the buttons the
// installer flow drives).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/language.h"
#include "core/messages.h"
#include "core/resource.h"
#include "pages_test_host.h"
#include "wizard/pages/language.h"
#include "wizard/pages/preparing_issues.h"

namespace {

namespace fs = std::filesystem;
using namespace pages_test;
using TolvInstaller::LanguageObject;
using TolvInstaller::PageLanguage;
using TolvInstaller::PagePreparingIssues;

void Put32(std::string& s, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}

// The built-in catalogue with message `number` replaced by `text`.
std::string CatalogueWith(std::uint32_t number, const std::u16string& text) {
    std::size_t size = 0;
    const unsigned char* builtin = Common::BuiltinCatalogue(&size);
    std::string c(reinterpret_cast<const char*>(builtin), size);
    if (c.size() % 2) c += '\0';
    const std::size_t at = c.size();
    for (char16_t u : text + u'\0') {
        c += static_cast<char>(u & 0xFF);
        c += static_cast<char>(u >> 8);
    }
    Put32(c, 4 * number, static_cast<std::uint32_t>(at - 4 * number));
    Put32(c, 0, static_cast<std::uint32_t>(c.size()));
    return c;
}

void WriteFile(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class PagesLanguage : public Pages {
protected:
    // An archive whose "locales" lists `locales`; "de" has a catalogue of
    // its own.
    void UseArchive(const std::string& locales) {
        Common::GetMessageText(2);
        const fs::path dir = fs::path(std::getenv("WINSYS_ROOT")) / "drive_c" / "pagetests";
        fs::remove_all(dir);
        WriteFile(dir / "src" / "locales", locales);
        WriteFile(dir / "src" / "de" / "webinstaller.msg",
                  CatalogueWith(PageLanguage::kLanguageNameText, u"Deutsch"));
        const std::string zip = "cd '" + (dir / "src").string() + "' && zip -q -X -r ../res.zip .";
        ASSERT_EQ(std::system(zip.c_str()), 0);
        Common::Detail::SetLanguageList({"en"});
        Common::Detail::SetResourceDirectory(
            Common::Resource::OpenDirectory(u"C:\\pagetests\\res.zip"));
        ASSERT_TRUE(Common::GetResourceDirectory());
    }
    void TearDown() override {
        Common::Detail::SetResourceDirectory(nullptr);
        Common::Detail::SetLanguageList({"en"});
        Common::InstallBuiltinCatalogue();
        Pages::TearDown();
    }
};

TEST_F(PagesLanguage, OneLanguageGivesOneEntryAndTheLanguageInUseLeavesDoneDisabled) {
    UseArchive("en");
    PageLanguage* page = nullptr;
    PageDialog dialog(X(512), Y(512),
                      [&](hosted_test::HostedDialog& d) { page = new PageLanguage(&d); },
                      {[&](hosted_test::HostedDialog&) {
                          page->Show();
                          ASSERT_EQ(page->GetEntries().size(), 1u);
                          EXPECT_FALSE(page->GetButton(TolvInstaller::kDoneCommand)->IsEnabled());
                          page->GetEntries().at("en")->PerformClick();
                          EXPECT_EQ(page->GetSelectedLocale(), "en");
                          EXPECT_FALSE(page->GetButton(TolvInstaller::kDoneCommand)->IsEnabled());
                      }});
    EXPECT_EQ(dialog.DoModal(nullptr), 99);
    EXPECT_TRUE(dialog.commands.empty());
}

TEST_F(PagesLanguage, SelectingAnotherLanguageMovesTheHighlightAndDoneSwitchesToIt) {
    UseArchive("en,de\n");
    const std::uint32_t highlight = TolvInstaller::GetBrandingColor("HighlightColor");
    PageLanguage* page = nullptr;
    PageDialog dialog(X(512), Y(512),
                      [&](hosted_test::HostedDialog& d) { page = new PageLanguage(&d); },
                      {[&](hosted_test::HostedDialog& d) {
                           page->Show();
                           const auto& entries = page->GetEntries();
                           ASSERT_EQ(entries.size(), 2u);
                           LanguageObject* en = entries.at("en");
                           LanguageObject* de = entries.at("de");
                           // Each language under its own name.
                           EXPECT_EQ(en->GetText(), u"English");
                           EXPECT_EQ(de->GetText(), u"Deutsch");
                           EXPECT_EQ(en->GetBackgroundColor(), highlight);
                           EXPECT_EQ(de->GetBackgroundColor(), TolvInstaller::kTransparentColor);
                           EXPECT_FALSE(page->GetButton(TolvInstaller::kDoneCommand)->IsEnabled());

                           de->PerformClick();
                           EXPECT_EQ(page->GetSelectedLocale(), "de");
                           EXPECT_EQ(de->GetBackgroundColor(), highlight);
                           EXPECT_EQ(en->GetBackgroundColor(), TolvInstaller::kTransparentColor);
                           EXPECT_TRUE(page->GetButton(TolvInstaller::kDoneCommand)->IsEnabled());
                           static_cast<PageDialog&>(d).SnapshotPage("language");

                           // Back to the language in use: Done is disabled again.
                           en->PerformClick();
                           EXPECT_FALSE(page->GetButton(TolvInstaller::kDoneCommand)->IsEnabled());
                           de->PerformClick();
                       },
                       [&](hosted_test::HostedDialog&) {
                           page->GetButton(TolvInstaller::kDoneCommand)->PerformClick();
                           EXPECT_EQ(Common::GetLanguageList(), std::vector<std::string>{"de"});
                           EXPECT_EQ(TolvInstaller::GetCurrentInterfaceLocale(), "de");
                           // Opened again, the page highlights the new language.
                           page->Hide();
                           page->Show();
                           EXPECT_EQ(page->GetSelectedLocale(), "de");
                           EXPECT_FALSE(page->GetButton(TolvInstaller::kDoneCommand)->IsEnabled());
                           page->GetButton(TolvInstaller::kBackCommand)->PerformClick();
                       }});
    EXPECT_EQ(dialog.DoModal(nullptr), 99);
    // The entries' and Done's commands stay on the page; Back goes on to
    // the wizard.
    EXPECT_EQ(dialog.commands, std::vector<int>{TolvInstaller::kBackCommand});
}

TEST_F(PagesLanguage, ACurrentLanguageWithoutAnEntryHighlightsNothing) {
    UseArchive("de");
    PageLanguage* page = nullptr;
    PageDialog dialog(X(512), Y(512),
                      [&](hosted_test::HostedDialog& d) { page = new PageLanguage(&d); },
                      {[&](hosted_test::HostedDialog&) {
                          page->Show();
                          EXPECT_EQ(page->GetSelectedLocale(), "en");
                          EXPECT_EQ(page->GetEntries().at("de")->GetBackgroundColor(),
                                    TolvInstaller::kTransparentColor);
                          EXPECT_FALSE(page->GetButton(TolvInstaller::kDoneCommand)->IsEnabled());
                      }});
    EXPECT_EQ(dialog.DoModal(nullptr), 99);
}

bool Shown(PagePreparingIssues& page, int id) {
    return page.GetButton(id)->IsVisible();
}

TEST_F(Pages, ThePreparingIssuesPageListsTheIssuesAndTakesItsButtonsFromTheFlow) {
    using EnterpriseInstaller::Issue;
    const std::vector<Issue> issues = {
        Issue(EnterpriseInstaller::kSeverityWarning, 1, u"The machine must be restarted first."),
        Issue(EnterpriseInstaller::kSeverityWarning, 2,
              u"Another backup agent is installed. It may slow down backups of this machine "
              u"and of the virtual machines on it."),
        Issue(EnterpriseInstaller::kSeverityError, 3, u"Not enough free disk space.")};
    PagePreparingIssues* page = nullptr;
    PageDialog dialog(
        X(512), Y(512), [&](hosted_test::HostedDialog& d) { page = new PagePreparingIssues(&d); },
        {[&](hosted_test::HostedDialog& d) {
            page->Show();
            EXPECT_TRUE(page->ShowIssues({}));
            EXPECT_TRUE(page->GetIssuesColumn()->GetChildren().empty());
            EXPECT_FALSE(page->ShowIssues(issues));
            // Three rows with a spacer between each two.
            EXPECT_EQ(page->GetIssuesColumn()->GetChildren().size(), 5u);
            EXPECT_FALSE(page->ShowIssues({issues[2]}));
            EXPECT_EQ(page->GetIssuesColumn()->GetChildren().size(), 1u);
            page->ShowIssues(issues);

            struct Mode {
                int mode;
                bool next;
                bool start;
            };
            for (const Mode m :
                 {Mode{0, true, false}, Mode{1, false, true}, Mode{2, false, false}}) {
                page->SetButtonMode(m.mode);
                EXPECT_EQ(Shown(*page, TolvInstaller::kNextCommand), m.next) << m.mode;
                EXPECT_EQ(Shown(*page, TolvInstaller::kStartInstallationCommand), m.start)
                    << m.mode;
            }
            page->SetButtonMode(1);
            page->SetAlternateCaption(true);
            EXPECT_EQ(page->GetButton(TolvInstaller::kStartInstallationCommand)->GetText(),
                      u"Upgrade");
            page->SetAlternateCaption(false);
            EXPECT_EQ(page->GetButton(TolvInstaller::kStartInstallationCommand)->GetText(),
                      u"START INSTALLATION");
            page->ShowBackButton(false);
            EXPECT_FALSE(Shown(*page, TolvInstaller::kBackCommand));
            page->ShowBackButton(true);
            page->ShowExtraButton(false);
            EXPECT_FALSE(Shown(*page, TolvInstaller::kGenerateMstCommand));
            page->ShowExtraButton(true);
            EXPECT_TRUE(Shown(*page, TolvInstaller::kGenerateMstCommand));
            static_cast<PageDialog&>(d).SnapshotPage("preparing-issues");

            // With the buttons disabled the wizard closes without asking.
            EXPECT_TRUE(page->ConfirmsClose());
            page->EnableButtons(false);
            EXPECT_FALSE(page->ConfirmsClose());
            EXPECT_FALSE(page->GetButton(TolvInstaller::kStartInstallationCommand)->IsEnabled());
            EXPECT_FALSE(page->GetButton(TolvInstaller::kNextCommand)->IsEnabled());
            EXPECT_TRUE(page->GetButton(TolvInstaller::kBackCommand)->IsEnabled());
            page->EnableButtons(true);
            page->GetButton(TolvInstaller::kStartInstallationCommand)->PerformClick();
        }});
    EXPECT_EQ(dialog.DoModal(nullptr), 99);
    EXPECT_EQ(dialog.commands, std::vector<int>{TolvInstaller::kStartInstallationCommand});
    EXPECT_FALSE(page->IsBusyPage());
}

}  // namespace
