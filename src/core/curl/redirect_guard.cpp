// The redirect rule of the transfers (see core/redirect_guard.h). URLs are
// read with libcurl's own parser, so a location is resolved exactly as the
// transfer would resolve it.
#include "core/redirect_guard.h"

#include <openssl/err.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <cctype>
#include <cstring>
#include <memory>

#include "core/format.h"
#include "core/messages.h"

namespace CurlFile {
namespace {

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using Url = std::unique_ptr<CURLU, UrlDeleter>;

std::string Part(CURLU* url, CURLUPart part, unsigned flags = 0) {
    char* text = nullptr;
    if (curl_url_get(url, part, &text, flags) != CURLUE_OK || !text) return std::string();
    std::string out(text);
    curl_free(text);
    return out;
}

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

long PortOf(CURLU* url) {
    const std::string port = Part(url, CURLUPART_PORT, CURLU_DEFAULT_PORT);
    return port.empty() ? 0 : std::strtol(port.c_str(), nullptr, 10);
}

std::string Stripped(CURLU* url) {
    curl_url_set(url, CURLUPART_QUERY, nullptr, 0);
    curl_url_set(url, CURLUPART_FRAGMENT, nullptr, 0);
    curl_url_set(url, CURLUPART_USER, nullptr, 0);
    curl_url_set(url, CURLUPART_PASSWORD, nullptr, 0);
    curl_url_set(url, CURLUPART_OPTIONS, nullptr, 0);
    return Part(url, CURLUPART_URL);
}

bool StartsWithNoCase(const char* text, std::size_t length, const char* prefix) {
    const std::size_t n = std::strlen(prefix);
    if (length < n) return false;
    for (std::size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    return true;
}

// The characters of a location before the first control character (the
// line's end) and without the blanks around it.
std::string HeaderValue(const char* line, std::size_t length, std::size_t from) {
    std::size_t first = from;
    while (first < length && (line[first] == ' ' || line[first] == '\t')) ++first;
    std::size_t end = first;
    while (end < length && static_cast<unsigned char>(line[end]) >= 0x20) ++end;
    while (end > first && (line[end - 1] == ' ' || line[end - 1] == '\t')) --end;
    return std::string(line + first, end - first);
}

}  // namespace

bool CheckPeerNameInHandshake(CURL* handle, X509_VERIFY_PARAM* param) {
    char* current = nullptr;
    if (!param || curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &current) != CURLE_OK ||
        !current)
        return false;
    Url url(curl_url());
    if (!url ||
        curl_url_set(url.get(), CURLUPART_URL, current, CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return false;
    std::string host = Part(url.get(), CURLUPART_HOST);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    if (host.empty()) return false;
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    // An address is checked against the IP address SANs alone.
    if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) == 1) return true;
    ERR_clear_error();  // the host is a name
    return X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size()) == 1;
}

std::string UrlWithoutQuery(const std::string& url) {
    Url parsed(curl_url());
    if (parsed && curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(),
                               CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
        std::string out = Stripped(parsed.get());
        if (!out.empty()) return out;
    }
    return url.substr(0, url.find_first_of("?#"));
}

RedirectGuard::RedirectGuard(RedirectRule rule, const std::string& url, long port)
    : rule_(rule), url_(url) {
    Url parsed(curl_url());
    if (parsed && curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(),
                               CURLU_NON_SUPPORT_SCHEME | CURLU_GUESS_SCHEME) == CURLUE_OK) {
        scheme_ = Lower(Part(parsed.get(), CURLUPART_SCHEME));
        host_ = Lower(Part(parsed.get(), CURLUPART_HOST));
        port_ = PortOf(parsed.get());
    }
    if (port > 0) port_ = port;
}

const char* RedirectGuard::Protocols() const {
    if (rule_ == RedirectRule::kHttpOwnHost && scheme_ == "http") return "http,https";
    if (rule_ == RedirectRule::kOwnOrigin && scheme_ == "http") return "http";
    return "https";
}

void RedirectGuard::Apply(CURL* handle) const {
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, Protocols());
    // Credentials never go along on their own: the rule decides where the
    // request goes at all.
    curl_easy_setopt(handle, CURLOPT_UNRESTRICTED_AUTH, 0L);
}

bool RedirectGuard::Refuse(RedirectRefusal refusal, const std::string& location) {
    refusal_ = refusal;
    refused_ = location;
    return false;
}

void RedirectGuard::Restart() {
    status_ = 0;
    hops_ = 0;
    refusal_ = RedirectRefusal::kNone;
    refused_.clear();
}

std::string RedirectGuard::Origin() const {
    return scheme_ + "://" + host_ + ":" + std::to_string(port_);
}

bool RedirectGuard::OnHeaderLine(CURL* handle, const char* line, std::size_t length) {
    char* current = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &current) != CURLE_OK) current = nullptr;
    return OnHeaderLine(current, line, length);
}

bool RedirectGuard::OnHeaderLine(const char* current, const char* line, std::size_t length) {
    if (refusal_ != RedirectRefusal::kNone) return false;
    if (StartsWithNoCase(line, length, "http/")) {
        // "HTTP/1.1 302 Found": the status of the reply whose headers follow.
        const char* space = static_cast<const char*>(std::memchr(line, ' ', length));
        status_ = space ? std::strtol(space + 1, nullptr, 10) : 0;
        return true;
    }
    if (status_ < 300 || status_ > 399 || status_ == 304) return true;
    if (!StartsWithNoCase(line, length, "location:")) return true;
    const std::string location = HeaderValue(line, length, std::strlen("location:"));
    if (location.empty()) return true;
    ++hops_;
    if (!current) current = url_.c_str();
    Url target(curl_url());
    if (!target ||
        curl_url_set(target.get(), CURLUPART_URL, current, CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK ||
        curl_url_set(target.get(), CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
            CURLUE_OK)
        return Refuse(RedirectRefusal::kUnreadable, UrlWithoutQuery(location));
    const std::string scheme = Lower(Part(target.get(), CURLUPART_SCHEME));
    const std::string host = Lower(Part(target.get(), CURLUPART_HOST));
    const long port = PortOf(target.get());
    const std::string shown = Stripped(target.get());
    if (hops_ > kMaxRedirects) return Refuse(RedirectRefusal::kTooMany, shown);
    if (scheme != "https" && scheme != "http") return Refuse(RedirectRefusal::kUnreadable, shown);
    switch (rule_) {
        case RedirectRule::kOwnOrigin:
            if (scheme != scheme_) return Refuse(RedirectRefusal::kPlainHttp, shown);
            if (host != host_ || port != port_) return Refuse(RedirectRefusal::kOtherOrigin, shown);
            return true;
        case RedirectRule::kHttpOwnHost:
            if (scheme == "http" && (scheme_ != "http" || host != host_))
                return Refuse(RedirectRefusal::kPlainHttp, shown);
            return true;
        case RedirectRule::kHttps:
            if (scheme != "https") return Refuse(RedirectRefusal::kPlainHttp, shown);
            return true;
    }
    return true;
}

std::string RedirectGuard::Describe() const {
    switch (refusal_) {
        case RedirectRefusal::kNone:
            return std::string();
        case RedirectRefusal::kOtherOrigin:
            return "the redirect to '" + refused_ +
                   "' is refused: the request carries a credential, which goes to no other server";
        case RedirectRefusal::kPlainHttp:
            return "the redirect to '" + refused_ + "' is refused: it leaves https";
        case RedirectRefusal::kTooMany:
            return "the redirect to '" + refused_ + "' is refused: more than " +
                   std::to_string(kMaxRedirects) + " redirects";
        case RedirectRefusal::kUnreadable:
            return "the redirect to '" + refused_ + "' is refused: it is no http or https address";
    }
    return std::string();
}

std::u16string RedirectRefusalText(const std::string& server, const RedirectGuard& redirects) {
    const std::string& location = redirects.RefusedLocation();
    switch (redirects.Refusal()) {
        case RedirectRefusal::kOtherOrigin:
            return Common::FormatMessage(Common::GetMessageText(kMsgRedirectOtherOrigin), server,
                                         location);
        case RedirectRefusal::kPlainHttp:
            return Common::FormatMessage(Common::GetMessageText(kMsgRedirectPlainHttp), server,
                                         location);
        case RedirectRefusal::kTooMany:
            return Common::FormatMessage(Common::GetMessageText(kMsgRedirectTooMany), server,
                                         std::to_string(RedirectGuard::kMaxRedirects), location);
        case RedirectRefusal::kUnreadable:
        case RedirectRefusal::kNone:
            break;
    }
    return Common::FormatMessage(Common::GetMessageText(kMsgRedirectUnreadable), server, location);
}

}  // namespace CurlFile
