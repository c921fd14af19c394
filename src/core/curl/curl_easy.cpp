// The easy-handle wrapper: every call goes straight to libcurl.
#include "core/curl_easy.h"

namespace CurlFile {

CurlEasyImpl::CurlEasyImpl() : Handle_(std::make_shared<CurlHandle>()) {}

CURLcode CurlEasyImpl::SetOpt(CURLoption option, std::int64_t value) {
    // Options from CURLOPTTYPE_OFF_T on take a curl_off_t, the others a long.
    if (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB)
        return curl_easy_setopt(Handle_->Get(), option, static_cast<curl_off_t>(value));
    return curl_easy_setopt(Handle_->Get(), option, static_cast<long>(value));
}

CURLcode CurlEasyImpl::SetOpt(CURLoption option, void* value) {
    return curl_easy_setopt(Handle_->Get(), option, value);
}

CURLcode CurlEasyImpl::SetOpt(CURLoption option, const char* value) {
    return curl_easy_setopt(Handle_->Get(), option, value);
}

CURLcode CurlEasyImpl::GetInfo(CURLINFO info, double* value) {
    return curl_easy_getinfo(Handle_->Get(), info, value);
}

CURLcode CurlEasyImpl::GetInfo(CURLINFO info, curl_slist** value) {
    return curl_easy_getinfo(Handle_->Get(), info, value);
}

CURLcode CurlEasyImpl::GetInfo(CURLINFO info, char** value) {
    return curl_easy_getinfo(Handle_->Get(), info, value);
}

CURLcode CurlEasyImpl::GetInfo(CURLINFO info, long* value) {
    return curl_easy_getinfo(Handle_->Get(), info, value);
}

CURLcode CurlEasyImpl::Perform() {
    return curl_easy_perform(Handle_->Get());
}

}  // namespace CurlFile
