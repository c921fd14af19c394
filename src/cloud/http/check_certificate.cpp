#include "cloud/check_certificate.h"

#include "cloud/curl_transport.h"
#include "cloud/http_errors.h"
#include "core/error.h"
#include "core/messages.h"

WI_SOURCE_FILE("enterprise/installer/impl/check_connection/check_certificate");

namespace Http {
namespace {

constexpr int kAttempts = 3;
constexpr std::int32_t kTimeoutSeconds = 30;

bool IsVerificationFailure(CURLcode code) {
    return code == CURLE_PEER_FAILED_VERIFICATION || code == CURLE_SSL_CACERT_BADFILE ||
           code == CURLE_SSL_ISSUER_ERROR;
}

}  // namespace

bool CheckCertificate(const std::string& url, const Network::HttpProxySettings& proxy) {
    Curl::GlobalOptions options;
    options.SetVerifyPeer(1);
    options.SetVerifyHost(2);
    options.SetTimeout(kTimeoutSeconds);
    options.SetCaDataSource(&Curl::SystemCaDataSource);
    if (!proxy.host.empty()) options.SetProxy(proxy);
    CURLcode result = CURLE_OK;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        CURL* handle = curl_easy_init();
        if (!handle)
            throw Common::Error::ErrorWithText(WI_LOCATION_AT("Http::CheckCertificate", 40),
                                               kErrInit,
                                               Common::GetMessageText(kMsgHandleInitFailed));
        options.Apply(handle, ServerAddress{url, 443});
        curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
        // The handshake is the check: connect, verify, and send nothing.
        curl_easy_setopt(handle, CURLOPT_CONNECT_ONLY, 1L);
        curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
        result = curl_easy_perform(handle);
        curl_easy_cleanup(handle);
        if (result == CURLE_OK) return true;
        if (IsVerificationFailure(result)) return false;
    }
    Common::Error e =
        Common::Error::ErrorWithText(WI_LOCATION_AT("Http::CheckCertificate", 60), kErrTransfer,
                                     Common::GetMessageText(kMsgTransferError));
    e.AddCause(Common::Error(WI_LOCATION_AT("Http::CheckCertificate", 62),
                             kErrCurlBase | static_cast<std::uint32_t>(result)));
    throw e;
}

}  // namespace Http
