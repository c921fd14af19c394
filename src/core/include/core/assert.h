// Assertions that stay active in the shipped program, and stack traces.
//
// What a failed assertion does is chosen at run time by the environment
// variable "VORODOD_IVOR_EDUDOV" (read once per process): nothing, debugger
// output, a line in the assertion log, the assertion callback, a stack
// trace, a message box, a debugger break or abort(). A failed assertion
// never stops the program by itself.
#pragma once

#include <cstdio>
#include <string>

#include "winsys/base.h"

namespace Common {

// Assertion flags: the bits of the mask, and the words that name them.
enum AssertFlags : DWORD {
    ASSERT_BREAK = 0x01,   // "break"
    ASSERT_DEBUG = 0x02,   // "debug"
    ASSERT_LOG = 0x04,     // "log"
    ASSERT_EVENT = 0x08,   // "event"
    ASSERT_MSGBOX = 0x10,  // "msgbox"
    ASSERT_ABORT = 0x20,   // "abort"
    ASSERT_STACK = 0x40,   // "stack"
    ASSERT_DEFAULT = ASSERT_DEBUG | ASSERT_LOG | ASSERT_EVENT | ASSERT_STACK,
    ASSERT_NOTHING = 0xFFFFFFFFu,
};

// The assertion callback: level, number, message id, text.
typedef void (*AssertionCallback)(int level, int number, int messageId, const char* text);

// The entry of every assertion. Always returns 0, so that it can stand in
// an expression.
int AssertFailed(const char* expression, const char* file, int line);

// Handles one failed assertion with the process's settings. Returns 0 when
// the assertion was handled by a debugger break or ignored in the box, 1
// otherwise.
int HandleAssertion(const char* expression, const char* file, int line, const char* text);

void SetAssertionCallback(AssertionCallback callback);

class AssertSettings {
public:
    // The settings of the process, loaded on first use.
    static AssertSettings& Instance();

    // Reads "VORODOD_IVOR_EDUDOV" (and, for logging,
    // "VORODOD_IVOR_EDUDOV_LOGFILE").
    void Load();
    // Selects the assertion log target from "VORODOD_IVOR_EDUDOV_LOGFILE".
    void OpenLogFile();

    DWORD Mask() const { return Mask_; }
    // The log target: standard error unless the variable chose otherwise.
    std::FILE* LogTarget() const;

    ~AssertSettings();

private:
    AssertSettings() = default;
    DWORD Mask_ = ASSERT_DEFAULT;
    std::FILE* LogFile_ = nullptr;  // owned; null for stdout/stderr
    std::FILE* Log_ = nullptr;      // the selected target; null = stderr
};

// Button answers of the assertion box.
enum AssertionAnswer { ASSERT_ANSWER_IGNORE = 0, ASSERT_ANSWER_ABORT = 1, ASSERT_ANSWER_RETRY = 2 };

// Asks with an Abort/Retry/Ignore box (on the console session when the
// process's window station is not visible).
int ShowAssertionMessageBox(const char* expression, const char* file, int line);
// Sends the box to the active console session; returns the answer as
// Windows reports it (IDCANCEL when it could not be shown).
int ShowAssertionOnConsoleSession(const char* text);

// Format flags of a stack walk.
enum StackWalkFormat : DWORD {
    STACK_WALK_ADDRESS = 0x01,  // start each line with the return address
    STACK_WALK_SOURCE = 0x02,   // append source file and line when known
};

typedef bool (*StackWalkCallback)(unsigned index, const char* frameText, void* userData);

struct StackWalkRequest {
    DWORD Flags = STACK_WALK_ADDRESS | STACK_WALK_SOURCE;
    unsigned MaxFrames = 32;
    StackWalkCallback Callback = nullptr;
    void* UserData = nullptr;
};

// Walks the stack of the calling thread (process and thread name it, as
// the debugging helper library wants). Returns false when the walk failed.
bool WalkStack(const StackWalkRequest& request, HANDLE process, HANDLE thread);
bool WalkCurrentThreadStack(const StackWalkRequest& request);

// "name", "0x%08X"/"0x%X" of value, or "name+0x..." (name alone when the
// value is 0).
std::string FormatSymbolOffset(const char* name, DWORD64 value, bool fullWidth);

}  // namespace Common

// Checks `expr` and reports a failure through Common::AssertFailed with the
// expression's text; the program goes on as the settings decide.
#define COMMON_ASSERT(expr)        \
    ((expr) ? static_cast<void>(0) \
            : static_cast<void>(::Common::AssertFailed(#expr, __FILE__, __LINE__)))

// The same, reporting `text` as the failed expression (for conditions
// whose source form differs from the text the system reports).
#define COMMON_ASSERT_TEXT(expr, text) \
    ((expr) ? static_cast<void>(0)     \
            : static_cast<void>(::Common::AssertFailed(text, __FILE__, __LINE__)))
