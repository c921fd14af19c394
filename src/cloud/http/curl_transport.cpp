// The libcurl transport: one easy handle per request over a share that
// keeps connections, TLS sessions, DNS answers and cookies between them.
#include "cloud/curl_transport.h"

#include <atomic>
#include <cctype>
#include <cstring>

#include "cloud/http_errors.h"
#include "core/assert.h"
#include "core/curl_easy.h"
#include "core/format.h"
#include "core/messages.h"
#include "core/redirect_guard.h"
#include "core/text.h"
#include "logging/logging.h"
#include "winsys/systime.h"

WI_SOURCE_FILE("common/http/curl/transport");

namespace Http {
namespace Curl {

namespace {

std::atomic<std::uint64_t> g_RequestNumber{0};

Logging::SourceLocation Here(const char* function, int line) {
    return Logging::SourceLocation(kWiSourcePath, function, line);
}

std::uint64_t Now100ns() {
    FILETIME time{};
    GetSystemTimeAsFileTime(&time);
    return (std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
}

Common::Error CatalogueError(const char* function, std::uint32_t line, std::uint32_t code,
                             std::uint32_t message) {
    return Common::Error::ErrorWithText(WI_LOCATION_AT(function, line), code,
                                        Common::GetMessageText(message));
}

constexpr Common::ErrorParam kTransferParams[] = {
    {"requestType", Common::ErrorParamType::Narrow}, {"uri", Common::ErrorParamType::Narrow},
    {"host", Common::ErrorParamType::Narrow},        {"port", Common::ErrorParamType::Number},
    {"curlResult", Common::ErrorParamType::Number},
};
constexpr Common::ErrorKind kTransferKind(kTransferParams,
                                          "requestType,uri,host,port,curlResult,$module");

bool IsLineEnd(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool StartsWithNoCase(const char* text, std::size_t length, const char* prefix) {
    const std::size_t n = std::strlen(prefix);
    if (length < n) return false;
    for (std::size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    return true;
}

int DebugCallback(CURL*, curl_infotype type, char* data, std::size_t size, void*) {
    // A trace line that cannot be written is dropped; the transfer goes on.
    try {
        std::string line;
        if (FormatDebugLine(type, data, size, line))
            Logging::WriteFormatAt("curl", Logging::DEBUG_TRACE,
                                   Here("Http::Curl::DebugCallback", 0), "%s", line.c_str());
    } catch (...) {
    }
    return 0;
}

// What the write, header and progress callbacks of one request work on.
struct CallbackTarget {
    TransportResult* result = nullptr;
    const TransportRequest* request = nullptr;
    CurlFile::CallbackExceptions errors;
    CURL* handle = nullptr;
    std::unique_ptr<CurlFile::RedirectGuard> redirects;
    std::uint64_t headerBytes = 0;
    bool overCeiling = false;  // the reply passed kReplyCeiling or kHeaderCeiling
};

std::size_t WriteCallback(char* data, std::size_t size, std::size_t count, void* target) {
    auto* t = static_cast<CallbackTarget*>(target);
    return t->errors.Guard(std::size_t{0}, [&]() -> std::size_t {
        const std::size_t n = size * count;
        if (t->result->body.size() + n > kReplyCeiling) {
            t->overCeiling = true;
            return 0;
        }
        t->result->body.insert(t->result->body.end(), data, data + n);
        return n;
    });
}

// The length a "Content-Length" line announces; 0 for any other line.
std::uint64_t AnnouncedLength(const char* line, std::size_t length) {
    if (!StartsWithNoCase(line, length, "content-length:")) return 0;
    std::uint64_t n = 0;
    for (std::size_t i = std::strlen("content-length:"); i < length; ++i) {
        const char c = line[i];
        if (c == ' ' || c == '\t') continue;
        if (c < '0' || c > '9') break;
        if (n > kReplyCeiling) break;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return n;
}

std::size_t HeaderCallback(char* data, std::size_t size, std::size_t count, void* target) {
    auto* t = static_cast<CallbackTarget*>(target);
    return t->errors.Guard(std::size_t{0}, [&]() -> std::size_t {
        const std::size_t n = size * count;
        t->headerBytes += n;
        // A body announced over the ceiling ends the transfer before it
        // arrives; so do headers without end.
        if (t->headerBytes > kHeaderCeiling || AnnouncedLength(data, n) > kReplyCeiling) {
            t->overCeiling = true;
            return 0;
        }
        if (t->redirects && !t->redirects->OnHeaderLine(t->handle, data, n)) return 0;
        ParseHeaderLine(data, n, t->result->headers);
        return n;
    });
}

// libcurl pairs every lock call with an unlock call of the same kind, so
// these callbacks cannot hold the lock through a guard object.
bool ValidLockData(curl_lock_data data) {
    const bool valid = data != CURL_LOCK_DATA_NONE && data < CURL_LOCK_DATA_LAST;
    COMMON_ASSERT_TEXT(valid, "data != CURL_LOCK_DATA_NONE && data < CURL_LOCK_DATA_LAST");
    return valid;
}

void LockSharedData(CURL*, curl_lock_data data, curl_lock_access, void* locks) {
    if (!ValidLockData(data)) return;
    static_cast<Common::Mutex*>(locks)[data - 1].Lock();
}

void UnlockSharedData(CURL*, curl_lock_data data, void* locks) {
    if (!ValidLockData(data)) return;
    static_cast<Common::Mutex*>(locks)[data - 1].Unlock();
}

int ProgressCallback(void* target, curl_off_t downloadTotal, curl_off_t downloaded,
                     curl_off_t uploadTotal, curl_off_t uploaded) {
    auto* t = static_cast<CallbackTarget*>(target);
    return t->errors.Guard(1, [&] {
        bool abort = false;
        t->request->onProgress(
            static_cast<std::uint32_t>(downloadTotal), static_cast<std::uint32_t>(downloaded),
            static_cast<std::uint32_t>(uploadTotal), static_cast<std::uint32_t>(uploaded), &abort);
        return abort ? 1 : 0;
    });
}

std::int64_t TimeInfo(CURL* handle, CURLINFO info) {
    curl_off_t value = 0;
    return curl_easy_getinfo(handle, info, &value) == CURLE_OK ? value : 0;
}

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct MimeDeleter {
    void operator()(curl_mime* form) const { curl_mime_free(form); }
};

}  // namespace

// The state of one request, alive until the method returns.
struct TransportWithSharedCaches::Scope {
    std::shared_ptr<CURL> handle;
    std::unique_ptr<curl_mime, MimeDeleter> form;
    std::vector<std::uint8_t> body;
    std::string login;
    std::string password;
    std::unique_ptr<curl_slist, SlistDeleter> headers;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    std::string url;
    std::int32_t port = 0;
    std::string host;
    const char* method = "";
    const TransportRequest* request = nullptr;
    TransportResult result;
    CallbackTarget callbacks{&result, nullptr, {}, nullptr, nullptr, 0, false};

    Common::Error MakeError(CURLcode r) const {
        const std::string server = FormatServerForMessage(host, port);
        if (callbacks.overCeiling) {
            const std::u16string text = Common::FormatMessage(
                Common::GetMessageText(kMsgReplyTooLarge), server, std::to_string(kReplyCeiling));
            return Common::Error::ErrorWithText(
                WI_LOCATION_AT("Http::Curl::CurlDetails::RequestScope::MakeError", __LINE__),
                kErrReplyTooLarge, text.c_str());
        }
        if (callbacks.redirects &&
            callbacks.redirects->Refusal() != CurlFile::RedirectRefusal::kNone) {
            return Common::Error::ErrorWithText(
                WI_LOCATION_AT("Http::Curl::CurlDetails::RequestScope::MakeError", __LINE__),
                kErrRedirectRefused,
                CurlFile::RedirectRefusalText(server, *callbacks.redirects).c_str());
        }
        if (r == CURLE_OK) return Common::Error();
        const std::u16string text = Common::FormatMessage(
            Common::GetMessageText(kMsgCommunicationFailed), server, std::string(errorBuffer));
        Common::Error cause = Common::Error::ErrorWithText(
            WI_LOCATION_AT("Http::Curl::CurlDetails::RequestScope::MakeError", __LINE__),
            kErrCurlBase | static_cast<std::uint32_t>(r), text.c_str());
        return Common::MakeError(
            kTransferKind,
            WI_LOCATION_AT("Http::Curl::CurlDetails::RequestScope::MakeError", __LINE__),
            kErrTransfer, Common::GetMessageText(kMsgTransferError),
            {method, url.c_str(), host.c_str(), static_cast<std::int64_t>(port),
             static_cast<std::int64_t>(r)},
            cause);
    }
};

std::string BuildUrl(CURL* handle, const std::string& base, const std::string& path,
                     const std::map<std::string, std::string>& parameters) {
    std::string url = base;
    if (!base.empty() && !path.empty()) {
        const bool baseSlash = base.back() == '/';
        const bool pathSlash = path.front() == '/';
        if (baseSlash && pathSlash)
            url.append(path, 1, std::string::npos);
        else if (!baseSlash && !pathSlash)
            url += "/" + path;
        else
            url += path;
    } else {
        url += path;
    }
    // A URL text that already holds a query gets the parameters after "&".
    bool first = url.find('?') == std::string::npos;
    auto escape = [handle](const std::string& text) {
        char* escaped = curl_easy_escape(handle, text.data(), static_cast<int>(text.size()));
        if (!escaped)
            throw CatalogueError("Http::Curl::Escape", __LINE__, kErrEscape, kMsgEscapeFailed);
        std::string out(escaped);
        curl_free(escaped);
        return out;
    };
    for (const auto& [key, value] : parameters) {
        url += first ? "?" : "&";
        first = false;
        url += escape(key) + "=" + escape(value);
    }
    return url;
}

std::string FormatServerForMessage(const std::string& url, std::int32_t port) {
    if ((port == 443 && url.rfind("https://", 0) == 0) ||
        (port == 80 && url.rfind("http://", 0) == 0))
        return url;
    return url + ":" + std::to_string(port);
}

void ParseHeaderLine(const char* line, std::size_t length,
                     std::map<std::string, std::string>& headers) {
    const char* colon = static_cast<const char*>(std::memchr(line, ':', length));
    if (!colon) return;
    std::string name(line, colon);
    const char* first = colon + 1;
    const char* last = line + length;
    while (first < last && *first == ' ') ++first;
    // The line's end (CR LF, or a bare LF) and the blanks before it are not
    // part of the value.
    const char* end = last;
    while (end > first && IsLineEnd(end[-1])) --end;
    std::string& entry = headers[name];
    entry.append(first, end);
    if (name == "Set-Cookie") entry += ";";
}

std::string MaskHeaderBlock(const std::string& block) {
    static const char* const kSecret[] = {
        "authorization:", "proxy-authorization:", "cookie:", "set-cookie:"};
    std::string out;
    std::size_t start = 0;
    while (start < block.size()) {
        std::size_t end = block.find('\n', start);
        end = end == std::string::npos ? block.size() : end + 1;
        const char* line = block.data() + start;
        const std::size_t length = end - start;
        bool masked = false;
        for (const char* name : kSecret) {
            if (StartsWithNoCase(line, length, name)) {
                out.append(line, std::strlen(name));
                out += " ";
                out += Logging::kMaskedValue;
                if (block[end - 1] == '\n') out += block[end - 2] == '\r' ? "\r\n" : "\n";
                masked = true;
                break;
            }
        }
        if (!masked) out.append(line, length);
        start = end;
    }
    return out;
}

bool FormatDebugLine(curl_infotype type, const char* data, std::size_t size, std::string& out) {
    if (type == CURLINFO_SSL_DATA_IN || type == CURLINFO_SSL_DATA_OUT) {
        out = (type == CURLINFO_SSL_DATA_IN ? "<= Recv SSL data: " : "=> Send SSL data: ") +
              std::to_string(size) + " bytes";
        return true;
    }
    if (type == CURLINFO_DATA_OUT || type == CURLINFO_DATA_IN) {
        // Sent bodies may hold passwords and received ones tokens and
        // device codes: only their size is logged.
        out = (type == CURLINFO_DATA_IN ? "<= Recv data: " : "=> Send data: ") +
              std::to_string(size) + " bytes";
        return true;
    }
    std::string text(data, size);
    if (type == CURLINFO_HEADER_OUT || type == CURLINFO_HEADER_IN) text = MaskHeaderBlock(text);
    std::size_t end = text.size();
    while (end > 0 && (IsLineEnd(text[end - 1]) || text[end - 1] == ':')) --end;
    if (end == 0) {
        bool blank = true;
        for (char c : text)
            if (!IsLineEnd(c)) blank = false;
        if (blank) return false;  // empty or nothing but white space
    } else {
        text.resize(end);
    }
    const char* prefix = nullptr;
    switch (type) {
        case CURLINFO_TEXT:
            prefix = "== Info: ";
            break;
        case CURLINFO_HEADER_IN:
            prefix = "<= Recv header: ";
            break;
        case CURLINFO_HEADER_OUT:
            prefix = "=> Send header: ";
            break;
        default:
            return false;
    }
    out = prefix + text;
    return true;
}

Handle::Handle() : handle_(curl_easy_init()) {
    if (!handle_)
        throw CatalogueError("Http::Curl::Handle::Handle", __LINE__, kErrInit,
                             kMsgHandleInitFailed);
    if (Logging::CheckLevel("curl", Logging::DEBUG_TRACE)) {
        curl_easy_setopt(handle_, CURLOPT_DEBUGFUNCTION, &DebugCallback);
        curl_easy_setopt(handle_, CURLOPT_VERBOSE, 1L);
    }
}

Handle::~Handle() {
    if (handle_) curl_easy_cleanup(handle_);
}

std::shared_ptr<CURL> Handle::Release() {
    std::shared_ptr<CURL> shared(handle_, curl_easy_cleanup);
    handle_ = nullptr;
    return shared;
}

TransportWithSharedCaches::TransportWithSharedCaches(std::shared_ptr<GlobalOptions> options,
                                                     const ServerAddress& address,
                                                     const std::u16string& login,
                                                     const std::u16string& password,
                                                     const std::string& scheme,
                                                     const std::string& credentials)
    : options_(std::move(options)),
      address_(address),
      login_(login),
      password_(password),
      scheme_(scheme),
      credentials_(credentials) {
    InitShare();
}

TransportWithSharedCaches::~TransportWithSharedCaches() {
    const CURLSHcode r = curl_share_cleanup(share_);
    if (r != CURLSHE_OK)
        Logging::WriteFormatAt(
            nullptr, Logging::ERROR_TRACE,
            Here("Http::Curl::TransportWithSharedCaches::~TransportWithSharedCaches", __LINE__),
            "Failed to release curl cache, error %d", static_cast<int>(r));
}

void TransportWithSharedCaches::InitShare() {
    share_ = curl_share_init();
    if (!share_)
        throw CatalogueError("Http::Curl::TransportWithSharedCaches::InitShare", __LINE__, kErrInit,
                             kMsgShareInitFailed);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &LockSharedData);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &UnlockSharedData);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, static_cast<void*>(locks_));
}

TransportResult TransportWithSharedCaches::Head(const TransportRequest& request) {
    Handle handle;
    curl_easy_setopt(handle.Get(), CURLOPT_NOBODY, 1L);
    return PrepareRequest(handle, "HEAD", request, false);
}

TransportResult TransportWithSharedCaches::Get(const TransportRequest& request) {
    Handle handle;
    curl_easy_setopt(handle.Get(), CURLOPT_HTTPGET, 1L);
    return PrepareRequest(handle, "GET", request, false);
}

TransportResult TransportWithSharedCaches::Post(const TransportRequest& request) {
    Handle handle;
    curl_easy_setopt(handle.Get(), CURLOPT_POST, 1L);
    curl_easy_setopt(handle.Get(), CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_ALL));
    return PrepareRequest(handle, "POST", request, true);
}

TransportResult TransportWithSharedCaches::PostMultipart(const TransportRequest& request,
                                                         const FilePart& part) {
    Handle handle;
    curl_mime* form = curl_mime_init(handle.Get());
    if (!form)
        throw CatalogueError("Http::Curl::TransportWithSharedCaches::PostMultipart", __LINE__,
                             kErrInit, kMsgHandleInitFailed);
    std::unique_ptr<curl_mime, MimeDeleter> owner(form);
    curl_mimepart* field = curl_mime_addpart(form);
    curl_mime_name(field, part.fieldName.empty() ? "filepart" : part.fieldName.c_str());
    curl_mime_type(field, part.contentType.c_str());
    curl_mime_filename(field, part.fileName.c_str());
    curl_mime_data(field, reinterpret_cast<const char*>(part.content.data()), part.content.size());
    curl_easy_setopt(handle.Get(), CURLOPT_MIMEPOST, form);
    curl_easy_setopt(handle.Get(), CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_ALL));
    return PrepareRequest(handle, "POST", request, false, owner.release());
}

TransportResult TransportWithSharedCaches::Put(const TransportRequest& request) {
    Handle handle;
    curl_easy_setopt(handle.Get(), CURLOPT_CUSTOMREQUEST, "PUT");
    curl_easy_setopt(handle.Get(), CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_ALL));
    return PrepareRequest(handle, "PUT", request, true);
}

TransportResult TransportWithSharedCaches::Delete(const TransportRequest& request) {
    Handle handle;
    curl_easy_setopt(handle.Get(), CURLOPT_CUSTOMREQUEST, "DELETE");
    curl_easy_setopt(handle.Get(), CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_ALL));
    return PrepareRequest(handle, "DELETE", request, !request.body.empty());
}

TransportResult TransportWithSharedCaches::Patch(const TransportRequest& request) {
    Handle handle;
    curl_easy_setopt(handle.Get(), CURLOPT_CUSTOMREQUEST, "PATCH");
    curl_easy_setopt(handle.Get(), CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_ALL));
    return PrepareRequest(handle, "PATCH", request, true);
}

TransportResult TransportWithSharedCaches::PrepareRequest(Handle& handle, const char* method,
                                                          const TransportRequest& request,
                                                          bool sendBody, curl_mime* form) {
    Scope scope;
    scope.form.reset(form);
    scope.handle = handle.Release();
    CURL* h = scope.handle.get();
    scope.request = &request;
    scope.callbacks.request = &request;
    // With a completion handler no failure of the set-up raises either.
    try {
        curl_easy_setopt(h, CURLOPT_SHARE, share_);

        curl_slist* list = nullptr;
        auto append = [&list, &scope](const std::string& line) {
            curl_slist* grown = curl_slist_append(list, line.c_str());
            if (!grown)
                throw CatalogueError("Http::Curl::TransportWithSharedCaches::PrepareRequest",
                                     __LINE__, kErrInit, kMsgHandleInitFailed);
            list = grown;
            scope.headers.release();
            scope.headers.reset(list);
        };
        if (!credentials_.empty()) append("Authorization: " + scheme_ + " " + credentials_);
        for (const auto& [name, value] : request.headers) append(name + ": " + value);
        if (list) curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);

        if (sendBody) {
            scope.body = request.body;
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, scope.body.data());
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(scope.body.size()));
        }
        if (credentials_.empty() && !login_.empty()) {
            scope.login = Core::ConvertToUtf8(login_);
            scope.password = Core::ConvertToUtf8(password_);
            curl_easy_setopt(h, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
            curl_easy_setopt(h, CURLOPT_USERNAME, scope.login.c_str());
            curl_easy_setopt(h, CURLOPT_PASSWORD, scope.password.c_str());
        }

        // A request that carries a credential (an authorization, a login,
        // a body such as a password grant) is never sent to another origin.
        bool credential =
            !credentials_.empty() || !login_.empty() || form || (sendBody && !request.body.empty());
        for (const auto& [name, value] : request.headers)
            if (StartsWithNoCase(name.c_str(), name.size(), "authorization") ||
                StartsWithNoCase(name.c_str(), name.size(), "cookie"))
                credential = true;

        scope.result.host = address_.url;
        scope.result.port = address_.port;
        scope.url = BuildUrl(h, address_.url, request.path, request.parameters);
        scope.port = address_.port;
        scope.host = address_.url;
        scope.method = method;

        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 20L);
        curl_easy_setopt(h, CURLOPT_TIMEOUT, 120L);
        curl_easy_setopt(h, CURLOPT_URL, scope.url.c_str());
        curl_easy_setopt(h, CURLOPT_PORT, static_cast<long>(address_.port));
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &WriteCallback);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &scope.callbacks);
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &HeaderCallback);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, &scope.callbacks);
        if (request.onProgress) {
            curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &ProgressCallback);
            curl_easy_setopt(h, CURLOPT_XFERINFODATA, &scope.callbacks);
            curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        }
        if (options_) options_->Apply(h, address_);
        scope.callbacks.handle = h;
        scope.callbacks.redirects = std::make_unique<CurlFile::RedirectGuard>(
            credential ? CurlFile::RedirectRule::kOwnOrigin : CurlFile::RedirectRule::kHttps,
            scope.url, static_cast<long>(address_.port));
        scope.callbacks.redirects->Apply(h);
    } catch (const Common::Error& e) {
        if (!request.onComplete) throw;
        request.onComplete(e, TransportResult());
        TransportResult placeholder;
        placeholder.status = 100;
        return placeholder;
    }
    return PerformRequest(scope);
}

TransportResult TransportWithSharedCaches::PerformRequest(Scope& scope) {
    CURL* h = scope.handle.get();
    scope.result.status = 0;
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, scope.errorBuffer);
    const unsigned long long number = ++g_RequestNumber;
    Logging::WriteFormatAt("curl", Logging::INFORMATION,
                           Here("Http::Curl::TransportWithSharedCaches::PerformRequest", __LINE__),
                           "[%llu] +%s %s", number, scope.method, scope.url.c_str());
    const std::uint64_t start = Now100ns();
    // The end line, written however the method leaves once a status came.
    struct EndLine {
        Scope& scope;
        unsigned long long number;
        std::uint64_t start;
        ~EndLine() {
            if (scope.result.status == 0) return;
            const unsigned long long elapsed = (Now100ns() - start) / 10000;
            Logging::WriteFormatAt(
                "curl", Logging::INFORMATION,
                Here("Http::Curl::TransportWithSharedCaches::PerformRequest", __LINE__),
                "[%llu] -%s %s, code: %ld, elapsed time %llums", number, scope.method,
                scope.url.c_str(), static_cast<long>(scope.result.status), elapsed);
        }
    } endLine{scope, number, start};

    const CURLcode r = curl_easy_perform(h);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    // What a callback threw stopped the transfer; it goes on to the caller.
    scope.callbacks.errors.Rethrow();
    Common::Error error = scope.MakeError(r);
    if (error) {
        Logging::TracerIf* log = Logging::GetLogInterface();
        log->TraceError(log, "curl", Logging::ERROR_TRACE, &error);
        if (scope.request->onComplete) {
            scope.request->onComplete(error, TransportResult());
            TransportResult placeholder;
            placeholder.status = 100;
            return placeholder;
        }
        throw error;
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    scope.result.status = static_cast<std::int32_t>(status);
    double total = 0.0;
    if (curl_easy_getinfo(h, CURLINFO_TOTAL_TIME, &total) != CURLE_OK) total = 0.0;
    scope.result.totalTime = total;
    if (scope.request->timings) {
        TransportTimings t;
        t.nameLookup = TimeInfo(h, CURLINFO_NAMELOOKUP_TIME_T);
        t.connect = TimeInfo(h, CURLINFO_CONNECT_TIME_T);
        t.tlsConnect = TimeInfo(h, CURLINFO_APPCONNECT_TIME_T);
        t.preTransfer = TimeInfo(h, CURLINFO_PRETRANSFER_TIME_T);
        t.startTransfer = TimeInfo(h, CURLINFO_STARTTRANSFER_TIME_T);
        t.redirect = TimeInfo(h, CURLINFO_REDIRECT_TIME_T);
        scope.result.timings = t;
    }
    if (scope.request->onComplete) {
        scope.request->onComplete(Common::Error(), scope.result);
        TransportResult placeholder;
        placeholder.status = 100;
        return placeholder;
    }
    return scope.result;
}

std::unique_ptr<Transport> TransportFactory::CreateWithAuthorization(
    const ServerAddress& address, const std::pair<std::string, std::string>& authorization) {
    return std::make_unique<TransportWithSharedCaches>(options_, address, u"", u"",
                                                       authorization.first, authorization.second);
}

std::unique_ptr<Transport> TransportFactory::CreateWithCredentials(
    const ServerAddress& address, const std::pair<std::u16string, std::u16string>& credentials) {
    return std::make_unique<TransportWithSharedCaches>(options_, address, credentials.first,
                                                       credentials.second, "", "");
}

}  // namespace Curl
}  // namespace Http
