// Windows version, installation state, hotfixes, account names and SIDs.
#include "platform/win_utils.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/format.h"
#include "core/guid.h"
#include "core/messages.h"
#include "platform/accounts.h"
#include "platform/network.h"
#include "platform/reg_key.h"
#include "platform/security.h"

// Answers an installer's questions about the machine: Windows version, pending reboots, suspended
// installations, hotfixes, accounts and SIDs. Many failures are thrown as Common::Error, built by
// TextError and often extended with the system code by WithWindowsError, while some lookups return
// an empty string instead. Most account helpers rest on SplitAccountName, which cuts a name into
// user and domain. It and GetUserDomainName can reach each other, and the test for '@' in both
// keeps that from looping. SidHolder owns a SID and frees it on destruction.
WI_SOURCE_FILE("inst_supp/win_utils/win_utils");

namespace {

Common::Error TextError(const Common::ErrorLocation& location, std::uint32_t code,
                        std::uint32_t message, const std::u16string& arg = std::u16string()) {
    // A text containing {0} is formatted even when the argument is empty, so that the bare
    // placeholder does not show in the message.
    std::u16string text = Common::GetMessageText(message);
    if (!arg.empty() || text.find(u"{0}") != std::u16string::npos)
        text = Common::FormatW(text, {arg});
    return Common::Error::ErrorWithTextFromLocation(location, code, text);
}

// Takes and returns the error by value, so a caller can build, extend and throw it in one
// expression.
Common::Error WithWindowsError(Common::Error e, DWORD error) {
    e.AddWindowsError(static_cast<std::int32_t>(error));
    return e;
}

// Only A to Z change, by adding 32 ('A' is 65, 'a' is 97). Other letters keep their case, so names
// that differ only in the case of an accented letter compare as different.
std::u16string LowerAscii(std::u16string s) {
    for (auto& c : s)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
    return s;
}

constexpr const char16_t* kCurrentVersion = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

}  // namespace

namespace Windows {

namespace {

// Looks the function up at run time, so the program still loads where kernel32 does not export it.
// Callers must test for null. F has to match the real signature and calling convention, because
// the casts check nothing. GetModuleHandleW takes no reference, so there is nothing to release.
template <typename F>
F Kernel32Function(const char* name) {
    HMODULE kernel = GetModuleHandleW(u"kernel32.dll");
    return kernel ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(kernel, name)))
                  : nullptr;
}

// Either both pointers are set or both are null; Redirection() keeps this rule and the guard below
// depends on it.
struct RedirectionFunctions {
    BOOL(WINAPI* disable)(PVOID*) = nullptr;
    BOOL(WINAPI* revert)(PVOID) = nullptr;
};

const RedirectionFunctions& Redirection() {
    // The lookup runs once, on first use; initialization of a local static is thread-safe in C++.
    static const RedirectionFunctions functions = [] {
        RedirectionFunctions f;
        f.disable = Kernel32Function<BOOL(WINAPI*)(PVOID*)>("Wow64DisableWow64FsRedirection");
        f.revert = Kernel32Function<BOOL(WINAPI*)(PVOID)>("Wow64RevertWow64FsRedirection");
        // A lone disable function would switch redirection off with no way to restore it, so half
        // a pair is treated as none.
        if (!f.disable || !f.revert) f = RedirectionFunctions();
        return f;
    }();
    return functions;
}

}  // namespace

// With native set, a 32-bit process on 64-bit Windows learns the real processor architecture,
// where GetSystemInfo would describe the emulated one. Without the export it falls back to
// GetSystemInfo.
void NativeSystemInfoQuery(SYSTEM_INFO& info, bool native) {
    auto fn =
        native ? Kernel32Function<void(WINAPI*)(LPSYSTEM_INFO)>("GetNativeSystemInfo") : nullptr;
    if (fn)
        fn(&info);
    else
        GetSystemInfo(&info);
}

bool IsWow64() {
    auto fn = Kernel32Function<BOOL(WINAPI*)(HANDLE, PBOOL)>("IsWow64Process");
    BOOL wow = FALSE;
    // The flag counts only if the function exists and the call succeeds; otherwise the process is
    // reported as not running under WOW64.
    return fn && fn(GetCurrentProcess(), &wow) && wow;
}

// Turns off file system redirection for the calling thread only, so the guard must be destroyed on
// the thread that created it. If the call is unavailable or fails, disabled_ is not set here and
// the destructor leaves redirection alone.
Wow64FsRedirectionGuard::Wow64FsRedirectionGuard() {
    const RedirectionFunctions& f = Redirection();
    if (f.disable && f.disable(&oldValue_)) disabled_ = true;
}

Wow64FsRedirectionGuard::~Wow64FsRedirectionGuard() {
    // The revert pointer needs no null test: disabled_ is set only after a successful disable, and
    // the two pointers exist together.
    if (disabled_) Redirection().revert(oldValue_);
}

}  // namespace Windows

namespace InstSupp {
namespace WindowsDiscovering {

// Compares the running system with the record using one condition for all chosen fields. The API
// weighs them by significance, so "at least 5.2" holds for 6.0 although its minor number is
// smaller.
bool VerifyVersion(const VersionRecord& record, BYTE condition) {
    OSVERSIONINFOEXA info{};
    info.dwOSVersionInfoSize = sizeof(info);
    info.dwMajorVersion = static_cast<DWORD>(record.major);
    info.dwMinorVersion = static_cast<DWORD>(record.minor);
    info.wServicePackMajor = static_cast<WORD>(record.servicePackMajor);
    info.wServicePackMinor = static_cast<WORD>(record.servicePackMinor);
    DWORD type = 0;
    ULONGLONG mask = 0;
    const std::pair<std::int32_t, DWORD> fields[] = {
        {record.major, VER_MAJORVERSION},
        {record.minor, VER_MINORVERSION},
        {record.servicePackMajor, VER_SERVICEPACKMAJOR},
        {record.servicePackMinor, VER_SERVICEPACKMINOR}};
    for (const auto& [value, bit] : fields) {
        // A value of -1 means "do not compare this field". Its cast above leaves a huge number in
        // info, which is harmless because the field's bit is missing from type.
        if (value == -1) continue;
        type |= bit;
        // Each call adds one field's condition to the mask, so the result has to be carried into
        // the next call.
        mask = VerSetConditionMask(mask, bit, condition);
    }
    return VerifyVersionInfoA(&info, type, mask) == 1;
}

bool IsVersionEqual(const VersionRecord& r) {
    return VerifyVersion(r, VER_EQUAL);
}
bool IsVersionAtLeast(const VersionRecord& r) {
    return VerifyVersion(r, VER_GREATER_EQUAL);
}
bool IsVersionLess(const VersionRecord& r) {
    return VerifyVersion(r, VER_LESS);
}

ProductType::ProductType() {
    // The size must be set before the call, since GetVersionExW uses it to tell which structure it
    // was given.
    info_.dwOSVersionInfoSize = sizeof(info_);
    if (!GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&info_)))
        throw WithWindowsError(
            TextError(WI_LOCATION_AT("InstSupp::WindowsDiscovering::ProductType::ProductType", 40),
                      kErrOsVersion, 630),
            GetLastError());
}

NativeSystemInfo::NativeSystemInfo() {
    Windows::NativeSystemInfoQuery(info_, true);
}

// This system shares its version number with Windows Server 2003, so the product type and the
// native architecture decide. The native query matters because a 32-bit process would otherwise
// not see AMD64.
bool IsWindowsXp64() {
    if (!IsVersionEqual(kVersion52)) return false;
    ProductType type;
    return type.IsWorkstation() && NativeSystemInfo().IsAmd64();
}

bool IsWindowsXp() {
    return IsVersionEqual(kVersion51) || IsWindowsXp64();
}

bool IsWindowsXpOr2003() {
    return IsVersionEqual(kVersion51) || IsVersionEqual(kVersion52);
}

// Any of the three server roles is enough; a workstation with the same version number is left to
// IsWindowsXp64.
bool IsWindowsServer2003() {
    if (!IsVersionEqual(kVersion52)) return false;
    ProductType type;
    return type.IsServer() || type.IsDomainController() || type.IsSmallBusinessServer();
}

bool IsWindowsVista() {
    if (!IsVersionEqual(kVersion60)) return false;
    // The version alone does not settle it, because the server edition released alongside Vista
    // reports the same number.
    return ProductType().IsWorkstation();
}

}  // namespace WindowsDiscovering

// Prefers the separate major and minor numbers, which Windows 10 introduced, because the older
// CurrentVersion string stays at 6.3 there. Both must exist, or the string is used. Registry
// errors are thrown, but a missing number or UBR is an expected case.
Common::Version GetWindowsVersionFromRegistry() {
    std::u16string build;
    if (Common::Error e = Common::RegistryReadValue(HKEY_LOCAL_MACHINE, kCurrentVersion,
                                                    u"CurrentBuildNumber", build))
        throw e;
    bool hasMajor = false, hasMinor = false;
    if (Common::Error e = Common::RegistryValueExists(HKEY_LOCAL_MACHINE, kCurrentVersion,
                                                      u"CurrentMajorVersionNumber", hasMajor))
        throw e;
    if (Common::Error e = Common::RegistryValueExists(HKEY_LOCAL_MACHINE, kCurrentVersion,
                                                      u"CurrentMinorVersionNumber", hasMinor))
        throw e;
    Common::Version version;
    if (hasMajor && hasMinor) {
        std::uint32_t major = 0, minor = 0, ubr = 0;
        if (Common::Error e = Common::RegistryReadValue(HKEY_LOCAL_MACHINE, kCurrentVersion,
                                                        u"CurrentMajorVersionNumber", major))
            throw e;
        if (Common::Error e = Common::RegistryReadValue(HKEY_LOCAL_MACHINE, kCurrentVersion,
                                                        u"CurrentMinorVersionNumber", minor))
            throw e;
        std::uint64_t buildNumber = 0;
        Common::ParseInteger64W(buildNumber, build, 10);
        bool hasUbr = false;
        if (Common::Error e =
                Common::RegistryValueExists(HKEY_LOCAL_MACHINE, kCurrentVersion, u"UBR", hasUbr))
            throw e;
        // Without a UBR value the fourth part of the version stays 0.
        if (hasUbr) {
            if (Common::Error e =
                    Common::RegistryReadValue(HKEY_LOCAL_MACHINE, kCurrentVersion, u"UBR", ubr))
                throw e;
        }
        version.Set(major, minor, static_cast<std::uint32_t>(buildNumber), ubr);
        return version;
    }
    std::u16string current;
    if (Common::Error e = Common::RegistryReadValue(HKEY_LOCAL_MACHINE, kCurrentVersion,
                                                    u"CurrentVersion", current))
        throw e;
    // For example, "6.1" and "7601" are joined to "6.1.7601" before parsing.
    return Common::Version::FromWString(current + u"." + build);
}

Common::Version GetFileVersion(const std::u16string& path) {
    const auto location = WI_LOCATION_AT("InstSupp::GetFileVersion", 150);
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
    if (size == 0) {
        // The code is saved at once, because building the message could make calls that overwrite
        // it.
        DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) throw TextError(location, kErrFileNotFound, 2294, path);
        throw WithWindowsError(TextError(location, kErrFileVersion, 2423, path), error);
    }
    std::vector<BYTE> data(size);
    if (!GetFileVersionInfoW(path.c_str(), 0, size, data.data()))
        throw WithWindowsError(TextError(location, kErrFileVersion, 2423, path), GetLastError());
    LPVOID block = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(data.data(), u"\\", &block, &length))
        throw WithWindowsError(TextError(location, kErrFileVersion, 2423, path), GetLastError());
    // The root block is accepted only at the exact size of VS_FIXEDFILEINFO, which the copy below
    // relies on.
    if (!block || length != sizeof(VS_FIXEDFILEINFO))
        throw TextError(location, kErrFileVersion, 2423, path);
    VS_FIXEDFILEINFO info;
    // The block points into data, so it is copied out rather than read through a cast pointer.
    std::memcpy(&info, block, sizeof(info));
    Common::Version version;
    // Each 32-bit half packs two parts, the higher one in the upper 16 bits: 0x000A0002 gives 10
    // and 2.
    version.Set(info.dwFileVersionMS >> 16, info.dwFileVersionMS & 0xFFFF,
                info.dwFileVersionLS >> 16, info.dwFileVersionLS & 0xFFFF);
    return version;
}

bool IsRebootPending() {
    // The marker is looked up in the 64-bit view. Its absence (key or value)
    // means no reboot is pending; any other failure to read it counts as
    // pending, so that an unreadable marker never lets an installation run
    // over a reboot the previous one asked for.
    HKEY key = nullptr;
    LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vudozud\\InstallReboot", 0,
                                   KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key);
    if (status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND) return false;
    if (status != ERROR_SUCCESS) return true;
    // No data is requested, since only the value's existence counts; a value holding 0 still means
    // a reboot is pending.
    status = RegQueryValueExW(key, u"VudozudRebootNeeded0", nullptr, nullptr, nullptr, nullptr);
    RegCloseKey(key);
    if (status == ERROR_FILE_NOT_FOUND) return false;
    return true;
}

// Reports whether the installer's in-progress file exists. The path comes from the registry, or
// from the Windows folder if the key is missing or its value is empty. The path is written to
// pathOut even when the result is false; passing null skips that.
bool HasSuspendedInstallation(std::u16string* pathOut) {
    static const std::u16string kInProgress =
        u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\InProgress";
    bool exists = false;
    if (Common::Error e = Common::RegistryKeyExists(HKEY_LOCAL_MACHINE, kInProgress, exists))
        throw e;
    std::u16string path;
    if (exists) {
        if (Common::Error e = Common::RegistryReadValue(HKEY_LOCAL_MACHINE, kInProgress, u"", path))
            throw e;
    }
    if (path.empty()) {
        path = GetSystemRootDir();
        if (!path.empty() && path.back() != u'\\') path += u'\\';
        path += u"Installer\\inprogressinstallinfo.ipi";
    }
    if (pathOut) *pathOut = path;
    DWORD attributes = GetFileAttributesW(path.c_str());
    // A directory of that name does not count as a suspended installation.
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Negative codes are failures. Success codes other than S_OK also pass, so a caller that cares
// about them must look for itself.
void CheckWmiResult(HRESULT hr, const Common::ErrorLocation& location) {
    if (hr >= 0) return;
    Common::Error e = TextError(location, kErrWmiRequest, 868);
    e.AddHResult(hr);
    throw e;
}

// The calls must run in this order: initialize, connect, execute, then step through the rows. Each
// step carries its own location number, so an error shows which one failed.
bool IsKbInstalled(const std::u16string& hotfixId, HotfixQuery& query) {
    CheckWmiResult(query.Initialize(), WI_LOCATION_AT("InstSupp::IsKbInstalled", 200));
    CheckWmiResult(query.Connect(u"ROOT\\CIMV2"), WI_LOCATION_AT("InstSupp::IsKbInstalled", 210));
    CheckWmiResult(query.Execute(u"Select Hotfixid from win32_quickfixengineering"),
                   WI_LOCATION_AT("InstSupp::IsKbInstalled", 220));
    for (;;) {
        bool more = false, isString = false;
        std::u16string id;
        CheckWmiResult(query.Next(more, isString, id),
                       WI_LOCATION_AT("InstSupp::IsKbInstalled", 230));
        if (!more) return false;
        // The comparison is exact and case-sensitive, so "kb123" does not match "KB123". Rows
        // whose id is not a string are passed over.
        if (isString && id == hotfixId) return true;
    }
}

// --- Account names ------------------------------------------------------

void SplitAccountName(const std::u16string& full, std::u16string& user, std::u16string& domain) {
    std::size_t slash = full.find(u'\\');
    if (slash != std::u16string::npos) {
        domain = full.substr(0, slash);
        user = full.substr(slash + 1);
        return;
    }
    std::size_t at = full.find(u'@');
    if (at != std::u16string::npos) {
        user = full.substr(0, at);
        domain.clear();
        try {
            // The name contains '@', so GetUserDomainName passes it to the system unsplit and does
            // not come back here. A failed lookup is swallowed because the suffix serves as a
            // substitute.
            domain = GetUserDomainName(full);
        } catch (...) {
            domain.clear();
        }
        if (domain.empty()) domain = full.substr(at + 1);
        if (domain.empty()) domain = u".";
        return;
    }
    user = full;
    domain = u".";
}

void JoinDomainAndUser(const std::u16string& full, std::u16string& joined, std::u16string& user,
                       std::u16string& domain) {
    SplitAccountName(full, user, domain);
    joined = domain + u"\\" + user;
}

std::u16string ExpandLocalAccountName(const std::u16string& name) {
    if (name.empty()) return std::u16string();
    std::u16string joined, user, domain;
    JoinDomainAndUser(name, joined, user, domain);
    // A domain that was given is kept. Only "." or an empty one, as in "\bob", is replaced.
    if (domain != u"." && !domain.empty()) return joined;
    // A domain controller has no ordinary local accounts, so its domain name takes the place of
    // the computer name.
    domain = Windows::IsDomainController() ? GetDnsDomainName() : GetShortComputerName();
    return domain + u"\\" + user;
}

// Brings spellings of one local account to a common form for comparison: on machine PC1,
// "PC1\Bob", ".\Bob" and "Bob" all become ".\bob".
std::u16string NormalizeAccountName(const std::u16string& name) {
    std::u16string user, domain;
    SplitAccountName(name, user, domain);
    std::u16string result = LowerAscii(domain) == LowerAscii(GetShortComputerName())
                                ? u".\\" + user
                                : domain + u"\\" + user;
    return LowerAscii(result);
}

std::u16string GetShortComputerName() {
    auto cut = [](std::u16string s) {
        std::size_t dot = s.find(u'.');
        return dot == std::u16string::npos ? s : s.substr(0, dot);
    };
    std::u16string name = cut(Network::GetComputerName());
    // NetBIOS computer names hold at most 15 characters, so a longer or empty name is replaced by
    // the one the system reports; 16 leaves room for the terminator. If that call fails, the first
    // name is returned as it was.
    if (name.empty() || name.size() > 15) {
        char16_t buffer[16] = {};
        DWORD size = 16;
        if (GetComputerNameExW(ComputerNameNetBIOS, buffer, &size)) name = cut(buffer);
    }
    return name;
}

std::u16string GetDnsDomainName() {
    DWORD size = 0;
    // The sizing call is expected to fail with ERROR_MORE_DATA; any other outcome means there is
    // no name to fetch.
    if (GetComputerNameExW(ComputerNameDnsDomain, nullptr, &size) ||
        GetLastError() != ERROR_MORE_DATA || size == 0)
        return std::u16string();
    std::vector<char16_t> buffer(size);
    if (!GetComputerNameExW(ComputerNameDnsDomain, buffer.data(), &size)) return std::u16string();
    // After success, size no longer counts the terminator, so it is the exact text length.
    return std::u16string(buffer.data(), size);
}

std::u16string GetCurrentUserName() {
    WCHAR domain[257] = {}, name[257] = {};
    if (!Windows::GetCurrentUserAccount(domain, name)) return std::u16string();
    return std::u16string(domain) + u"\\" + name;
}

bool IsLocalSystemAccount(const std::u16string& name) {
    std::u16string user, domain;
    SplitAccountName(name, user, domain);
    // The domain part is ignored, so "LocalSystem" and ".\LocalSystem" both match.
    return LowerAscii(user) == u"localsystem";
}

bool IsNetworkServiceAccount(const std::u16string& name) {
    // Unlike the test above, this compares the whole name, so the authority prefix is required.
    return LowerAscii(name) == u"nt authority\\networkservice";
}

// --- SIDs ----------------------------------------------------------------

SidHolder::SidHolder(const std::u16string& text) : fromText_(true) {
    sid_ = Windows::ConvertStringToSid(text.c_str());
    if (!sid_)
        throw WithWindowsError(TextError(WI_LOCATION_AT("InstSupp::SidHolder::SidHolder", 300),
                                         kErrStringToSid, 1801, text),
                               GetLastError());
}

SidHolder::SidHolder(PSID adopted) : sid_(adopted) {}

// The source is emptied so that only one holder frees the SID. fromText_ moves along because it
// selects the release function.
SidHolder::SidHolder(SidHolder&& other) noexcept : sid_(other.sid_), fromText_(other.fromText_) {
    other.sid_ = nullptr;
}

SidHolder::~SidHolder() {
    if (!sid_) return;
    if (fromText_)
        FreeSid(sid_);
    else
        HeapFree(GetProcessHeap(), 0, sid_);
}

std::u16string GetCurrentUserSid() {
    WCHAR buffer[256] = {};
    if (!Windows::GetCurrentUserSidString(buffer))
        throw WithWindowsError(
            TextError(WI_LOCATION_AT("InstSupp::GetCurrentUserSid", 320), kErrCurrentUserSid, 2123),
            GetLastError());
    return buffer;
}

// Looks the name up from this machine and gives the resulting SID to the holder, which frees it
// from the process heap. A failed trust between domains gets its own error, as the name itself may
// be correct.
SidHolder GetGroupSid(const std::u16string& name) {
    PSID sid = Windows::GetAccountSid(nullptr, name.c_str());
    if (sid) return SidHolder(sid);
    DWORD error = GetLastError();
    if (error == ERROR_TRUSTED_DOMAIN_FAILURE)
        throw TextError(WI_LOCATION_AT("InstSupp::GetGroupSid", 335), kErrTrustFailure, 2602);
    throw WithWindowsError(
        TextError(WI_LOCATION_AT("InstSupp::GetGroupSid", 337), kErrAccountGroupSid, 2132, name),
        error);
}

std::u16string GetSidString(const SidHolder& holder) {
    WCHAR buffer[256] = {};
    if (!holder.Get() || !Windows::ConvertSidToString(buffer, holder.Get()))
        throw WithWindowsError(
            TextError(WI_LOCATION_AT("InstSupp::GetSidString", 345), kErrSidToString, 1800),
            GetLastError());
    return buffer;
}

// Produces the 32-digit form Windows Installer uses in registry key names, with each field's hex
// digits reversed. {12345678-9ABC-DEF0-1234-56789ABCDEF0} becomes
// 87654321CBA90FED21436587A9CBED0F. Text that is not a GUID gives an empty string.
std::u16string GetPackedGuid(const std::u16string& text) {
    std::u16string inner = text;
    // An opening brace makes the last character go too, without a check that it is a closing one.
    // The size test keeps a lone "{" from underflowing the length.
    if (!inner.empty() && inner[0] == u'{')
        inner = inner.size() >= 2 ? inner.substr(1, inner.size() - 2) : u"";
    GUID guid{};
    if (!Common::WStringToGuid(inner.c_str(), guid)) return std::u16string();
    static const char16_t kHex[] = u"0123456789ABCDEF";
    std::u16string out;
    // Shifting from the lowest nibble upwards yields the digits in reverse, so 0x12345678 starts
    // with 8.
    for (int i = 0; i < 8; ++i) out += kHex[(guid.Data1 >> (4 * i)) & 0xF];
    for (int i = 0; i < 4; ++i) out += kHex[(guid.Data2 >> (4 * i)) & 0xF];
    for (int i = 0; i < 4; ++i) out += kHex[(guid.Data3 >> (4 * i)) & 0xF];
    // These bytes are swapped nibble by nibble but stay in order: 0x12, 0x34 give "2143".
    for (BYTE b : guid.Data4) {
        out += kHex[b & 0xF];
        out += kHex[b >> 4];
    }
    return out;
}

}  // namespace InstSupp

std::u16string GetUserDomainName(const std::u16string& name) {
    // Names without '@' get an explicit domain first, so the lookup is tied to this machine or its
    // domain. Names with '@' go in unchanged, which ends the recursion with SplitAccountName.
    std::u16string account =
        name.find(u'@') == std::u16string::npos ? InstSupp::ExpandLocalAccountName(name) : name;
    const auto location = WI_LOCATION_AT("GetUserDomainName", 400);
    DWORD sidSize = 0, domainSize = 0;
    SID_NAME_USE use{};
    // This call only asks for the buffer sizes and must fail with ERROR_INSUFFICIENT_BUFFER;
    // success without buffers is treated as an error.
    if (LookupAccountNameW(nullptr, account.c_str(), nullptr, &sidSize, nullptr, &domainSize, &use))
        throw TextError(location, InstSupp::kErrUserDomainName, 2154, name);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        throw WithWindowsError(TextError(location, InstSupp::kErrUserDomainName, 2154, name),
                               GetLastError());
    std::vector<BYTE> sid(sidSize);
    // The extra zeroed element keeps the text terminated.
    std::vector<char16_t> domain(domainSize + 1);
    if (!LookupAccountNameW(nullptr, account.c_str(), sid.data(), &sidSize, domain.data(),
                            &domainSize, &use))
        throw WithWindowsError(TextError(location, InstSupp::kErrUserDomainName, 2154, name),
                               GetLastError());
    return domain.data();
}

std::u16string GetSystemRootDir() {
    // SHGetFolderPathW takes no buffer size and expects room for MAX_PATH characters.
    WCHAR buffer[MAX_PATH] = {};
    HRESULT hr = SHGetFolderPathW(nullptr, 0x24, nullptr, 0, buffer);
    if (hr < 0) {
        Common::Error e =
            TextError(WI_LOCATION_AT("GetSystemRootDir", 420), InstSupp::kErrSystemFolder, 2424);
        e.AddHResult(hr);
        throw e;
    }
    return buffer;
}
