// The thread's execution state: what a program asks of the system's power
// management (stay awake, keep the display on). Nothing is carried out on
// the stand-in; the state is kept per thread and every call is recorded
// (winsys/testing_ui.h).
#pragma once

#include "winsys/base.h"

typedef DWORD EXECUTION_STATE;

#define ES_SYSTEM_REQUIRED 0x00000001u
#define ES_DISPLAY_REQUIRED 0x00000002u
#define ES_USER_PRESENT 0x00000004u
#define ES_AWAYMODE_REQUIRED 0x00000040u
#define ES_CONTINUOUS 0x80000000u

// Returns the thread's previous state (a thread starts with ES_CONTINUOUS);
// with ES_CONTINUOUS the flags become the thread's state, without it they
// only ask once and the state stays. Unknown bits, ES_USER_PRESENT, or
// ES_AWAYMODE_REQUIRED without ES_CONTINUOUS fail with
// 0 (ERROR_INVALID_PARAMETER).
EXECUTION_STATE WINAPI SetThreadExecutionState(EXECUTION_STATE esFlags);
