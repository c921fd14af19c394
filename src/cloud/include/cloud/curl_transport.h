// The libcurl implementation of the HTTP transport: connection-wide
// options, the factory, and the transport whose requests share one libcurl
// share object (cookies, DNS answers, TLS sessions, connections).
//
// <curl/curl.h> brings the C library's socket headers, so a translation
// unit that includes this header cannot also include winsys/net.h.
#pragma once

#include <curl/curl.h>
#include <openssl/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cloud/http_transport.h"
#include "core/sync.h"
#include "platform/http_proxy.h"

namespace Http {

// The CA bundle path of the machine's TLS settings ("" when unreadable;
// the failure is traced as a warning).
std::string GetCACertificatesLocation();

namespace Curl {

// One DER-encoded X.509 certificate.
using SizedBuffer = std::shared_ptr<const std::vector<unsigned char>>;
using CaDataSource = std::function<std::vector<SizedBuffer>()>;

// The certificates of the machine's "CA" and "ROOT" stores.
std::vector<SizedBuffer> SystemCaDataSource();

// The DWORD "VerifyHost" (2 when unreadable) and "VerifyPeer" (1) of the
// machine's TLS settings.
std::uint32_t ReadVerifyHostSetting();
std::uint32_t ReadVerifyPeerSetting();

class GlobalOptions {
public:
    GlobalOptions();
    virtual ~GlobalOptions();
    GlobalOptions(const GlobalOptions&) = delete;
    GlobalOptions& operator=(const GlobalOptions&) = delete;

    void SetCaFile(const std::string& path) { caFile_ = path; }
    void SetPinnedPublicKey(const std::string& key) { pinnedKey_ = key; }
    void SetTimeout(std::int32_t seconds) { timeout_ = seconds; }
    void SetVerifyHost(std::int32_t value) { verifyHost_ = value; }
    void SetVerifyPeer(std::int32_t value) { verifyPeer_ = value; }
    void SetProxy(const std::string& host, std::uint16_t port, const std::string& user,
                  const std::string& password);
    void SetProxy(const Network::HttpProxySettings& settings);
    void UseGlobalHttpProxy();
    void UseMachineTlsSettings();
    // An empty source returns to the CA file; a new one is read at the
    // next TLS set-up.
    void SetCaDataSource(CaDataSource source);

    // Writes the options into one easy handle. Throws what the CA data
    // source throws.
    void Apply(CURL* handle, const ServerAddress& address);

    const std::string& GetProxy() const { return proxy_; }

private:
    void ApplySsl(CURL* handle);
    static CURLcode SslCtxCallback(CURL* handle, void* sslContext, void* options);
    static CURLcode NameCheckCallback(CURL* handle, void* sslContext, void* options);
    static CURLcode BundleCtxCallback(CURL* handle, void* sslContext, void* options);

    std::string caFile_;
    std::string pinnedKey_;
    std::int32_t verifyHost_ = 0;
    std::int32_t verifyPeer_ = 1;
    std::int32_t timeout_ = 0;
    std::string proxy_;
    std::string proxyUser_;
    std::string proxyPassword_;
    Common::Mutex lock_;
    // -1 no CA data source, 0 set but not registered, 1 registered.
    std::atomic<std::int32_t> caState_{-1};
    CaDataSource caSource_;  // guarded by lock_
    // The CA file's certificates, shared by the connections (guarded by lock_).
    std::shared_ptr<X509_STORE> bundleStore_;
};

class TransportFactory : public Http::TransportFactory {
public:
    explicit TransportFactory(std::shared_ptr<GlobalOptions> options)
        : options_(std::move(options)) {}
    std::unique_ptr<Transport> CreateWithAuthorization(
        const ServerAddress& address,
        const std::pair<std::string, std::string>& authorization) override;
    std::unique_ptr<Transport> CreateWithCredentials(
        const ServerAddress& address,
        const std::pair<std::u16string, std::u16string>& credentials) override;

private:
    std::shared_ptr<GlobalOptions> options_;
};

// Owner of one easy handle.
class Handle {
public:
    // Throws 0x02470007 when libcurl gives no handle.
    Handle();
    ~Handle();
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    CURL* Get() const { return handle_; }
    std::shared_ptr<CURL> Release();

private:
    CURL* handle_;
};

class TransportWithSharedCaches : public Transport {
public:
    TransportWithSharedCaches(std::shared_ptr<GlobalOptions> options, const ServerAddress& address,
                              const std::u16string& login, const std::u16string& password,
                              const std::string& scheme, const std::string& credentials);
    ~TransportWithSharedCaches() override;
    TransportWithSharedCaches(const TransportWithSharedCaches&) = delete;
    TransportWithSharedCaches& operator=(const TransportWithSharedCaches&) = delete;

    TransportResult Head(const TransportRequest& request) override;
    TransportResult Get(const TransportRequest& request) override;
    TransportResult Post(const TransportRequest& request) override;
    TransportResult PostMultipart(const TransportRequest& request, const FilePart& part) override;
    TransportResult Put(const TransportRequest& request) override;
    TransportResult Delete(const TransportRequest& request) override;
    TransportResult Patch(const TransportRequest& request) override;

private:
    struct Scope;
    void InitShare();
    TransportResult PrepareRequest(Handle& handle, const char* method,
                                   const TransportRequest& request, bool sendBody,
                                   curl_mime* form = nullptr);
    TransportResult PerformRequest(Scope& scope);

    std::shared_ptr<GlobalOptions> options_;
    ServerAddress address_;
    std::u16string login_;
    std::u16string password_;
    std::string scheme_;
    std::string credentials_;
    CURLSH* share_ = nullptr;
    // One exclusive lock per libcurl lock-data kind 1..7, index kind - 1.
    Common::Mutex locks_[7];
};

// The URL of a request: the server's URL text joined to `path` with one
// slash, then the escaped query parameters. Throws 0x02470008 when a key
// or value cannot be escaped.
std::string BuildUrl(CURL* handle, const std::string& base, const std::string& path,
                     const std::map<std::string, std::string>& parameters);
// "https://h" alone on 443 (http on 80), else the URL text, ":" and port.
std::string FormatServerForMessage(const std::string& url, std::int32_t port);
// Adds one reply header line to `headers` (lines without ':' are ignored).
void ParseHeaderLine(const char* line, std::size_t length,
                     std::map<std::string, std::string>& headers);
// A header block (one line or many) with the values of Authorization,
// Proxy-Authorization, Cookie and Set-Cookie replaced by the mask; every
// other line as it is.
std::string MaskHeaderBlock(const std::string& block);
// The text written to the log for one libcurl trace event, or false when
// nothing is written. Secrets in sent and received headers are masked and
// sent and received data are shown by their size only.
bool FormatDebugLine(curl_infotype type, const char* data, std::size_t size, std::string& out);

}  // namespace Curl
}  // namespace Http
