// What the UI driver needs of the message queues: a task run on a window's
// own thread, and whether the threads that show windows wait for input.
#pragma once

#include <functional>

#include "winsys/testing_ui.h"
#include "winsys/window.h"

namespace winsys {

// Runs `task` on the thread that owns `hwnd`, as a message sent to it runs
// (the thread handles it when it takes messages), and waits until it has
// run. Called on the owner's thread, it runs at once. False, with the task
// not run, when there is no such window or the owner has not taken it
// within `timeoutMs` of real time.
bool RunOnWindowThread(HWND hwnd, std::function<void()> task, DWORD timeoutMs);

// Whether every thread that owns a visible top-level window waits for its
// queue with nothing in it: no sent, posted or input message, no window to
// paint and no timer due.
bool UiThreadsIdle();

// The end-of-session protocol as Windows runs it at shutdown or log-off
// (testing::QueryEndSession says how); what the windows answered.
testing::EndSessionResult EndSession(LPARAM lParam);

}  // namespace winsys
