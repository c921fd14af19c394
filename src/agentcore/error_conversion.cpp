// C error records of the agent-core library as Common::Error chains.
#include "agentcore/error_conversion.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/messages.h"
#include "core/text.h"

WI_SOURCE_FILE("enterprise/common/pendix_client/error_conversion");

namespace Http {
namespace {

constexpr Common::ErrorParam kStatusParams[] = {{"status", Common::ErrorParamType::Number}};
constexpr Common::ErrorKind kStatusKind(kStatusParams, "status,$module");

bool IsLineEnd(char c) {
    return c == '\n' || c == '\r';
}

bool HasLineEnd(const std::string& text, std::size_t from) {
    for (std::size_t i = from; i < text.size(); ++i)
        if (IsLineEnd(text[i])) return true;
    return false;
}

bool IsHostChar(char c) {
    return c != '/' && c != ':' && c != '[' && c != ']';
}

// The groups of "(https?://|)(([^:@]*):?([^:@]*)@|)([^/:\[\]]+|\[.*\]):?
// ([0-9]*)(/?.*)" matched against the whole text, as the first match of a
// backtracking matcher finds them ("." takes no line end).
struct UrlGroups {
    std::string prefix, user, password, host, port, path;
};

// The groups after the credentials, from `at`; false when they do not match.
// Only "." stops at a line end: the host run may hold one, the bracketed
// host and the path may not.
bool MatchHostAndRest(const std::string& text, std::size_t at, UrlGroups& g) {
    std::size_t end = at;
    if (at < text.size() && text[at] == '[') {
        if (HasLineEnd(text, at)) return false;
        const std::size_t close = text.rfind(']');
        if (close == std::string::npos || close < at + 1) return false;
        end = close + 1;
    } else {
        while (end < text.size() && IsHostChar(text[end])) ++end;
        if (end == at || HasLineEnd(text, end)) return false;
    }
    g.host = text.substr(at, end - at);
    if (end < text.size() && text[end] == ':') ++end;
    std::size_t digits = end;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    g.port = text.substr(end, digits - end);
    g.path = text.substr(digits);
    return true;
}

// The end of "([^:@]*):?([^:@]*)@" from `at`, or npos.
std::size_t MatchCredentials(const std::string& text, std::size_t at, UrlGroups& g) {
    std::size_t i = at;
    while (i < text.size() && text[i] != ':' && text[i] != '@') ++i;
    g.user = text.substr(at, i - at);
    g.password.clear();
    if (i < text.size() && text[i] == ':') {
        const std::size_t p = ++i;
        while (i < text.size() && text[i] != ':' && text[i] != '@') ++i;
        g.password = text.substr(p, i - p);
    }
    if (i < text.size() && text[i] == '@') return i + 1;
    return std::string::npos;
}

bool MatchUrl(const std::string& text, UrlGroups& g) {
    std::string prefixes[2];
    int count = 0;
    if (text.rfind("https://", 0) == 0)
        prefixes[count++] = "https://";
    else if (text.rfind("http://", 0) == 0)
        prefixes[count++] = "http://";
    prefixes[count++] = std::string();
    for (int p = 0; p < count; ++p) {
        g = UrlGroups();
        g.prefix = prefixes[p];
        const std::size_t start = g.prefix.size();
        const std::size_t afterCredentials = MatchCredentials(text, start, g);
        if (afterCredentials != std::string::npos && MatchHostAndRest(text, afterCredentials, g))
            return true;
        g.user.clear();
        g.password.clear();
        if (MatchHostAndRest(text, start, g)) return true;
    }
    return false;
}

}  // namespace

ParsedUrl ParseUrl(const std::string& text, const UrlDefaults& defaults) {
    UrlGroups g;
    if (!MatchUrl(text, g)) return ParsedUrl();
    if (g.prefix.empty() ? !g.user.empty() || !g.password.empty()
                         : g.user.empty() && !g.password.empty())
        return ParsedUrl();
    std::uint32_t port = 0;
    for (char c : g.port) {
        port = port * 10 + static_cast<std::uint32_t>(c - '0');
        if (port > 0xFFFF) return ParsedUrl();
    }
    ParsedUrl url;
    url.scheme = g.prefix == "http://"       ? kSchemeHttp
                 : g.prefix == "https://"    ? kSchemeHttps
                 : defaults.useDefaultScheme ? defaults.defaultScheme
                                             : kSchemeNone;
    const std::string prefix = url.scheme == kSchemeHttp    ? "http://"
                               : url.scheme == kSchemeHttps ? "https://"
                                                            : "";
    bool implicit = false;
    if (url.scheme != kSchemeNone && port == 0 && defaults.useDefaultPort) {
        if (defaults.defaultPort != 0) {
            port = defaults.defaultPort;
        } else {
            port = url.scheme == kSchemeHttp ? 80 : 443;
            implicit = true;
        }
    }
    url.host = g.host;
    url.port = static_cast<std::uint16_t>(port);
    url.path = g.path;
    url.user = g.user;
    url.password = g.password;
    url.authorityUrl = prefix;
    if (!url.user.empty()) {
        url.authorityUrl += url.user;
        if (!url.password.empty()) url.authorityUrl += ":" + url.password;
        url.authorityUrl += "@";
    }
    url.authorityUrl += url.host;
    if (port != 0 && !implicit) url.authorityUrl += ":" + std::to_string(port);
    url.baseUrl = prefix + url.host;
    url.fullUrl = url.authorityUrl + url.path;
    return url;
}

std::uint32_t HttpStatusToErrorCode(std::int32_t status) {
    switch (status) {
        case 400:
            return 0x0247000A;
        case 401:
            return 0x0247000B;
        case 403:
            return 0x0247000C;
        case 404:
            return 0x0247000D;
        case 405:
            return 0x0247000E;
        case 409:
            return 0x0247000F;
        case 413:
            return 0x02470010;
        case 415:
            return 0x02470011;
        case 429:
            return 0x0247001B;
        case 500:
            return 0x02470017;
        case 502:
            return 0x02470015;
        case 503:
            return 0x02470012;
        case 504:
            return 0x02470016;
        default:
            return 0x02470013;
    }
}

Common::Error MakeHttpStatusError(const Common::ErrorLocation& location, std::int32_t status,
                                  const std::u16string& text) {
    return Common::MakeError(kStatusKind, location, HttpStatusToErrorCode(status), text.c_str(),
                             {static_cast<std::uint32_t>(status)});
}

}  // namespace Http

namespace PendixClient {
namespace {

using Common::ErrorParamType;

constexpr Common::ErrorParam kCodeParams[] = {{"code", ErrorParamType::Number}};
constexpr Common::ErrorKind kCodeKind(kCodeParams, "code,$module");
constexpr Common::ErrorParam kCodeStatusParams[] = {{"code", ErrorParamType::Number},
                                                    {"HttpStatus", ErrorParamType::Number}};
constexpr Common::ErrorKind kCodeStatusKind(kCodeStatusParams, "code,HttpStatus,$module");
constexpr Common::ErrorParam kReplyParams[] = {{"code", ErrorParamType::Number},
                                               {"HttpStatus", ErrorParamType::Number},
                                               {"Domain", ErrorParamType::Narrow},
                                               {"Reason", ErrorParamType::Narrow},
                                               {"DebugMessage", ErrorParamType::Narrow}};
constexpr Common::ErrorKind kReplyKind(kReplyParams,
                                       "code,HttpStatus,Domain,Reason,DebugMessage,$module");
constexpr Common::ErrorParam kHostParams[] = {{"host", ErrorParamType::Narrow},
                                              {"port", ErrorParamType::Number}};
constexpr Common::ErrorKind kHostKind(kHostParams, "host,port,$module");
// Records point at their kind: it has static storage.
constexpr Common::ErrorKind kTextKind;

// The agent-core texts are UTF-8; the records keep them as UTF-16.
std::u16string Widen(const char* text) {
    return text ? Core::WidenUtf8String(text) : std::u16string();
}

// The library's values keep a high half of 0.
std::uint64_t Unsigned(std::int32_t value) {
    return static_cast<std::uint32_t>(value);
}

Common::Error NetworkDisconnected(const Common::Error& cause) {
    return Common::MakeError(kTextKind, WI_LOCATION_AT("PendixClient::ToCommonError", __LINE__),
                             kErrNetworkDisconnected,
                             Common::GetMessageText(kMsgNetworkDisconnected), {}, cause);
}

struct ErrorFree {
    void operator()(pdx_error_t* e) const { pdx_error_free(e); }
};

}  // namespace

Common::Error ToCommonError(const Common::ErrorLocation& location, const pdx_error_t& error) {
    // The texts come from the service (or the server behind it): their
    // control characters reach no console, log or report.
    const std::u16string message = Core::EscapeControls(Widen(error.message));
    const std::string domain = Core::EscapeControls(error.domain ? error.domain : "");
    const std::string debug = Core::EscapeControls(error.debug_message ? error.debug_message : "");
    if (error.http_status == 0) {
        Common::Error e1 =
            Common::MakeError(kCodeKind, location, kErrPendix,
                              error.message ? message.c_str() : nullptr, {Unsigned(error.code)});
        return error.code == 3 ? NetworkDisconnected(e1) : e1;
    }
    const std::string reason = error.reason ? error.reason : "";
    Common::Error e3;
    const char* address = pdx_error_details_find(pdx_error_get_details(&error), "address");
    if (address && *address) {
        const Http::ParsedUrl url = ParseServerAddress(address);
        if (!url.authorityUrl.empty() && !url.host.empty())
            e3 = Common::MakeError(kHostKind, location, kErrPendix, message.c_str(),
                                   {url.host.c_str(), url.port == 0 ? 443u : url.port});
    }
    Common::Error e2 = Http::MakeHttpStatusError(
        WI_LOCATION_AT("PendixClient::ToCommonError", __LINE__), error.http_status, message);
    if (e3) e2.AddCause(e3);
    Common::Error e1;
    if (error.domain) {
        e1 = Common::MakeError(kReplyKind, location, kErrPendix, message.c_str(),
                               {Unsigned(error.code), Unsigned(error.http_status), domain.c_str(),
                                Core::EscapeControls(reason).c_str(), debug.c_str()},
                               e2);
    } else {
        e1 = Common::MakeError(kCodeStatusKind, location, kErrPendix, message.c_str(),
                               {Unsigned(error.code), Unsigned(error.http_status)}, e2);
    }
    return IsNetworkFailureReason(reason) ? NetworkDisconnected(e1) : e1;
}

Common::Error ToCommonErrorAndFree(const Common::ErrorLocation& location, pdx_error_t* error) {
    std::unique_ptr<pdx_error_t, ErrorFree> held(error);
    if (!error) return Common::Error();
    return ToCommonError(location, *error);
}

bool IsNetworkFailureReason(const std::string& reason) {
    const char* start = reason.c_str();
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(start, &end, 0);
    if (end != start && errno != ERANGE && value == 3) return true;
    for (const char* name : {"DNS_LOOKUP_ERROR", "NETWORK_ERROR", "NETWORK_UNAVAILABLE",
                             "BAD_GATEWAY", "GATEWAY_TIMEOUT"})
        if (reason == name) return true;
    return false;
}

Http::ParsedUrl ParseServerAddress(const std::string& text) {
    const std::string trimmed = Common::TrimSpaces(text);
    if (trimmed.empty()) return Http::ParsedUrl();
    return Http::ParseUrl(trimmed, Http::UrlDefaults{true, true, Http::kSchemeHttps, 443});
}

Common::Error MakeCodeError(const Common::ErrorLocation& location, const std::u16string& text,
                            std::int64_t code) {
    return Common::MakeError(kCodeKind, location, kErrPendix, text.c_str(),
                             {static_cast<std::uint64_t>(code)});
}

}  // namespace PendixClient
