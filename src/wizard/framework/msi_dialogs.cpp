/*
 * Shows installation messages as dialogs and turns the answers into the numbers of the standard
 * Windows buttons. A method of InstallationMessagesDialogs picks a dialog factory, and
 * AskOnUserInterfaceThread sends it to the wizard window as a message. RunDialogRequest then
 * creates and runs the dialog on that window's thread. The chosen command returns as the message
 * result, while an exception returns through the request and is thrown again on the asking thread.
 */
#include "wizard/framework/msi_dialogs.h"

#include "core/location.h"
#include "core/messages.h"

WI_SOURCE_FILE("enterprise/installer/applications/common/ui/msi_dialogs");

namespace TolvInstaller {

namespace {

constexpr std::uint32_t kInternalErrorCode = 0x00624E20;
constexpr std::uint32_t kInternalErrorText = 5135;
// Tells FilesInUse that no Explorer line was found. It cannot be mistaken for an answer, because
// the Explorer dialog has no Continue button, the one that yields 11.
constexpr std::uint32_t kNotExplorer = 11;

std::u16string Catalogue(std::uint32_t number) {
    return Common::GetMessageText(number);
}

}  // namespace

INT_PTR RunModalOverWizard(HWND wizard, BaseDialogBase& dialog) {
    RECT owner{};
    if (wizard) GetWindowRect(wizard, &owner);
    // Must be set before DoModal, as the dialog centers itself over this rectangle while it is
    // initialized.
    dialog.SetOwnerRect(owner);
    const INT_PTR result = dialog.DoModal(wizard, kWidgetDialogTemplate);
    // DialogBoxParamW returns -1 when the dialog could not be created.
    if (result < 0) {
        throw Common::Error::ErrorWithText(
            WI_LOCATION_AT("TolvInstaller::RunDialogRequest", __LINE__), kInternalErrorCode,
            Common::GetMessageText(kInternalErrorText));
    }
    return result;
}

LRESULT RunDialogRequest(HWND wizard, WPARAM wParam) {
    auto* request = reinterpret_cast<DialogRequest*>(wParam);
    if (!request || !request->factory) return 0;
    try {
        InteractionDialogPtr dialog = request->factory(wizard);
        return dialog ? RunModalOverWizard(wizard, *dialog) : 0;
    } catch (...) {
        // An exception must not pass through the window procedure and SendMessageW, so it is
        // stored for the asking thread.
        request->failure = std::current_exception();
        return 0;
    }
}

int AskOnUserInterfaceThread(HWND wizard, std::function<InteractionDialogPtr(HWND owner)> factory) {
    DialogRequest request{std::move(factory), nullptr};
    // SendMessageW returns only after the message has been handled. That is why the request can
    // live on this stack and hold a factory that refers to the caller's locals.
    const LRESULT result =
        SendMessageW(wizard, kRunDialogMessage, reinterpret_cast<WPARAM>(&request), 0);
    if (request.failure) std::rethrow_exception(request.failure);
    return static_cast<int>(result);
}

// Joins the error's own text with that of its deepest cause. In a chain A, B, C the result is A
// and C on two lines; B is skipped, and C too if it is empty or equal to A.
std::u16string GetErrorDialogText(const Common::Error& error) {
    std::u16string text = error.GetText();
    std::u16string last;
    for (Common::Error cause = error.GetCause(); cause.IsSet(); cause = cause.GetCause())
        last = cause.GetText();
    if (!last.empty() && last != text) text += u"\n" + last;
    return text;
}

// Returns the Windows values IDCANCEL, IDRETRY, IDCONTINUE and IDIGNORE. Other commands become
// IDOK, including the 0 that stands for no dialog.
int InstallationMessagesDialogs::ToDialogResult(int commandId) {
    switch (commandId) {
        case kCancelCommand:
            return 2;
        case kRetryCommand:
            return 4;
        case kContinueCommand:
            return 11;
        case kIgnoreCommand:
            return 5;
        default:
            return 1;
    }
}

int InstallationMessagesDialogs::Ask(Factory factory, const std::u16string& title,
                                     const std::u16string& text) {
    return ToDialogResult(
        AskOnUserInterfaceThread(wizard_, [&](HWND owner) { return factory(owner, title, text); }));
}

int InstallationMessagesDialogs::OutOfDiskspace(const std::u16string& text, Common::Error& reason) {
    reason = Common::Error();
    return Ask(CreateRetryIgnoreCancelDialog, Catalogue(kDiskSpaceTitle), text);
}

int InstallationMessagesDialogs::ShowMessageBox(const std::u16string& text, unsigned style) {
    return MessageBoxExW(wizard_, text.c_str(), u"", style, 0);
}

std::pair<size_t, size_t> InstallationMessagesDialogs::FindExplorerLine(
    const std::u16string& text) {
    std::u16string lower = text;
    // Lowers ASCII letters one for one, so a position found in the copy is valid in the original
    // text.
    for (char16_t& c : lower)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    const size_t start = lower.find(u"explorer.exe");
    if (start == std::u16string::npos) return {std::u16string::npos, 0};
    // The range runs from the name through the line feed, or to the end of the text without one.
    // In "a\nexplorer.exe (12)\nb" it starts at 2 and has length 18.
    const size_t feed = text.find(u'\n', start);
    const size_t end = feed == std::u16string::npos ? text.size() : feed + 1;
    return {start, end - start};
}

std::u16string InstallationMessagesDialogs::TrimBlank(const std::u16string& text) {
    const std::u16string blanks = u" \r\n\t";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::u16string::npos) return {};
    const size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// Cuts the first Explorer entry out of the list and offers a restart, a retry or a cancel with an
// explanation of each. Without such an entry the list stays as it is and nothing is asked.
int InstallationMessagesDialogs::AskExplorerRestart(std::u16string& rest) {
    const auto [start, length] = FindExplorerLine(rest);
    if (start == std::u16string::npos) return kNotExplorer;
    rest.erase(start, length);
    const std::u16string body = Catalogue(kExplorerText) + u"\n\n" + Catalogue(kRestartText) +
                                u" " + Catalogue(kExplorerRestartText) + u"\n\n" +
                                Catalogue(kRetryText) + u" " + Catalogue(kExplorerRetryText) +
                                u"\n\n" + Catalogue(kCancelText) + u" " +
                                Catalogue(kExplorerCancelText);
    return Ask(CreateRestartRetryCancelDialog, Catalogue(kLockedTitle), body);
}

int InstallationMessagesDialogs::FilesInUse(const std::u16string& text) {
    std::u16string rest = text;
    const int explorer = AskExplorerRestart(rest);
    // An answer about Explorer settles the whole request; the other programs in the list are not
    // asked about.
    if (explorer != kNotExplorer) return explorer;
    const std::u16string trimmed = TrimBlank(rest);
    // With no program left to name there is nothing to ask, and the result equals Continue.
    if (trimmed.empty()) return kNotExplorer;
    return Ask(CreateRetryContinueCancelDialog, Catalogue(kFilesInUseTitle),
               Catalogue(kFilesInUseText) + u"\n\n" + trimmed);
}

int InstallationMessagesDialogs::ShowErrorMessage(const std::u16string& text, unsigned flags) {
    // 5 is MB_RETRYCANCEL, the message box style with Retry and Cancel. Other values get a single
    // OK button.
    return Ask(flags == 5 ? CreateRetryCancelDialog : CreateMessageDialog, Catalogue(kErrorTitle),
               text);
}

int InstallationMessagesDialogs::ShowError(const Common::Error& error) {
    return Ask(CreateMessageDialog, Catalogue(kErrorTitle), GetErrorDialogText(error));
}

int InstallationMessagesDialogs::RequireServices(const std::u16string& text) {
    return Ask(CreateRetryCancelDialog, Catalogue(kServicesTitle), text);
}

int InstallationMessagesDialogs::ShowFatalError(const Common::Error& error) {
    return Ask(CreateMessageDialog, Catalogue(kFatalTitle), error.ToString());
}

int InstallationMessagesDialogs::NeedInteraction(const std::u16string& title,
                                                 const std::u16string& text, std::uint32_t kind) {
    return ToDialogResult(AskOnUserInterfaceThread(wizard_, [&](HWND owner) {
        switch (kind) {
            case 0:
                return CreateRetryIgnoreCancelDialog(owner, title, text);
            case 5:
                return CreateRetryCancelDialog(owner, title, text);
            case 8:
                return CreateRetryIgnoreDialog(owner, title, text);
            default:
                // Thrown on the window's thread inside the factory, then carried back by the
                // request to the caller of NeedInteraction.
                throw Common::Error::ErrorWithText(
                    WI_LOCATION_AT("TolvInstaller::InstallationMessagesDialogs::NeedInteraction",
                                   __LINE__),
                    kInternalErrorCode, Common::GetMessageText(kInternalErrorText));
        }
    }));
}

}  // namespace TolvInstaller
