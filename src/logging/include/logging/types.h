// The vocabulary of the logging library: levels, output flags, return
// codes, source locations, scope states, message prefixes and the tracer
// interface table, with their text forms.
#pragma once

#include <cstdint>
#include <string>

#include "winsys/base.h"

namespace Logging {

// --- Levels ----------------------------------------------------------------
enum Level : DWORD {
    DEBUG_TRACE = 1,
    INFORMATION = 2,
    WARNING = 3,
    ERROR_TRACE = 4,
    CRITICAL_ERROR = 5,
    BLOCKED = 6,
};

// "DEBUG_TRACE" ... "BLOCKED" for 1-6, "" otherwise.
const char* LevelToString(DWORD level);

// --- Output flags ----------------------------------------------------------
constexpr DWORD OF_KEEP_ESCAPES = 0x0001;  // backend bit: leave ANSI escapes in texts
constexpr DWORD OF_NATIVE_EOL = 0x0004;
constexpr DWORD OF_DEBUG = 0x0008;
constexpr DWORD OF_TIMESTAMP = 0x0010;
constexpr DWORD OF_TID = 0x0020;
constexpr DWORD OF_SIGNATURE = 0x0040;
constexpr DWORD OF_DUMPERROR = 0x0080;
constexpr DWORD OF_NOLF = 0x0100;
constexpr DWORD OF_DUMPLINE = 0x0200;
constexpr DWORD OF_DUMPFUNCTION = 0x0400;
constexpr DWORD OF_HIGHLIGHT = 0x0800;
constexpr DWORD OF_PID = 0x1000;
constexpr DWORD OF_PNAME = 0x2000;
constexpr DWORD OF_FINAL_PREFIX = 0x4000;  // backend bit: the prefix needs no expansion
constexpr DWORD OF_LOCKED_WRITE = 0x8000;  // backend bit: the manager locks around Write
constexpr DWORD OF_TZD = 0x100000;
constexpr DWORD OF_NOSTDERR = 0x200000;

// The bits a configuration may set.
constexpr DWORD OF_CONFIG_MASK = 0x303FFC;
// Default flags of new configurations.
constexpr DWORD OF_DEFAULT = 0x1000F4;
constexpr DWORD OF_DEFAULT_CONSOLE = 0x1008F4;
constexpr DWORD OF_DEFAULT_SHARED_FILE = 0x1030F4;

// The names of the set bits joined with " | ", or "<none>".
std::string OutputFlagsToString(DWORD flags);
// ORs the flag named by `word` (or a number, masked with OF_CONFIG_MASK)
// into `flags`; false, with `flags` unchanged, for anything else.
bool ParseOutputFlags(const char* word, DWORD& flags);

// Numbers of properties and flag words: "0x" + hex digits, hex digits +
// 'h', or decimal; the whole text must be consumed.
bool ParseNumber(const char* text, DWORD& value);

// --- Return codes ----------------------------------------------------------
enum ReturnCode : DWORD {
    LOGGING_RC_NOERROR = 0,
    LOGGING_RC_INTERNAL = 1,
    LOGGING_RC_INVALID_PARAM = 2,
    LOGGING_RC_REMOVE_CONSOLIDATED = 3,
    LOGGING_RC_ENDLESS_LOOP = 4,
    LOGGING_RC_CHANNEL_IS_ALREADY_EXISTS = 5,
    LOGGING_RC_CHANNEL_DOES_NOT_EXIST = 6,
    LOGGING_RC_UNSUPPORTED_BACKEND_TYPE = 7,
    LOGGING_RC_NO_SUCH_PROPERTY = 8,
    LOGGING_RC_PROPERTY_TYPE_MISMATCH = 9,
    LOGGING_RC_NO_ACCESS = 10,
    LOGGING_RC_READ_ONLY = 11,
    LOGGING_RC_BAD_CONFIG = 12,
};

// The name of codes 1-11, "0" for success, the decimal number otherwise.
std::string ReturnCodeToString(DWORD code);

// --- Backend types ---------------------------------------------------------
enum BackendType : DWORD {
    TYPE_NULL = 0,
    TYPE_DEBUGGER = 1,
    TYPE_CONSOLE = 2,
    TYPE_FILE = 4,
    TYPE_CUSTOM = 6,
    TYPE_LOGSCOPE = 7,
    TYPE_GATE = 8,
    TYPE_FILEFOLDER = 9,
    TYPE_SHAREDFILE = 10,
};

// "null", "debugger", ... for the known codes, "" otherwise.
const char* TypeToString(DWORD type);

// --- Small records ---------------------------------------------------------
// A source position: the caller's static texts, never copied.
struct SourceLocation {
    SourceLocation() = default;
    SourceLocation(const char* file_, const char* function_, int line_)
        : file(file_), function(function_), line(line_) {}
    const char* file = nullptr;
    const char* function = nullptr;
    int line = 0;
};

// The caller-owned state of one timed scope.
struct ScopeState {
    std::uint64_t id = 0;
    std::int64_t startSeconds = 0;
    std::int64_t startMilliseconds = 0;
};

// The text written at the start of every body.
struct MessagePrefix {
    const char* text = nullptr;
    bool final = true;
};

// Which placeholders ExpandFileName may replace, and the {target} text.
struct FileNameOptions {
    static constexpr DWORD PID = 0x1;
    static constexpr DWORD PNAME = 0x2;
    static constexpr DWORD DATE = 0x4;
    static constexpr DWORD TARGET = 0x8;
    static constexpr DWORD ALL = 0xF;
    DWORD flags = ALL;
    const char* target = nullptr;
};

// Replaces {pid}, {pname}, {date} and {target} in `pattern` as the options
// allow; `missed` receives the bits of placeholders present but not allowed.
std::string ExpandFileName(const char* pattern, const FileNameOptions& options,
                           DWORD* missed = nullptr);

// --- The tracer interface --------------------------------------------------
// A five-slot C table; every slot takes the table itself first.
struct TracerIf {
    void (*AddRef)(TracerIf* self);
    long (*Release)(TracerIf* self);
    void (*TraceWide)(TracerIf* self, const char* channel, DWORD level, WORD codeHigh, WORD codeLow,
                      const WCHAR* text);
    void (*TraceWideMsg)(TracerIf* self, const char* channel, DWORD level, WORD codeHigh,
                         WORD codeLow, const WCHAR* text, DWORD messageId, const void* arguments);
    void (*TraceError)(TracerIf* self, const char* channel, DWORD level, const void* error);
};

// --- Secrets -----------------------------------------------------------------
// The text that stands for a secret in every log line.
constexpr const char* kMaskedValue = "*****";
// What to log in place of a secret value: always kMaskedValue, so that
// neither the value nor its length reaches a log.
inline const char* MaskSecret(const char* /*secret*/) {
    return kMaskedValue;
}
inline const char* MaskSecret(const std::string& /*secret*/) {
    return kMaskedValue;
}

}  // namespace Logging
