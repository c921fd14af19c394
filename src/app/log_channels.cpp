#include "app/log_channels.h"

#include <cstdio>
#include <cstdlib>

#include "app/message_ids.h"
#include "app/system_utilities.h"
#include "core/error.h"
#include "core/format.h"
#include "core/messages.h"
#include "core/text.h"
#include "fs/file_object.h"
#include "fs/tree_utils.h"
#include "logging/logging.h"
#include "winsys/file.h"
#include "winsys/shell.h"
#include "winsys/systime.h"

WI_SOURCE_FILE("installer/application/log_directory");

namespace TolvInstaller {

namespace {

std::u16string g_logDirectory;

void Tune(const char* name, const Logging::ChannelConfig& config) {
    Logging::_log_channel_config* flat = config.ToCStruct();
    Logging::TuneChannel(name, flat);
    std::free(flat);
}

}  // namespace

std::u16string GetDefaultLogDirectory() {
    const std::u16string root = GetInstallationLogsRoot();
    const std::u16string first = JoinPath(root, Core::WidenUtf8String(MakeTimestampName()));
    std::unique_ptr<rio_dir> current(OpenCurrentDir());
    std::unique_ptr<rio_dir> parent(current->OpenDir(root.c_str()));
    if (!parent || CreateDirRecursive(parent.get(), nullptr)) return first;
    // Creating the folder is what claims it: of two runs that try one name
    // at once, one creates it and the other goes on to the next suffix.
    constexpr unsigned kMostSuffixes = 1000;
    for (unsigned n = 1; n <= kMostSuffixes; ++n) {
        const std::u16string candidate =
            n == 1 ? first : first + u"_" + Core::WidenUtf8String(std::to_string(n));
        if (CreateDirectoryW(candidate.c_str(), nullptr)) return candidate;
        if (GetLastError() != ERROR_ALREADY_EXISTS) return candidate;
    }
    return first;
}

std::string FormatErrorForConsole(const Common::Error& error) {
    std::string text;
    bool first = true;
    for (Common::Error record = error; record.IsSet(); record = record.GetCause()) {
        if (!first && record.GetText().empty()) continue;
        // A Windows error, HRESULT or NTSTATUS added to an error is a record
        // of its own kind (code 0xFFF0) that carries the system's code: that
        // code is what the user can look up.
        constexpr std::uint32_t kSystemCodeRecord = 0xFFF0;
        const std::uint64_t code =
            record.GetCode() == kSystemCodeRecord ? record.GetNumber("code") : record.GetCode();
        char head[32];
        std::snprintf(head, sizeof head, "%s 0x%x: ", first ? "Error" : "error",
                      static_cast<unsigned>(code));
        if (!first) text += '\n';
        text += head + Core::TryConvertToUtf8(record.GetText());
        first = false;
    }
    return text;
}

void WriteEndingError(const Common::Error& error, bool toLog) {
    if (toLog) {
        const std::string all = error.ToUtf8String();
        Logging::WriteText(nullptr, Logging::INFORMATION, all.data(), all.size());
    }
    const std::string shown = FormatErrorForConsole(error);
    Logging::WriteText("console", Logging::INFORMATION, shown.data(), shown.size());
}

void SetupConsoleChannel() {
    Logging::ConsoleConfig config;
    config.level = Logging::INFORMATION;
    config.flags = Logging::OF_DEFAULT_CONSOLE &
                   ~(Logging::OF_TIMESTAMP | Logging::OF_TID | Logging::OF_SIGNATURE);
    Tune("console", config);
    Logging::SetDefaultChannel("console");
}

std::u16string GetBootstrapperLogPath() {
    return JoinPath(GetLogDirectory(), u"bootstrapper.log");
}

void SetupFileChannel() {
    Logging::FileConfig config(Core::ConvertToUtf8(GetBootstrapperLogPath()), true, 0x00A00000,
                               false);
    config.level = Logging::DEBUG_TRACE;
    config.flags = Logging::OF_DEFAULT & ~(Logging::OF_TID | Logging::OF_SIGNATURE);
    Tune("file", config);
    Logging::SetDefaultChannel("file");
}

void TakeFileChannelConfig(FileChannelHolder* holder) {
    if (holder) {
        Logging::_log_channel_config* flat = nullptr;
        if (Logging::GetChannelConfig("file", &flat) == 0 && flat) {
            holder->reset(Logging::ChannelConfig::FromCStruct(flat));
            std::free(flat);
        }
    }
    Logging::SetDefaultChannel("NA");
    Logging::RemoveChannel("file");
}

void RestoreFileChannel(FileChannelHolder& holder) {
    if (holder) {
        Tune("file", *holder);
        holder.reset();
    }
    Logging::SetDefaultChannel("file");
}

void SetLogDirectory(const std::u16string& path) {
    std::unique_ptr<rio_dir> current(OpenCurrentDir());
    std::unique_ptr<rio_dir> directory(current->OpenDir(path.c_str()));
    if (!directory) {
        Common::Error error = Common::Error::ErrorWithTextFromLocation(
            WI_LOCATION_AT("TolvInstaller::SetLogDirectory", 42), kErrorLogDirectory,
            Common::FormatMessage(Common::GetMessageText(Messages::kFailedToCreateLogDirectory),
                                  path));
        error.AddCause(current->TakeLastError());
        throw error;
    }
    const Common::Error created = CreateDirRecursive(directory.get(), nullptr);
    if (created) {
        // The run goes on without a log file; say so where the user sees it.
        Common::Error report = Common::Error::ErrorWithTextFromLocation(
            WI_LOCATION_AT("TolvInstaller::SetLogDirectory", __LINE__), kErrorLogDirectory,
            Common::FormatMessage(Common::GetMessageText(Messages::kFailedToCreateLogDirectory),
                                  path));
        report.AddCause(created);
        const std::string text = FormatErrorForConsole(report);
        Logging::WriteText("console", Logging::WARNING, text.data(), text.size());
    }
    const char16_t* normalised = directory->GetPath();
    g_logDirectory = normalised ? normalised : path;
}

std::u16string GetLogDirectory() {
    return g_logDirectory;
}

}  // namespace TolvInstaller
