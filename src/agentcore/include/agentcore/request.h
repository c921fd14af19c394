// The request and response records of the agent-core transport, the
// libcurl failure exception and URL joining.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "agentcore/library_settings.h"
#include "core/curl_easy.h"
#include "core/redirect_guard.h"

namespace Pdx {

// Told the byte counts of a transfer; setting *abort ends it.
using ProgressCallback = void (*)(std::uint32_t downloadTotal, std::uint32_t downloaded,
                                  std::uint32_t uploadTotal, std::uint32_t uploaded, bool* abort,
                                  void* context);

struct Request {
    std::string method;  // GET, POST, PUT, HEAD, DELETE or PATCH
    std::string path;
    std::vector<std::string> headers;  // "Name: value"
    std::string body;
    std::string userName;
    std::string password;
    RetryPolicy retryPolicy;
    std::int64_t timeoutMs = 0;  // 0 or less: the library's default
    ProgressCallback progress = nullptr;
    void* progressContext = nullptr;
    bool ntlm = false;
};

struct Response {
    std::int32_t status = 0;
    std::string request;  // method, one space, path (or URL)
    std::string body;
    std::vector<std::string> headers;  // each cut at its first "\r\n"
    std::int64_t retryAfterMs = 0;
};

// The lines a client adds to a request that lacks them: an authorization
// line when no header begins with "Authorization:", and "Expect: " for a
// PUT or POST when no header begins with "Expect:".
struct MissingHeaders {
    bool authorization = true;
    bool expect = false;
};
MissingHeaders FindMissingHeaders(const Request& request);

// Joins a base URL and a path with exactly one "/".
std::string JoinUrl(const std::string& base, const std::string& path);

// The largest reply body a request takes (the service's replies are a few
// KiB; its largest, a list of units or a key set, stays far below), and the
// largest header block of one reply.
constexpr std::size_t kReplyCeiling = 8 * 1024 * 1024;
constexpr std::size_t kHeaderCeiling = 256 * 1024;
// The deadline of a request that names none while the library has no
// default either: no request waits without end.
constexpr std::int64_t kCallDeadlineMs = 120000;

// The deadline of a request: its own, else the library's default, else
// kCallDeadlineMs.
std::int64_t RequestDeadlineMs(std::int64_t requested);

namespace Curl {

class Exception : public std::exception {
public:
    Exception(CURLcode code, const std::string& context);
    const char* what() const noexcept override { return message_.c_str(); }
    CURLcode Code() const { return code_; }

private:
    CURLcode code_;
    std::string message_;
};

// Throws Exception(code, context) when code is not CURLE_OK.
void CheckResult(CURLcode code, const char* context);

// The receivers shared by the performers: the body appended to the
// response's body, the header lines (cut at "\r\n") appended to its list.
// What a receiver throws stops the transfer and waits in errors, which the
// performer rethrows once curl_easy_perform returns.
// A reply over kReplyCeiling or kHeaderCeiling (announced or received)
// stops the transfer with kIncorrectResponse; so does a redirect that
// `redirects` (when set) refuses, with kConnectionError.
struct ResponseReceiver {
    explicit ResponseReceiver(Response* target) : response(target) {}
    Response* response;
    CurlFile::CallbackExceptions errors;
    CURL* handle = nullptr;
    CurlFile::RedirectGuard* redirects = nullptr;
    std::size_t headerBytes = 0;
};
void SetResponseReceivers(CURL* handle, ResponseReceiver* receiver);

// A header list that frees itself.
class HeaderList {
public:
    explicit HeaderList(const std::vector<std::string>& lines);
    ~HeaderList() { curl_slist_free_all(list_); }
    HeaderList(const HeaderList&) = delete;
    HeaderList& operator=(const HeaderList&) = delete;
    void Append(const std::string& line);
    curl_slist* Get() const { return list_; }

private:
    curl_slist* list_ = nullptr;
};

}  // namespace Curl
}  // namespace Pdx
