// An object wrapper of one libcurl easy handle: options, results and the
// transfer go straight to libcurl, which answers with its CURLcode.
//
// <curl/curl.h> brings the C library's socket headers, so a translation
// unit that includes this header cannot also include winsys/net.h.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <utility>

namespace CurlFile {

// Owns one easy handle (null when curl_easy_init failed).
class CurlHandle {
public:
    CurlHandle() : Handle_(curl_easy_init()) {}
    ~CurlHandle() {
        if (Handle_) curl_easy_cleanup(Handle_);
    }
    CurlHandle(const CurlHandle&) = delete;
    CurlHandle& operator=(const CurlHandle&) = delete;
    CURL* Get() const { return Handle_; }

private:
    CURL* Handle_;
};

// GetInfo has one overload per result type: double, list, text, long
// (curl_off_t results use the long one: here the two are the same type).
class CurlEasy {
public:
    CurlEasy() = default;
    CurlEasy(const CurlEasy&) = delete;
    CurlEasy& operator=(const CurlEasy&) = delete;
    virtual ~CurlEasy() = default;
    // Integer options: passed as the long or curl_off_t that the option takes.
    virtual CURLcode SetOpt(CURLoption option, std::int64_t value) = 0;
    // Callback and data-pointer options.
    virtual CURLcode SetOpt(CURLoption option, void* value) = 0;
    // String options.
    virtual CURLcode SetOpt(CURLoption option, const char* value) = 0;
    virtual CURLcode GetInfo(CURLINFO info, double* value) = 0;
    virtual CURLcode GetInfo(CURLINFO info, curl_slist** value) = 0;
    virtual CURLcode GetInfo(CURLINFO info, char** value) = 0;
    virtual CURLcode GetInfo(CURLINFO info, long* value) = 0;
    virtual CURLcode Perform() = 0;
};

class CurlEasyImpl : public CurlEasy {
public:
    CurlEasyImpl();
    CURLcode SetOpt(CURLoption option, std::int64_t value) override;
    CURLcode SetOpt(CURLoption option, void* value) override;
    CURLcode SetOpt(CURLoption option, const char* value) override;
    CURLcode GetInfo(CURLINFO info, double* value) override;
    CURLcode GetInfo(CURLINFO info, curl_slist** value) override;
    CURLcode GetInfo(CURLINFO info, char** value) override;
    CURLcode GetInfo(CURLINFO info, long* value) override;
    CURLcode Perform() override;

private:
    std::shared_ptr<CurlHandle> Handle_;
};

// An exception must not cross libcurl's C frames. A callback runs its body
// through Guard, which keeps the first exception and answers libcurl with
// the callback's failure value (so the transfer stops); the code that called
// curl_easy_perform calls Rethrow once it returns.
class CallbackExceptions {
public:
    template <class Result, class Body>
    Result Guard(Result failed, Body&& body) noexcept {
        try {
            return std::forward<Body>(body)();
        } catch (...) {
            if (!first_) first_ = std::current_exception();
            return failed;
        }
    }
    bool Caught() const { return static_cast<bool>(first_); }
    // Throws the kept exception, if any, and forgets it.
    void Rethrow() {
        if (first_) std::rethrow_exception(std::exchange(first_, nullptr));
    }

private:
    std::exception_ptr first_;
};

}  // namespace CurlFile
