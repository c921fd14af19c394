// A small URI value for the addresses the agent-core service returns, and
// the request URI with its percent-encoded query.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace Http {

// The authority of a URI: its host and port (0 when none).
struct UriAuthority {
    std::string host;
    std::int32_t port = 0;
    bool operator==(const UriAuthority&) const = default;
};

// The parameters of a URI's query, by key.
class UriQuery {
public:
    UriQuery() = default;
    UriQuery(const UriQuery&) = delete;
    UriQuery& operator=(const UriQuery&) = delete;
    virtual ~UriQuery() = default;
    virtual void Remove(const std::string& key) = 0;
    virtual bool Has(const std::string& key) const = 0;
    virtual void Set(const std::string& key, const std::string& value) = 0;
    // False when the key is absent; `value` is then left as it was.
    virtual bool Get(const std::string& key, std::string& value) const = 0;
};

// The query parameters of a SimpleUri. The parser never fills them and no
// request reads them (a request's parameters travel in its own record and
// BuildRequestUri), so they hold nothing: Set keeps no pair, and Has and
// Get answer false.
class StdMapUriQuery : public UriQuery {
public:
    void Remove(const std::string&) override {}
    bool Has(const std::string&) const override { return false; }
    void Set(const std::string&, const std::string&) override {}
    bool Get(const std::string&, std::string&) const override { return false; }
};

// A URI's parts.
class Uri {
public:
    Uri() = default;
    Uri(const Uri&) = delete;
    Uri& operator=(const Uri&) = delete;
    virtual ~Uri() = default;
    virtual std::string GetScheme() const = 0;
    virtual void SetScheme(const std::string& scheme) = 0;
    virtual UriAuthority GetAuthority() const = 0;
    virtual void SetAuthority(const UriAuthority& authority) = 0;
    virtual std::string GetPath() const = 0;
    virtual void SetPath(const std::string& path) = 0;
    // Without the "?".
    virtual std::string GetQuery() const = 0;
    virtual void SetQuery(const std::string& query) = 0;
    // Appends "&" when the query is not empty, then `text`.
    virtual void AppendQuery(const std::string& text) = 0;
    virtual UriQuery& GetQueryParameters() = 0;
    virtual const UriQuery& GetQueryParameters() const = 0;
    // Without the "#".
    virtual std::string GetFragment() const = 0;
    virtual void SetFragment(const std::string& fragment) = 0;
};

// "[scheme://]host[:port][/path][?query]" as the agent-core service writes
// its addresses: the parser fills neither a fragment (a "#" stays in the
// query or the path) nor the query parameters. An empty text leaves every
// part empty.
class SimpleUri : public Uri {
public:
    SimpleUri() = default;
    explicit SimpleUri(const std::string& text) { Parse(text); }

    void Parse(const std::string& text);

    std::string GetScheme() const override { return scheme_; }
    void SetScheme(const std::string& scheme) override { scheme_ = scheme; }
    UriAuthority GetAuthority() const override { return authority_; }
    void SetAuthority(const UriAuthority& authority) override { authority_ = authority; }
    const std::string& GetHost() const { return authority_.host; }
    std::int32_t GetPort() const { return authority_.port; }  // 0 when none
    std::string GetPath() const override { return path_; }
    void SetPath(const std::string& path) override { path_ = path; }
    std::string GetQuery() const override { return query_; }
    void SetQuery(const std::string& query) override { query_ = query; }
    void AppendQuery(const std::string& text) override;
    UriQuery& GetQueryParameters() override { return parameters_; }
    const UriQuery& GetQueryParameters() const override { return parameters_; }
    std::string GetFragment() const override { return fragment_; }
    void SetFragment(const std::string& fragment) override { fragment_ = fragment; }

private:
    std::string scheme_;
    UriAuthority authority_;
    std::string path_;
    std::string query_;
    StdMapUriQuery parameters_;
    std::string fragment_;
};

// `path`, then "?" and the encoded pairs joined by "&" in key order.
std::string BuildRequestUri(const std::string& path,
                            const std::map<std::string, std::string>& parameters);
// Key and value percent-encoded, joined by "=".
std::string EncodeQueryPair(const std::string& key, const std::string& value);

}  // namespace Http
