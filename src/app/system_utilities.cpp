#include "app/system_utilities.h"

#include <cstdio>

#include "app/version.h"
#include "core/format.h"
#include "core/resource.h"
#include "core/text.h"
#include "platform/permissions.h"
#include "platform/win_utils.h"
#include "winsys/systime.h"
#include "winsys/version.h"

namespace {

bool IsSeparator(char16_t c) {
    return c == u'/' || c == u'\\';
}

template <class String>
String ReplaceEvery(const String& text, const String& what, const String& with) {
    if (what.empty()) return text;
    String out;
    out.reserve(text.size());
    std::size_t from = 0;
    for (std::size_t at = text.find(what); at != String::npos; at = text.find(what, from)) {
        out.append(text, from, at - from);
        out += with;
        from = at + what.size();
    }
    out.append(text, from, String::npos);
    return out;
}

}  // namespace

std::u16string JoinPath(const std::u16string& first, const std::u16string& second) {
    if (first.empty() || second.empty() || IsSeparator(first.back())) return first + second;
    return first + u'\\' + second;
}

std::u16string GetPathFileName(const std::u16string& path) {
    std::size_t end = path.size();
    while (end > 0 && IsSeparator(path[end - 1])) --end;
    const std::u16string trimmed = path.substr(0, end);
    const std::size_t cut = trimmed.find_last_of(u"/\\");
    return cut == std::u16string::npos ? trimmed : trimmed.substr(cut + 1);
}

std::u16string GetFileExtension(const std::u16string& path) {
    const std::size_t dot = path.rfind(u'.');
    return dot == std::u16string::npos ? std::u16string() : path.substr(dot + 1);
}

std::u16string GetParentPath(const std::u16string& path) {
    std::u16string normal = path;
    for (char16_t& c : normal)
        if (c == u'/') c = u'\\';
    const std::size_t cut = normal.rfind(u'\\');
    return cut == std::u16string::npos ? std::u16string() : normal.substr(0, cut);
}

std::u16string ReplaceAll(const std::u16string& text, const std::u16string& what,
                          const std::u16string& with) {
    return ReplaceEvery(text, what, with);
}

std::u16string JoinStrings(const std::vector<std::u16string>& items, char16_t separator) {
    std::u16string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += separator;
        out += items[i];
    }
    return out;
}

std::string GetSystemArchitecture() {
    using IsWow64Process2Fn = BOOL(WINAPI*)(HANDLE, USHORT*, USHORT*);
    HMODULE kernel = GetModuleHandleW(u"kernel32.dll");
    const auto query =
        kernel ? reinterpret_cast<IsWow64Process2Fn>(GetProcAddress(kernel, "IsWow64Process2"))
               : nullptr;
    USHORT process = 0, native = 0;
    if (query && query(GetCurrentProcess(), &process, &native)) {
        switch (native) {
            case 0x014C:
                return "x86";
            case 0x8664:
                return "x64";
            case 0xAA64:
                return "arm64";
            default:
                return {};
        }
    }
    return Windows::IsWow64() ? "x64" : "x86";
}

bool IsModernSystemGeneration() {
    Common::Version modern;
    modern.Set(10, 0, 17763, 0);
    Common::Version running = InstSupp::GetWindowsVersionFromRegistry();
    // The revision (UBR) takes no part in the comparison.
    running.Set(running.Major(), running.Minor(), running.Build(), 0);
    return running.Compare(modern) >= 0;
}

std::string GetSystemGeneration() {
    return IsModernSystemGeneration() ? "modern" : "legacy";
}

std::u16string GetInstallerVersion() {
    return Common::FormatW(u"{0}.{1}.{2}", {Core::WidenUtf8String(TolvInstaller::kVersionMajor),
                                            Core::WidenUtf8String(TolvInstaller::kVersionMinor),
                                            Core::WidenUtf8String(TolvInstaller::kVersionBuild)});
}

std::string MakeTimestampName() {
    SYSTEMTIME t{};
    GetLocalTime(&t);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04u%02u%02u%02u%02u%02u", unsigned{t.wYear},
                  unsigned{t.wMonth}, unsigned{t.wDay}, unsigned{t.wHour}, unsigned{t.wMinute},
                  unsigned{t.wSecond});
    return buffer;
}

std::u16string GetInstallationLogsRoot() {
    return JoinPath(InstSupp::GetCommonAppDataDirectoryPath(), u"InstallationLogs");
}

namespace InstSupp {

std::string ReplaceAll(const std::string& text, const std::string& what, const std::string& with) {
    return ReplaceEvery(text, what, with);
}

}  // namespace InstSupp
