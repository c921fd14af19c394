// The external UI handler: the message dispatch of the string and record
// callbacks and what is done with each kind of message.
#include <exception>
#include <vector>

#include "core/sync.h"
#include "flow/operation.h"
#include "msi/control/installation_control.h"
#include "settings/msi_message.h"

// Registers itself with Windows Installer as the external UI and turns each incoming message into
// a call on the error, progress, message or cancel collaborator. Error messages arrive as records
// and the others as text, and both paths meet in Guarded, which turns an exception into a cancel
// reply. Dispatch then picks the method by message kind, and its return value goes back to the
// installer as the answer. Action data changes meaning with earlier messages: a flag set by a
// progress message makes it count as ticks until the next action starts. Cancellation is noticed
// only when an action or progress message comes in.
WI_SOURCE_FILE("enterprise/installer/domain/control/msi/external_ui_handler");

namespace EnterpriseInstaller::Msi {

namespace {

// The kinds of installer messages (the high byte of the message type).
enum MessageKind : unsigned {
    // The values are the INSTALLMESSAGE constants of Windows Installer shifted down by 24 bits, so
    // they must not be renumbered.
    kFatalExit = 0x00,
    kError = 0x01,
    kWarning = 0x02,
    kUser = 0x03,
    kInfo = 0x04,
    kFilesInUse = 0x05,
    kResolveSource = 0x06,
    kOutOfDiskSpace = 0x07,
    kActionStart = 0x08,
    kActionData = 0x09,
    kProgress = 0x0A,
    kCommonData = 0x0B,
    kInitialize = 0x0C,
    kTerminate = 0x0D,
    kShowDialog = 0x0E,
};

// For example, 0x0A000000 gives 0x0A, which is kProgress.
unsigned KindOf(UINT messageType) {
    return messageType >> 24;
}

// The low 24 bits carry the message box style: 0x02000001 is a warning whose flags are 1,
// MB_OKCANCEL.
unsigned FlagsOf(UINT messageType) {
    return messageType & 0x00FFFFFFu;
}

// The context is the pointer registered by the constructor. A null message is answered here
// because the conversion to a string in the next call needs a real pointer.
int WINAPI StringCallback(LPVOID context, UINT messageType, LPCWSTR message) {
    if (!message) return kReplyNotHandled;
    return static_cast<ExternalUIHandler*>(context)->DispatchString(messageType, message);
}

int WINAPI RecordCallback(LPVOID context, UINT messageType, MSIHANDLE record) {
    return static_cast<ExternalUIHandler*>(context)->DispatchRecord(messageType, record);
}

// The record as text by its template (without an install handle).
std::u16string FormatRecordText(MSIHANDLE record) {
    // 256 characters is only a first guess; a longer text takes a second call.
    std::vector<WCHAR> buffer(256);
    DWORD length = static_cast<DWORD>(buffer.size());
    UINT result = MsiFormatRecordW(0, record, buffer.data(), &length);
    if (result == ERROR_MORE_DATA) {
        // On ERROR_MORE_DATA the length comes back without the terminating null, hence the extra
        // one. A text of 300 characters gets a buffer of 301.
        buffer.resize(length + 1);
        length = static_cast<DWORD>(buffer.size());
        result = MsiFormatRecordW(0, record, buffer.data(), &length);
    }
    // A record that cannot be formatted gives an empty text, so the error is still reported by its
    // number.
    if (result != ERROR_SUCCESS) return std::u16string();
    return std::u16string(buffer.data(), length);
}

constexpr Common::ErrorParam kMessageFlagsParams[] = {
    {"messageFlags", Common::ErrorParamType::Number}};
constexpr Common::ErrorKind kMessageFlagsKind(kMessageFlagsParams, "messageFlags,$module");

}  // namespace

ExternalUIHandler::ExternalUIHandler(std::shared_ptr<ErrorHandler> errorHandler,
                                     std::shared_ptr<ProgressHandler> progressHandler,
                                     std::shared_ptr<MessagesCallback> messagesCallback,
                                     std::shared_ptr<CancelHandler> cancelHandler,
                                     Common::Event* cancelEvent)
    : errorHandler_(std::move(errorHandler)),
      progressHandler_(std::move(progressHandler)),
      messagesCallback_(std::move(messagesCallback)),
      cancelHandler_(std::move(cancelHandler)),
      cancelEvent_(cancelEvent) {
    // Registration comes last, when the members are set, because the callbacks reach them through
    // this pointer. The object must therefore stay at its address until the destructor unregisters
    // it.
    MsiSetExternalUIW(&StringCallback, kStringMessageFilter, this);
    MsiSetExternalUIRecord(&RecordCallback, kRecordMessageFilter, this, nullptr);
}

// Clears whatever handlers are registered, not just this object's own. An old handler must be gone
// before its successor is constructed, or it would unregister the new one.
ExternalUIHandler::~ExternalUIHandler() {
    MsiSetExternalUIW(nullptr, 0, nullptr);
    MsiSetExternalUIRecord(nullptr, 0, nullptr, nullptr);
}

int ExternalUIHandler::DispatchString(UINT messageType, const std::u16string& text) {
    return Guarded(messageType, &text, 0);
}

int ExternalUIHandler::DispatchRecord(UINT messageType, MSIHANDLE record) {
    // Other kinds are declined here and handled from their text in Dispatch.
    if (KindOf(messageType) != kError) return kReplyNotHandled;
    return Guarded(messageType, nullptr, record);
}

// Exactly one source is used: a non-null text goes to Dispatch, otherwise the record is read as an
// error with its number in field 1. Exceptions stop here because they must not unwind through the
// installer's own frames.
int ExternalUIHandler::Guarded(UINT messageType, const std::u16string* text, MSIHANDLE record) {
    Common::Error reason;
    try {
        if (text) return Dispatch(messageType, *text);
        return OnError(FlagsOf(messageType), MsiRecordGetInteger(record, 1),
                       FormatRecordText(record));
    } catch (const Common::Error& e) {
        // A Common::Error is kept as the reason unchanged; anything else becomes an internal
        // error.
        reason = e;
    } catch (...) {
        reason =
            TolvInstaller::InternalError("EnterpriseInstaller::Msi::ExternalUIHandler", __LINE__);
    }
    // The installation is aborted and the result handler reports why.
    try {
        // A failure to store the reason is swallowed so that the cancel reply is still returned.
        errorHandler_->SetCancelReason(reason);
    } catch (...) {
    }
    return kReplyCancel;
}

int ExternalUIHandler::Dispatch(UINT messageType, const std::u16string& text) {
    const unsigned flags = FlagsOf(messageType);
    switch (KindOf(messageType)) {
        case kFatalExit:
            return OnFatalExit(flags, text);
        case kError:
            return kReplyNotHandled;  // errors come through the record callback
        case kWarning:
            return OnWarning(flags, text);
        case kUser:
            return OnUser(flags, text);
        case kInfo:
            return OnInfo(flags, text);
        case kFilesInUse:
            return OnFilesInUse(flags, text);
        case kResolveSource:
            // The method's result is dropped; the reply is fixed as not handled.
            OnResolveSource(flags, text);
            return kReplyNotHandled;
        case kOutOfDiskSpace:
            return OnOutOfDiskSpace(flags, text);
        case kActionStart:
            // Cleared before the call, so tick counting from the previous action cannot leak into
            // this one even if the call cancels or throws.
            actionDataTicks_ = false;
            return OnActionStart(flags, text);
        case kActionData:
            return actionDataTicks_ ? OnProgressActionTick() : OnActionData(flags, text);
        case kProgress: {
            MessageFields f;
            // Text that does not parse is acknowledged and ignored rather than stopping the
            // installation.
            if (!ParseProgressText(text, f)) return kReplyOk;
            switch (f.field[0]) {
                // "1: 0 2: 1000 3: 0 4: 0" resets to a total of 1000 moving forward, since a third
                // field of 0 means forward.
                case 0:
                    return OnProgressReset(static_cast<std::uint32_t>(f.field[1]), f.field[2] == 0,
                                           f.field[3] != 0);
                case 1:
                    // "1: 1 2: 25 3: 1" makes each following action data message one tick and
                    // passes 25 on as the tick size. With a third field of 0, action data goes
                    // back to being passed on as text.
                    if (f.field[2] != 0) {
                        actionDataTicks_ = true;
                        return OnProgressActionInfo(static_cast<std::uint32_t>(f.field[1]));
                    }
                    actionDataTicks_ = false;
                    return kReplyOk;
                case 2:
                    return OnProgressReport(static_cast<std::uint32_t>(f.field[1]));
                case 3:
                    return kReplyNotHandled;
                default:
                    return kReplyOk;
            }
        }
        case kCommonData: {
            MessageFields f;
            if (!ParseCommonDataText(text, f)) return kReplyOk;
            switch (f.field[0]) {
                case 0:
                    return OnLanguage(f.field[1], f.field[2]);
                case 1:
                    return OnCaption(text);
                case 2:
                    // "1: 2 2: 0" disables cancelling, and a nonzero second field enables it.
                    return OnCancelButton(f.field[1] != 0);
                default:
                    return kReplyOk;
            }
        }
        case kInitialize:
            return OnInitialize(flags);
        case kTerminate:
            return OnTerminate(flags);
        case kShowDialog:
            return OnShowDialog(flags);
        default:
            return kReplyNotHandled;
    }
}

bool ExternalUIHandler::IsCancelled() {
    // The operation's event is auto-reset: finding it set also clears it,
    // so one message is answered with IDCANCEL.
    return cancelEvent_ && cancelEvent_->TimedWait(0);
}

int ExternalUIHandler::OnFatalExit(unsigned flags, const std::u16string& text) {
    return messagesCallback_->ShowMessageBox(text, flags);
}

int ExternalUIHandler::OnError(unsigned flags, int number, const std::u16string& text) {
    // Only the low 16 bits of the number are kept, so 1603 adds 0x0643 to the family bits. A
    // missing number, which the installer reports as 0x80000000, adds 0.
    const std::uint32_t code = kMsiErrorFamily | (static_cast<std::uint32_t>(number) & 0xFFFFu);
    const Common::Error error = Common::MakeError(
        kMessageFlagsKind,
        WI_LOCATION_AT("EnterpriseInstaller::Msi::ExternalUIHandler::OnError", 60), code,
        text.c_str(), {flags});
    return errorHandler_->HandleError(error);
}

int ExternalUIHandler::OnWarning(unsigned flags, const std::u16string& text) {
    return messagesCallback_->ShowMessageBox(text, flags);
}

int ExternalUIHandler::OnOutOfDiskSpace(unsigned, const std::u16string& text) {
    Common::Error reason;
    const int reply = messagesCallback_->OutOfDiskspace(text, reason);
    // The reason is stored only for a cancel that came with an error code; otherwise one recorded
    // earlier is not overwritten.
    if (reply == kReplyCancel && reason.GetCode() != 0) errorHandler_->SetCancelReason(reason);
    return reply;
}

// The installer's own message is declined; the files-in-use callback is reached through a marked
// info text in OnInfo.
int ExternalUIHandler::OnFilesInUse(unsigned, const std::u16string&) {
    return kReplyNotHandled;
}

int ExternalUIHandler::OnUser(unsigned, const std::u16string&) {
    return kReplyNotHandled;
}

// Info messages double as a channel for marked texts, whose kind selects the callback; unmarked
// ones are just acknowledged. If reading a marked text throws, Guarded turns that into a cancel.
int ExternalUIHandler::OnInfo(unsigned, const std::u16string& text) {
    namespace Marker = InstSupp::MsiMessage;
    const int kind = Marker::GetKind(text);
    switch (kind) {
        case Marker::kError:
            return errorHandler_->HandleError(Marker::ReadError(text));
        case Marker::kBase64Error:
            return messagesCallback_->ShowError(Marker::ReadBase64Error(text));
        case Marker::kText:
            return messagesCallback_->ShowErrorMessage(Marker::StripMarker(text, kind), 0);
        case Marker::kFilesInUse:
            return messagesCallback_->FilesInUse(Marker::StripMarker(text, kind));
        case Marker::kRequireServices:
            return messagesCallback_->RequireServices(Marker::StripMarker(text, kind));
        case Marker::kInteraction: {
            const Marker::Interaction interaction = Marker::ReadInteraction(text);
            return messagesCallback_->NeedInteraction(interaction.first, interaction.second,
                                                      interaction.number);
        }
        case Marker::kFatalError:
            return errorHandler_->HandleError(Marker::ReadFatalError(text));
        default:
            return kReplyOk;
    }
}

int ExternalUIHandler::OnActionStart(unsigned, const std::u16string& text) {
    if (IsCancelled()) return kReplyCancel;
    progressHandler_->OnActionStart(text);
    return kReplyOk;
}

int ExternalUIHandler::OnInitialize(unsigned) {
    return kReplyOk;
}

int ExternalUIHandler::OnTerminate(unsigned) {
    return kReplyOk;
}

int ExternalUIHandler::OnShowDialog(unsigned) {
    return kReplyOk;
}

int ExternalUIHandler::OnResolveSource(unsigned, const std::u16string&) {
    return kReplyNotHandled;
}

int ExternalUIHandler::OnActionData(unsigned, const std::u16string& text) {
    // Checked before the progress handler is called, so a cancelled installation reports no
    // further step for this message.
    if (IsCancelled()) return kReplyCancel;
    progressHandler_->OnActionData(text);
    return kReplyOk;
}

int ExternalUIHandler::OnLanguage(int, int) {
    return kReplyOk;
}

int ExternalUIHandler::OnCaption(const std::u16string&) {
    return kReplyOk;
}

int ExternalUIHandler::OnCancelButton(bool show) {
    cancelHandler_->EnableCancel(show);
    return kReplyOk;
}

int ExternalUIHandler::OnProgressReset(std::uint32_t total, bool forward, bool) {
    if (IsCancelled()) return kReplyCancel;
    progressHandler_->OnProgressReset(total, forward);
    return kReplyOk;
}

int ExternalUIHandler::OnProgressReport(std::uint32_t ticks) {
    if (IsCancelled()) return kReplyCancel;
    progressHandler_->OnProgressReport(ticks);
    return kReplyOk;
}

int ExternalUIHandler::OnProgressActionInfo(std::uint32_t ticks) {
    if (IsCancelled()) return kReplyCancel;
    progressHandler_->OnProgressActionInfo(ticks);
    return kReplyOk;
}

int ExternalUIHandler::OnProgressActionTick() {
    if (IsCancelled()) return kReplyCancel;
    progressHandler_->OnProgressActionTick();
    return kReplyOk;
}

}  // namespace EnterpriseInstaller::Msi
