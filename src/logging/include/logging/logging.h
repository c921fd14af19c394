// The C-level entry points of the logging library: every part of the
// program writes its records through these (or the tracer interface).
#pragma once

#include <cstdarg>
#include <cstddef>

#include "logging/channel_config.h"
#include "logging/types.h"

namespace Logging {

// The marker for all channels (RemoveChannel), and for "the channel
// itself" (RedirectChannel's target).
inline const char* AllChannels() {
    return reinterpret_cast<const char*>(static_cast<std::intptr_t>(-1));
}
inline bool IsAllChannels(const char* name) {
    return name == AllChannels();
}

void WriteText(const char* channel, DWORD level, const char* text, std::size_t length);
void WriteFormatV(const char* channel, DWORD level, const char* format, va_list args);
void WriteFormat(const char* channel, DWORD level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void WriteFormatAtV(const char* channel, DWORD level, SourceLocation location, const char* format,
                    va_list args);
void WriteFormatAt(const char* channel, DWORD level, SourceLocation location, const char* format,
                   ...) __attribute__((format(printf, 4, 5)));
void WriteScopeEnter(SourceLocation location, DWORD level, const char* channel, ScopeState* state,
                     const char* format, va_list args);
void WriteScopeLeave(SourceLocation location, DWORD level, const char* channel, ScopeState* state,
                     bool exception);

bool CheckLevel(const char* channel, DWORD level);
DWORD SetDefaultChannel(const char* channel);
// AllChannels() removes every channel and answers LOGGING_RC_INTERNAL.
DWORD RemoveChannel(const char* channel);
// `*config` receives a malloc'ed structure (free it with free) whose texts
// point into the channel's configuration.
DWORD GetChannelConfig(const char* channel, _log_channel_config** config);
DWORD TuneChannel(const char* channel, const _log_channel_config* config);
TracerIf* GetLogInterface();

}  // namespace Logging
