#include "agentcore/direct_perform.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <sstream>

#include "agentcore/library_settings.h"
#include "cloud/curl_transport.h"
#include "core/redirect_guard.h"
#include "core/ssl_trust.h"
#include "core/system_certificates.h"

namespace Pdx {
namespace Curl {
namespace {

bool StartsWith(const std::string& s, const char* prefix) {
    return s.rfind(prefix, 0) == 0;
}

// Trust anchors: the certificates of the machine's stores, never the
// host's bundle; with the host verified, the peer's name is checked in the
// handshake too (an address only against an address SAN).
CURLcode AddMachineCertificates(CURL* handle, void* sslContext, void* verifyHost) {
    if (!sslContext) return CURLE_SSL_CERTPROBLEM;
    try {
        X509_STORE* store = MachineTrustStore();
        Common::UseTrustStore(static_cast<SSL_CTX*>(sslContext), store);
        X509_STORE_free(store);
    } catch (const std::exception& e) {
        Log(kLogError, "can't read the machine's certificates: ", e.what());
        return CURLE_SSL_CERTPROBLEM;
    } catch (...) {
        Log(kLogError, "can't read the machine's certificates");
        return CURLE_SSL_CERTPROBLEM;
    }
    if (verifyHost && !CurlFile::CheckPeerNameInHandshake(
                          handle, SSL_CTX_get0_param(static_cast<SSL_CTX*>(sslContext)))) {
        Log(kLogError, "no host to check the peer's name against");
        return CURLE_SSL_CERTPROBLEM;
    }
    return CURLE_OK;
}

// libcurl's trace at debug level, with the credentials and cookies of the
// sent and received headers masked as the installer's transport masks them.
int Trace(CURL* handle, curl_infotype type, char* data, size_t size, void*) {
    if (type != CURLINFO_TEXT && type != CURLINFO_HEADER_IN && type != CURLINFO_HEADER_OUT)
        return 0;
    std::istringstream lines(std::string(data, size));
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        Log(kLogDebug, Http::Curl::MaskHeaderBlock(line), " (cURL handle ",
            static_cast<const void*>(handle), ")");
    }
    return 0;
}

}  // namespace

void FormatHeadersForLog(std::ostream& out, const std::vector<std::string>& headers) {
    for (const std::string& line : headers) {
        if (StartsWith(line, "Content-Type") || StartsWith(line, "Content-Length"))
            out << line << "; ";
        else if (StartsWith(line, "Authorization"))
            out << "Authorization: " << line.size() << "; ";
    }
}

Response Perform(CURL* h, const std::string& proxy, bool verifyHost, bool verifyPeer,
                 const std::string& method, const std::string& url,
                 const std::vector<std::string>& headers, const std::string& body,
                 std::int64_t timeoutMs) {
    HeaderList list(headers);
    CheckResult(curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.Get()),
                "Perform::setopt::CURLOPT_HTTPHEADER");
    // libcurl's own trace only at debug level, through the log with
    // credentials masked (never to the standard error stream).
    const bool debug = Settings().logLevel == kLogDebug;
    CheckResult(curl_easy_setopt(h, CURLOPT_VERBOSE, debug ? 1L : 0L),
                "Perform::setopt::CURLOPT_VERBOSE");
    curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, &Trace);
    CheckResult(curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, verifyHost ? 2L : 0L),
                "Perform::setopt::CURLOPT_SSL_VERIFYHOST");
    CheckResult(curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, verifyPeer ? 1L : 0L),
                "Perform::setopt::CURLOPT_SSL_VERIFYPEER");
    curl_easy_setopt(h, CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    curl_easy_setopt(h, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &AddMachineCertificates);
    // Any non-null pointer says "verify the host".
    static int verify = 1;
    curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, verifyHost ? static_cast<void*>(&verify) : nullptr);
    // Each connection reads the stores afresh: no store kept from an
    // earlier transfer of the handle.
    curl_easy_setopt(h, CURLOPT_CA_CACHE_TIMEOUT, 0L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    CheckResult(curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str()),
                "Perform::setopt::CURLOPT_PROXY");
    CheckResult(curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str()),
                "Perform::setopt::CURLOPT_CUSTOMREQUEST");
    CheckResult(curl_easy_setopt(h, CURLOPT_URL, url.c_str()), "Perform::setopt::CURLOPT_URL");
    Response response;
    ResponseReceiver receiver(&response);
    if (method == "HEAD") {
        CheckResult(curl_easy_setopt(h, CURLOPT_NOBODY, 1L), "Perform::setopt::CURLOPT_NOBODY");
        CheckResult(curl_easy_setopt(h, CURLOPT_TIMEOUT, 5L), "Perform::setopt::CURLOPT_TIMEOUT");
    } else {
        CheckResult(curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data()),
                    "Perform::setopt::CURLOPT_POSTFIELDS");
        CheckResult(curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size())),
                    "Perform::setopt::CURLOPT_POSTFIELDSIZE");
        SetResponseReceivers(h, &receiver);
    }
    // HEAD keeps its 5 s limit when no other applies; every other call ends
    // at its deadline, a reply that trickles included.
    if (timeoutMs > 0 || Settings().defaultRequestTimeoutMs > 0 || method != "HEAD")
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(RequestDeadlineMs(timeoutMs)));
    // The cloud's replies are taken where they are asked for: a redirect,
    // which could carry the request's token elsewhere, is not followed.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");

    const std::string context = method + " " + url;
    const CURLcode rc = curl_easy_perform(h);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
    // What a callback threw stopped the transfer; it goes on to the caller.
    receiver.errors.Rethrow();
    CheckResult(rc, context.c_str());
    long status = 0;
    CheckResult(curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status),
                "Perform::getinfo::CURLINFO_RESPONSE_CODE");
    curl_off_t retryAfter = 0;
    curl_easy_getinfo(h, CURLINFO_RETRY_AFTER, &retryAfter);
    response.status = static_cast<std::int32_t>(status);
    response.request = context;
    response.retryAfterMs = static_cast<std::int64_t>(retryAfter) * 1000;
    if (LogEnabled(kLogInfo)) {
        std::ostringstream sent, received;
        FormatHeadersForLog(sent, headers);
        FormatHeadersForLog(received, response.headers);
        Log(kLogInfo, "> ", context, " [", sent.str(), "] > ", status, " [ ", received.str(), "]");
    }
    return response;
}

}  // namespace Curl
}  // namespace Pdx
