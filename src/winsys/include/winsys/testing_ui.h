// Test hooks of the ui area: message boxes with scripted answers, the
// visibility of the window station and the console session.
#pragma once

#include <string>
#include <vector>

#include "winsys/base.h"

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

}  // namespace winsys::testing
