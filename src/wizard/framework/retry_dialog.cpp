/*
 * Runs a modal dialog that asks whether to retry a connection and lets the user edit proxy
 * settings first. A caller on any thread enters through AskRetryOnUserInterfaceThread, which sends
 * a request to the wizard window; RunRetryDialogRequest builds and runs the dialog, and the chosen
 * command comes back as the result. The constructor lays out the controls and works out two
 * heights, with the proxy panel closed and for the panel itself, which OnInitDialog and
 * ToggleProxySettings use to size the window. Settings are stored only on retry, and an exception
 * from storing them travels back through the request to the caller.
 */
#include "wizard/framework/retry_dialog.h"

#include <algorithm>
#include <string>

#include "app/http_proxy_management.h"
#include "app/logic_base.h"
#include "app/option_checks.h"
#include "core/location.h"
#include "core/messages.h"
#include "core/text.h"
#include "scale.h"
#include "winsys/windows.h"
#include "wizard/framework/interaction_dialog.h"
#include "wizard/framework/msi_dialogs.h"
#include "wizard/framework/page_elements.h"
#include "wizard/widgets/images.h"

WI_SOURCE_FILE("enterprise/installer/applications/common/ui/retry_dialog");

namespace TolvInstaller {

namespace {

using FrameworkDetail::X;
using FrameworkDetail::Y;
using WTLWidgets::DpiScaler;

using Look = InteractionDialog;
// SC_MOVE with the caption hit code: the window follows the mouse.
constexpr WPARAM kMoveByCaption = 0xF012;

// A scaled width back at 96 DPI, for the element factories that scale.
int At96X(int v) {
    // At 144 DPI a width of 450 becomes 300, which a scaling factory turns back into 450. The
    // division drops fractions, so the constructor sets the message and button widths again in
    // pixels. The lower limit of 1 prevents a division by zero.
    return v * 96 / std::max(DpiScaler::Instance().GetDpiX(), 1);
}

}  // namespace

RetryConnectionDialog::RetryConnectionDialog(WTLWidgets::Object* parentWidget,
                                             const std::u16string& title,
                                             const std::u16string& text,
                                             const std::u16string& secondCaption,
                                             std::shared_ptr<LogicBase> logic)
    : BaseDialog(parentWidget, nullptr), logic_(std::move(logic)), title_(title), question_(text) {
    const FontFamilies& families = GetFontFamilies();
    SetBackgroundColor(Look::kBackground);

    Gdiplus::Font titleFont(families.light.c_str(), Look::kTitleFontSize, Gdiplus::FontStyleRegular,
                            Gdiplus::UnitPoint);
    // The dialog is as wide as its title plus a margin on both sides, but not narrower than the
    // minimum. All widths below derive from this one.
    const int w = std::max(WTLWidgets::MeasureTextWidth(&titleFont, title) + 2 * X(Look::kMargin),
                           X(Look::kMinWidth));
    SetWidth(w);
    SetPreferredWidth(w);

    WTLWidgets::Object* titleBar = CreateFilledBox(this, 0, Look::kTitleHeight, kWhiteColor);
    titleBar->SetWidth(w);
    titleBar->SetPreferredWidth(w);
    titleBar->SetPadding(X(Look::kMargin), X(Look::kMargin), 0, 0);
    titleBar->SetText(title);
    titleBar->SetTextColor(kDarkTextColor);
    titleBar->SetFontSize(kTitleBarFontSize);
    titleBar->SetFontFamily(families.light);
    titleBar->SetTextAlignment(Gdiplus::StringAlignmentNear);
    titleBar->SetPreferredHeight(Y(Look::kTitleHeight));
    titleBar->Show();

    WTLWidgets::Object* delimiter = CreateDelimiter(this, 0, 2);
    delimiter->SetWidth(w);
    delimiter->SetPreferredWidth(w);
    AddSpacer(0, Y(Look::kGap), 0);
    content_ = new WTLWidgets::ObjectVerticalPacker(this);
    content_->SetPadding(X(Look::kMargin), X(Look::kMargin), 0, 0);
    content_->SetPreferredWidth(w);
    content_->Show();
    const int c = w - 2 * X(Look::kMargin);

    message_ = CreateRichText(content_, At96X(c), 0);
    WTLWidgets::ObjectCStaticEx* message = message_;
    Gdiplus::Font messageFont(message->GetFontFamily().c_str(), message->GetFontSize(),
                              Gdiplus::FontStyleRegular, Gdiplus::UnitPoint);
    // This measure is needed for the collapsed height before any window exists. It is kept in
    // messageHeight_ so that OnInitDialog can later apply just the difference.
    messageHeight_ = WTLWidgets::MeasureTextHeight(&messageFont, text, c);
    const int messageHeight = messageHeight_;
    message->SetWidth(c);
    message->SetPreferredWidth(c);
    message->SetHeight(messageHeight);
    message->SetPreferredHeight(messageHeight);
    message->SetBackgroundColor(Look::kBackground);
    message->SetText(text);
    message->Show();

    content_->AddSpacer(0, Y(Look::kGap), 0);
    auto* linkRow = new WTLWidgets::ObjectHorizontalPacker(content_);
    linkRow->Show();
    link_ = CreateButton(linkRow, Common::GetMessageText(kShowProxySettingsText),
                         kToggleProxyCommand, false);
    link_->SetTextAlignment(Gdiplus::StringAlignmentNear);
    const int linkHeight = link_->GetPreferredHeight(c);
    link_->SetHeight(linkHeight);
    link_->SetPreferredHeight(linkHeight);
    content_->AddSpacer(0, Y(Look::kGap), 0);

    panel_ = new WTLWidgets::ObjectVerticalPacker(content_);
    panel_->SetExpand(WTLWidgets::kExpandVertical);
    useProxy_ =
        CreateLabelledCheckBox(panel_, Common::GetMessageText(kUseProxyText), kUseProxyCommand);
    useProxy_->SetWidth(c);
    useProxy_->SetPreferredWidth(c);
    useProxy_->SetHeight(Y(kCheckBoxHeight));
    useProxy_->SetPreferredHeight(Y(kCheckBoxHeight));
    useProxy_->SetChecked(false);
    useProxy_->Show();
    panel_->AddSpacer(0, Y(Look::kGap), 0);
    // AddBox adds the height of each caption and box to this sum, so all four calls must come
    // before panelHeight_ is computed. A row added here also needs one more gap in that formula.
    int boxesAndLabels = 0;
    address_ =
        AddBox(panel_, kProxyAddressText, kAddressId, Common::GetMessageText(kProxyAddressHintText),
               false, false, c, boxesAndLabels);
    port_ = AddBox(panel_, kProxyPortText, kPortId, u"", false, true, c, boxesAndLabels);
    login_ = AddBox(panel_, kProxyLoginText, kLoginId, u"", false, false, c, boxesAndLabels);
    password_ =
        AddBox(panel_, kProxyPasswordText, kPasswordId, u"", true, false, c, boxesAndLabels);
    // The check box, a gap under it, a gap between the rows and under the last.
    panelHeight_ = boxesAndLabels + 5 * Y(Look::kGap) + Y(kCheckBoxHeight);
    panel_->Show();

    auto* buttonRow = new WTLWidgets::ObjectHorizontalPacker(content_);
    buttonRow->SetExpand(WTLWidgets::kExpandHorizontal);
    buttonRow->Show();
    // Both buttons share the row with one gap between them: a content width of 400 and a gap of 10
    // give 195 each.
    const int buttonWidth = (c - X(Look::kGap)) / 2;
    retry_ = CreateColorButton(buttonRow, Common::GetMessageText(kRetryText), kRetryCommand,
                               At96X(buttonWidth), At96X(buttonWidth), Look::kButtonHeight,
                               Look::kButtonFontSize, families.regular);
    buttonRow->AddSpacer(X(Look::kGap), 0, 0);
    second_ = CreateColorButton(buttonRow, secondCaption, kSecondCommand, At96X(buttonWidth),
                                At96X(buttonWidth), Look::kButtonHeight, Look::kButtonFontSize,
                                families.regular);
    for (WTLWidgets::ColorButton* button : {retry_, second_}) {
        button->SetWidth(buttonWidth);
        button->SetPreferredWidth(buttonWidth);
        button->Show();
    }

    // Height of the window with the proxy panel closed. The three gaps are those under the
    // delimiter, the message and the link, and Y(2) is the delimiter itself. A change to the rows
    // above must be repeated here, because this sum is not taken from the layout.
    collapsedHeight_ = Y(Look::kTitleHeight) + retry_->GetHeight() + linkHeight +
                       3 * Y(Look::kGap) + Y(2) + Y(Look::kMargin) + messageHeight;
    // The bottom margin under the buttons.
    content_->AddSpacer(0, Y(Look::kMargin), 0);
}

RetryConnectionDialog::~RetryConnectionDialog() {
    // The brush exists only if an edit field has asked for its colours, and the dialog owns it.
    if (fieldBrush_) DeleteObject(fieldBrush_);
}

// Adds a caption, an edit box and a gap to the panel. Only the caption and the box are added to
// height; the caller counts the gaps. The box is recorded twice: editBoxes_ lets EnableProxyBoxes
// switch all boxes together, and editControls_ finds a box by control id for focus and colour
// messages.
WTLWidgets::HintEditBoxWidget* RetryConnectionDialog::AddBox(
    WTLWidgets::ObjectVerticalPacker* panel, std::uint32_t label, int id,
    const std::u16string& hint, bool password, bool numeric, int width, int& height) {
    WTLWidgets::Label* caption = CreateLabel(panel, Common::GetMessageText(label));
    const int captionHeight = caption->GetPreferredHeight(width);
    caption->SetWidth(width);
    caption->SetPreferredWidth(width);
    caption->SetHeight(captionHeight);
    caption->SetPreferredHeight(captionHeight);
    caption->Show();
    WTLWidgets::HintEditBoxWidget* box =
        CreateHintEditBox(panel, hint, id, At96X(width), kBoxHeight, GetFontFamilies().light,
                          kBoxFontSize, password, numeric, false);
    // Matches the proxy check box, which starts cleared; EnableProxyBoxes changes it later.
    box->SetEnabled(false);
    panel->AddSpacer(0, Y(Look::kGap), 0);
    height += captionHeight + Y(kBoxHeight);
    editBoxes_[static_cast<std::uint16_t>(id)] = box;
    editControls_.Add(id, box);
    return box;
}

WTLWidgets::HintEditBoxWidget* RetryConnectionDialog::GetEditBox(int controlId) const {
    return editControls_.Find(controlId);
}

// Fills the fields from the stored proxy, closes the panel and centres the window over its owner.
// Without logic or a proxy in use, the check box stays cleared and the fields keep their initial
// text.
LRESULT RetryConnectionDialog::OnInitDialog(WPARAM wParam, LPARAM lParam) {
    BaseDialogBase::OnInitDialog(wParam, lParam);
    Realize();
    editControls_.ResetAll();

    std::shared_ptr<HttpProxyManagement> proxy =
        logic_ ? logic_->GetHttpProxyManagement() : nullptr;
    const bool used = proxy && proxy->IsProxySet();
    useProxy_->SetChecked(used);
    if (used) {
        const Network::HttpProxySettings& settings = *proxy->GetSettings();
        address_->SetText(Core::WidenUtf8String(settings.host));
        port_->SetText(Core::WidenUtf8String(std::to_string(settings.port)));
        login_->SetText(Core::WidenUtf8String(settings.login));
        password_->SetText(Core::WidenUtf8String(settings.password));
    }
    // Comes after the check box and port text are set, because it reads both to decide which boxes
    // accept input and whether retry is available.
    EnableProxyBoxes();
    // The panel was shown during construction. It is hidden before the first Layout so that the
    // window fits collapsedHeight_, which leaves the panel out.
    panel_->Hide();

    const int width = GetPreferredWidth();
    SetSize(width, collapsedHeight_);
    Layout();
    // The text's own layout, once its control exists, may differ from the
    // measure taken before by a few pixels of line spacing.
    const int laidOut = message_->GetPreferredHeight(width - 2 * X(Look::kMargin));
    if (laidOut > 0 && laidOut != messageHeight_) {
        // Only the difference is applied: a measure of 60 against a layout of 64 makes the window
        // 4 pixels taller. The centring below must follow, since it uses the corrected height.
        collapsedHeight_ += laidOut - messageHeight_;
        messageHeight_ = laidOut;
        message_->SetHeight(laidOut);
        message_->SetPreferredHeight(laidOut);
    }
    const RECT& owner = GetOwnerRect();
    // Centres on the owner: edges at 100 and 900 with a width of 400 put the left side at (1000 -
    // 400) / 2 = 300, leaving 200 pixels on either side.
    SetWindowPos(Window(), nullptr, (owner.left + owner.right - width) / 2,
                 (owner.top + owner.bottom - collapsedHeight_) / 2, width, collapsedHeight_,
                 SWP_NOZORDER);
    SetHeight(collapsedHeight_);
    SetPreferredHeight(collapsedHeight_);
    SetSize(width, collapsedHeight_);
    Layout();
    return 0;
}

// Ends with CheckPort because the check box also decides whether the port matters at all.
void RetryConnectionDialog::EnableProxyBoxes() {
    const bool enabled = useProxy_->IsChecked();
    for (const auto& [id, box] : editBoxes_) box->SetEnabled(enabled);
    CheckPort();
}

bool RetryConnectionDialog::IsPortAccepted() const {
    return IsPortValue(port_->GetText());
}

// Sets the port's error mark and the retry button together. With the proxy off, retry is enabled
// whatever the port box holds. With it on, an empty port disables retry without a mark, 70000
// disables it and shows the mark, and 8080 enables it.
void RetryConnectionDialog::CheckPort() {
    const bool used = useProxy_->IsChecked();
    const std::u16string text = port_->GetText();
    const bool accepted = IsPortValue(text);
    // An empty box is not yet an error, but no port either.
    port_->SetErrorState(used && !accepted && !text.empty());
    retry_->SetEnabled(!used || accepted);
    Invalidate();
}

// With the check box cleared, default-constructed settings are passed on, so text left in the
// boxes is not stored. The port conversion can throw on text that is no number, and the cast would
// cut a larger value to 16 bits, so HandleCommand checks the port before calling this.
void RetryConnectionDialog::StoreSettings() {
    Network::HttpProxySettings settings;
    if (useProxy_->IsChecked()) {
        settings.host = Core::ConvertToUtf8(address_->GetText());
        // RETRY gets here only with digits for a port of 1-65535.
        settings.port =
            static_cast<std::uint16_t>(std::stoul(Core::ConvertToUtf8(port_->GetText())));
        settings.login = Core::ConvertToUtf8(login_->GetText());
        settings.password = Core::ConvertToUtf8(password_->GetText());
    }
    if (std::shared_ptr<HttpProxyManagement> proxy =
            logic_ ? logic_->GetHttpProxyManagement() : nullptr) {
        proxy->SetSettings(settings);
    }
}

bool RetryConnectionDialog::HandleCommand(int id, int) {
    switch (id) {
        // Id 0 stands for a press on no control. The system then moves the window as if its
        // caption were held, and the call returns when the move ends.
        case 0:
            if (HWND window = Window()) SendMessageW(window, WM_SYSCOMMAND, kMoveByCaption, 0);
            break;
        case kSecondCommand:
            EndDialog(kSecondCommand);
            break;
        case kRetryCommand:
            // Checked again here, so that the command cannot store a bad port even if it arrives
            // while the button should be disabled. The dialog then stays open with the port
            // marked.
            if (useProxy_->IsChecked() && !IsPortAccepted()) {
                CheckPort();
                break;
            }
            try {
                StoreSettings();
            } catch (...) {
                // Raised again on the asking side; no exception leaves the
                // dialog's window procedure.
                storeFailure_ = std::current_exception();
                // The result 0 alone does not tell a failure; RunRetryDialogRequest looks at
                // storeFailure_ after the dialog has closed.
                EndDialog(0);
                break;
            }
            EndDialog(kRetryCommand);
            break;
        case kToggleProxyCommand:
            ToggleProxySettings();
            break;
        case kUseProxyCommand:
            EnableProxyBoxes();
            break;
        default:
            break;
    }
    return true;
}

void RetryConnectionDialog::ToggleProxySettings() {
    const bool open = !panel_->IsVisible();
    if (open) {
        panel_->Show();
    } else {
        panel_->Hide();
    }
    link_->SetText(Common::GetMessageText(open ? kHideProxySettingsText : kShowProxySettingsText));
    GrowBy(open ? panelHeight_ : -panelHeight_);
}

// Changes the height while keeping the window's vertical centre in place. With a top of 300 and a
// height of 250, growing by 200 gives a top of 200 and a height of 450, so the centre stays at
// 425. A negative amount shrinks it, and since division rounds towards zero, closing undoes the
// shift of opening exactly.
void RetryConnectionDialog::GrowBy(int amount) {
    const int height = GetHeight() + amount;
    SetHeight(height);
    SetPreferredHeight(height);
    if (HWND window = Window()) {
        RECT r{};
        GetWindowRect(window, &r);
        SetWindowPos(window, nullptr, r.left, r.top - amount / 2, GetWidth(), height, SWP_NOZORDER);
    }
    SetSize(GetWidth(), height);
    Layout();
    Invalidate();
}

// A press that hits none of the four controls, or that OnMouseDown reports as unhandled with 0,
// drags the window. Focus goes to the tab stop window before that, as the drag does not return
// until the button is released.
void RetryConnectionDialog::OnButtonDown(int x, int y) {
    bool onTarget = false;
    for (WTLWidgets::Object* target :
         {static_cast<WTLWidgets::Object*>(retry_), static_cast<WTLWidgets::Object*>(second_),
          static_cast<WTLWidgets::Object*>(link_), static_cast<WTLWidgets::Object*>(useProxy_)}) {
        if (target->IsVisibleInTree() && target->HitTest(x, y)) onTarget = true;
    }
    if (!onTarget || OnMouseDown(x, y, 0) == 0) {
        if (HWND tabStop = GetTabStopWindow()) ::SetFocus(tabStop);
        HandleCommand(0, 0);
    }
    Invalidate();
}

BOOL RetryConnectionDialog::ProcessWindowMessage(HWND window, UINT message, WPARAM wParam,
                                                 LPARAM lParam, LRESULT& result) {
    switch (message) {
        case WM_INITDIALOG:
            result = OnInitDialog(wParam, lParam);
            return TRUE;
        case WM_LBUTTONDOWN:
            // The casts to short keep the sign: LOWORD and HIWORD are unsigned, and a coordinate
            // of -5 would otherwise arrive as 65531.
            OnButtonDown(static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam)));
            result = 0;
            return TRUE;
        case WM_COMMAND: {
            const int id = LOWORD(wParam);
            const int code = HIWORD(wParam);
            // Edit notifications are answered here and do not reach the base class; other command
            // codes go on to it. The port is checked on each change and again when its box loses
            // focus.
            if (code == EN_CHANGE) {
                if (id == kPortId) CheckPort();
                result = 0;
                return TRUE;
            }
            if (code == EN_SETFOCUS) {
                editControls_.SetFocus(id);
                result = 0;
                return TRUE;
            }
            if (code == EN_KILLFOCUS) {
                editControls_.KillFocus(id);
                if (id == kPortId) CheckPort();
                result = 0;
                return TRUE;
            }
            break;
        }
        case WM_CTLCOLOREDIT:
        // A disabled edit control asks for its colours with the static message, so both are
        // handled to keep the boxes white in either state. Controls that are not registered edit
        // boxes fall through to the base class.
        case WM_CTLCOLORSTATIC: {
            const int id = GetDlgCtrlID(reinterpret_cast<HWND>(lParam));
            if (!editControls_.Find(id)) break;
            editControls_.CtlColor(id, reinterpret_cast<HDC>(wParam));
            // Created on first use and shared by all boxes. Windows does not free a brush returned
            // here, so one per message would leak.
            if (!fieldBrush_) fieldBrush_ = CreateSolidBrush(RGB(255, 255, 255));
            result = reinterpret_cast<LRESULT>(fieldBrush_);
            return TRUE;
        }
        default:
            break;
    }
    return BaseDialogBase::ProcessWindowMessage(window, message, wParam, lParam, result);
}

// Runs on the wizard's thread, with the address of a RetryDialogRequest in wParam. It returns the
// dialog's result, or 0 when the request, its factory or the dialog is missing. Exceptions are put
// into the request instead of leaving through the window procedure.
LRESULT RunRetryDialogRequest(HWND wizard, WPARAM wParam, std::shared_ptr<LogicBase> logic) {
    auto* request = reinterpret_cast<RetryDialogRequest*>(wParam);
    if (!request || !request->factory) return 0;
    try {
        RetryConnectionDialogPtr dialog = request->factory(std::move(logic));
        if (!dialog) return 0;
        const INT_PTR result = RunModalOverWizard(wizard, *dialog);
        // Thrown inside the try block on purpose: the handler below moves the stored failure into
        // the request, the same path as for a failing factory.
        if (dialog->GetStoreFailure()) std::rethrow_exception(dialog->GetStoreFailure());
        return result;
    } catch (...) {
        request->failure = std::current_exception();
        return 0;
    }
}

int AskRetryOnUserInterfaceThread(
    HWND wizard, std::function<RetryConnectionDialogPtr(std::shared_ptr<LogicBase>)> factory) {
    // The request can live on this stack because SendMessageW returns only after the wizard's
    // thread has handled the message. The factory runs over there too, so the dialog belongs to
    // the thread that owns the wizard window.
    RetryDialogRequest request{std::move(factory), nullptr};
    const LRESULT result =
        SendMessageW(wizard, kRunRetryDialogMessage, reinterpret_cast<WPARAM>(&request), 0);
    if (request.failure) std::rethrow_exception(request.failure);
    return static_cast<int>(result);
}

}  // namespace TolvInstaller
