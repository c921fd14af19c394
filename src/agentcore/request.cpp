#include "agentcore/request.h"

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

namespace Curl {
namespace {

size_t AppendBody(char* data, size_t size, size_t count, void* user) {
    auto* receiver = static_cast<ResponseReceiver*>(user);
    return receiver->errors.Guard(size_t{0}, [&] {
        receiver->response->body.append(data, size * count);
        return size * count;
    });
}

size_t AppendHeader(char* data, size_t size, size_t count, void* user) {
    auto* receiver = static_cast<ResponseReceiver*>(user);
    return receiver->errors.Guard(size_t{0}, [&] {
        std::string line(data, size * count);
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
