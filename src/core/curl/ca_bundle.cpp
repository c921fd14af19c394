#include "core/ca_bundle.h"

#include "core/error.h"
#include "core/format.h"
#include "core/messages.h"
#include "core/text.h"
#include "winsys/file.h"

WI_SOURCE_FILE("common/http/curl/ca_bundle");

namespace Common {

namespace {

[[noreturn]] void ThrowUnreadable(std::uint32_t line, const std::string& path, DWORD windowsError) {
    Error error = Error::ErrorWithText(
        WI_LOCATION_AT("Common::ReadCaBundle", line), kErrorCaBundleUnreadable,
        FormatMessage(GetMessageText(kMsgCaBundleUnreadable), Core::WidenUtf8String(path)).c_str());
    if (windowsError != ERROR_SUCCESS)
        error.AddWindowsError(static_cast<std::int32_t>(windowsError));
    throw error;
}

}  // namespace

std::string ReadCaBundle(const std::string& path) {
    const std::u16string wide = Core::WidenUtf8String(path);
    HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) ThrowUnreadable(__LINE__, path, GetLastError());
    std::string bytes;
    char buffer[64 * 1024];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file, buffer, sizeof buffer, &got, nullptr)) {
            const DWORD error = GetLastError();
            CloseHandle(file);
            ThrowUnreadable(__LINE__, path, error);
        }
        if (got == 0) break;
        if (bytes.size() + got > kMaxCaBundleSize) {
            CloseHandle(file);
            ThrowUnreadable(__LINE__, path, ERROR_FILE_TOO_LARGE);
        }
        bytes.append(buffer, got);
    }
    CloseHandle(file);
    return bytes;
}

curl_blob CaBundleBlob(const std::string& bundle) {
    curl_blob blob{};
    blob.data = const_cast<char*>(bundle.data());
    blob.len = bundle.size();
    blob.flags = CURL_BLOB_COPY;
    return blob;
}

}  // namespace Common
