// The file layer's error codes, their messages and the translation of
// Windows errors and NTSTATUS values into them.
#include "fs/file_errors.h"

#include "core/file_error_kinds.h"
#include "core/messages.h"
#include "winsys/base.h"
#include "winsys/module.h"

// Turns failures into Common::Error values carrying a file-layer code and its catalogue text. A
// caller either names the code itself or passes a Windows error, which a fixed switch translates,
// with the caller's default standing in for numbers the switch does not list. The last-error and
// Windows-error variants, with or without a path, meet in Build, which also attaches the original
// Windows number. NTSTATUS values are first converted to Windows errors and then take the same
// path through the thread's last error.
WI_SOURCE_FILE("core/file/file_errors");

namespace FileErrors {

namespace {

// Pairs a code with a catalogue id rather than with text, so the text is fetched through
// GetMessageText at each lookup.
struct CodeMessage {
    std::uint32_t code;
    std::uint32_t message;
};

// Each code's catalogue message.
constexpr CodeMessage kMessages[] = {
    {kReadError, 2827},
    {kEndOfFile, 5001},
    {kWriteError, 5045},
    {kDiskFull, 5046},
    {kSeekError, 2832},
    {kNotEnoughMemory, 5002},
    {kOpenError, 2822},
    {kDeleteError, 5047},
    {kRenameError, 5048},
    {kCreateError, 5049},
    {kDriveNotReady, 5050},
    {kReadOnly, 5051},
    {kCorrupted, 5003},
    {kNotSupported, 2836},
    {kCanceled, 5052},
    {kFileNotFound, 2818},
    {kAlreadyExists, 5053},
    {kAccessDenied, 5054},
    {kNetworkDisconnected, 5055},
    {kLockFailed, 5056},
    {kRecoverError, 5057},
    {kWriteSecurityError, 5058},
    {kStreamsNotSupported, 5059},
    {kInvalidHandle, 5060},
    {kFileChanged, 5061},
    {kPipeClosed, 5281},
    {kUsnEntryNotFound, 5062},
    {kUsnNoData, 5063},
    {kPathNotFound, 2825},
};

}  // namespace

// Scans the table from the start. A code without an entry gives an empty string, not null, so such
// an error still gets made, only without a description.
const char16_t* Message(std::uint32_t code) {
    for (const auto& m : kMessages) {
        if (m.code == code) return Common::GetMessageText(m.message);
    }
    return u"";
}

}  // namespace FileErrors

Common::Error MakeFileError(const Common::ErrorLocation& location, std::uint32_t code) {
    return Common::Error::ErrorWithText(location, code, FileErrors::Message(code));
}

Common::Error MakeFileErrorWithPath(const Common::ErrorLocation& location, std::uint32_t code,
                                    const char16_t* path) {
    return Common::ErrorWithPath(location, code, FileErrors::Message(code), path);
}

// Returns false for an unlisted number and leaves both outputs untouched; Build relies on this, as
// it loads its defaults into them before the call. On success both are overwritten together, so
// code and text always match.
bool MapWindowsFileError(std::uint32_t windowsError, std::uint32_t& code,
                         const char16_t*& message) {
    // For example, 0x80070005 has the top bit set and facility bits 0x00070000, so it is reduced
    // to 5 and becomes kAccessDenied. Plain Windows errors lack the top bit and pass through
    // unchanged.
    std::uint32_t e = windowsError;
    // An HRESULT of the Win32 facility carries the Windows error in its low half.
    if ((e & 0x80000000u) != 0 && (e & 0x1FFF0000u) == 0x00070000u) e &= 0xFFFFu;
    std::uint32_t mapped = 0;
    // Several numbers may share one code, so the mapping cannot be reversed; the exact number
    // survives only because Build adds it to the error.
    switch (e) {
        case 1:
        case 50:
        case 1005:
            mapped = FileErrors::kNotSupported;
            break;
        case 2:
            mapped = FileErrors::kFileNotFound;
            break;
        case 3:
            mapped = FileErrors::kPathNotFound;
            break;
        case 5:
        case 86:
        case 1219:
        case 1326:
        case 1330:
        case 1331:
            mapped = FileErrors::kAccessDenied;
            break;
        case 8:
            mapped = FileErrors::kNotEnoughMemory;
            break;
        case 18:
        case 38:
            mapped = FileErrors::kEndOfFile;
            break;
        case 19:
            mapped = FileErrors::kReadOnly;
            break;
        case 21:
            mapped = FileErrors::kDriveNotReady;
            break;
        case 32:
        case 33:
            mapped = FileErrors::kLockFailed;
            break;
        case 39:
        case 112:
            mapped = FileErrors::kDiskFull;
            break;
        case 53:
        case 67:
        case 1203:
        case 1231:
        case 1232:
            mapped = FileErrors::kNetworkDisconnected;
            break;
        case 123:
            mapped = FileErrors::kRenameError;
            break;
        case 183:
            mapped = FileErrors::kAlreadyExists;
            break;
        case 1223:
            mapped = FileErrors::kCanceled;
            break;
        default:
            return false;
    }
    code = mapped;
    message = FileErrors::Message(mapped);
    return true;
}

namespace {

// A listed Windows error takes precedence over the caller's default code and message. With
// kReadError as default, error 5 yields kAccessDenied and its own text, while the unlisted 317
// keeps kReadError and the default message.
Common::Error Build(const Common::ErrorLocation& location, std::uint32_t windowsError,
                    const char* function, const char16_t* path, bool withPath,
                    std::uint32_t defaultCode, const char16_t* defaultMessage) {
    std::uint32_t code = defaultCode;
    const char16_t* message = defaultMessage ? defaultMessage : FileErrors::Message(defaultCode);
    // The result can be ignored: on false, code and message still hold the defaults set above.
    MapWindowsFileError(windowsError, code, message);
    // Reached with 0 when the caller gave 0 as default and the number is unlisted; the caller then
    // gets an unset error. A Windows error of 0 is itself unlisted, so with a nonzero default it
    // still produces an error.
    if (code == 0) return Common::Error();
    Common::Error error =
        withPath ? Common::ErrorWithFunctionPath(location, code, message, function, path)
                 : Common::ErrorWithFunction(location, code, message, function);
    // Records the number as passed in, before any HRESULT reduction, so 0x80070005 is kept whole
    // and not as 5.
    error.AddWindowsError(static_cast<std::int32_t>(windowsError));
    return error;
}

}  // namespace

Common::Error MakeFileErrorFromLastError(const Common::ErrorLocation& location,
                                         const char* function, std::uint32_t defaultCode,
                                         const char16_t* defaultMessage) {
    // Read before anything else, because the message lookup and error construction in Build may
    // make calls that change the thread's last error.
    const DWORD lastError = GetLastError();
    return Build(location, lastError, function, nullptr, false, defaultCode, defaultMessage);
}

Common::Error MakeFileErrorFromWindowsError(const Common::ErrorLocation& location,
                                            std::uint32_t windowsError, const char* function,
                                            std::uint32_t defaultCode,
                                            const char16_t* defaultMessage) {
    return Build(location, windowsError, function, nullptr, false, defaultCode, defaultMessage);
}

Common::Error MakeFileErrorFromLastErrorWithPath(const Common::ErrorLocation& location,
                                                 const char* function, const char16_t* path,
                                                 std::uint32_t defaultCode,
                                                 const char16_t* defaultMessage) {
    const DWORD lastError = GetLastError();
    return Build(location, lastError, function, path, true, defaultCode, defaultMessage);
}

Common::Error MakeFileErrorFromWindowsErrorWithPath(const Common::ErrorLocation& location,
                                                    std::uint32_t windowsError,
                                                    const char* function, const char16_t* path,
                                                    std::uint32_t defaultCode,
                                                    const char16_t* defaultMessage) {
    return Build(location, windowsError, function, path, true, defaultCode, defaultMessage);
}

namespace {

using RtlNtStatusToDosErrorFn = ULONG(WINAPI*)(LONG status);

// Null when the module or the export cannot be found; the caller has to check before calling
// through it.
RtlNtStatusToDosErrorFn StatusTranslator() {
    // Looked up once per process; a missing export stays missing.
    static const RtlNtStatusToDosErrorFn fn = [] {
        // GetModuleHandleA adds no reference to the module, so there is nothing to release.
        HMODULE ntdll = GetModuleHandleA("ntdll.dll");
        if (ntdll == nullptr) return static_cast<RtlNtStatusToDosErrorFn>(nullptr);
        return reinterpret_cast<RtlNtStatusToDosErrorFn>(
            GetProcAddress(ntdll, "RtlNtStatusToDosError"));
    }();
    return fn;
}

}  // namespace

// The default applies when the translated error is unlisted or no translation exists. With a
// default code of 0 those cases return an unset error.
Common::Error MakeFileErrorFromNtStatus(const Common::ErrorLocation& location, const char* function,
                                        const char16_t* path, std::uint32_t defaultCode,
                                        const char16_t* defaultMessage, std::int32_t status) {
    constexpr DWORD kNoWin32Equivalent = 317;  // ERROR_MR_MID_NOT_FOUND
    RtlNtStatusToDosErrorFn translate = StatusTranslator();
    // Without the translator every status is treated as having no equivalent, which leads to the
    // default code and keeps the raw status below.
    const DWORD windowsError =
        translate ? translate(static_cast<LONG>(status)) : kNoWin32Equivalent;
    // Passes the translated value to the next call, which reads it back with GetLastError, so no
    // other call may come between. The thread's last error stays changed after the return.
    SetLastError(windowsError);
    Common::Error error =
        MakeFileErrorFromLastErrorWithPath(location, function, path, defaultCode, defaultMessage);
    // The raw status is added only when translation lost it: a status translated to 5 carries just
    // the Windows error, one translated to 317 carries both. IsSet skips the unset error that a
    // default code of 0 gives.
    if (windowsError == kNoWin32Equivalent && error.IsSet()) error.AddNTStatus(status);
    return error;
}
