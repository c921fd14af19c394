// Test hooks of the ui area: message boxes with scripted answers, the
// visibility of the window station and the console session; the end of
// the session as Windows runs it, and the recorders of shutdown-block
// reasons and of thread execution states.
#pragma once

#include <string>
#include <vector>

#include "winsys/base.h"
#include "winsys/ui.h"

namespace winsys::testing {

// One message box that a program asked for.
struct MessageBoxRequest {
    enum class Route {
        MessageBox,      // MessageBoxA or MessageBoxW
        SessionMessage,  // WTSSendMessageW
    };
    Route route = Route::MessageBox;
    bool wide = false;    // the W form was called
    std::string text;     // UTF-8
    std::string caption;  // UTF-8
    UINT style = 0;
    DWORD sessionId = 0;  // WTSSendMessageW only
    DWORD timeout = 0;    // WTSSendMessageW only (seconds, 0 = none)
    bool wait = true;     // WTSSendMessageW only
    int answer = 0;       // what the box returned
};

// Answers for the next boxes, in order (both routes take from one queue).
// When the queue is empty a box returns its default button.
void ScriptMessageBoxAnswers(const std::vector<int>& answers);
std::vector<MessageBoxRequest> MessageBoxRequests();
void ClearMessageBoxRequests();

// Whether the process's window station has WSF_VISIBLE (default: false).
void SetWindowStationVisible(bool visible);

// The session WTSGetActiveConsoleSessionId reports (default 1;
// 0xFFFFFFFF means no session is attached to the console).
void SetActiveConsoleSession(DWORD sessionId);

// --- End of session ------------------------------------------------------
// What one top-level window answered to WM_QUERYENDSESSION.
struct EndSessionAnswer {
    HWND window = nullptr;
    BOOL allowed = TRUE;
};
struct EndSessionResult {
    std::vector<EndSessionAnswer> answers;  // in the order the windows were made
    bool ending = false;                    // the session ends (WM_ENDSESSION wParam)
};
// Runs the end-of-session protocol as Windows does at shutdown or log-off:
// sends WM_QUERYENDSESSION (wParam 0, `lParam`: ENDSESSION_ flags) to every
// top-level window of the process (not to message-only windows), each on
// its owner's thread (which must be handling messages), then WM_ENDSESSION
// to the same windows with wParam TRUE when the session ends: all of them
// allowed it or ENDSESSION_CRITICAL is set.
EndSessionResult QueryEndSession(LPARAM lParam);

// --- Shutdown-block reasons -------------------------------------------------
struct ShutdownBlockCall {
    enum class Kind { Create, Destroy };
    Kind kind = Kind::Create;
    HWND window = nullptr;
    std::string reason;  // UTF-8; Create only
    DWORD thread = 0;    // the calling thread
    BOOL result = FALSE;
    DWORD error = 0;  // the last error when the call failed
};
std::vector<ShutdownBlockCall> ShutdownBlockCalls();
void ClearShutdownBlockCalls();

// --- Thread execution states ------------------------------------------------
struct ExecutionStateCall {
    DWORD thread = 0;
    DWORD flags = 0;
    DWORD previous = 0;  // what the call returned (0: it failed)
};
std::vector<ExecutionStateCall> ExecutionStateCalls();
void ClearExecutionStateCalls();

}  // namespace winsys::testing
