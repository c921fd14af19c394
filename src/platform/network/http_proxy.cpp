// HTTP proxy discovery and the proxy URL form.
#include "platform/http_proxy.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/error.h"
#include "core/text.h"
#include "core/trace.h"
#include "core/uri.h"
#include "platform/reg_key.h"
#include "winsys/windows.h"

namespace Network {

namespace {

// Finds the HTTP proxy in a machine-wide registry key, in the user's Internet settings or in
// environment variables. The last two hold a list, from which one entry is picked and split into
// host, port, login and password; the registry key holds these as separate values. Each lookup
// fills the caller's settings in place and returns true only when they end up with a host and a
// nonzero port, so a field set earlier stays until a source replaces it. The reverse direction
// builds a proxy URL with the password masked.
constexpr const char16_t* kGlobalKey = u"Software\\Vudozud\\Global\\HttpProxy";
constexpr const char16_t* kInternetSettingsKey =
    u"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

bool Found(const HttpProxySettings& s) {
    return !s.host.empty() && s.port != 0;
}

void Trace(const char* text) {
    Common::TraceA(1, 0, 0, text);
}

// Only the host and port go into the text, so the login and password do not reach the trace;
// snprintf cuts a host too long for the buffer.
void TraceHostPort(const char* format, const HttpProxySettings& s) {
    char buffer[4096];
    std::snprintf(buffer, sizeof(buffer), format, s.host.c_str(), static_cast<int>(s.port));
    Common::TraceA(1, 0, 0, buffer);
}

bool ReadDword(HKEY root, const char16_t* path, const char16_t* name, std::uint32_t& out) {
    return !Common::RegistryReadValue(root, path, name, out);
}

// An empty value counts as missing, so it does not replace a field the caller has already filled.
bool ReadText(HKEY root, const char16_t* path, const char16_t* name, std::u16string& out) {
    return !Common::RegistryReadValue(root, path, name, out) && !out.empty();
}

std::u16string Environment(const char16_t* name) {
    // Without a buffer the call gives the size with the terminating NUL, and on success the second
    // call gives the length without it: 4, then 3 for "abc". A second result not below the size
    // means the variable grew in between, and it is treated as unset.
    DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0) return std::u16string();
    std::u16string value(size, u'\0');
    DWORD got = GetEnvironmentVariableW(name, value.data(), size);
    if (got == 0 || got >= size) return std::u16string();
    value.resize(got);
    return value;
}

// Percent-decoding; a malformed escape leaves the text as it was given.
std::string Decode(const std::string& text) {
    try {
        return Common::DecodeSymbols(text);
    } catch (const Common::Error&) {
        return text;
    }
}

bool StartsWith(const std::string& s, const char* prefix) {
    return s.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

}  // namespace

bool GetGlobalHttpProxySettings(HttpProxySettings& settings) {
    std::uint32_t enabled = 0;
    if (!ReadDword(HKEY_LOCAL_MACHINE, kGlobalKey, u"Enabled", enabled) || enabled == 0) {
        Trace("HTTP proxy is disabled by Vudozud settings");
        return false;
    }
    Trace("HTTP proxy is enabled by Vudozud settings");
    std::u16string text;
    if (ReadText(HKEY_LOCAL_MACHINE, kGlobalKey, u"Host", text))
        settings.host = Core::ConvertToUtf8(text);
    std::uint32_t port = 0;
    if (ReadDword(HKEY_LOCAL_MACHINE, kGlobalKey, u"Port", port) && port != 0)
        settings.port = static_cast<std::uint16_t>(port & 0xFFFF);
    TraceHostPort("Vudozud provided HTTP proxy settings %s:%d", settings);
    if (ReadText(HKEY_LOCAL_MACHINE, kGlobalKey, u"Login", text))
        settings.login = Core::ConvertToUtf8(text);
    if (ReadText(HKEY_LOCAL_MACHINE, kGlobalKey, u"Password", text))
        settings.password = Core::ConvertToUtf8(text);
    return Found(settings);
}

bool GetInternetSettingsHttpProxySettings(HttpProxySettings& settings) {
    std::uint32_t enabled = 0;
    if (!ReadDword(HKEY_CURRENT_USER, kInternetSettingsKey, u"ProxyEnable", enabled) ||
        enabled == 0) {
        Trace("HTTP proxy is disabled by Internet settings");
        return false;
    }
    Trace("HTTP proxy is enabled by Internet settings");
    std::u16string list;
    if (ReadText(HKEY_CURRENT_USER, kInternetSettingsKey, u"ProxyServer", list)) {
        ParseProxyString(SelectProxyFromProxyServerList(list), settings);
        TraceHostPort("Internet settings provided HTTP proxy %s:%d", settings);
    }
    return Found(settings);
}

bool GetEnvironmentHttpProxySettings(HttpProxySettings& settings) {
    std::u16string value = Environment(u"https_proxy");
    if (value.empty()) value = Environment(u"http_proxy");
    if (value.empty()) {
        Trace("HTTP proxy environment variable is not set");
        return false;
    }
    ParseProxyString(SelectProxyFromProxyServerList(value), settings);
    TraceHostPort("Environment variable provided HTTP proxy settings %s:%d", settings);
    return Found(settings);
}

bool GetSystemHttpProxySettings(HttpProxySettings& settings) {
    // The environment is also tried when the Internet settings are enabled but give no host or no
    // port; what they did set stays until the environment replaces it.
    if (GetInternetSettingsHttpProxySettings(settings)) return true;
    return GetEnvironmentHttpProxySettings(settings);
}

// An https= entry wins at once, then an http= entry, then one without a scheme; others such as
// socks= are ignored. So "http=a:80;https=b:443" gives "b:443", and "socks=d:1080;http=a:80" gives
// "a:80".
std::string SelectProxyFromProxyServerList(const std::u16string& list) {
    std::string text = Core::ConvertToUtf8(list);
    std::string http, plain;
    size_t start = 0;
    for (;;) {
        size_t end = text.find(';', start);
        std::string entry =
            text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (StartsWith(entry, "https=")) return entry.substr(6);
        if (StartsWith(entry, "http=")) {
            http = entry.substr(5);
        } else if (entry.find('=') == std::string::npos) {
            plain = entry;
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return http.empty() ? plain : http;
}

// Splits "user:p%40s@proxy:8080" into host "proxy", port 8080, login "user" and password "p@s".
// When no host text is left, the settings stay untouched.
void ParseProxyString(const std::string& input, HttpProxySettings& settings) {
    std::string text = input;
    if (StartsWith(text, "http://")) {
        text.erase(0, 7);
    } else if (StartsWith(text, "https://")) {
        text.erase(0, 8);
    }
    if (!text.empty() && text.back() == '/') text.pop_back();
    std::string user;
    // The last @ ends the login part, so an unescaped @ in a password stays with the password.
    size_t at = text.rfind('@');
    if (at != std::string::npos) {
        user = text.substr(0, at);
        text.erase(0, at + 1);
    }
    if (text.empty()) return;
    size_t colon = text.rfind(':');
    // A colon with a ] after it belongs to a bracketed IPv6 address: "[::1]" is all host, while
    // "[::1]:8080" has port 8080. Without a port the earlier one is kept.
    if (colon != std::string::npos && text.find(']', colon) == std::string::npos) {
        settings.port = static_cast<std::uint16_t>(std::atoi(text.c_str() + colon + 1));
        settings.host = text.substr(0, colon);
    } else {
        settings.host = text;
    }
    size_t split = user.rfind(':');
    settings.login = Decode(user.substr(0, split));
    // A password belongs to the login it came with: without one here, no
    // password of an earlier source is kept for this proxy.
    settings.password = split == std::string::npos ? std::string() : Decode(user.substr(split + 1));
}

std::string FormatProxyUrl(const HttpProxySettings& settings) {
    if (settings.host.empty()) return std::string();
    std::string url = "http://";
    if (!settings.login.empty()) {
        // Encoding keeps an @ or : in the login from being read as a separator. The mask has a
        // fixed length, so it does not show how long the password is.
        url += Common::EncodeUriComponent(settings.login, 0);
        if (!settings.password.empty()) url += ":*****";
        url += "@";
    }
    url += settings.host;
    if (settings.port != 0) url += ":" + std::to_string(settings.port);
    return url;
}

}  // namespace Network
