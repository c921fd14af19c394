// Low-level trace entry points: a level filter in front of process-wide
// callbacks and an optional sink. Nothing is attached by default, so
// traces go nowhere.
#pragma once

#include <cstdint>
#include <string>

#include "core/error.h"

namespace Common {

struct TraceArg {
    const char* name = nullptr;
    int kind = 9;  // 9: no value
    std::uint64_t value = 0;

    TraceArg() = default;
    TraceArg(const TraceArg&) = delete;
    TraceArg& operator=(const TraceArg&) = delete;
    ~TraceArg();
    // Kind 7 with a private copy of `text` (null text gives a null value).
    static void FromString(TraceArg& arg, const char* name, const char* text);
    const char* Text() const { return reinterpret_cast<const char*>(value); }
};

using TraceTextCallback = void (*)(const char* component, int level, int a, int b,
                                   const char16_t* text);
using TraceArgsCallback = void (*)(const char* component, int level, std::uint16_t hi,
                                   std::uint16_t lo, const char16_t* text, const TraceArg* args,
                                   std::size_t count);
using TraceErrorCallback = void (*)(const char* component, int level, const Error& error);

class TraceSink {
public:
    virtual ~TraceSink() = default;
    virtual void TraceText(const char* component, int level, int a, int b,
                           const char16_t* text) = 0;
    virtual void TraceWithArgs(const char* component, int level, std::uint16_t hi, std::uint16_t lo,
                               const char16_t* text, const TraceArg* args, std::size_t count) = 0;
    virtual void TraceError(const char* component, int level, const Error& error) = 0;
};

struct TraceSettings {
    int threshold = 2;
    bool suppressed = false;
    TraceTextCallback text = nullptr;  // null: the default, which does nothing
    TraceArgsCallback args = nullptr;
    TraceErrorCallback error = nullptr;  // null: render the text and discard it
    TraceSink* sink = nullptr;
};

// The process-wide settings; a host application may attach receivers here
// before it starts threads.
TraceSettings& GetTraceSettings();

void Trace(int level, int a, int b, const char16_t* text);
void TraceComponent(const char* component, int level, int a, int b, const char16_t* text);
void TraceA(int level, int a, int b, const char* text);
void TraceError(int level, const Error& error);
void TraceWithArgs(int level, std::uint16_t hi, std::uint16_t lo, const char16_t* text,
                   const TraceArg* args, std::size_t count);

}  // namespace Common
