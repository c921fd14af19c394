// The wizard's pages: the page base (what the wizard asks of every page),
// the navigation page (a title header with the window buttons, a content
// area, an optional issue row, and a footer of navigation buttons built
// from a table), and the history of shown pages behind Back.
#pragma once

#include <string>
#include <vector>

#include "wizard/framework/interaction_dialog.h"
#include "wizard/framework/title_area.h"
#include "wizard/widgets/label.h"

namespace TolvInstaller {

// Navigation commands of the pages.
constexpr int kBackCommand = 129;
constexpr int kDoneCommand = 140;
constexpr int kNextCommand = 206;
constexpr int kStartInstallationCommand = 19;
constexpr int kGenerateMstCommand = 7;

class WizardPage : public WTLWidgets::ObjectVerticalPacker {
public:
    static constexpr std::uint32_t kCloseConfirmationText = 4562;
    static constexpr int kPageWidth = 512;
    static constexpr int kPageHeight = 512;

    explicit WizardPage(WTLWidgets::Object* parent);

    // The page only shows work in progress: Back skips it.
    virtual bool IsBusyPage() const { return false; }
    // Closing the wizard on this page asks first.
    virtual bool ConfirmsClose() const { return true; }
    virtual std::u16string GetCloseConfirmationText() const;
    virtual void EnableBackButton(bool) {}
};

class NavigationWizardPage : public WizardPage {
public:
    enum ButtonStyle { kConfirmStyle = 0, kDeclineStyle = 1 };

    struct NavigationButton {
        int commandId;
        std::u16string caption;
        int style;
        WTLWidgets::ColorButton* button = nullptr;
        WTLWidgets::Object* spacer = nullptr;  // null for the last button
    };

    explicit NavigationWizardPage(WTLWidgets::Object* parent);

    void Show() override;
    void OnChildLayoutChanged() override;
    void EnableBackButton(bool enabled) override { EnableButton(kBackCommand, enabled); }
    // The header and the footer, and the issue panel with its delimiter.
    virtual int GetNavigationHeight() const;

    // Built by the derived page's constructor: header first, then the
    // button table and the footer.
    void CreateHeader(const std::u16string& title);
    void AddButton(int commandId, const std::u16string& caption, int style);
    void CreateFooter();
    // The optional issue row between content and footer; before the footer.
    void CreateIssuePanel(bool warning, const std::u16string& text);
    // A new text for the issue row; the content area follows its height.
    void SetIssueText(const std::u16string& text);

    // Ids the table lacks are ignored.
    void EnableButton(int commandId, bool enabled);
    void EnableAllButtons(bool enabled);
    void SetButtonVisible(int commandId, bool visible);
    void SetButtonCaption(int commandId, const std::u16string& caption);

    WTLWidgets::ObjectVerticalPacker* GetContentArea() const { return contentArea_; }
    WTLWidgets::Object* GetTitle() const { return title_; }
    WTLWidgets::ObjectHorizontalPacker* GetHeaderRow() const { return headerRow_; }
    WTLWidgets::ObjectHorizontalPacker* GetFooterRow() const { return footerRow_; }
    WTLWidgets::Object* GetFooterFiller() const { return footerFiller_; }
    WindowButtons* GetWindowButtons() const { return windowButtons_; }
    IssuePanel* GetIssuePanel() const { return issuePanel_; }
    const std::vector<NavigationButton>& GetButtons() const { return buttons_; }
    WTLWidgets::ColorButton* GetButton(int commandId) const;

private:
    NavigationButton* Find(int commandId);
    void UpdateFooterLayout();

    WTLWidgets::ObjectVerticalPacker* contentArea_ = nullptr;
    int headerHeight_ = 0;
    int footerHeight_ = 0;
    WindowButtons* windowButtons_ = nullptr;
    WTLWidgets::ObjectHorizontalPacker* headerRow_ = nullptr;
    WTLWidgets::Object* title_ = nullptr;
    WTLWidgets::ObjectHorizontalPacker* footerRow_ = nullptr;
    WTLWidgets::Object* footerFiller_ = nullptr;
    std::vector<NavigationButton> buttons_;
    IssuePanel* issuePanel_ = nullptr;
    WTLWidgets::Object* issueDelimiter_ = nullptr;
};

// The pages in the order shown (not owned); the current one is the last.
class PagesWalker {
public:
    PagesWalker() = default;
    PagesWalker(const PagesWalker&) = delete;
    PagesWalker& operator=(const PagesWalker&) = delete;

    void Push(WizardPage* page);
    // Back by n pages; busy pages on the way are dropped too.
    void GoBack(int pages);
    void Clear();
    WizardPage* GetCurrentPage() const { return pages_.empty() ? nullptr : pages_.back(); }

private:
    void DropBusyPages();
    std::vector<WizardPage*> pages_;
};

}  // namespace TolvInstaller
