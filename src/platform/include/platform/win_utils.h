// What the installer asks about the machine: the Windows version, product
// type and processor, pending reboots and suspended installations, hotfixes,
// account names, SIDs and the packed GUID form of Windows Installer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/text.h"
#include "winsys/windows.h"

namespace Windows {

// GetNativeSystemInfo when asked for and present, else GetSystemInfo.
void NativeSystemInfoQuery(SYSTEM_INFO& info, bool native);
// True only when IsWow64Process exists and reports WOW64.
bool IsWow64();

// Turns WOW64 file-system redirection off for the current thread for the
// life of the object (nothing where the functions are missing).
class Wow64FsRedirectionGuard {
public:
    Wow64FsRedirectionGuard();
    Wow64FsRedirectionGuard(const Wow64FsRedirectionGuard&) = delete;
    Wow64FsRedirectionGuard& operator=(const Wow64FsRedirectionGuard&) = delete;
    ~Wow64FsRedirectionGuard();
    bool Disabled() const { return disabled_; }

private:
    bool disabled_ = false;
    PVOID oldValue_ = nullptr;
};

}  // namespace Windows

namespace InstSupp {

// Error codes (modules 0x62 and 0x300).
constexpr std::uint32_t kErrOsVersion = 0x624E71;
constexpr std::uint32_t kErrWmiRequest = 0x624E8E;
constexpr std::uint32_t kErrAccountGroupSid = 0x3000001;
constexpr std::uint32_t kErrSidToString = 0x3000003;
constexpr std::uint32_t kErrStringToSid = 0x3000004;
constexpr std::uint32_t kErrTrustFailure = 0x3000005;
constexpr std::uint32_t kErrAppDataDirectory = 0x3000006;
constexpr std::uint32_t kErrSystemFolder = 0x3000007;
constexpr std::uint32_t kErrFileNotFound = 0x3000008;
constexpr std::uint32_t kErrFileVersion = 0x3000009;
constexpr std::uint32_t kErrCurrentUserSid = 0x300000F;
constexpr std::uint32_t kErrUserDomainName = 0x3000010;

namespace WindowsDiscovering {

// -1 in a field: not compared.
struct VersionRecord {
    std::int32_t major;
    std::int32_t minor;
    std::int32_t servicePackMajor;
    std::int32_t servicePackMinor;
};
constexpr VersionRecord kVersion51{5, 1, -1, -1};
constexpr VersionRecord kVersion52{5, 2, -1, -1};
constexpr VersionRecord kVersion60{6, 0, -1, -1};

bool VerifyVersion(const VersionRecord& record, BYTE condition);
bool IsVersionEqual(const VersionRecord& record);
bool IsVersionAtLeast(const VersionRecord& record);
bool IsVersionLess(const VersionRecord& record);

class ProductType {
public:
    // Throws 0x624E71 when the version cannot be read.
    ProductType();
    bool IsWorkstation() const { return info_.wProductType == VER_NT_WORKSTATION; }
    bool IsDomainController() const { return info_.wProductType == VER_NT_DOMAIN_CONTROLLER; }
    bool IsServer() const { return info_.wProductType == VER_NT_SERVER; }
    bool IsSmallBusinessServer() const {
        return (info_.wSuiteMask & 0x0001) && (info_.wSuiteMask & 0x0020);
    }
    bool IsTerminalServer() const {
        return (info_.wSuiteMask & 0x0010) && !(info_.wSuiteMask & 0x0100);
    }

private:
    OSVERSIONINFOEXW info_{};
};

class NativeSystemInfo {
public:
    NativeSystemInfo();
    bool IsAmd64() const { return info_.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64; }

private:
    SYSTEM_INFO info_{};
};

bool IsWindowsXp();
bool IsWindowsXp64();
bool IsWindowsXpOr2003();
bool IsWindowsServer2003();
bool IsWindowsVista();

}  // namespace WindowsDiscovering

// major.minor.build.UBR from the registry (CurrentVersion.build on systems
// without the numeric values).
Common::Version GetWindowsVersionFromRegistry();

// The four-part file version of a module; throws 0x3000008 for a missing
// file and 0x3000009 for any other failure.
Common::Version GetFileVersion(const std::u16string& path);

// Whether a reboot requested by an earlier installation is pending. A key
// that cannot be read for another reason than its absence counts as
// pending.
bool IsRebootPending();
// Whether a Windows Installer installation is suspended; `path` gets the
// in-progress file looked at.
bool HasSuspendedInstallation(std::u16string* path = nullptr);

// The hotfix list: one session of the WMI steps of the query. Each step
// returns an HRESULT; Next gives false at the end, and the object's
// "Hotfixid" when it is a string.
class HotfixQuery {
public:
    virtual ~HotfixQuery() = default;
    virtual HRESULT Initialize() = 0;  // COM and its security
    virtual HRESULT Connect(const std::u16string& ns) = 0;
    virtual HRESULT Execute(const std::u16string& wql) = 0;
    virtual HRESULT Next(bool& more, bool& isString, std::u16string& hotfixId) = 0;
};
// Whether the hotfix (such as "KB4474419") is installed; exact,
// case-sensitive comparison. Throws 0x624E8E when a step fails.
bool IsKbInstalled(const std::u16string& hotfixId, HotfixQuery& query);
// Throws 0x624E8E with the HRESULT as cause when it is negative.
void CheckWmiResult(HRESULT hr, const Common::ErrorLocation& location);

// Account names.
void SplitAccountName(const std::u16string& full, std::u16string& user, std::u16string& domain);
void JoinDomainAndUser(const std::u16string& full, std::u16string& joined, std::u16string& user,
                       std::u16string& domain);
std::u16string ExpandLocalAccountName(const std::u16string& name);
std::u16string NormalizeAccountName(const std::u16string& name);
std::u16string GetShortComputerName();
std::u16string GetDnsDomainName();
std::u16string GetCurrentUserName();
bool IsLocalSystemAccount(const std::u16string& name);
bool IsNetworkServiceAccount(const std::u16string& name);

// An owned SID.
class SidHolder {
public:
    // Throws 0x3000004 for a text that is no SID.
    explicit SidHolder(const std::u16string& text);
    // Adopts a SID from an account lookup (released with HeapFree).
    explicit SidHolder(PSID adopted);
    SidHolder(SidHolder&& other) noexcept;
    SidHolder(const SidHolder&) = delete;
    SidHolder& operator=(const SidHolder&) = delete;
    ~SidHolder();
    PSID Get() const { return sid_; }

private:
    PSID sid_ = nullptr;
    bool fromText_ = false;
};

std::u16string GetCurrentUserSid();
SidHolder GetGroupSid(const std::u16string& name);
std::u16string GetSidString(const SidHolder& holder);

// "{12345678-...}" -> the 32-digit key form Windows Installer uses; empty
// for a text that is no GUID.
std::u16string GetPackedGuid(const std::u16string& text);

}  // namespace InstSupp

std::u16string GetUserDomainName(const std::u16string& name);
// The Windows folder; throws 0x3000007.
std::u16string GetSystemRootDir();
