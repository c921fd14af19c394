#include "agentcore/connection.h"

#include <cstdlib>
#include <cstring>

#include "agentcore/agent_pipe.h"
#include "agentcore/errors.h"
#include "agentcore/library_settings.h"

namespace Pdx {
namespace {

constexpr char kNoProxy[] = "localhost,::1,127.0.0.1";

struct ProgressData {
    const Request* request;
    PdxConnectionImpl* connection;
    CurlFile::CallbackExceptions* errors;
};

size_t ReadBody(char* buffer, size_t size, size_t count, void* user) {
    auto* body = static_cast<std::string*>(user);
    const size_t n = std::min(size * count, body->size());
    std::memcpy(buffer, body->data(), n);
    body->erase(0, n);
    return n;
}

int Debug(CURL* handle, curl_infotype type, char* data, size_t size, void*) {
    if (type != CURLINFO_TEXT) return 0;
    // A debug line that cannot be written is dropped; the transfer goes on.
    try {
        std::string text(data, size);
        if (!text.empty() && text.back() == '\n') text.pop_back();
        if (!text.empty())
            Log(kLogDebug, text, " (cURL handle ", static_cast<const void*>(handle), ")");
    } catch (...) {
    }
    return 0;
}

int Progress(void* user, curl_off_t downloadTotal, curl_off_t downloaded, curl_off_t uploadTotal,
             curl_off_t uploaded) {
    auto* data = static_cast<ProgressData*>(user);
    return data->errors->Guard(1, [&] {
        if (data->connection->IsDraining()) return 1;
        if (!data->request->progress) return 0;
        bool abort = false;
        data->request->progress(
            static_cast<std::uint32_t>(downloadTotal), static_cast<std::uint32_t>(downloaded),
            static_cast<std::uint32_t>(uploadTotal), static_cast<std::uint32_t>(uploaded), &abort,
            data->request->progressContext);
        return abort ? 1 : 0;
    });
}

}  // namespace

PdxConnectionImpl::PdxConnectionImpl(std::string unitName, std::string pipeName,
                                     std::uint32_t poolCapacity)
    : unitName_(std::move(unitName)), pipeName_(std::move(pipeName)), pool_(poolCapacity) {
    location_ = DiscoverLocation();
    Log(kLogInfo, "pendix location: ", location_);
}

std::string PdxConnectionImpl::DiscoverLocation() {
    return Pdx::DiscoverLocation(pipeName_);
}

std::string PdxConnectionImpl::GetUnitName() {
    if (!unitName_.empty()) return unitName_;
    std::string fromEnvironment;
    if (GetEnvironment("PENDIX_CONNECT_UNIT_NAME", &fromEnvironment) && !fromEnvironment.empty())
        return fromEnvironment;
    return Settings().DefaultUnitName();
}

std::string PdxConnectionImpl::GetLocation() {
    std::lock_guard<std::mutex> guard(locationMutex_);
    return location_;
}

void PdxConnectionImpl::RefreshLocation() {
    std::string location = DiscoverLocation();
    Log(kLogInfo, "Refreshed pendix location: ", location);
    std::lock_guard<std::mutex> guard(locationMutex_);
    location_ = std::move(location);
}

void PdxConnectionImpl::AbortAll() {
    pool_.Drain();
}

Response PdxConnectionImpl::PerformRequest(const Request& request) {
    BorrowedHandle handle = pool_.Borrow();
    return Perform(handle.Get(), request);
}

std::string PdxConnectionImpl::PerformRequestForBody(const Request& request) {
    Response response = PerformRequest(request);
    if (response.status < 200 || response.status > 299) throw PdxErrorException(response);
    return response.body;
}

Response PdxConnectionImpl::Perform(CURL* h, const Request& request) {
    const std::string location = GetLocation();
    Log(kLogDebug, "performing ", request.method, " request to ", JoinUrl(location, request.path));
    const std::string url =
        JoinUrl(location.empty() ? std::string("http://localhost") : location, request.path);
    // Only plain http to the service. Its requests carry the agent's
    // tokens: a redirect (followed only when asked for) stays on the
    // service's own origin.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http");
    std::string ignored;
    CurlFile::RedirectGuard redirects(CurlFile::RedirectRule::kOwnOrigin, url);
    const bool follow = GetEnvironment("PENDIX_FOLLOW_REDIRECT", &ignored);
    if (follow) redirects.Apply(h);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);

    const std::string& m = request.method;
    if (m == "GET") {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (m == "POST") {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
    } else if (m == "HEAD") {
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (m == "PUT" || m == "DELETE" || m == "PATCH") {
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, m.c_str());
    } else {
        throw PdxErrorException(kInvalidArgument, std::string());
    }
    std::string upload = request.body;
    // The body goes from a private copy through the read callback (a HEAD
    // request has none: setting the post fields would make it a POST).
    if (m != "GET" && m != "HEAD") {
        curl_easy_setopt(h, CURLOPT_READFUNCTION, &ReadBody);
        curl_easy_setopt(h, CURLOPT_READDATA, &upload);
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, static_cast<const char*>(nullptr));
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(upload.size()));
    }
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    if (!request.userName.empty()) curl_easy_setopt(h, CURLOPT_USERNAME, request.userName.c_str());
    if (!request.password.empty()) curl_easy_setopt(h, CURLOPT_PASSWORD, request.password.c_str());

    Curl::HeaderList headers(request.headers);
    headers.Append("User-Agent: pdx-c/1.0");
    const std::string unit = GetUnitName();
    if (!unit.empty()) headers.Append("X-Unit-Name: " + unit);
    curl_easy_setopt(h, CURLOPT_NOPROXY, kNoProxy);
    if (request.ntlm) {
        curl_easy_setopt(h, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_NTLM));
        curl_easy_setopt(h, CURLOPT_USERPWD, ":");
    }
    curl_easy_setopt(h, CURLOPT_VERBOSE, Settings().logLevel == kLogDebug ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, &Debug);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, Settings().verifyPeer ? 1L : 0L);

    Response response;
    Curl::ResponseReceiver receiver(&response);
    Curl::SetResponseReceivers(h, &receiver);
    if (follow) receiver.redirects = &redirects;
    char errorBuffer[CURL_ERROR_SIZE + 1] = {};
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.Get());

    ProgressData progress{&request, this, &receiver.errors};
    Curl::CheckResult(curl_easy_setopt(h, CURLOPT_XFERINFODATA, &progress),
                      "SetProgressCallback::setopt::CURLOPT_XFERINFODATA");
    Curl::CheckResult(curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &Progress),
                      "SetProgressCallback::setopt::CURLOPT_XFERINFOFUNCTION");
    Curl::CheckResult(curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L),
                      "SetProgressCallback::setopt::CURLOPT_NOPROGRESS");

    std::string http09;
    long allow09 = 0;
    if (GetEnvironment("PENDIX_CONNECT_HTTP09", &http09))
        allow09 = std::strtol(http09.c_str(), nullptr, 10) != 0 ? 1L : 0L;
    curl_easy_setopt(h, CURLOPT_HTTP09_ALLOWED, allow09);

    // The whole call, a reply that trickles included, ends at its deadline.
    const std::int64_t timeout = RequestDeadlineMs(request.timeoutMs);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(static_cast<std::int32_t>(timeout)));

    const CURLcode rc = curl_easy_perform(h);
    // Nothing of this call may stay on the handle once it goes home.
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
    // What a callback threw stopped the transfer; it goes on to the caller.
    receiver.errors.Rethrow();
    if (rc != CURLE_OK) {
        const std::string message = errorBuffer[0] ? errorBuffer : curl_easy_strerror(rc);
        const std::int32_t code = rc == CURLE_UNSUPPORTED_PROTOCOL  ? kUnsupportedProtocol
                                  : rc == CURLE_ABORTED_BY_CALLBACK ? kAborted
                                                                    : kConnectionError;
        if (request.timeoutMs > 0)
            Log(kLogError, "failed to perform request ", m, " /", request.path, " (with timeout ",
                request.timeoutMs, "ms)", ": '", message, "'");
        else
            Log(kLogError, "failed to perform request ", m, " /", request.path, ": '", message,
                "'");
        throw PdxErrorException(code, message);
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    curl_off_t retryAfter = 0;
    curl_easy_getinfo(h, CURLINFO_RETRY_AFTER, &retryAfter);
    response.status = static_cast<std::int32_t>(status);
    response.request = m + " " + request.path;
    response.retryAfterMs = static_cast<std::int64_t>(retryAfter) * 1000;
    return response;
}

}  // namespace Pdx
