// The log lines of the front ends: narrow "{0}" patterns on the default
// channel.
#pragma once

#include <string>
#include <vector>

#include "app/log_channels.h"
#include "core/error.h"
#include "core/format.h"
#include "core/text.h"
#include "logging/logging.h"

namespace TolvInstaller::Frontend {

inline void LogAt(DWORD level, const std::string& text) {
    Logging::WriteText(nullptr, level, text.data(), text.size());
}

inline void LogInformation(const std::string& text) {
    LogAt(Logging::INFORMATION, text);
}

// For what the user of the console must see: the "console" channel by
// name, and the log as well.
inline void LogOnConsole(const std::string& text) {
    LogAt(Logging::INFORMATION, text);
    Logging::WriteText("console", Logging::INFORMATION, text.data(), text.size());
}

// The error that ends the run: the log gets all of it (with where each
// record arose), the console the texts of the record and its causes, one
// line each.
inline void LogEndingError(const Common::Error& error) {
    WriteEndingError(error, true);
}

inline void LogInformation(const std::string& pattern, const std::vector<std::string>& args) {
    LogAt(Logging::INFORMATION, Common::Format(pattern, args));
}

inline std::string Narrow(const std::u16string& text) {
    return Core::ConvertToUtf8(text);
}

}  // namespace TolvInstaller::Frontend
