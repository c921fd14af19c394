// Free functions that the installer shares everywhere: wide-path text, the
// machine's architecture and Windows generation as package and download
// names use them, the installer's version text, the running program's path
// and the folder of the installation logs. None of the path functions
// touches the file system.
#pragma once

#include <string>
#include <vector>

#include "winsys/base.h"
#include "winsys/msi.h"

// first + "\" + second when both are non-empty and first ends neither with
// '/' nor with '\'; otherwise first + second.
std::u16string JoinPath(const std::u16string& first, const std::u16string& second);
// The text after the last '/' or '\' once trailing separators are dropped;
// the whole path when it has none.
std::u16string GetPathFileName(const std::u16string& path);
// The text after the last '.' of the path; empty without one or when the
// '.' ends the path.
std::u16string GetFileExtension(const std::u16string& path);
// Every '/' as '\', the last part dropped; empty for a single part.
std::u16string GetParentPath(const std::u16string& path);
// Replaces every occurrence of `what` (not empty), left to right; an
// inserted text is never searched again.
std::u16string ReplaceAll(const std::u16string& text, const std::u16string& what,
                          const std::u16string& with);
std::u16string JoinStrings(const std::vector<std::u16string>& items, char16_t separator);

// The native architecture of the running Windows: "x86", "x64" or "arm64",
// empty for any other processor.
std::string GetSystemArchitecture();
// True on Windows 10.0.17763 and later, by the version in the registry.
bool IsModernSystemGeneration();
// "modern" or "legacy".
std::string GetSystemGeneration();
// "major.minor.build" of this build.
std::u16string GetInstallerVersion();
// The local time as fourteen digits, YYYYMMDDhhmmss.
std::string MakeTimestampName();
// "InstallationLogs" in the maker's common application-data folder; throws
// Common::Error when that folder cannot be found.
std::u16string GetInstallationLogsRoot();

namespace EnterpriseInstaller {

template <class Handle>
class HandleHolder;

// Holds one Windows handle and closes it with the holder.
template <>
class HandleHolder<void*> {
public:
    explicit HandleHolder(void* handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
    HandleHolder(const HandleHolder&) = delete;
    HandleHolder& operator=(const HandleHolder&) = delete;
    virtual ~HandleHolder() { Close(); }
    // Closes a handle that is neither null nor INVALID_HANDLE_VALUE and then
    // holds INVALID_HANDLE_VALUE; an invalid handle stays as it is.
    virtual void Close() {
        if (handle_ && handle_ != INVALID_HANDLE_VALUE) {
            CloseHandle(handle_);
            handle_ = INVALID_HANDLE_VALUE;
        }
    }
    void* Get() const { return handle_; }

private:
    void* handle_;
};

}  // namespace EnterpriseInstaller

namespace InstSupp {
// ReplaceAll of narrow text.
std::string ReplaceAll(const std::string& text, const std::string& what, const std::string& with);
}  // namespace InstSupp
