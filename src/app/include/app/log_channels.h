// The installer's two log channels: "console" from the start of the
// process, "file" (bootstrapper.log in the log directory) once the log
// directory is set; and the log directory itself.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/error.h"

namespace Logging {
class ChannelConfig;
}

namespace TolvInstaller {

constexpr std::uint32_t kErrorLogDirectory = 0x00627552;

// "console": level 2, the console defaults without time, thread and
// signature; made the default channel.
void SetupConsoleChannel();
// The log directory joined with "bootstrapper.log".
std::u16string GetBootstrapperLogPath();
// "file": bootstrapper.log, appended, 10 MiB, level 1; made the default.
void SetupFileChannel();

// Holds the "file" channel's configuration while bootstrapper.log must be
// closed (while the log folder is copied).
using FileChannelHolder = std::unique_ptr<Logging::ChannelConfig>;
// Keeps the "file" configuration in the holder (when given), makes "NA"
// the default channel and removes "file".
void TakeFileChannelConfig(FileChannelHolder* holder);
// Opens "file" again from the held configuration and makes it the default.
void RestoreFileChannel(FileChannelHolder& holder);

// Creates the directory and its missing parents and records its path;
// throws Common::Error 0x00627552 when the directory cannot be opened. A
// directory that cannot be created is reported on the console channel and
// recorded all the same.
void SetLogDirectory(const std::u16string& path);
std::u16string GetLogDirectory();
// The folder "InstallationLogs" in the maker's common application-data
// folder, with a sub-folder named after the local date and time
// (YYYYMMDDhhmmss), created here; throws Common::Error when the
// application-data folder cannot be found. A name another run has taken
// gets the first free suffix ("_2", "_3" ...), so runs started in the same
// second never share a folder. When the folder cannot be created the plain
// name comes back, for SetLogDirectory to report.
std::u16string GetDefaultLogDirectory();

// What the console shows of an error: the text of each record, one line
// each ("Error 0x<code>: <text>" for the error itself, "error 0x<code>:
// <text>" for its causes; causes without a text say nothing and are left
// out). Where each record arose is for the log only.
std::string FormatErrorForConsole(const Common::Error& error);
// The error that ends the run: all of it to the log (the default channel)
// when `toLog`, its console form to the "console" channel.
void WriteEndingError(const Common::Error& error, bool toLog);

}  // namespace TolvInstaller
