// The process-wide settings of the agent-core client library, the agent's
// home directory and the library's own small log.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <sstream>
#include <string>

#include "agentcore/pdx_error.h"

namespace Pdx {

// Asked whether a failure outside the retry loop's own rules is retried:
// the error record, the milliseconds since the first attempt, the context.
using RetryDecisionCallback = bool (*)(const pdx_error_t* error, std::uint32_t elapsedMs,
                                       void* context);

struct RetryPolicy {
    std::uint64_t budgetMs = 0;  // 0: not set
    RetryDecisionCallback callback = nullptr;
    void* context = nullptr;

    // False without a callback, else the callback's answer.
    bool ShouldRetry(const pdx_error_t* error, std::uint32_t elapsedMs) const {
        return callback && callback(error, elapsedMs, context);
    }
};

using LogCallback = void (*)(const char* text, std::int32_t context);

// The library's settings. The C interface may change the default unit
// name, the home directory, the default retry policy and the default
// time-out while requests run, so those are atomics or copied out under the
// record's lock; the rest is set before connections are made.
class LibrarySettings {
public:
    std::string HomeOverride() const;
    void SetHomeOverride(std::string path);
    std::string DefaultUnitName() const;
    void SetDefaultUnitName(std::string name);
    RetryPolicy DefaultRetryPolicy() const;
    void SetDefaultRetryPolicy(const RetryPolicy& policy);

    std::atomic<std::int64_t> defaultRequestTimeoutMs{0};
    std::atomic<std::int32_t> logLevel{0};
    std::string pipeNameOverride;
    bool verifyPeer = true;
    LogCallback logCallback = nullptr;
    std::int32_t logCallbackContext = 0;
    std::uint16_t poolCapacity = 32;
    RetryPolicy retryOverride;
    std::mutex logMutex;  // serialises writes to the standard output

private:
    mutable std::mutex mutex_;  // guards the three below
    std::string homeOverride_;
    std::string defaultUnitName_;
    RetryPolicy defaultRetryPolicy_{15000, nullptr, nullptr};
};

// The one settings record of the process.
LibrarySettings& Settings();

// The value of an environment variable; false when it is not set (a set,
// empty variable gives true and an empty value).
bool GetEnvironment(const char* name, std::string* value);

// The agent home directory, without a trailing backslash: the override,
// else PENDIX_HOME, else the common application-data folder +
// "\Vudozud\Agent". Recomputed on every call.
std::string GetHomeDirectory();

// Joins a directory and a relative name with exactly one backslash.
std::string JoinPath(const std::string& base, const std::string& part);

enum LogLevel : std::int32_t { kLogError = 0, kLogWarning = 1, kLogInfo = 2, kLogDebug = 3 };

// Writes one finished record (prefix included) to the callback or stdout.
void WriteLogRecord(const std::string& text);
const char* LogPrefix(std::int32_t level);

inline bool LogEnabled(std::int32_t level) {
    return level >= 0 && level <= Settings().logLevel;
}

// One log record of `level` made of `pieces` written one after another
// (numbers in decimal, pointers in the stream's notation); nothing is
// formatted when the level is not written.
template <typename... Pieces>
void Log(std::int32_t level, const Pieces&... pieces) {
    if (!LogEnabled(level)) return;
    std::ostringstream out;
    out << LogPrefix(level);
    (out << ... << pieces);
    WriteLogRecord(out.str());
}

}  // namespace Pdx
