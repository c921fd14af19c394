// Remote files over libcurl: size probe, range reads, resumable downloads.
#include "domain/web_file.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "core/byte_source.h"
#include "core/ca_bundle.h"
#include "core/format.h"
#include "core/messages.h"
#include "core/system_certificates.h"
#include "core/text.h"
#include "domain/installation_file_errors.h"
#include "domain/local_installation_files.h"

WI_SOURCE_FILE("enterprise/installer/installation_files/impl/web_file");

namespace EnterpriseInstaller {

namespace {

constexpr Common::ErrorParam kUrlParams[] = {{"Url", Common::ErrorParamType::Narrow}};
constexpr Common::ErrorKind kUrlKind(kUrlParams, "Url,$module");

// The number of the text's leading digits; 0 (unknown) when there are none
// or when they do not fit 64 bits, which no real size needs.
std::uint64_t LeadingNumber(const std::string& text) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (n > (kMax - digit) / 10) return 0;
        n = n * 10 + digit;
    }
    return n;
}

std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

void NoPreparation(WebFile&) {}

bool IsDigits(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

bool IsStatusLine(const char* data, std::size_t length) {
    static const char kHead[] = "http/";
    if (length < sizeof kHead - 1) return false;
    for (std::size_t i = 0; i + 1 < sizeof kHead; ++i)
        if ((data[i] | 0x20) != kHead[i]) return false;
    return true;
}

// Who redirects may reach: a URL with user information carries a
// credential; one the user named with http:// may move within http on its
// own host.
CurlFile::RedirectRule RedirectRuleOf(const std::string& url) {
    const auto scheme = url.find("://");
    if (scheme != std::string::npos) {
        const auto authorityEnd = url.find_first_of("/?#", scheme + 3);
        const auto at = url.rfind('@', authorityEnd);
        if (at != std::string::npos && at > scheme) return CurlFile::RedirectRule::kOwnOrigin;
    }
    std::string head = url.substr(0, 7);
    for (char& c : head) c = static_cast<char>(c | 0x20);
    return head == "http://" ? CurlFile::RedirectRule::kHttpOwnHost
                             : CurlFile::RedirectRule::kHttps;
}

// The range buffer's limit when neither the file's size nor the body's
// length is known: a server that ignores ranges and sends without end
// must not fill the memory.
constexpr std::uint64_t kBodyCeiling = 64 * 1024 * 1024;

}  // namespace

std::string MaskUrlPassword(const std::string& url) {
    const auto scheme = url.find("://");
    if (scheme == std::string::npos) return url;
    const auto authorityStart = scheme + 3;
    auto authorityEnd = url.find_first_of("/?#", authorityStart);
    if (authorityEnd == std::string::npos) authorityEnd = url.size();
    const auto at = url.rfind('@', authorityEnd);
    if (at == std::string::npos || at < authorityStart) return url;
    const auto colon = url.find(':', authorityStart);
    if (colon == std::string::npos || colon > at) return url;
    return url.substr(0, colon + 1) + "*****" + url.substr(at);
}

void ReadReplyHeaderLine(const std::string& original, ReplyHeaders& headers) {
    std::string line = original;
    for (char& c : line)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const auto colon = line.find(':');
    if (colon == std::string::npos) return;
    const std::string name = line.substr(0, colon);
    const std::string value = Trim(line.substr(colon + 1));
    if (name == "content-encoding") {
        headers.identity = value == "identity";
    } else if (name == "content-length") {
        headers.contentLength = LeadingNumber(value);
    } else if (name == "content-range") {
        const auto slash = value.rfind('/');
        headers.contentRangeTotal =
            LeadingNumber(slash == std::string::npos ? std::string() : value.substr(slash + 1));
        // "bytes FIRST-LAST/TOTAL"; "bytes */TOTAL" and anything else hold
        // no range.
        headers.hasContentRange = false;
        if (slash != std::string::npos && value.rfind("bytes ", 0) == 0) {
            const std::string range = Trim(value.substr(6, slash - 6));
            const auto dash = range.find('-');
            if (dash != std::string::npos && IsDigits(range.substr(0, dash)) &&
                IsDigits(range.substr(dash + 1)) && dash <= 19 && range.size() - dash - 1 <= 19) {
                headers.contentRangeFirst = LeadingNumber(range.substr(0, dash));
                headers.contentRangeLast = LeadingNumber(range.substr(dash + 1));
                headers.hasContentRange = headers.contentRangeFirst <= headers.contentRangeLast;
            }
        }
    } else if (name == "etag") {
        headers.etag = Trim(original.substr(colon + 1));
    }
}

bool RangeReplyFits(const ReplyHeaders& reply, std::uint64_t start, std::uint64_t size) {
    if (!reply.hasContentRange || reply.contentRangeFirst != start) return false;
    if (reply.contentRangeLast >= size) return false;
    if (reply.contentRangeTotal != 0 && reply.contentRangeTotal != size) return false;
    const std::uint64_t length = reply.contentRangeLast - reply.contentRangeFirst + 1;
    return reply.contentLength == 0 || reply.contentLength == length;
}

std::string IfRangeHeader(const std::string& etag) {
    if (etag.empty() || etag.rfind("W/", 0) == 0) return {};
    // A tag with a control character is no valid entity tag: it does not
    // go back to the server.
    for (char c : etag)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return {};
    return "If-Range: " + etag;
}

std::uint64_t BodyCeiling(std::uint64_t remoteSize, std::uint64_t contentLength,
                          std::uint64_t fallback) {
    if (remoteSize) return remoteSize;
    if (contentLength) return contentLength;
    return fallback;
}

RangeSlice SliceOfRangeReply(long status, std::uint64_t position, std::uint64_t end,
                             std::uint64_t received) {
    if (status == 206) return {0, std::min<std::uint64_t>(end - position, received)};
    // The server ignored the range and sent the whole file.
    if (received > position)
        return {position, std::min<std::uint64_t>(end - position, received - position)};
    return {};
}

bool IsTransientFailure(const Common::Error& failure) {
    if (const Common::Error status = failure.Find(kServerResponseCode); status.IsSet()) {
        // Any answer of the download server may change (a file not yet
        // published, a server being restarted), except a refusal of the
        // credentials: asking again could lock the account.
        const std::uint64_t code = status.GetNumber("status");
        return code != 401 && code != 403;
    }
    if (failure.Find(kProxyRefusedCredentials).IsSet()) return false;
    if (const Common::Error transfer = failure.Find(kTransferFailed); transfer.IsSet()) {
        switch (static_cast<CURLcode>(transfer.GetNumber("status"))) {
            case CURLE_COULDNT_RESOLVE_PROXY:
            case CURLE_COULDNT_RESOLVE_HOST:
            case CURLE_COULDNT_CONNECT:
            case CURLE_PARTIAL_FILE:
            case CURLE_OPERATION_TIMEDOUT:
            case CURLE_SSL_CONNECT_ERROR:
            case CURLE_GOT_NOTHING:
            case CURLE_SEND_ERROR:
            case CURLE_RECV_ERROR:
            case CURLE_HTTP2:
            case CURLE_HTTP2_STREAM:
                return true;
            default:
                return false;
        }
    }
    return false;
}

bool IsFinalFailure(const Common::Error& failure) {
    if (failure.Find(Common::kErrorFileCorrupted).IsSet()) return true;
    if (failure.Find(kProxyRefusedCredentials).IsSet()) return true;
    const Common::Error status = failure.Find(kServerResponseCode);
    if (!status.IsSet()) return false;
    const std::uint64_t code = status.GetNumber("status");
    return code == 401 || code == 403;
}

bool UnattendedRetry::ShouldRetry(const std::string& url, const Common::Error&) {
    if (url != lastUrl_) {
        lastUrl_ = url;
        count_ = 0;
    }
    ++count_;
    if (count_ > maximum_) return false;
    Sleep(pause_);
    return true;
}

int CancellableProgressReporter::OnTransferProgress(double, double, double, double) {
    return cancel_.TimedWait(0) ? 1 : 0;
}

int InternalProgressReporter::OnTransferProgress(double, double downloadNow, double, double) {
    if (downloadNow > last_) {
        done_ += static_cast<std::uint64_t>(downloadNow - last_);
        progress_.OnProgress(ProgressPercent(done_, total_), name_);
        last_ = downloadNow;
        // While data streams in, the event is looked at once per
        // kCancelCheckBytes: libcurl calls for every piece it receives.
        if (downloadNow - lastCancelCheck_ < kCancelCheckBytes) return 0;
        lastCancelCheck_ = downloadNow;
    }
    return cancel_.TimedWait(0) ? 1 : 0;
}

void AddSystemRootCertificates(void* sslContext) {
    std::vector<CertificateBytes> certificates;
    try {
        EnumSystemCACertificatesInStore(u"ROOT", certificates);
    } catch (const Common::Error&) {
        return;
    }
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
    if (!store) return;
    for (const auto& der : certificates) {
        BIO* bio = BIO_new_mem_buf(der->data(), static_cast<int>(der->size()));
        if (!bio) return;
        X509* certificate = d2i_X509_bio(bio, nullptr);
        BIO_free(bio);
        if (!certificate) {
            ERR_clear_error();
            return;
        }
        const int added = X509_STORE_add_cert(store, certificate);
        X509_free(certificate);
        if (!added) {
            const unsigned long error = ERR_peek_last_error();
            ERR_clear_error();
            if (ERR_GET_LIB(error) == ERR_LIB_X509 &&
                ERR_GET_REASON(error) == X509_R_CERT_ALREADY_IN_HASH_TABLE)
                continue;
            return;
        }
    }
}

WebFile::WebFile(const std::string& url, const std::string& caPath,
                 std::shared_ptr<Network::HttpProxySettings> proxy,
                 std::shared_ptr<QueryRetry> retry, std::shared_ptr<CurlFile::CurlEasy> easy)
    : easy_(easy ? std::move(easy) : std::make_shared<CurlFile::CurlEasyImpl>()),
      proxy_(proxy ? std::move(proxy) : std::make_shared<Network::HttpProxySettings>()),
      retry_(std::move(retry)) {
    easy_->SetOpt(CURLOPT_URL, url.c_str());
    if (!caPath.empty()) {
        // The bundle lies on the machine: libcurl gets its bytes.
        std::string bundle;
        try {
            bundle = Common::ReadCaBundle(caPath);
        } catch (const Common::Error& e) {
            SetError(e);
            return;
        }
        curl_blob blob = Common::CaBundleBlob(bundle);
        easy_->SetOpt(CURLOPT_SSL_VERIFYPEER, std::int64_t{1});
        easy_->SetOpt(CURLOPT_SSL_VERIFYHOST, std::int64_t{2});
        easy_->SetOpt(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
        easy_->SetOpt(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
        easy_->SetOpt(CURLOPT_CAINFO_BLOB, static_cast<void*>(&blob));
        easy_->SetOpt(CURLOPT_CERTINFO, std::int64_t{1});
        easy_->SetOpt(CURLOPT_SSL_CTX_FUNCTION, reinterpret_cast<void*>(&WebFile::SslCtxCallback));
        easy_->SetOpt(CURLOPT_SSL_CTX_DATA, static_cast<void*>(this));
    } else {
        easy_->SetOpt(CURLOPT_SSL_VERIFYPEER, std::int64_t{0});
        easy_->SetOpt(CURLOPT_SSL_VERIFYHOST, std::int64_t{0});
    }
    redirects_ = std::make_unique<CurlFile::RedirectGuard>(RedirectRuleOf(url), url);
    easy_->SetOpt(CURLOPT_FOLLOWLOCATION, std::int64_t{1});
    easy_->SetOpt(CURLOPT_MAXREDIRS, std::int64_t{CurlFile::RedirectGuard::kMaxRedirects});
    easy_->SetOpt(CURLOPT_REDIR_PROTOCOLS_STR, redirects_->Protocols());
    easy_->SetOpt(CURLOPT_UNRESTRICTED_AUTH, std::int64_t{0});
    easy_->SetOpt(CURLOPT_ACCEPT_ENCODING, "identity");
    easy_->SetOpt(CURLOPT_LOW_SPEED_LIMIT, std::int64_t{1});
    easy_->SetOpt(CURLOPT_LOW_SPEED_TIME, std::int64_t{20});
    easy_->SetOpt(CURLOPT_NOPROGRESS, std::int64_t{1});
    // Bodies arrive in large pieces: fewer receive calls, callbacks and
    // writes into the target per megabyte.
    easy_->SetOpt(CURLOPT_BUFFERSIZE, std::int64_t{512 * 1024});
    easy_->SetOpt(CURLOPT_HEADERFUNCTION, reinterpret_cast<void*>(&WebFile::HeaderCallback));
    easy_->SetOpt(CURLOPT_HEADERDATA, static_cast<void*>(this));
    easy_->SetOpt(CURLOPT_NOBODY, std::int64_t{1});
    if (!RetryLoop(&NoPreparation)) return;
    ResolveSize();
    if (!IsOk()) return;
    easy_->SetOpt(CURLOPT_NOBODY, std::int64_t{0});
    // The header callback stays: it checks every redirect and reads the
    // range each body reply holds.
    probing_ = false;
    // Every later range names the version the size came from: a server
    // whose file has changed since answers with the whole new file.
    if (const std::string ifRange = IfRangeHeader(reply_.etag); !ifRange.empty()) {
        headers_ = curl_slist_append(nullptr, ifRange.c_str());
        if (headers_) easy_->SetOpt(CURLOPT_HTTPHEADER, static_cast<void*>(headers_));
    }
}

WebFile::~WebFile() {
    easy_->SetOpt(CURLOPT_HTTPHEADER, static_cast<void*>(nullptr));
    if (headers_) curl_slist_free_all(headers_);
}

void WebFile::ApplyProxySettings() {
    // Each attempt takes the record as it is now: the user may have changed
    // or removed the proxy since the last one. Null puts back curl's
    // default, so a removed proxy or login is not used again.
    const char* const none = nullptr;
    if (proxy_->host.empty()) {
        if (proxyApplied_) easy_->SetOpt(CURLOPT_PROXY, none);
        proxyApplied_ = false;
        return;
    }
    proxyApplied_ = true;
    easy_->SetOpt(CURLOPT_PROXY, proxy_->host.c_str());
    easy_->SetOpt(CURLOPT_PROXYPORT, std::int64_t{proxy_->port});
    if (!proxy_->login.empty() && !proxy_->password.empty()) {
        // Login and password go separately, so that a colon in either
        // cannot move the split between them.
        easy_->SetOpt(CURLOPT_PROXYUSERNAME, proxy_->login.c_str());
        easy_->SetOpt(CURLOPT_PROXYPASSWORD, proxy_->password.c_str());
    } else {
        easy_->SetOpt(CURLOPT_PROXYUSERNAME, none);
        easy_->SetOpt(CURLOPT_PROXYPASSWORD, none);
    }
}

Common::Error WebFile::Perform() {
    redirects_->Restart();
    bodyFault_ = BodyFault::kNone;
    const CURLcode rc = easy_->Perform();
    // What a callback threw stopped the transfer; it goes on to the caller.
    callbackErrors_.Rethrow();
    if (bodyOverCeiling_) return BodyOverCeiling();
    if (bodyFault_ != BodyFault::kNone) return BodyFaultError();
    if (redirects_->Refusal() != CurlFile::RedirectRefusal::kNone) {
        // The location refused is named without its query; the transfer
        // stopped before anything went there.
        const auto at = WI_LOCATION_AT("EnterpriseInstaller::WebFile::Perform", __LINE__);
        const Common::Error cause = Common::ErrorWithStatus(
            at, kTransferFailed,
            CurlFile::RedirectRefusalText(redirects_->Origin(), *redirects_).c_str(),
            static_cast<std::uint64_t>(CURLE_TOO_MANY_REDIRECTS));
        return DownloadError(at, cause);
    }
    if (rc == CURLE_ABORTED_BY_CALLBACK)
        throw FilesError(WI_LOCATION_AT("EnterpriseInstaller::WebFile::Perform", __LINE__),
                         kFileOperationCanceled, 5110, {});
    Common::Error cause;
    if (rc != CURLE_OK) {
        cause = Common::ErrorWithStatus(
            WI_LOCATION_AT("EnterpriseInstaller::WebFile::Perform", __LINE__), kTransferFailed,
            Core::WidenUtf8String(curl_easy_strerror(rc)).c_str(), static_cast<std::uint64_t>(rc));
    } else {
        long code = 0;
        easy_->GetInfo(CURLINFO_RESPONSE_CODE, &code);
        if (code < 400) return Common::Error();
        const auto at = WI_LOCATION_AT("EnterpriseInstaller::WebFile::Perform", __LINE__);
        if (code == 407) {
            // The proxy by its address; its login and password stay out.
            const std::string proxy = proxy_->host + ":" + std::to_string(proxy_->port);
            cause = Common::ErrorWithStatus(
                at, kProxyRefusedCredentials,
                Common::FormatW(Common::GetMessageText(kMsgProxyRefusedCredentials),
                                {Core::WidenUtf8String(proxy)})
                    .c_str(),
                static_cast<std::uint64_t>(code));
        } else {
            cause = Common::ErrorWithStatus(
                at, kServerResponseCode,
                Common::FormatW(Common::GetMessageText(5133),
                                {Core::WidenUtf8String(std::to_string(code))})
                    .c_str(),
                static_cast<std::uint64_t>(code));
        }
    }
    return DownloadError(WI_LOCATION_AT("EnterpriseInstaller::WebFile::Perform", __LINE__), cause);
}

Common::Error WebFile::DownloadError(const Common::ErrorLocation& at, const Common::Error& cause) {
    // The URL that answered, its password masked.
    char* effective = nullptr;
    std::string url;
    if (easy_->GetInfo(CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
        url = MaskUrlPassword(effective);
    return Common::MakeError(kUrlKind, at, kDownloadFailed, Common::GetMessageText(4922),
                             {url.c_str()}, cause);
}

bool WebFile::RetryLoop(void (*prepare)(WebFile& self)) {
    for (;;) {
        prepare(*this);
        ApplyProxySettings();
        Common::Error failure = Perform();
        if (!failure.IsSet()) return true;
        const char* url = failure.GetString("Url");
        if (IsTransientFailure(failure) && retry_ && retry_->ShouldRetry(url ? url : "", failure))
            continue;
        Common::Error recorded(WI_LOCATION_AT("EnterpriseInstaller::WebFile::RetryLoop", __LINE__),
                               FileErrors::kReadError);
        recorded = Common::Error::ErrorWithTextFromLocation(
            WI_LOCATION_AT("EnterpriseInstaller::WebFile::RetryLoop", __LINE__),
            FileErrors::kReadError, FileErrors::Message(FileErrors::kReadError));
        recorded.AddCause(failure);
        SetError(recorded);
        return false;
    }
}

void WebFile::ResolveSize() {
    if (reply_.identity) {
        remoteSize_ = reply_.contentLength;
        return;
    }
    easy_->SetOpt(CURLOPT_NOBODY, std::int64_t{0});
    easy_->SetOpt(CURLOPT_RANGE, "0-0");
    easy_->SetOpt(CURLOPT_WRITEFUNCTION, reinterpret_cast<void*>(&WebFile::BufferWrite));
    easy_->SetOpt(CURLOPT_WRITEDATA, static_cast<void*>(this));
    const bool ok = RetryLoop([](WebFile& self) { self.rangeBuffer_.clear(); });
    rangeBuffer_.clear();
    easy_->SetOpt(CURLOPT_RANGE, static_cast<const char*>(nullptr));
    if (ok) remoteSize_ = reply_.contentRangeTotal;
}

std::uint64_t WebFile::BufferCeiling() const {
    return BodyCeiling(remoteSize_, reply_.contentLength, kBodyCeiling);
}

Common::Error WebFile::BodyOverCeiling() {
    bodyOverCeiling_ = false;
    const auto at = WI_LOCATION_AT("EnterpriseInstaller::WebFile::Perform", __LINE__);
    const Common::Error cause = FilesError(
        at, kTransferFailed, 4959, {Core::WidenUtf8String(std::to_string(BufferCeiling()))});
    return DownloadError(at, cause);
}

Common::Error WebFile::BodyFaultError() {
    const auto at = WI_LOCATION_AT("EnterpriseInstaller::WebFile::Perform", __LINE__);
    const std::u16string server = Core::WidenUtf8String(redirects_->Origin());
    const Common::Error cause =
        bodyFault_ == BodyFault::kPastEnd
            ? FilesError(at, kTransferFailed, kMsgBodyPastEnd,
                         {server, Core::WidenUtf8String(std::to_string(remoteSize_)), name_})
            : FilesError(at, kTransferFailed, kMsgWrongRange,
                         {server, name_, Core::WidenUtf8String(std::to_string(rangeStart_))});
    return DownloadError(at, cause);
}

void WebFile::SetRange(std::uint64_t first, std::uint64_t last) {
    rangeText_ = std::to_string(first) + "-" + std::to_string(last);
    easy_->SetOpt(CURLOPT_RANGE, rangeText_.c_str());
}

std::uint64_t WebFile::SeekBegin(std::uint64_t offset) {
    position_ = offset;
    return position_;
}

std::uint64_t WebFile::SeekCurrent(std::int64_t delta) {
    position_ += static_cast<std::uint64_t>(delta);
    return position_;
}

std::uint64_t WebFile::SeekEnd(std::int64_t delta) {
    position_ = remoteSize_ + static_cast<std::uint64_t>(delta);
    return position_;
}

void WebFile::Read(void* buffer, std::uint32_t size, std::uint32_t* read) {
    *read = 0;
    const std::uint64_t end = std::min<std::uint64_t>(position_ + size, remoteSize_);
    if (!IsOk() || size == 0 || position_ >= end) return;
    auto* out = static_cast<unsigned char*>(buffer);
    if (rangeBuffer_.size() == remoteSize_) {
        std::memcpy(out, rangeBuffer_.data() + position_, end - position_);
        *read = static_cast<std::uint32_t>(end - position_);
        position_ = end;
        return;
    }
    SetRange(position_, end - 1);
    CancellableProgressReporter reporter(cancel_);
    easy_->SetOpt(CURLOPT_NOPROGRESS, std::int64_t{0});
    easy_->SetOpt(CURLOPT_XFERINFOFUNCTION, reinterpret_cast<void*>(&WebFile::ProgressHook));
    progressReporter_ = &reporter;
    easy_->SetOpt(CURLOPT_XFERINFODATA, static_cast<void*>(this));
    easy_->SetOpt(CURLOPT_WRITEFUNCTION, reinterpret_cast<void*>(&WebFile::BufferWrite));
    easy_->SetOpt(CURLOPT_WRITEDATA, static_cast<void*>(this));
    bool ok = false;
    try {
        ok = RetryLoop([](WebFile& self) { self.rangeBuffer_.clear(); });
    } catch (...) {
        easy_->SetOpt(CURLOPT_NOPROGRESS, std::int64_t{1});
        progressReporter_ = nullptr;
        throw;
    }
    easy_->SetOpt(CURLOPT_NOPROGRESS, std::int64_t{1});
    progressReporter_ = nullptr;
    if (!ok) return;
    long code = 0;
    easy_->GetInfo(CURLINFO_RESPONSE_CODE, &code);
    if (code == 206 && !RangeReplyFits(transfer_, position_, remoteSize_)) {
        // Bytes of another range than asked for are not the file's.
        rangeStart_ = position_;
        bodyFault_ = BodyFault::kWrongRange;
        Common::Error recorded = Common::Error::ErrorWithTextFromLocation(
            WI_LOCATION_AT("EnterpriseInstaller::WebFile::Read", __LINE__), FileErrors::kReadError,
            FileErrors::Message(FileErrors::kReadError));
        recorded.AddCause(BodyFaultError());
        SetError(recorded);
        return;
    }
    const RangeSlice slice = SliceOfRangeReply(code, position_, end, rangeBuffer_.size());
    if (slice.count) std::memcpy(out, rangeBuffer_.data() + slice.offset, slice.count);
    position_ += slice.count;
    *read = static_cast<std::uint32_t>(slice.count);
}

void WebFile::Download(ProgressCallback& progress, const std::u16string& name, ro_file& target,
                       std::uint64_t total, std::uint64_t& done, Common::Event& cancel) {
    const auto at = WI_LOCATION_AT("EnterpriseInstaller::WebFile::Download", __LINE__);
    InternalProgressReporter reporter(progress, name, total, done, cancel);
    std::uint64_t size = target.GetSize();
    if (!target.IsOk())
        throw FilesError(at, FileErrors::kSeekError, 2832, {}, target.TakeLastError());
    if (size != 0 && size <= remoteSize_) {
        done += size;
        progress.OnProgress(ProgressPercent(done, total), name);
        if (size == remoteSize_) return;
    } else if (size > remoteSize_) {
        target.Truncate(0);
        if (!target.IsOk())
            throw FilesError(at, FileErrors::kSeekError, 2832, {}, target.TakeLastError());
        size = 0;
    }
    if (size >= remoteSize_) throw FilesError(at, kFilesInternalError, 5132, {});
    struct Restore {
        WebFile& self;
        ~Restore() {
            self.easy_->SetOpt(CURLOPT_NOPROGRESS, std::int64_t{1});
            self.progressReporter_ = nullptr;
            self.target_ = nullptr;
            self.reporter_ = nullptr;
            self.done_ = nullptr;
        }
    } restore{*this};
    target_ = &target;
    reporter_ = &reporter;
    done_ = &done;
    name_ = name;
    bool startedOver = false;
    easy_->SetOpt(CURLOPT_NOPROGRESS, std::int64_t{0});
    easy_->SetOpt(CURLOPT_XFERINFOFUNCTION, reinterpret_cast<void*>(&WebFile::ProgressHook));
    progressReporter_ = &reporter;
    easy_->SetOpt(CURLOPT_XFERINFODATA, static_cast<void*>(this));
    easy_->SetOpt(CURLOPT_WRITEFUNCTION, reinterpret_cast<void*>(&WebFile::TargetWrite));
    easy_->SetOpt(CURLOPT_WRITEDATA, static_cast<void*>(this));
    for (;;) {
        target.SeekEnd(0);
        if (!target.IsOk())
            throw FilesError(at, FileErrors::kSeekError, 2832, {}, target.TakeLastError());
        position_ = size;
        rangeStart_ = size;
        bodyChecked_ = false;
        // Each attempt's byte counts start from 0 again: its bytes come
        // after those already written.
        reporter.Restart();
        SetRange(size, remoteSize_ - 1);
        ApplyProxySettings();
        writeError_ = Common::Error();
        received_ = 0;
        const std::uint64_t doneBefore = done;
        Common::Error failure = Perform();
        if (writeError_.IsSet()) {
            // The target refused the bytes (a full disk, say): no transfer
            // helps, and the error names the file and what the disk said.
            throw FilesError(at, kFileNotWritten, kMsgFileNotWritten, {name}, writeError_);
        }
        if (!failure.IsSet()) return;
        if (bodyFault_ == BodyFault::kWrongRange && rangeStart_ > 0 && !startedOver) {
            // The rest of the file came with another range than asked for:
            // the bytes so far are dropped and the file comes whole.
            startedOver = true;
            target.Truncate(0);
            if (!target.IsOk())
                throw FilesError(at, FileErrors::kSeekError, 2832, {}, target.TakeLastError());
            // Neither the partial bytes nor those of the refused reply count.
            done = doneBefore - std::min(doneBefore, size);
            size = 0;
            continue;
        }
        const char* url = failure.GetString("Url");
        if (!IsTransientFailure(failure) || !retry_ ||
            !retry_->ShouldRetry(url ? url : "", failure)) {
            Common::Error recorded = Common::Error::ErrorWithTextFromLocation(
                at, FileErrors::kReadError, FileErrors::Message(FileErrors::kReadError));
            recorded.AddCause(failure);
            SetError(recorded);
            return;
        }
        size = target.GetSize();
        if (!target.IsOk())
            throw FilesError(at, FileErrors::kSeekError, 2832, {}, target.TakeLastError());
        if (size >= remoteSize_) throw FilesError(at, kFilesInternalError, 5132, {});
    }
}

std::size_t WebFile::HeaderCallback(char* data, std::size_t size, std::size_t count, void* self) {
    auto& file = *static_cast<WebFile*>(self);
    return file.callbackErrors_.Guard(std::size_t{0}, [&]() -> std::size_t {
        const std::size_t n = size * count;
        char* current = nullptr;
        if (file.easy_->GetInfo(CURLINFO_EFFECTIVE_URL, &current) != CURLE_OK) current = nullptr;
        // A redirect the rule refuses ends the transfer before it is followed.
        if (!file.redirects_->OnHeaderLine(current, data, n)) return 0;
        ReplyHeaders& headers = file.probing_ ? file.reply_ : file.transfer_;
        // Each reply (of a redirect, of a proxy's tunnel) brings its own.
        if (IsStatusLine(data, n)) headers = ReplyHeaders();
        ReadReplyHeaderLine(std::string(data, n), headers);
        return n;
    });
}

std::size_t WebFile::BufferWrite(char* data, std::size_t size, std::size_t count, void* self) {
    auto& file = *static_cast<WebFile*>(self);
    return file.callbackErrors_.Guard(std::size_t{0}, [&]() -> std::size_t {
        auto& buffer = file.rangeBuffer_;
        const std::size_t n = size * count;
        if (buffer.size() + n > file.BufferCeiling()) {
            // Ends the transfer; Perform reports it.
            file.bodyOverCeiling_ = true;
            return 0;
        }
        buffer.insert(buffer.end(), data, data + n);
        return n;
    });
}

std::size_t WebFile::TargetWrite(char* data, std::size_t size, std::size_t count, void* self) {
    auto& file = *static_cast<WebFile*>(self);
    const std::size_t n = size * count;
    return file.callbackErrors_.Guard(std::size_t{0}, [&]() -> std::size_t {
        if (!file.bodyChecked_) {
            file.bodyChecked_ = true;
            long code = 0;
            file.easy_->GetInfo(CURLINFO_RESPONSE_CODE, &code);
            file.discardBody_ = code >= 400;
            if (code == 200 && file.rangeStart_ > 0) {
                // The whole file instead of the rest of it (a server without
                // ranges, or a file changed since): start the target anew.
                file.target_->Truncate(0);
                file.target_->SeekBegin(0);
                if (!file.target_->IsOk()) return 0;
                *file.done_ -= std::min(*file.done_, file.rangeStart_);
                file.rangeStart_ = 0;
            }
            if (code == 206 &&
                !RangeReplyFits(file.transfer_, file.rangeStart_, file.remoteSize_)) {
                // Bytes of another range would land at the wrong place.
                file.bodyFault_ = BodyFault::kWrongRange;
                return 0;
            }
        }
        // An error page is not part of the file.
        if (file.discardBody_) return n;
        if (file.rangeStart_ + file.received_ + n > file.remoteSize_) {
            // A body that goes on past the file's end (one without end)
            // stops here.
            file.bodyFault_ = BodyFault::kPastEnd;
            return 0;
        }
        file.received_ += n;
        file.target_->Write(data, static_cast<std::uint32_t>(n));
        if (!file.target_->IsOk()) {
            file.writeError_ = file.target_->TakeLastError();
            if (file.writeError_.GetCode() == FileErrors::kDiskFull)
                file.writeError_.AddWindowsError(ERROR_DISK_FULL);
            return 0;
        }
        return n;
    });
}

int WebFile::ProgressHook(void* self, curl_off_t downloadTotal, curl_off_t downloadNow,
                          curl_off_t uploadTotal, curl_off_t uploadNow) {
    auto& file = *static_cast<WebFile*>(self);
    return file.callbackErrors_.Guard(1, [&] {
        return file.progressReporter_->OnTransferProgress(
            static_cast<double>(downloadTotal), static_cast<double>(downloadNow),
            static_cast<double>(uploadTotal), static_cast<double>(uploadNow));
    });
}

CURLcode WebFile::SslCtxCallback(CURL* handle, void* context, void*) {
    AddSystemRootCertificates(context);
    // The peer's name is checked in the handshake too (an address only
    // against an address SAN), so a wrong certificate gets no request.
    X509_VERIFY_PARAM* param =
        context ? SSL_CTX_get0_param(static_cast<SSL_CTX*>(context)) : nullptr;
    return CurlFile::CheckPeerNameInHandshake(handle, param) ? CURLE_OK : CURLE_SSL_CERTPROBLEM;
}

}  // namespace EnterpriseInstaller
