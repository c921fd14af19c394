/*
 * Builds the wizard's message dialogs, with a title bar, a rich text body and a row of buttons,
 * and the panel that shows an icon beside a text. A factory function calls MakeDialog, which
 * constructs the skeleton, adds the buttons and then calls Build to measure and size everything.
 * When the dialog runs, OnInitDialog creates the controls, fills in the text and centers the
 * window over the owner's rectangle. The command of the pressed button ends the dialog and becomes
 * its modal result.
 */
#include "wizard/framework/interaction_dialog.h"

#include <algorithm>

#include "core/messages.h"
#include "core/resource.h"
#include "scale.h"
#include "wizard/framework/page_elements.h"
#include "wizard/framework/rtf.h"
#include "wizard/widgets/images.h"

namespace TolvInstaller {

namespace {

using WTLWidgets::DpiScaler;

using FrameworkDetail::X;
using FrameworkDetail::Y;

constexpr int kBodyControlId = 0;
constexpr int kBodyInitialWidth = 496;
// SC_MOVE with the caption hit code: the window follows the mouse.
constexpr WPARAM kMoveByCaption = 0xF012;

}  // namespace

InteractionDialog::InteractionDialog(WTLWidgets::Object* parentWidget, HWND parentWindow,
                                     const std::u16string& title, const std::u16string& text)
    : BaseDialog(parentWidget, parentWindow), title_(title), text_(text) {
    SetBackgroundColor(kBackground);

    WTLWidgets::Object* titleBar = CreateFilledBox(this, 0, kTitleHeight, kWhiteColor);
    titleBar->SetPadding(X(kMargin), X(kMargin), 0, 0);
    titleBar->SetText(title);
    titleBar->SetTextColor(kDarkTextColor);
    titleBar->SetFontSize(kTitleFontSize);
    titleBar->SetFontFamily(GetFontFamilies().light);
    titleBar->SetTextAlignment(Gdiplus::StringAlignmentNear);
    titleBar->SetPreferredHeight(Y(kTitleHeight));
    titleBar->Show();
    // The parts in fullWidth_ start at width 0, since the dialog's width is not known until Build
    // has measured the title and buttons. Build then stretches them.
    fullWidth_.push_back(titleBar);

    fullWidth_.push_back(CreateDelimiter(this, 0, 2));
    AddSpacer(0, Y(kGap), 0);
    content_ = new WTLWidgets::ObjectVerticalPacker(this);
    content_->SetPadding(X(kMargin), X(kMargin), 0, 0);
    content_->Show();
    AddSpacer(0, Y(kGap), 0);
    fullWidth_.push_back(CreateDelimiter(this, 0, 2));
    buttonRow_ = new WTLWidgets::ObjectHorizontalPacker(this);
    buttonRow_->SetPadding(X(kMargin), X(kMargin), Y(kMargin), Y(kMargin));
    buttonRow_->SetBackgroundColor(kWhiteColor);
    buttonRow_->Show();
    fullWidth_.push_back(buttonRow_);
}

InteractionDialog::~InteractionDialog() = default;

// Just records the button. Buttons added after Build would not appear, because Build creates the
// widgets from this list.
void InteractionDialog::AddButton(int commandId, const std::u16string& caption) {
    specs_.push_back({commandId, caption});
}

// Works in a fixed order: the title and buttons give the width, the width gives the wrapped height
// of the text, and that height is cut if the dialog would grow too tall. It appends widgets and
// must run once, after the last AddButton.
void InteractionDialog::Build() {
    const FontFamilies& families = GetFontFamilies();
    Gdiplus::Font titleFont(families.light.c_str(), kTitleFontSize, Gdiplus::FontStyleRegular,
                            Gdiplus::UnitPoint);
    const int margins = 2 * X(kMargin);
    const int gap = X(kGap);
    const int w0 =
        std::max(WTLWidgets::MeasureTextWidth(&titleFont, title_) + margins, X(kMinWidth));

    // An empty box placed before the buttons. LayoutButtonRow gives it the spare width, which
    // pushes the buttons to the right.
    rowFiller_ = CreateFilledBox(buttonRow_, 0, kButtonHeight, kWhiteColor);
    rowFiller_->Show();

    const int n = static_cast<int>(specs_.size());
    // The space is divided by at least 4, so that one or two buttons do not fill the whole row.
    // With 490 pixels between the margins, a gap of 10 and two buttons, the share is (490 - 10) /
    // 4 = 120.
    share_ = (w0 - margins - std::max(n - 1, 0) * gap) / std::max(n, 4);
    // The button factories scale their widths themselves, so the share goes back to 96 DPI first:
    // 120 pixels at 144 DPI become 80.
    const int shareAt96 = share_ * 96 / std::max(DpiScaler::Instance().GetDpiX(), 1);
    int widest = 0;
    int lastHeight = 0;
    for (int i = 0; i < n; ++i) {
        const ButtonSpec& spec = specs_[static_cast<size_t>(i)];
        // The last button added gets the confirm style and the default button mark, whatever its
        // command. In the Yes/No dialog that is No.
        const bool last = i == n - 1;
        WTLWidgets::ColorButton* button =
            last ? CreateFooterConfirmButton(buttonRow_, spec.caption, spec.commandId, shareAt96,
                                             kButtonMaxWidth, kButtonHeight, kButtonFontSize,
                                             families.regular)
                 : CreateFooterDeclineButton(buttonRow_, spec.caption, spec.commandId, shareAt96,
                                             kButtonMaxWidth, kButtonHeight, kButtonFontSize,
                                             families.regular);
        // The scaled share, not the one read back at 96 DPI.
        const int width = std::max(button->GetWidth(), share_);
        button->Show();
        buttons_.push_back(button);
        if (!last) buttonRow_->AddSpacer(gap, 0, 0);
        widest = std::max(widest, width);
        if (last) lastHeight = button->GetHeight();
    }
    // Needs its own pass, because the widest button is known only after the loop above has created
    // them all.
    for (WTLWidgets::ColorButton* button : buttons_) {
        button->SetWidth(widest);
        button->SetPreferredWidth(widest);
    }

    // Long captions can need more room than the title and minimum width give, and then widen the
    // dialog. Two buttons of 200 with margins of 40 and a gap of 10 need 450.
    const int total = n * widest + margins + std::max(n - 1, 0) * gap;
    const int w = std::max(w0, total);
    const int bodyWidth = w - margins;

    Gdiplus::Font bodyFont(GetRtfFontName(Common::GetMessageCatalogueLanguage()).c_str(),
                           kBodyFontSize, Gdiplus::FontStyleRegular, Gdiplus::UnitPoint);
    // Measured at the width inside the margins, the same width the body gets below. A different
    // width would wrap the lines differently and make this height wrong.
    int height = WTLWidgets::MeasureTextHeight(&bodyFont, text_, bodyWidth);
    content_->SetSize(w, height);
    content_->SetPreferredWidth(w);
    content_->SetPreferredHeight(height);

    body_ = new WTLWidgets::RichEditWidget(content_, kBodyControlId, X(kBodyInitialWidth), height);
    body_->Show();
    RtfString rtf;
    rtf.AppendParagraphReset();
    RtfFormat format;
    format.fontSize = 20;
    rtf.Append(text_, format);
    // Kept in a member because OnInitDialog has to set the document again once the control's
    // window exists.
    rtfText_ = rtf.ToString();
    body_->SetRtfText(rtfText_);
    body_->SetBackgroundColor(kBackground);

    // Estimates the dialog's height from the title, the margins, the body and one button; the
    // buttons are created with the same height, so the last one stands for the row. If this gives
    // 700 against a limit of 600, the body gives up 100 and keeps its scroll bar.
    const int fitted = Y(kTitleHeight) + 4 * Y(kMargin) + height + lastHeight;
    if (fitted > Y(kMaxHeight)) {
        height -= fitted - Y(kMaxHeight);
        content_->SetHeight(height);
        content_->SetPreferredHeight(height);
        scrolls_ = true;
    } else {
        body_->RemoveScrollBar();
        scrolls_ = false;
    }
    bodyHeight_ = height;
    body_->SetHeight(height);
    // The column lays out only children without a width: the body, created
    // at its initial width, gets the width its text was measured at, so
    // that the text wraps inside the dialog's margins.
    body_->SetWidth(bodyWidth);
    for (WTLWidgets::Object* part : fullWidth_) {
        part->SetWidth(w);
        part->SetPreferredWidth(w);
    }
    SetWidth(w);
    SetPreferredWidth(w);
    // Comes last, since it reads the final button widths and the preferred width set just above.
    LayoutButtonRow();
}

// Gives the filler what the buttons leave over. At 96 DPI, with a width of 500, two buttons of 120
// and a gap of 10, sum is 2 * 130 + 8 = 268 and the filler gets 500 - 16 - 268 = 216. The result
// is held at 0 when the buttons need more than there is.
void InteractionDialog::LayoutButtonRow() {
    int sum = 0;
    for (WTLWidgets::ColorButton* button : buttons_) sum += button->GetWidth() + X(kGap);
    if (!buttons_.empty()) sum += X(8);
    const int width = std::max(GetPreferredWidth() - X(16) - sum, 0);
    rowFiller_->SetWidth(width);
    rowFiller_->SetPreferredWidth(width);
}

LRESULT InteractionDialog::OnInitDialog(WPARAM wParam, LPARAM lParam) {
    BaseDialogBase::OnInitDialog(wParam, lParam);
    Realize();
    // The document goes into the control now that it exists; the widget
    // keeps no copy it would draw as plain text under it.
    body_->Object::SetText(std::u16string());
    body_->SetRtfText(rtfText_);
    const int width = GetPreferredWidth();
    // The height depends on the width, because text wraps, so the width is settled first.
    const int height = GetPreferredHeight(width);
    SetHeight(height);
    SetPreferredHeight(height);
    const RECT& owner = GetOwnerRect();
    // Centers over the owner by halving the sum of its edges less the dialog's size. An owner from
    // 100 to 900 and a width of 400 give a left edge of (1000 - 400) / 2 = 300.
    SetWindowPos(Window(), nullptr, (owner.left + owner.right - width) / 2,
                 (owner.top + owner.bottom - height) / 2, width, height, SWP_NOZORDER);
    SetSize(width, height);
    Layout();
    return 0;
}

// Drops presses outside the buttons. For a press on a button, a result of 0 from OnMouseDown moves
// the focus to the tab stop and passes command 0 to HandleCommand.
void InteractionDialog::OnButtonDown(int x, int y) {
    const bool onButton = std::any_of(buttons_.begin(), buttons_.end(),
                                      [&](WTLWidgets::ColorButton* b) { return b->HitTest(x, y); });
    if (!onButton) return;
    if (OnMouseDown(x, y, 0) == 0) {
        if (HWND tabStop = GetTabStopWindow()) ::SetFocus(tabStop);
        HandleCommand(0, 0);
    }
    Invalidate();
}

BOOL InteractionDialog::ProcessWindowMessage(HWND window, UINT message, WPARAM wParam,
                                             LPARAM lParam, LRESULT& result) {
    if (message == WM_INITDIALOG) {
        result = OnInitDialog(wParam, lParam);
        return TRUE;
    }
    if (message == WM_LBUTTONDOWN) {
        // The casts to short keep the sign: mouse coordinates can be negative, and 0xFFFF has to
        // be read as -1 and not as 65535.
        OnButtonDown(static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam)));
        result = 0;
        return TRUE;
    }
    return BaseDialogBase::ProcessWindowMessage(window, message, wParam, lParam, result);
}

// A nonzero id closes the dialog and is what DoModal returns. An id of 0 is no answer; it starts
// moving the window as if its caption were dragged.
bool InteractionDialog::HandleCommand(int id, int) {
    if (id != 0) {
        EndDialog(id);
    } else if (HWND window = Window()) {
        SendMessageW(window, WM_SYSCOMMAND, kMoveByCaption, 0);
    }
    return true;
}

namespace {

// The order of the list is the order on screen, and its last entry gets the confirm style. The
// captions are catalogue numbers, resolved here.
InteractionDialogPtr MakeDialog(HWND parent, const std::u16string& title,
                                const std::u16string& text,
                                std::initializer_list<std::pair<int, std::uint32_t>> buttons) {
    auto dialog = std::make_shared<InteractionDialog>(nullptr, parent, title, text);
    for (const auto& [id, caption] : buttons)
        dialog->AddButton(id, Common::GetMessageText(caption));
    dialog->Build();
    return dialog;
}

}  // namespace

InteractionDialogPtr CreateMessageDialog(HWND parent, const std::u16string& title,
                                         const std::u16string& text) {
    return MakeDialog(parent, title, text, {{kOkCommand, kOkText}});
}
InteractionDialogPtr CreateYesNoDialog(HWND parent, const std::u16string& title,
                                       const std::u16string& text) {
    return MakeDialog(parent, title, text, {{kOkCommand, kYesText}, {kCancelCommand, kNoText}});
}
InteractionDialogPtr CreateQuitDialog(HWND parent, const std::u16string& title,
                                      const std::u16string& text) {
    return MakeDialog(parent, title, text,
                      {{kQuitCommand, kQuitText}, {kCancelCommand, kCancelText}});
}
InteractionDialogPtr CreateRestartDialog(HWND parent, const std::u16string& title,
                                         const std::u16string& text) {
    return MakeDialog(parent, title, text,
                      {{kRestartCommand, kRestartText}, {kCancelCommand, kCancelText}});
}
// Restart carries kOkCommand here, while CreateRestartDialog uses kRestartCommand for the same
// caption. Callers must test for the right one.
InteractionDialogPtr CreateRestartRetryCancelDialog(HWND parent, const std::u16string& title,
                                                    const std::u16string& text) {
    return MakeDialog(
        parent, title, text,
        {{kOkCommand, kRestartText}, {kRetryCommand, kRetryText}, {kCancelCommand, kCancelText}});
}
InteractionDialogPtr CreateRetryCancelDialog(HWND parent, const std::u16string& title,
                                             const std::u16string& text) {
    return MakeDialog(parent, title, text,
                      {{kRetryCommand, kRetryText}, {kCancelCommand, kCancelText}});
}
InteractionDialogPtr CreateRetryContinueCancelDialog(HWND parent, const std::u16string& title,
                                                     const std::u16string& text) {
    return MakeDialog(parent, title, text,
                      {{kRetryCommand, kRetryText},
                       {kContinueCommand, kContinueText},
                       {kCancelCommand, kCancelText}});
}
InteractionDialogPtr CreateRetryIgnoreCancelDialog(HWND parent, const std::u16string& title,
                                                   const std::u16string& text) {
    return MakeDialog(parent, title, text,
                      {{kRetryCommand, kRetryText},
                       {kIgnoreCommand, kIgnoreText},
                       {kCancelCommand, kCancelText}});
}
InteractionDialogPtr CreateRetryIgnoreDialog(HWND parent, const std::u16string& title,
                                             const std::u16string& text) {
    return MakeDialog(parent, title, text,
                      {{kRetryCommand, kRetryText}, {kIgnoreCommand, kIgnoreText}});
}

// The width is fixed by the caller, and the height follows from wrapping the text in what the icon
// column leaves free.
IssuePanel::IssuePanel(WTLWidgets::Object* parent, const std::u16string& text, bool warning,
                       float fontSize, int width)
    : ObjectHorizontalPacker(parent) {
    SetExpand(WTLWidgets::kExpandVertical);
    SetPadding(0, 0, Y(8), Y(8));
    SetWidth(width);
    SetPreferredWidth(width);
    CreateIconColumn(warning);
    // The icon column has to exist by now, as its image's width is part of the sum. At 96 DPI a
    // panel of 500 with an icon of 24 leaves 500 - (42 + 16 + 24) = 418 for the text.
    const int textWidth = std::max(width - (2 * X(21) + X(16) + icon_->GetWidth()), 0);
    Gdiplus::Font font(GetFontFamilies().light.c_str(), fontSize, Gdiplus::FontStyleRegular,
                       Gdiplus::UnitPoint);
    const int height = WTLWidgets::MeasureTextHeight(&font, text, textWidth);
    const int dpiX = std::max(DpiScaler::Instance().GetDpiX(), 1);
    const int dpiY = std::max(DpiScaler::Instance().GetDpiY(), 1);
    // CreateRichText scales its arguments, so the measured pixels are first taken back to 96 DPI.
    // Both divisions drop fractions, and the exact sizes are set again right after.
    text_ = CreateRichText(this, textWidth * 96 / dpiX, height * 96 / dpiY);
    text_->SetWidth(textWidth);
    text_->SetHeight(height);
    text_->SetText(text);
    text_->Show();
}

WTLWidgets::Object* IssuePanel::CreateIconColumn(bool warning) {
    auto* column = new WTLWidgets::ObjectVerticalPacker(this);
    column->SetPadding(X(21), X(21), Y(3), 0);
    column->Show();
    icon_ = column->AddPngImage(warning ? kWarningImage : kInformationImage);
    auto* push = new WTLWidgets::Object(column);
    push->SetExpand(WTLWidgets::kExpandHorizontal);
    push->Show();
    return column;
}

// Changes the text without measuring it again here; the sizes were worked out for the
// constructor's text.
bool IssuePanel::SetText(const std::u16string& text) {
    return text_ ? text_->SetText(text) : false;
}

}  // namespace TolvInstaller
