// Error codes of the file system layer (module 4) and the one way of turning
// a failed Windows call into one of them.
#pragma once

#include <cstdint>

#include "core/error.h"

namespace FileErrors {

constexpr std::uint32_t kModule = 0x0004;

constexpr std::uint32_t kReadError = 0x40001;
constexpr std::uint32_t kEndOfFile = 0x40002;
constexpr std::uint32_t kWriteError = 0x40003;
constexpr std::uint32_t kDiskFull = 0x40004;
constexpr std::uint32_t kSeekError = 0x40005;
constexpr std::uint32_t kNotEnoughMemory = 0x40006;
constexpr std::uint32_t kOpenError = 0x40007;
constexpr std::uint32_t kDeleteError = 0x40008;
constexpr std::uint32_t kRenameError = 0x40009;
constexpr std::uint32_t kCreateError = 0x4000A;
constexpr std::uint32_t kDriveNotReady = 0x4000B;
constexpr std::uint32_t kReadOnly = 0x4000C;
constexpr std::uint32_t kCorrupted = 0x4000D;
constexpr std::uint32_t kNotSupported = 0x4000E;
constexpr std::uint32_t kCanceled = 0x4000F;
constexpr std::uint32_t kFileNotFound = 0x40011;
constexpr std::uint32_t kAlreadyExists = 0x40013;
constexpr std::uint32_t kAccessDenied = 0x40014;
constexpr std::uint32_t kNetworkDisconnected = 0x40015;
constexpr std::uint32_t kLockFailed = 0x40017;
constexpr std::uint32_t kRecoverError = 0x4001A;
constexpr std::uint32_t kWriteSecurityError = 0x40023;
constexpr std::uint32_t kStreamsNotSupported = 0x40024;
constexpr std::uint32_t kInvalidHandle = 0x40025;
constexpr std::uint32_t kFileChanged = 0x40026;
constexpr std::uint32_t kPipeClosed = 0x40027;
constexpr std::uint32_t kUsnEntryNotFound = 0x4002A;
constexpr std::uint32_t kUsnNoData = 0x4002B;
constexpr std::uint32_t kPathNotFound = 0x4002D;

// The catalogue text of a code of this layer; "" for a code it does not know.
const char16_t* Message(std::uint32_t code);

}  // namespace FileErrors

// An error of this layer with its catalogue message, carrying nothing else.
Common::Error MakeFileError(const Common::ErrorLocation& location, std::uint32_t code);
// The same with the parameter "path".
Common::Error MakeFileErrorWithPath(const Common::ErrorLocation& location, std::uint32_t code,
                                    const char16_t* path);

// Translates a Windows error (or an HRESULT of the Win32 facility) into a
// code of this layer and its message. Without a row for the error, code and
// message are left as the caller set them; returns whether a row matched.
bool MapWindowsFileError(std::uint32_t windowsError, std::uint32_t& code, const char16_t*& message);

// The error of a failed Windows call: reads GetLastError first, maps it
// (keeping the default code and message when unmapped), records the failed
// function's name ("function") and adds the Windows error as the cause.
// A last error of 0 with default code 0 gives the empty error.
Common::Error MakeFileErrorFromLastError(const Common::ErrorLocation& location,
                                         const char* function, std::uint32_t defaultCode,
                                         const char16_t* defaultMessage = nullptr);
// The same for a given Windows error instead of the thread's last error.
Common::Error MakeFileErrorFromWindowsError(const Common::ErrorLocation& location,
                                            std::uint32_t windowsError, const char* function,
                                            std::uint32_t defaultCode,
                                            const char16_t* defaultMessage = nullptr);
// As MakeFileErrorFromLastError, also carrying the path of the entry
// ("function,path").
Common::Error MakeFileErrorFromLastErrorWithPath(const Common::ErrorLocation& location,
                                                 const char* function, const char16_t* path,
                                                 std::uint32_t defaultCode,
                                                 const char16_t* defaultMessage = nullptr);
Common::Error MakeFileErrorFromWindowsErrorWithPath(const Common::ErrorLocation& location,
                                                    std::uint32_t windowsError,
                                                    const char* function, const char16_t* path,
                                                    std::uint32_t defaultCode,
                                                    const char16_t* defaultMessage = nullptr);
// From an NTSTATUS: translated with RtlNtStatusToDosError into the thread's
// last error and built as MakeFileErrorFromLastErrorWithPath; a status
// without a Windows equivalent (317) is added as a cause as well.
Common::Error MakeFileErrorFromNtStatus(const Common::ErrorLocation& location, const char* function,
                                        const char16_t* path, std::uint32_t defaultCode,
                                        const char16_t* defaultMessage, std::int32_t status);
