#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "core/curl_easy.h"

namespace {

// A one-shot HTTP server on 127.0.0.1 (the C library's sockets: this file
// does not use winsys/net.h).
class OneShotServer {
public:
    explicit OneShotServer(std::string response) : response_(std::move(response)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 1);
        socklen_t n = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] {
            int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            char buf[4096];
            std::string request;
            while (request.find("\r\n\r\n") == std::string::npos) {
                ssize_t r = ::recv(c, buf, sizeof buf, 0);
                if (r <= 0) break;
                request.append(buf, static_cast<size_t>(r));
            }
            ::send(c, response_.data(), response_.size(), 0);
            ::close(c);
        });
    }
    ~OneShotServer() {
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }
    unsigned port() const { return port_; }

private:
    std::string response_;
    int fd_;
    unsigned port_ = 0;
    std::thread thread_;
};

size_t Collect(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

TEST(CurlEasy, TransferThroughTheWrapper) {
    OneShotServer server(
        "HTTP/1.1 203 Fine\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello");
    CurlFile::CurlEasyImpl curl;
    std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/file";
    std::string body;
    EXPECT_EQ(curl.SetOpt(CURLOPT_URL, url.c_str()), CURLE_OK);
    EXPECT_EQ(curl.SetOpt(CURLOPT_WRITEFUNCTION, reinterpret_cast<void*>(&Collect)), CURLE_OK);
    EXPECT_EQ(curl.SetOpt(CURLOPT_WRITEDATA, static_cast<void*>(&body)), CURLE_OK);
    EXPECT_EQ(curl.SetOpt(CURLOPT_TIMEOUT_MS, std::int64_t{10000}), CURLE_OK);
    EXPECT_EQ(curl.SetOpt(CURLOPT_MAX_RECV_SPEED_LARGE, std::int64_t{1} << 40), CURLE_OK);
    EXPECT_EQ(curl.SetOpt(CURLOPT_NOPROXY, "*"), CURLE_OK);
    ASSERT_EQ(curl.Perform(), CURLE_OK);
    EXPECT_EQ(body, "hello");
    long code = 0;
    EXPECT_EQ(curl.GetInfo(CURLINFO_RESPONSE_CODE, &code), CURLE_OK);
    EXPECT_EQ(code, 203);
    char* effective = nullptr;
    EXPECT_EQ(curl.GetInfo(CURLINFO_EFFECTIVE_URL, &effective), CURLE_OK);
    EXPECT_EQ(std::string(effective), url);
    curl_off_t size = 0;  // the long overload
    EXPECT_EQ(curl.GetInfo(CURLINFO_SIZE_DOWNLOAD_T, &size), CURLE_OK);
    EXPECT_EQ(size, 5);
}

TEST(CurlEasy, LibcurlCodesPassUnchanged) {
    CurlFile::CurlEasyImpl curl;
    EXPECT_EQ(curl.SetOpt(CURLOPT_URL, "nosuchscheme://x"), CURLE_OK);
    EXPECT_EQ(curl.Perform(), CURLE_UNSUPPORTED_PROTOCOL);
    EXPECT_EQ(curl.SetOpt(static_cast<CURLoption>(9999), std::int64_t{1}), CURLE_UNKNOWN_OPTION);
}

}  // namespace
