// Which redirects a libcurl transfer may follow.
//
// libcurl follows a redirect once the reply that asks for it has ended; the
// guard sees that reply's status line and "Location" header first (through
// the transfer's header callback) and stops the transfer before a request
// goes to a place the rule refuses:
// - a request that carries a credential (a password or token in its body,
//   an authorization, user information in its URL) goes again only to its
//   own origin (scheme, host and port), and only over https;
// - any other request goes only to https, except that a source the user
//   named with http:// may move within http on its own host;
// - at most kMaxRedirects hops: a loop ends at the cap at once.
// A refusal keeps the location it refused, without its query and fragment
// (which may hold a token) and without user information.
#pragma once

#include <curl/curl.h>
#include <openssl/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace CurlFile {

enum class RedirectRule {
    kOwnOrigin,    // the request carries a credential
    kHttps,        // https anywhere
    kHttpOwnHost,  // https anywhere, or http on the first URL's host
};

enum class RedirectRefusal {
    kNone,
    kOtherOrigin,  // a credential would go to another origin
    kPlainHttp,    // the hop leaves https (or http leaves its host)
    kTooMany,      // more than kMaxRedirects hops
    kUnreadable,   // a location that is no URL of a known scheme
};

class RedirectGuard {
public:
    static constexpr long kMaxRedirects = 5;

    // `url` is the request's URL; `port` the port the transfer is told
    // apart from it (CURLOPT_PORT), 0 for the URL's own.
    RedirectGuard(RedirectRule rule, const std::string& url, long port = 0);

    // Lets libcurl follow redirects within the rule: at most kMaxRedirects,
    // https only (http too for kHttpOwnHost), POST kept a POST for the
    // request's own origin.
    void Apply(CURL* handle) const;
    // The protocols a redirect may reach ("https", "http,https" or "http").
    const char* Protocols() const;

    // Takes one header line of a reply (the status line included);
    // `current` is the URL of the request it answers (CURLINFO_EFFECTIVE_URL;
    // null for the first URL). False when the reply asks for a redirect the
    // rule refuses: the header callback then ends the transfer.
    bool OnHeaderLine(const char* current, const char* line, std::size_t length);
    bool OnHeaderLine(CURL* handle, const char* line, std::size_t length);
    // Forgets the hops and the refusal of an earlier transfer.
    void Restart();

    RedirectRefusal Refusal() const { return refusal_; }
    // The refused location, resolved, without query, fragment and user
    // information.
    const std::string& RefusedLocation() const { return refused_; }
    int Hops() const { return hops_; }
    // The English text of the refusal (for logs and the library errors that
    // carry no catalogue text).
    std::string Describe() const;
    // The first URL's scheme, host and port ("https://host:port").
    std::string Origin() const;

private:
    bool Refuse(RedirectRefusal refusal, const std::string& location);

    RedirectRule rule_;
    std::string url_;
    std::string scheme_;
    std::string host_;
    long port_ = 0;
    long status_ = 0;
    int hops_ = 0;
    RedirectRefusal refusal_ = RedirectRefusal::kNone;
    std::string refused_;
};

// Tells OpenSSL to check the peer's name against the host of the transfer's
// current URL during the handshake, in addition to libcurl's own check: an
// IP address only against an IP address SAN (libcurl also takes a CN that
// spells the address), a name by RFC 6125 without partial wildcards. The
// handshake then fails before any byte of HTTP goes out. Called from the
// transfer's CURLOPT_SSL_CTX_FUNCTION with the parameters of that TLS
// context (SSL_CTX_get0_param), which belong to the one connection (the
// certificate store may be shared between connections); false when the URL
// has no host.
bool CheckPeerNameInHandshake(CURL* handle, X509_VERIFY_PARAM* param);

// The URL without its query, fragment and user information; an unreadable
// URL gives its text up to the first '?' or '#'.
std::string UrlWithoutQuery(const std::string& url);

// The catalogue text of a refused redirect of a request to `server`.
std::u16string RedirectRefusalText(const std::string& server, const RedirectGuard& redirects);

constexpr std::uint32_t kMsgRedirectOtherOrigin = 4490;
constexpr std::uint32_t kMsgRedirectPlainHttp = 4491;
constexpr std::uint32_t kMsgRedirectTooMany = 4492;
constexpr std::uint32_t kMsgRedirectUnreadable = 4493;

}  // namespace CurlFile
