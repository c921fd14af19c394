// The navigation page's issue row: between content and footer, the content
// area shorter by the row and its delimiter, and following a new text's
// height; a PNG of the page goes to snapshots/framework/ in the build
// folder.
#include <gtest/gtest.h>

#include <string>

#include "support/wizard/hosted_test_dialog.h"
#include "support/wizard/interaction_test_host.h"
#include "wizard/framework/page_elements.h"
#include "wizard/framework/wizard_page.h"
#include "wizard/widgets/images.h"

namespace {

using namespace TolvInstaller;
using interaction_test::X;
using interaction_test::Y;

struct IssuePage : NavigationWizardPage {
    IssuePage(WTLWidgets::Object* parent, bool withIssue) : NavigationWizardPage(parent) {
        CreateHeader(u"Preparing the installation");
        if (withIssue) CreateIssuePanel(true, u"The computer must be restarted first.");
        AddButton(kBackCommand, u"Back", kDeclineStyle);
        AddButton(kNextCommand, u"Next", kConfirmStyle);
        CreateFooter();
    }
};

class FrameworkIssuePage : public hosted_test::HostedWidgets {
protected:
    void SetUp() override {
        HostedWidgets::SetUp();
        SetBrandingColors({{"PageBackgroundColor", 0xFFF7F8FA}, {"DelimiterColor", 0xFFE0E4E7}});
    }
    void TearDown() override { SetBrandingColors({}); }
};

// The page's rows fill it exactly: the content area, then the issue row
// under its delimiter, then the footer's delimiter and row.
void ExpectRowsFillThePage(IssuePage& page) {
    WTLWidgets::ObjectVerticalPacker* content = page.GetContentArea();
    IssuePanel* issue = page.GetIssuePanel();
    const int issueHeight = issue->GetPreferredHeight(X(512));
    EXPECT_GT(issueHeight, 0);
    EXPECT_EQ(content->GetHeight(), Y(512) - page.GetNavigationHeight());
    EXPECT_EQ(issue->GetY(), content->GetY() + content->GetHeight() + Y(2));
    EXPECT_EQ(issue->GetHeight(), issueHeight);
    EXPECT_EQ(page.GetFooterRow()->GetY(), issue->GetY() + issueHeight + Y(2));
    EXPECT_EQ(page.GetFooterRow()->GetY() + page.GetFooterRow()->GetHeight(), Y(512));
}

TEST_F(FrameworkIssuePage, TheIssueRowShortensTheContentAndFollowsItsText) {
    IssuePage* plain = nullptr;
    IssuePage* page = nullptr;
    hosted_test::HostedDialog dialog(
        X(512), Y(512),
        [&](hosted_test::HostedDialog& d) {
            plain = new IssuePage(&d, false);
            page = new IssuePage(&d, true);
            plain->Show();
            plain->Hide();
            page->Show();
        },
        {[&](hosted_test::HostedDialog& d) {
            d.Layout();
            page->OnChildLayoutChanged();
            d.Layout();
            EXPECT_EQ(plain->GetIssuePanel(), nullptr);
            plain->SetIssueText(u"ignored");  // a page without the row keeps none
            EXPECT_EQ(plain->GetIssuePanel(), nullptr);
            ExpectRowsFillThePage(*page);
            const int oneLine = page->GetContentArea()->GetHeight();

            page->SetIssueText(
                u"The installation cannot continue while another installation runs. Wait "
                u"until it ends, or end it, and then check again. Other programs may also "
                u"hold files the installer needs.");
            d.Layout();
            ExpectRowsFillThePage(*page);
            EXPECT_LT(page->GetContentArea()->GetHeight(), oneLine);
            d.Repaint();
            interaction_test::SnapshotFramework(d.Window(), "page-issue");
        }});
    EXPECT_EQ(dialog.DoModal(nullptr), 99);
}

}  // namespace
