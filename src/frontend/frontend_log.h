// The log lines of the front ends: narrow "{0}" patterns on the default
// channel.
#pragma once

#include <string>
#include <vector>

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

inline void LogInformation(const std::string& pattern, const std::vector<std::string>& args) {
    LogAt(Logging::INFORMATION, Common::Format(pattern, args));
}

inline std::string Narrow(const std::u16string& text) {
    return Core::ConvertToUtf8(text);
}

}  // namespace TolvInstaller::Frontend
