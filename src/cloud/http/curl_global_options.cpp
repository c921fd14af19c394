// The connection-wide options of the libcurl transport: TLS trust (CA file
// of the machine, in-memory CA certificates, pinned key), verification switches, proxy and
// time-out, and the machine's TLS settings in the registry.
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <map>

#include "cloud/curl_transport.h"
#include "cloud/http_errors.h"
#include "core/ca_bundle.h"
#include "core/format.h"
#include "core/messages.h"
#include "core/redirect_guard.h"
#include "core/ssl_trust.h"
#include "core/system_certificates.h"
#include "core/text.h"
#include "logging/logging.h"
#include "platform/reg_key.h"

WI_SOURCE_FILE("common/http/curl/global_options");

namespace Http {
namespace {

constexpr const char16_t* kCurlOptionsKey = u"SOFTWARE\\Vudozud\\Quessel\\Settings\\CurlOptions";

// The certificates registered for one options object, and the one OpenSSL
// store of them that its connections share (made at the first).
struct CaDataEntry {
    explicit CaDataEntry(std::vector<Curl::SizedBuffer> list) : certificates(std::move(list)) {}
    ~CaDataEntry() {
        if (store) X509_STORE_free(store);
    }
    CaDataEntry(const CaDataEntry&) = delete;
    CaDataEntry& operator=(const CaDataEntry&) = delete;

    void PopulateX509Store(X509_STORE* store) const;
    // The shared store (the entry's reference). Throws what
    // PopulateX509Store throws; the next connection then tries again.
    X509_STORE* Store() const;

    std::vector<Curl::SizedBuffer> certificates;
    mutable Common::Mutex lock;
    mutable X509_STORE* store = nullptr;  // guarded by lock
};

// Options object (by address) -> its certificates. The process-wide lock
// guards the pointer, the map and the count of live options objects; the
// context exists while some options object lives.
struct CaDataContext {
    std::map<std::int64_t, std::shared_ptr<const CaDataEntry>> entries;
};

Common::RecursiveLock g_ContextLock;
CaDataContext* g_Context = nullptr;  // guarded by g_ContextLock
std::uint64_t g_LiveOptions = 0;     // guarded by g_ContextLock

std::int64_t KeyOf(const void* options) {
    return static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(options));
}

Common::Error MakeSslError(std::uint32_t line) {
    char text[1024] = "?";
    const unsigned long code = ERR_get_error();
    if (code != 0) ERR_error_string_n(code, text, sizeof text);
    const std::u16string message = u"SSL: " + Core::WidenUtf8(text);
    return Common::Error::ErrorWithText(WI_LOCATION_AT("Http::Curl::MakeSslError", line), kErrSsl,
                                        message.c_str());
}

void CaDataEntry::PopulateX509Store(X509_STORE* store) const {
    for (const Curl::SizedBuffer& der : certificates) {
        if (!der || der->size() > static_cast<std::size_t>(INT32_MAX)) throw MakeSslError(__LINE__);
        BIO* bio = BIO_new_mem_buf(der->data(), static_cast<int>(der->size()));
        if (!bio) throw MakeSslError(__LINE__);
        X509* certificate = d2i_X509_bio(bio, nullptr);
        BIO_free(bio);
        if (!certificate) throw MakeSslError(__LINE__);
        if (!X509_STORE_add_cert(store, certificate)) {
            const unsigned long last = ERR_peek_last_error();
            if (!ERR_SYSTEM_ERROR(last) && ERR_GET_LIB(last) == ERR_LIB_X509 &&
                ERR_GET_REASON(last) == X509_R_CERT_ALREADY_IN_HASH_TABLE) {
                ERR_clear_error();
            } else {
                X509_free(certificate);
                throw MakeSslError(__LINE__);
            }
        }
        X509_free(certificate);
    }
}

X509_STORE* CaDataEntry::Store() const {
    Common::MutexGuard hold(lock);
    if (!store) {
        X509_STORE* made = X509_STORE_new();
        if (!made) throw MakeSslError(__LINE__);
        try {
            PopulateX509Store(made);
        } catch (...) {
            X509_STORE_free(made);
            throw;
        }
        store = made;
    }
    return store;
}

void WriteCurlError(int line, const char* text) {
    Logging::WriteFormatAt("curl", Logging::ERROR_TRACE,
                           Logging::SourceLocation(kWiSourcePath, "ssl_ctx_callback", line),
                           "== ssl_ctx_callback: %s", text);
}

}  // namespace

std::string GetCACertificatesLocation() {
    std::u16string value;
    Common::Error e = Common::RegistryReadValue(HKEY_LOCAL_MACHINE, kCurlOptionsKey,
                                                u"CACertificatesLocation", value);
    if (e) {
        Common::Error warning = Common::Error::ErrorWithText(
            WI_LOCATION_AT("Http::GetCACertificatesLocation", __LINE__), kErrCaLocation,
            Common::GetMessageText(kMsgCaLocationFailed));
        warning.AddCause(e);
        Logging::GetLogInterface()->TraceError(Logging::GetLogInterface(), nullptr,
                                               Logging::WARNING, &warning);
        return std::string();
    }
    const std::string path = Core::ConvertToUtf8(value);
    const std::u16string line = Common::FormatMessage(Common::GetMessageText(kMsgCaLocation), path);
    Logging::WriteFormatAt(
        nullptr, Logging::INFORMATION,
        Logging::SourceLocation(kWiSourcePath, "GetCACertificatesLocation", __LINE__), "%s",
        Core::ConvertToUtf8(line).c_str());
    return path;
}

namespace Curl {

namespace {
std::uint32_t ReadDword(const char16_t* name, std::uint32_t fallback) {
    std::uint32_t value = 0;
    if (Common::RegistryReadValue(HKEY_LOCAL_MACHINE, kCurlOptionsKey, name, value))
        return fallback;
    return value;
}
}  // namespace

std::uint32_t ReadVerifyHostSetting() {
    return ReadDword(u"VerifyHost", 2);
}
std::uint32_t ReadVerifyPeerSetting() {
    return ReadDword(u"VerifyPeer", 1);
}

std::vector<SizedBuffer> SystemCaDataSource() {
    return EnumSystemCACertificates();
}

GlobalOptions::GlobalOptions() {
    Common::RecursiveLockGuard hold(g_ContextLock);
    if (g_LiveOptions++ == 0) g_Context = new CaDataContext;
}

GlobalOptions::~GlobalOptions() {
    Common::RecursiveLockGuard hold(g_ContextLock);
    g_Context->entries.erase(KeyOf(this));
    if (--g_LiveOptions == 0) {
        delete g_Context;
        g_Context = nullptr;
    }
}

void GlobalOptions::SetProxy(const std::string& host, std::uint16_t port, const std::string& user,
                             const std::string& password) {
    proxy_ = host.empty() ? std::string() : host + ":" + std::to_string(port);
    proxyUser_ = user;
    proxyPassword_ = password;
}

void GlobalOptions::SetProxy(const Network::HttpProxySettings& settings) {
    SetProxy(settings.host, settings.port, settings.login, settings.password);
}

void GlobalOptions::UseGlobalHttpProxy() {
    Network::HttpProxySettings settings;
    if (Network::GetGlobalHttpProxySettings(settings)) SetProxy(settings);
}

void GlobalOptions::UseMachineTlsSettings() {
    caFile_ = GetCACertificatesLocation();
    verifyHost_ = static_cast<std::int32_t>(ReadVerifyHostSetting());
    verifyPeer_ = static_cast<std::int32_t>(ReadVerifyPeerSetting());
}

void GlobalOptions::SetCaDataSource(CaDataSource source) {
    caState_.exchange(source ? 0 : -1);
    Common::MutexGuard hold(lock_);
    caSource_ = std::move(source);
}

void GlobalOptions::Apply(CURL* handle, const ServerAddress&) {
    ApplySsl(handle);
    if (timeout_ != 0) curl_easy_setopt(handle, CURLOPT_TIMEOUT, static_cast<long>(timeout_));
    curl_easy_setopt(handle, CURLOPT_PROXY, "");
    if (!proxy_.empty()) {
        curl_easy_setopt(handle, CURLOPT_PROXY, proxy_.c_str());
        curl_easy_setopt(handle, CURLOPT_PROXYUSERNAME,
                         proxyUser_.empty() ? nullptr : proxyUser_.c_str());
        curl_easy_setopt(handle, CURLOPT_PROXYPASSWORD,
                         proxyPassword_.empty() ? nullptr : proxyPassword_.c_str());
        curl_easy_setopt(handle, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
    }
}

void GlobalOptions::ApplySsl(CURL* handle) {
    std::int32_t state = caState_.load();
    if (state == 0) {
        Common::MutexGuard hold(lock_);
        if (caState_.load() == 0) {
            std::vector<SizedBuffer> list = caSource_();
            {
                Common::RecursiveLockGuard context(g_ContextLock);
                g_Context->entries[KeyOf(this)] = std::make_shared<CaDataEntry>(std::move(list));
            }
            caState_.exchange(1);
        }
    }
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, static_cast<long>(verifyPeer_));
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, verifyHost_ != 0 ? 2L : 0L);
    if (state == 0 || state == 1) {
        // Trust comes from the registered certificates alone, never from the
        // host's default bundle.
        curl_easy_setopt(handle, CURLOPT_CAINFO, nullptr);
        curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
        curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, &GlobalOptions::SslCtxCallback);
        curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, this);
    } else {
        if (!caFile_.empty()) {
            // The file lies on the machine: its certificates are read once
            // into a store that every connection shares, and again when the
            // file changes. A bundle that cannot be read fails the request.
            std::shared_ptr<X509_STORE> bundle(Common::CaBundleStore(caFile_), &X509_STORE_free);
            {
                Common::MutexGuard hold(lock_);
                bundleStore_ = std::move(bundle);
            }
            curl_easy_setopt(handle, CURLOPT_CAINFO, nullptr);
            curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
            curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, &GlobalOptions::BundleCtxCallback);
            curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, this);
        } else if (verifyHost_ != 0) {
            curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, &GlobalOptions::NameCheckCallback);
        }
    }
    if (!pinnedKey_.empty()) curl_easy_setopt(handle, CURLOPT_PINNEDPUBLICKEY, pinnedKey_.c_str());
}

CURLcode GlobalOptions::SslCtxCallback(CURL* handle, void* sslContext, void* options) {
    std::shared_ptr<const CaDataEntry> entry;
    {
        Common::RecursiveLockGuard hold(g_ContextLock);
        if (g_Context) {
            auto it = g_Context->entries.find(KeyOf(options));
            if (it != g_Context->entries.end()) entry = it->second;
        }
    }
    if (!entry || !sslContext) {
        WriteCurlError(__LINE__, "not ready");
        return CURLE_ABORTED_BY_CALLBACK;
    }
    try {
        Common::UseTrustStore(static_cast<SSL_CTX*>(sslContext), entry->Store());
    } catch (const Common::Error& e) {
        WriteCurlError(__LINE__, e.ToUtf8String().c_str());
        return CURLE_ABORTED_BY_CALLBACK;
    }
    if (static_cast<GlobalOptions*>(options)->verifyHost_ != 0)
        return NameCheckCallback(handle, sslContext, options);
    return CURLE_OK;
}

CURLcode GlobalOptions::NameCheckCallback(CURL* handle, void* sslContext, void*) {
    // The peer's name is checked in the handshake as well (an address only
    // against an address SAN), so a wrong certificate gets no byte of HTTP.
    X509_VERIFY_PARAM* param =
        sslContext ? SSL_CTX_get0_param(static_cast<SSL_CTX*>(sslContext)) : nullptr;
    if (!CurlFile::CheckPeerNameInHandshake(handle, param)) {
        WriteCurlError(__LINE__, "no host to check the peer's name against");
        return CURLE_ABORTED_BY_CALLBACK;
    }
    return CURLE_OK;
}

CURLcode GlobalOptions::BundleCtxCallback(CURL* handle, void* sslContext, void* options) {
    auto* self = static_cast<GlobalOptions*>(options);
    std::shared_ptr<X509_STORE> bundle;
    {
        Common::MutexGuard hold(self->lock_);
        bundle = self->bundleStore_;
    }
    if (!bundle || !sslContext) {
        WriteCurlError(__LINE__, "not ready");
        return CURLE_ABORTED_BY_CALLBACK;
    }
    // A file of no certificate fails as libcurl fails such a bundle.
    if (!Common::StoreHoldsCertificates(bundle.get())) return CURLE_SSL_CACERT_BADFILE;
    Common::UseTrustStore(static_cast<SSL_CTX*>(sslContext), bundle.get());
    if (self->verifyHost_ != 0) return NameCheckCallback(handle, sslContext, options);
    return CURLE_OK;
}

}  // namespace Curl
}  // namespace Http
