// Trace entry points: a level filter in front of process-wide callbacks
// and an optional sink.
#include "core/trace.h"

#include <cstdlib>
#include <cstring>

#include "core/assert.h"
#include "soft_assert.h"

namespace Common {

// Trace calls are passed on to whatever the one shared settings object holds: a callback per kind
// of call, and a sink. The level filter stands before the callbacks alone; a sink receives every
// call, and both run on the caller's thread. Narrow text is widened first and then takes the
// common text path, which is also where failed assertions end up.
TraceSettings& GetTraceSettings() {
    static TraceSettings settings;
    return settings;
}

TraceArg::~TraceArg() {
    switch (kind) {
        // These kinds hold a malloc'ed pointer in value; a null one is harmless to free.
        case 4:
        case 7:
        case 10:
        case 11:
            std::free(reinterpret_cast<void*>(static_cast<std::uintptr_t>(value)));
            break;
        default:
            WI_SOFT_ASSERT(kind <= 11);
            break;
    }
    // Leaves a state that owns nothing, so running the destructor again, as happens after
    // FromString's explicit call, does not free the block twice.
    kind = 9;
    value = 0;
}

void TraceArg::FromString(TraceArg& arg, const char* name, const char* text) {
    // Releases what arg held before, so arg must already be constructed and text must not point
    // into its old buffer. The name is kept as a pointer and has to outlive arg.
    arg.~TraceArg();
    arg.name = name;
    arg.kind = 7;
    // Stays zero when text is null or malloc fails, so a reader of kind 7 must expect a null
    // string.
    arg.value = 0;
    if (text) {
        std::size_t n = std::strlen(text) + 1;
        if (void* copy = std::malloc(n)) {
            std::memcpy(copy, text, n);
            arg.value = reinterpret_cast<std::uintptr_t>(copy);
        }
    }
}

namespace {
bool Passes(const TraceSettings& s, int level) {
    // With a threshold of 3, levels 3 and up pass and 2 does not; suppressed blocks them all.
    return level >= s.threshold && !s.suppressed;
}
}  // namespace

void TraceComponent(const char* component, int level, int a, int b, const char16_t* text) {
    const TraceSettings& s = GetTraceSettings();
    if (Passes(s, level) && s.text) s.text(component, level, a, b, text);
    if (s.sink) s.sink->TraceText(component, level, a, b, text);
}

void Trace(int level, int a, int b, const char16_t* text) {
    TraceComponent(nullptr, level, a, b, text);
}

// Bytes are widened one by one, not decoded as UTF-8: 0xE9 becomes U+00E9. Null text arrives as an
// empty string, whereas Trace passes null on.
void TraceA(int level, int a, int b, const char* text) {
    std::u16string wide;
    if (text)
        for (const char* p = text; *p; ++p) wide += char16_t(static_cast<unsigned char>(*p));
    TraceComponent(nullptr, level, a, b, wide.c_str());
}

void TraceError(int level, const Error& error) {
    const TraceSettings& s = GetTraceSettings();
    if (Passes(s, level)) {
        if (s.error)
            s.error(nullptr, level, error);
        else
            (void)error.ToString();  // the default renders the text and discards it
    }
    if (s.sink) s.sink->TraceError(nullptr, level, error);
}

void TraceWithArgs(int level, std::uint16_t hi, std::uint16_t lo, const char16_t* text,
                   const TraceArg* args, std::size_t count) {
    const TraceSettings& s = GetTraceSettings();
    if (Passes(s, level) && s.args) s.args(nullptr, level, hi, lo, text, args, count);
    if (s.sink) s.sink->TraceWithArgs(nullptr, level, hi, lo, text, args, count);
}

}  // namespace Common

namespace {

// Failed assertions reach the trace entry points from program start.
const bool g_assertionCallback = (Common::SetAssertionCallback(&Common::TraceA), true);

}  // namespace

namespace Core::Detail {

void AssertionFailed(const char* expression, const char* file, int line) {
    (void)g_assertionCallback;
    Common::AssertFailed(expression, file, line);
}

}  // namespace Core::Detail
