#include "agentcore/request.h"

#include <cctype>
#include <cstring>

#include "agentcore/errors.h"

namespace Pdx {

std::string JoinUrl(const std::string& base, const std::string& path) {
    if (base.empty()) return path;
    if (path.empty()) return base;
    const bool baseSlash = base.back() == '/';
    const bool pathSlash = path.front() == '/';
    if (baseSlash && pathSlash) return base + path.substr(1);
    if (!baseSlash && !pathSlash) return base + "/" + path;
    return base + path;
}

MissingHeaders FindMissingHeaders(const Request& request) {
    MissingHeaders missing;
    missing.expect = request.method == "PUT" || request.method == "POST";
    for (const std::string& line : request.headers) {
        if (line.rfind("Authorization:", 0) == 0) missing.authorization = false;
        if (line.rfind("Expect:", 0) == 0) missing.expect = false;
    }
    return missing;
}

std::int64_t RequestDeadlineMs(std::int64_t requested) {
    if (requested > 0) return requested;
    if (Settings().defaultRequestTimeoutMs > 0) return Settings().defaultRequestTimeoutMs;
    return kCallDeadlineMs;
}

namespace Curl {
namespace {

[[noreturn]] void ThrowOverCeiling(std::size_t ceiling) {
    throw PdxErrorException(kIncorrectResponse, "the reply is larger than the limit of " +
                                                    std::to_string(ceiling) + " bytes");
}

// The length a "Content-Length" line announces, capped past kReplyCeiling;
// 0 for any other line.
std::size_t AnnouncedLength(const std::string& line) {
    static const char kName[] = "content-length:";
    if (line.size() < sizeof kName - 1) return 0;
    for (std::size_t i = 0; i + 1 < sizeof kName; ++i)
        if (std::tolower(static_cast<unsigned char>(line[i])) != kName[i]) return 0;
    std::size_t n = 0;
    for (std::size_t i = sizeof kName - 1; i < line.size() && n <= kReplyCeiling; ++i) {
        if (line[i] == ' ' || line[i] == '\t') continue;
        if (line[i] < '0' || line[i] > '9') break;
        n = n * 10 + static_cast<std::size_t>(line[i] - '0');
    }
    return n;
}

size_t AppendBody(char* data, size_t size, size_t count, void* user) {
    auto* receiver = static_cast<ResponseReceiver*>(user);
    return receiver->errors.Guard(size_t{0}, [&] {
        if (receiver->response->body.size() + size * count > kReplyCeiling)
            ThrowOverCeiling(kReplyCeiling);
        receiver->response->body.append(data, size * count);
        return size * count;
    });
}

size_t AppendHeader(char* data, size_t size, size_t count, void* user) {
    auto* receiver = static_cast<ResponseReceiver*>(user);
    return receiver->errors.Guard(size_t{0}, [&] {
        receiver->headerBytes += size * count;
        if (receiver->headerBytes > kHeaderCeiling) ThrowOverCeiling(kHeaderCeiling);
        if (receiver->redirects &&
            !receiver->redirects->OnHeaderLine(receiver->handle, data, size * count))
            throw PdxErrorException(
                receiver->redirects->Refusal() == CurlFile::RedirectRefusal::kUnreadable
                    ? kUnsupportedProtocol
                    : kConnectionError,
                receiver->redirects->Describe());
        std::string line(data, size * count);
        if (AnnouncedLength(line) > kReplyCeiling) ThrowOverCeiling(kReplyCeiling);
        const size_t end = line.find("\r\n");
        if (end != std::string::npos) line.resize(end);
        receiver->response->headers.push_back(std::move(line));
        return size * count;
    });
}

}  // namespace

Exception::Exception(CURLcode code, const std::string& context)
    : code_(code), message_(context + ": " + curl_easy_strerror(code)) {}

void CheckResult(CURLcode code, const char* context) {
    if (code != CURLE_OK) throw Exception(code, context);
}

void SetResponseReceivers(CURL* handle, ResponseReceiver* receiver) {
    receiver->response->body.clear();
    receiver->response->headers.clear();
    receiver->handle = handle;
    receiver->headerBytes = 0;
    CheckResult(curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &AppendBody),
                "SetResponseReceivers::setopt::CURLOPT_WRITEFUNCTION");
    CheckResult(curl_easy_setopt(handle, CURLOPT_WRITEDATA, receiver),
                "SetResponseReceivers::setopt::CURLOPT_WRITEDATA");
    CheckResult(curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &AppendHeader),
                "SetResponseReceivers::setopt::CURLOPT_HEADERFUNCTION");
    CheckResult(curl_easy_setopt(handle, CURLOPT_HEADERDATA, receiver),
                "SetResponseReceivers::setopt::CURLOPT_HEADERDATA");
}

HeaderList::HeaderList(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) Append(line);
}

void HeaderList::Append(const std::string& line) {
    curl_slist* grown = curl_slist_append(list_, line.c_str());
    if (!grown) throw std::bad_alloc();
    list_ = grown;
}

}  // namespace Curl
}  // namespace Pdx
