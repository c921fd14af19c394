// The log records of the agent-core wrapper on its channel "pdx_client".
#pragma once

#include <cstdarg>
#include <exception>

#include "logging/logging.h"

namespace PendixClient::Detail {

inline constexpr const char* kChannel = "pdx_client";

// A timed scope on the channel: one record when it opens, one when it
// closes (marked when an exception leaves it).
class LogScope {
public:
    __attribute__((format(printf, 4, 5)))
    LogScope(const char* function, DWORD level, const char* format, ...)
        : location_(__FILE__, function, 0), level_(level), exceptions_(std::uncaught_exceptions()) {
        va_list args;
        va_start(args, format);
        Logging::WriteScopeEnter(location_, level_, kChannel, &state_, format, args);
        va_end(args);
    }
    ~LogScope() {
        Logging::WriteScopeLeave(location_, level_, kChannel, &state_,
                                 std::uncaught_exceptions() > exceptions_);
    }
    LogScope(const LogScope&) = delete;
    LogScope& operator=(const LogScope&) = delete;

private:
    Logging::SourceLocation location_;
    DWORD level_;
    int exceptions_;
    Logging::ScopeState state_;
};

}  // namespace PendixClient::Detail
