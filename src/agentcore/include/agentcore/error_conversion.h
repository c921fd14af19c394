// The installer's view of the agent-core library's failures: one C error
// record becomes a Common::Error chain that keeps every field as a named
// parameter, with the HTTP status, the server address of the details and a
// "Network disconnected." error on top of a connection failure. Also the
// URL parser of the server address and the HTTP status to error code map.
#pragma once

#include <cstdint>
#include <string>

#include "agentcore/pdx_error.h"
#include "core/error.h"

namespace Http {

enum UrlScheme : std::int32_t { kSchemeNone = 0, kSchemeHttp = 1, kSchemeHttps = 2 };

// All fields empty (scheme none, port 0) means that there is no URL.
struct ParsedUrl {
    UrlScheme scheme = kSchemeNone;
    std::string host;  // a bracketed IPv6 literal keeps its brackets
    std::uint16_t port = 0;
    std::string path;  // from the first "/" after host and port on
    std::string user;
    std::string password;
    std::string baseUrl;       // scheme prefix + host
    std::string authorityUrl;  // scheme prefix + [user[:password]@] + host [+ ":" + port]
    std::string fullUrl;       // authority URL + path
};

struct UrlDefaults {
    bool useDefaultPort = false;
    bool useDefaultScheme = false;
    UrlScheme defaultScheme = kSchemeNone;
    std::uint16_t defaultPort = 0;
};

// "[http[s]://][user[:password]@]host[:port][path]"; credentials need a
// scheme, a password needs a user. A port above 65535 is no URL. Never
// throws for any text.
ParsedUrl ParseUrl(const std::string& text, const UrlDefaults& defaults);

// The HTTP module's code of a status; 0x02470013 for a status without one.
std::uint32_t HttpStatusToErrorCode(std::int32_t status);
// An error of that code with `text` and the parameter "status".
Common::Error MakeHttpStatusError(const Common::ErrorLocation& location, std::int32_t status,
                                  const std::u16string& text);

}  // namespace Http

namespace PendixClient {

// Every error made of a C error record, and the wrapper's own failures.
constexpr std::uint32_t kErrPendix = 0x02D20004;
constexpr std::uint32_t kErrNetworkDisconnected = 0x00040015;
constexpr std::uint32_t kMsgNetworkDisconnected = 5055;

// The chain [0x00040015 ->] 0x02D20004 [-> HTTP status error [-> host]],
// the head at `location`. The record stays the caller's. Never throws.
Common::Error ToCommonError(const Common::ErrorLocation& location, const pdx_error_t& error);
// The same, then the record is released (exactly once, on every path).
Common::Error ToCommonErrorAndFree(const Common::ErrorLocation& location, pdx_error_t* error);

// The reason is the number 3 (read as strtol with base 0 reads it) or one
// of the service's network reasons.
bool IsNetworkFailureReason(const std::string& reason);

// The trimmed text as an https URL with the default port 443; empty text
// gives no URL.
Http::ParsedUrl ParseServerAddress(const std::string& text);

// The wrapper's own failure: code 0x02D20004 with `text` and the
// parameter "code" (sign-extended).
Common::Error MakeCodeError(const Common::ErrorLocation& location, const std::u16string& text,
                            std::int64_t code);

}  // namespace PendixClient
