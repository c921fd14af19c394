// Host and port out of the service's URLs; the query of a request.
#include "agentcore/simple_uri.h"

#include <algorithm>
#include <cstdlib>

#include "core/uri.h"

namespace Http {

void SimpleUri::Parse(const std::string& text) {
    scheme_.clear();
    authority_ = UriAuthority();
    path_.clear();
    query_.clear();
    fragment_.clear();
    if (text.empty()) return;
    const std::size_t q = text.find('?');
    const std::size_t queryAt = q == std::string::npos ? text.size() : q;
    std::size_t authority = 0;
    // A scheme precedes the first "/" and "?": a "://" inside a path or a
    // query is part of them.
    const std::size_t colon = text.find(':');
    if (colon != std::string::npos && colon < text.find_first_of("/?") &&
        text.compare(colon, 3, "://") == 0) {
        scheme_ = text.substr(0, colon);
        authority = colon + 3;
    }
    const std::size_t slash = text.find('/', authority);
    const std::size_t end = slash == std::string::npos ? queryAt : slash;
    // A "?" before the first "/" still ends the authority of a URL such as
    // "http://h?x"; one after it belongs to the path's query.
    const std::size_t authorityEnd = std::min(end, queryAt);
    const std::size_t hostEnd = text.find(':', authority);
    if (hostEnd != std::string::npos && hostEnd < authorityEnd) {
        authority_.host = text.substr(authority, hostEnd - authority);
        authority_.port = std::atoi(text.substr(hostEnd + 1, authorityEnd - hostEnd - 1).c_str());
    } else {
        authority_.host =
            text.substr(authority, authorityEnd > authority ? authorityEnd - authority : 0);
    }
    if (slash != std::string::npos && slash < queryAt) path_ = text.substr(slash, queryAt - slash);
    if (q != std::string::npos) query_ = text.substr(q + 1);
}

void SimpleUri::AppendQuery(const std::string& text) {
    if (!query_.empty()) query_ += "&";
    query_ += text;
}

std::string EncodeQueryPair(const std::string& key, const std::string& value) {
    return Common::EncodeUriComponent(key, 0) + "=" + Common::EncodeUriComponent(value, 0);
}

std::string BuildRequestUri(const std::string& path,
                            const std::map<std::string, std::string>& parameters) {
    std::string uri = path;
    bool first = true;
    for (const auto& [key, value] : parameters) {
        uri += first ? "?" : "&";
        uri += EncodeQueryPair(key, value);
        first = false;
    }
    return uri;
}

}  // namespace Http
