// A small URI value for the addresses the agent-core service returns, and
// the request URI with its percent-encoded query.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace Http {

// "[scheme://]host[:port][/path][?query]"; user information and fragment
// are never filled. An empty text leaves every field empty.
class SimpleUri {
public:
    SimpleUri() = default;
    explicit SimpleUri(const std::string& text) { Parse(text); }
    SimpleUri(const SimpleUri&) = delete;
    SimpleUri& operator=(const SimpleUri&) = delete;

    void Parse(const std::string& text);

    const std::string& GetScheme() const { return scheme_; }
    const std::string& GetHost() const { return host_; }
    std::int32_t GetPort() const { return port_; }  // 0 when none
    const std::string& GetPath() const { return path_; }
    const std::string& GetQuery() const { return query_; }
    // Appends "&" when the query is not empty, then `text`.
    void AppendQuery(const std::string& text);

private:
    std::string scheme_;
    std::string host_;
    std::int32_t port_ = 0;
    std::string path_;
    std::string query_;
};

// `path`, then "?" and the encoded pairs joined by "&" in key order.
std::string BuildRequestUri(const std::string& path,
                            const std::map<std::string, std::string>& parameters);
// Key and value percent-encoded, joined by "=".
std::string EncodeQueryPair(const std::string& key, const std::string& value);

}  // namespace Http
