// One Windows Installer installation under the installer's own user
// interface: the package's dialogs are suppressed and every message goes to
// an external UI handler, which turns progress into progress reports,
// errors into Common::Error records for an error handler, questions into
// calls of the front-end's messages callback, and answers IDCANCEL once the
// operation has been cancelled.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/error.h"
#include "flow/progress.h"
#include "msi/progress/total_progress.h"
#include "winsys/msi.h"

namespace Common {
class Event;
}

namespace EnterpriseInstaller::Msi {

// Replies of an external UI handler.
constexpr int kReplyNotHandled = 0;
constexpr int kReplyOk = 1;      // IDOK
constexpr int kReplyCancel = 2;  // IDCANCEL: abort the installation

// The code family of a Windows Installer error message n: 0x02FD0000 | n.
constexpr std::uint32_t kMsiErrorFamily = 0x02FD0000;

// Receives the installation's errors.
class ErrorHandler {
public:
    ErrorHandler() = default;
    ErrorHandler(const ErrorHandler&) = delete;
    ErrorHandler& operator=(const ErrorHandler&) = delete;
    virtual ~ErrorHandler() = default;
    virtual int HandleError(const Common::Error& error) = 0;
    virtual void SetCancelReason(const Common::Error& error) = 0;
};

// Questions and notices to the user, answered by the front-end.
class MessagesCallback {
public:
    MessagesCallback() = default;
    MessagesCallback(const MessagesCallback&) = delete;
    MessagesCallback& operator=(const MessagesCallback&) = delete;
    virtual ~MessagesCallback() = default;
    // When the reply is 2 the callback may fill the reason of the cancel.
    virtual int OutOfDiskspace(const std::u16string& text, Common::Error& reason) = 0;
    // `style`: message-box style flags (buttons, icon, default button).
    virtual int ShowMessageBox(const std::u16string& text, unsigned style) = 0;
    virtual int FilesInUse(const std::u16string& text) = 0;
    virtual int ShowErrorMessage(const std::u16string& text, unsigned flags) = 0;
    virtual int ShowError(const Common::Error& error) = 0;
    virtual int RequireServices(const std::u16string& text) = 0;
    virtual int ShowFatalError(const Common::Error& error) = 0;
    virtual int NeedInteraction(const std::u16string& first, const std::u16string& second,
                                std::uint32_t kind) = 0;
};

// Shows or hides the user's cancel control.
class CancelHandler {
public:
    CancelHandler() = default;
    CancelHandler(const CancelHandler&) = delete;
    CancelHandler& operator=(const CancelHandler&) = delete;
    virtual ~CancelHandler() = default;
    virtual void EnableCancel(bool show) = 0;
};

class NullCancelHandler : public CancelHandler {
public:
    void EnableCancel(bool) override {}
};

// The fields of a progress or common-data text ("1: 2 2: 1500"); fields
// not in the text are 0.
struct MessageFields {
    int field[4] = {0, 0, 0, 0};
};

// The installer's progress text: for each field its number, a colon, a
// blank and the value, fields separated by one blank. Field 1 is a single
// digit; fields 2 to 4 are decimal integers (text that is no number gives
// 0). Parsing ends after field 2 for field 1 = 2 or 3, after field 3 for
// field 1 = 1, after field 4, or at the end of the text. False for an
// empty text, a field number outside 1-4, or a text not in this form.
bool ParseProgressText(const std::u16string& text, MessageFields& fields);
// Common data: the same form with fields 1 to 3 (a caption, field 1 = 1,
// fails: its field 2 is text); a text that does not begin with '1' is
// read as comma-separated items, each holding ": " and a number that
// fills the next field. Items after the third are ignored: the record has
// three fields.
bool ParseCommonDataText(const std::u16string& text, MessageFields& fields);

// Receives every message of the installations of the process while it
// lives (the registration of the callbacks is process-wide) and answers
// with the reply the Windows Installer expects. All calls come from the
// thread that runs the installation; the cancel event is set from another.
class ExternalUIHandler {
public:
    ExternalUIHandler(std::shared_ptr<ErrorHandler> errorHandler,
                      std::shared_ptr<ProgressHandler> progressHandler,
                      std::shared_ptr<MessagesCallback> messagesCallback,
                      std::shared_ptr<CancelHandler> cancelHandler, Common::Event* cancelEvent);
    virtual ~ExternalUIHandler();
    ExternalUIHandler(const ExternalUIHandler&) = delete;
    ExternalUIHandler& operator=(const ExternalUIHandler&) = delete;

    virtual int OnFatalExit(unsigned flags, const std::u16string& text);
    virtual int OnError(unsigned flags, int number, const std::u16string& text);
    virtual int OnWarning(unsigned flags, const std::u16string& text);
    virtual int OnOutOfDiskSpace(unsigned flags, const std::u16string& text);
    virtual int OnFilesInUse(unsigned flags, const std::u16string& text);
    virtual int OnUser(unsigned flags, const std::u16string& text);
    virtual int OnInfo(unsigned flags, const std::u16string& text);
    virtual int OnActionStart(unsigned flags, const std::u16string& text);
    virtual int OnInitialize(unsigned flags);
    virtual int OnTerminate(unsigned flags);
    virtual int OnShowDialog(unsigned flags);
    virtual int OnResolveSource(unsigned flags, const std::u16string& text);
    virtual int OnActionData(unsigned flags, const std::u16string& text);
    virtual int OnLanguage(int language, int codePage);
    virtual int OnCaption(const std::u16string& text);
    virtual int OnCancelButton(bool show);
    virtual int OnProgressReset(std::uint32_t total, bool forward, bool scriptGeneration);
    virtual int OnProgressReport(std::uint32_t ticks);
    virtual int OnProgressActionInfo(std::uint32_t ticks);
    virtual int OnProgressActionTick();

    // The dispatch of one message of the string and of the record
    // callback. A collaborator's exception never crosses into the Windows
    // Installer: it becomes the cancel reason and the reply is 2.
    int DispatchString(UINT messageType, const std::u16string& text);
    int DispatchRecord(UINT messageType, MSIHANDLE record);

private:
    int Dispatch(UINT messageType, const std::u16string& text);
    // True (the event was set and is consumed) when the operation was
    // cancelled.
    bool IsCancelled();
    int Guarded(UINT messageType, const std::u16string* text, MSIHANDLE record);

    std::shared_ptr<ErrorHandler> errorHandler_;
    std::shared_ptr<ProgressHandler> progressHandler_;
    std::shared_ptr<MessagesCallback> messagesCallback_;
    std::shared_ptr<CancelHandler> cancelHandler_;
    Common::Event* cancelEvent_;
    // While set, action-data messages move the progress instead of being
    // reported; cleared by every action start, set or cleared by every
    // action-info progress message.
    bool actionDataTicks_ = false;
};

class InstallationControl {
public:
    InstallationControl() = default;
    InstallationControl(const InstallationControl&) = delete;
    InstallationControl& operator=(const InstallationControl&) = delete;
    virtual ~InstallationControl() = default;

    // Creates a TotalProgress over the callback and the external UI handler
    // over the collaborators, and turns the installer's own UI off.
    virtual void SetUpExternalUI(std::shared_ptr<ErrorHandler> errorHandler,
                                 ProgressCallback* progressCallback,
                                 std::shared_ptr<MessagesCallback> messagesCallback,
                                 std::shared_ptr<CancelHandler> cancelHandler,
                                 Common::Event* cancelEvent) = 0;
    // A verbose log, overwritten: the Windows Installer result.
    virtual UINT EnableLog(const std::u16string& path) = 0;
    virtual UINT InstallProduct(const std::u16string& packagePath,
                                const std::u16string& commandLine) = 0;
};

class InstallationControlImpl : public InstallationControl {
public:
    void SetUpExternalUI(std::shared_ptr<ErrorHandler> errorHandler,
                         ProgressCallback* progressCallback,
                         std::shared_ptr<MessagesCallback> messagesCallback,
                         std::shared_ptr<CancelHandler> cancelHandler,
                         Common::Event* cancelEvent) override;
    UINT EnableLog(const std::u16string& path) override;
    // A successful installation (also one that needs or began a restart)
    // leaves the bar of the progress set up last at 100.
    UINT InstallProduct(const std::u16string& packagePath,
                        const std::u16string& commandLine) override;

private:
    std::unique_ptr<ExternalUIHandler> handler_;
    std::shared_ptr<TotalProgress> progress_;
};

// The log mode of EnableLog: fatal exit, error, warning, user, info,
// resolve source, out of disk space, action start, action data, property
// dump, common data and verbose.
constexpr DWORD kMsiLogMode = 0x1FDF;
// The string callback's filter: every kind from fatal exit to show dialog
// except errors, which come through the record callback (filter 2).
constexpr DWORD kStringMessageFilter = 0x7FFD;
constexpr DWORD kRecordMessageFilter = 0x0002;

}  // namespace EnterpriseInstaller::Msi
