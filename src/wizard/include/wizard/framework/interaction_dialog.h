// The installer's message box: a modal widget dialog with a title bar, a
// rich-text body that scrolls once the dialog would grow past 576 pixels,
// and a right-aligned row of buttons, each of which ends the dialog with its
// own command id (closing it through the frame ends it with 0). The last
// button added has the confirm style. Factories build the usual sets; the
// issue row lists one warning or information with its icon.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "wizard/base_dialog.h"
#include "wizard/widgets/label.h"
#include "wizard/widgets/markup_static.h"
#include "wizard/widgets/richedit_widget.h"

namespace TolvInstaller {

// Command ids of the dialogs' buttons.
constexpr int kOkCommand = 13;      // also YES, and RESTART of the restart/retry/cancel set
constexpr int kCancelCommand = 12;  // also NO
constexpr int kRetryCommand = 20;
constexpr int kContinueCommand = 21;
constexpr int kQuitCommand = 170;
constexpr int kRestartCommand = 149;
constexpr int kIgnoreCommand = 178;

// Catalogue numbers of the captions.
enum InteractionText : std::uint32_t {
    kOkText = 4580,
    kYesText = 4581,
    kNoText = 4582,
    kQuitText = 4583,
    kCancelText = 4584,
    kRestartText = 4585,
    kRetryText = 4586,
    kContinueText = 4587,
    kIgnoreText = 4588,
};

class InteractionDialog : public BaseDialog<InteractionDialog> {
public:
    struct ButtonSpec {
        int commandId;
        std::u16string caption;
    };

    static constexpr std::uint32_t kBackground = 0xFFF4F7FC;
    static constexpr int kTitleHeight = 56;
    static constexpr int kMargin = 24;
    static constexpr int kMinWidth = 384;
    static constexpr int kGap = 16;
    static constexpr int kButtonHeight = 32;
    static constexpr int kButtonMaxWidth = 768;
    static constexpr int kMaxHeight = 576;
    static constexpr float kTitleFontSize = 14;
    static constexpr float kButtonFontSize = 9;
    static constexpr float kBodyFontSize = 10;

    InteractionDialog(WTLWidgets::Object* parentWidget, HWND parentWindow,
                      const std::u16string& title, const std::u16string& text);
    ~InteractionDialog() override;

    void AddButton(int commandId, const std::u16string& caption);
    // Creates the buttons and the body and sizes everything; once, after
    // the last AddButton.
    void Build();

    BOOL ProcessWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                              LRESULT& result) override;
    LRESULT OnInitDialog(WPARAM wParam, LPARAM lParam) override;
    bool HandleCommand(int id, int code) override;

    const std::vector<WTLWidgets::ColorButton*>& GetButtons() const { return buttons_; }
    WTLWidgets::RichEditWidget* GetBody() const { return body_; }
    WTLWidgets::ObjectVerticalPacker* GetContent() const { return content_; }
    WTLWidgets::Object* GetRowFiller() const { return rowFiller_; }
    // The share each button is at least wide, as Build computed it.
    int GetButtonShare() const { return share_; }
    // The body's height after fitting, and whether it scrolls.
    int GetBodyHeight() const { return bodyHeight_; }
    bool BodyScrolls() const { return scrolls_; }
    const std::u16string& GetTitle() const { return title_; }
    const std::u16string& GetBodyText() const { return text_; }

private:
    void LayoutButtonRow();
    void OnButtonDown(int x, int y);

    WTLWidgets::ObjectVerticalPacker* content_ = nullptr;
    WTLWidgets::ObjectHorizontalPacker* buttonRow_ = nullptr;
    std::vector<WTLWidgets::ColorButton*> buttons_;
    WTLWidgets::Object* rowFiller_ = nullptr;
    WTLWidgets::RichEditWidget* body_ = nullptr;
    std::vector<ButtonSpec> specs_;
    // The title bar, the delimiters and the button row: as wide as the root.
    std::vector<WTLWidgets::Object*> fullWidth_;
    std::u16string title_;
    std::u16string text_;
    std::u16string rtfText_;
    int share_ = 0;
    int bodyHeight_ = 0;
    bool scrolls_ = false;
};

using InteractionDialogPtr = std::shared_ptr<InteractionDialog>;

InteractionDialogPtr CreateMessageDialog(HWND parent, const std::u16string& title,
                                         const std::u16string& text);
InteractionDialogPtr CreateYesNoDialog(HWND parent, const std::u16string& title,
                                       const std::u16string& text);
InteractionDialogPtr CreateQuitDialog(HWND parent, const std::u16string& title,
                                      const std::u16string& text);
InteractionDialogPtr CreateRestartDialog(HWND parent, const std::u16string& title,
                                         const std::u16string& text);
InteractionDialogPtr CreateRestartRetryCancelDialog(HWND parent, const std::u16string& title,
                                                    const std::u16string& text);
InteractionDialogPtr CreateRetryCancelDialog(HWND parent, const std::u16string& title,
                                             const std::u16string& text);
InteractionDialogPtr CreateRetryContinueCancelDialog(HWND parent, const std::u16string& title,
                                                     const std::u16string& text);
InteractionDialogPtr CreateRetryIgnoreCancelDialog(HWND parent, const std::u16string& title,
                                                   const std::u16string& text);
InteractionDialogPtr CreateRetryIgnoreDialog(HWND parent, const std::u16string& title,
                                             const std::u16string& text);

// One issue row: a warning (image 1948) or information (1992) icon beside
// a rich text measured at the font size, the row `width` wide.
class IssuePanel : public WTLWidgets::ObjectHorizontalPacker {
public:
    static constexpr int kWarningImage = 1948;
    static constexpr int kInformationImage = 1992;

    IssuePanel(WTLWidgets::Object* parent, const std::u16string& text, bool warning, float fontSize,
               int width);
    bool SetText(const std::u16string& text) override;
    WTLWidgets::ObjectCStaticEx* GetRichText() const { return text_; }
    WTLWidgets::Object* GetIcon() const { return icon_; }

private:
    WTLWidgets::Object* CreateIconColumn(bool warning);

    WTLWidgets::ObjectCStaticEx* text_ = nullptr;
    WTLWidgets::Object* icon_ = nullptr;
};

}  // namespace TolvInstaller
