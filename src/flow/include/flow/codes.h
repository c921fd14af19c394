// Error codes and catalogue numbers of the installer flow.
#pragma once

#include <cstdint>

namespace TolvInstaller {

namespace Codes {
// The user cancelled (text "Canceled").
constexpr std::uint32_t kCancelled = 0x00627539;
// A reboot is needed to go on.
constexpr std::uint32_t kRebootRequired = 0x0062753D;
// The report file could not be opened.
constexpr std::uint32_t kReportFileOpen = 0x0062756D;
// "An internal error.": a failure that is not a Common::Error.
constexpr std::uint32_t kInternalError = 0x00624E20;
// Copying or downloading installation files was cancelled.
constexpr std::uint32_t kFileOperationCancelled = 0x01760006;
}  // namespace Codes

namespace FlowMessages {
constexpr std::uint32_t kOperationStarted = 5105;
constexpr std::uint32_t kOperationCompleted = 5106;
constexpr std::uint32_t kOperationCancelled = 5107;
constexpr std::uint32_t kOperationFailedWithError = 5108;
constexpr std::uint32_t kCanceled = 5109;
constexpr std::uint32_t kInstallationInProgress = 5113;
constexpr std::uint32_t kInternalError = 5135;
constexpr std::uint32_t kOperationFailed = 5406;
constexpr std::uint32_t kFailedToOpenReport = 5407;
constexpr std::uint32_t kCriticalShutdown = 5408;
constexpr std::uint32_t kBlockingShutdown = 5409;
constexpr std::uint32_t kAllowingShutdown = 5410;
constexpr std::uint32_t kPreventReboot = 5411;
constexpr std::uint32_t kAllowReboot = 5412;
constexpr std::uint32_t kPreventSleep = 5413;
constexpr std::uint32_t kAllowSleep = 5414;
// Units of FormatByteSize, each with its leading blank.
constexpr std::uint32_t kUnitBytes = 5415;
constexpr std::uint32_t kUnitKilobytes = 5416;
constexpr std::uint32_t kUnitMegabytes = 5417;
constexpr std::uint32_t kUnitGigabytes = 5418;
constexpr std::uint32_t kUnitTerabytes = 5419;
}  // namespace FlowMessages

// Window message of the power management: the shutdown block changed.
constexpr unsigned kShutdownBlockChangedMessage = 0x0400 + 15;  // WM_USER+15

}  // namespace TolvInstaller
