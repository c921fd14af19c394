// The connection check: plain sockets, independent of libcurl. Through a
// proxy it sends one CONNECT request and reads the answer's status prefix
// and header; a one-shot timer ends a blocked receive at the deadline.
#include "cloud/check_connection.h"

#include <memory>
#include <vector>

#include "cloud/http_errors.h"
#include "core/error.h"
#include "core/format.h"
#include "core/messages.h"
#include "core/text.h"
#include "core/timeout.h"
#include "platform/socket.h"
#include "winsys/base.h"

WI_SOURCE_FILE("enterprise/installer/impl/check_connection");

namespace EnterpriseInstaller {
namespace {

std::string HostAndPort(const std::string& host, std::uint32_t port) {
    return Core::ConvertToUtf8(Common::FormatMessage(u"{0}:{1}", host, std::to_string(port)));
}

template <class... Args>
Common::Error MakeCheckError(std::uint32_t line, std::uint32_t code, std::uint32_t message,
                             const Args&... args) {
    const std::u16string text = Common::FormatMessage(Common::GetMessageText(message), args...);
    return Common::Error::ErrorWithText(WI_LOCATION_AT("EnterpriseInstaller::Connection", line),
                                        code, text.c_str());
}

class Connection {
public:
    Connection(const Network::HttpProxySettings& proxy, std::uint32_t timeoutMs)
        : proxy_(proxy), timeoutMs_(timeoutMs) {}
    virtual ~Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void Check(const std::string& host, std::uint32_t port) {
        std::unique_ptr<Network::StreamSocket> socket;
        if (proxy_.host.empty()) {
            socket = DirectConnect(host, port);
        } else {
            const std::size_t slashes = host.find("//");
            socket = HttpProxyConnect(
                slashes == std::string::npos ? host : host.substr(slashes + 2), port);
        }
        socket->Interrupt();
        socket->ShutdownSend();
    }

private:
    std::unique_ptr<Network::StreamSocket> DirectConnect(const std::string& host,
                                                         std::uint32_t port) {
        Network::EnsureWinsockStarted();
        TCPSocket tcp(host.c_str(), port, timeoutMs_);
        if (tcp.GetDescriptor() == -1)
            throw MakeCheckError(__LINE__, kErrConnectFailed, kMsgConnectFailed,
                                 HostAndPort(host, port));
        std::vector<unsigned char> kind;
        std::unique_ptr<Network::SocketDescriptor> descriptor;
        tcp.Detach(kind, descriptor);
        return Network::CreateInterruptibleSocket(descriptor->Release());
    }

    static DWORD OnTimeout(void* socket) {
        auto* s = static_cast<Network::StreamSocket*>(socket);
        s->Interrupt();
        s->ShutdownSend();
        return 0;
    }

    std::uint32_t Receive(Network::StreamSocket& socket, char* buffer, std::uint32_t length) {
        return socket.Receive(buffer, length, nullptr, 0, false);
    }

    // What arrives of `length` bytes before the peer closes, an error or
    // the timer ends the receive, so that a short reply can be told from
    // no reply.
    std::uint32_t ReceiveUpTo(Network::StreamSocket& socket, char* buffer, std::uint32_t length) {
        std::uint32_t total = 0;
        while (total < length) {
            const std::uint32_t got =
                socket.Receive(buffer + total, length - total, nullptr, 0, true);
            if (got == 0) break;
            total += got;
        }
        return total;
    }

    std::unique_ptr<Network::StreamSocket> HttpProxyConnect(const std::string& target,
                                                            std::uint32_t port) {
        const std::string proxy = HostAndPort(proxy_.host, proxy_.port);
        const ULONGLONG start = Common::GetTickCount64Bit();
        std::unique_ptr<Network::StreamSocket> socket;
        try {
            socket = DirectConnect(proxy_.host, proxy_.port);
        } catch (const Common::Error& e) {
            Common::Error wrapped =
                MakeCheckError(__LINE__, kErrProxyConnectFailed, kMsgProxyConnectFailed, proxy);
            wrapped.AddCause(e);
            throw wrapped;
        }
        const ULONGLONG elapsed = Common::GetTickCount64Bit() - start;
        if (elapsed >= timeoutMs_)
            throw MakeCheckError(__LINE__, kErrProxyTimedOut, kMsgProxyTimedOut, proxy);
        std::shared_ptr<Common::Timeout> timer = Common::TimeoutMonitor::CreateTimeout(
            &OnTimeout, socket.get(), static_cast<DWORD>(timeoutMs_ - elapsed), false);
        // The timer must not outlive the socket it interrupts.
        struct StopTimer {
            std::shared_ptr<Common::Timeout>& timer;
            ~StopTimer() { timer->Stop(); }
        } stopTimer{timer};

        std::string request = "CONNECT " + target + ":" + std::to_string(port) + " HTTP/1.1\r\n";
        if (!proxy_.login.empty())
            request += "Proxy-Authorization: Basic " +
                       Core::Base64Encode(proxy_.login + ":" + proxy_.password) + "\r\n";
        request += "\r\n";
        if (!socket->Send(request.data(), static_cast<std::uint32_t>(request.size()), nullptr, 0,
                          nullptr, 0))
            throw MakeCheckError(__LINE__, kErrProxySendFailed, kMsgProxyConnectFailed, proxy);

        char status[13];
        const std::uint32_t got = ReceiveUpTo(*socket, status, sizeof status);
        if (got == 0)
            throw MakeCheckError(__LINE__, kErrProxyEmptyResponse, kMsgProxyEmptyResponse,
                                 HostAndPort(target, port), proxy);
        const std::string prefix(status, got);
        if (got != sizeof status)
            throw MakeCheckError(__LINE__, kErrProxyUnexpectedResponse, kMsgProxyUnexpectedResponse,
                                 prefix, proxy);
        if (prefix != "HTTP/1.0 200 " && prefix != "HTTP/1.1 200 ") {
            const std::string code = prefix.substr(9, 3);
            if (code == "401" || code == "407")
                throw MakeCheckError(__LINE__, kErrProxyAuthentication, kMsgProxyAuthentication,
                                     proxy);
            throw MakeCheckError(__LINE__, kErrProxyUnexpectedResponse, kMsgProxyUnexpectedResponse,
                                 prefix, proxy);
        }
        char tail[4];
        if (Receive(*socket, tail, 4) != 4)
            throw MakeCheckError(__LINE__, kErrProxyTimedOut, kMsgProxyTimedOut, proxy);
        while (std::string(tail, 4) != "\r\n\r\n") {
            tail[0] = tail[1];
            tail[1] = tail[2];
            tail[2] = tail[3];
            if (Receive(*socket, tail + 3, 1) != 1)
                throw MakeCheckError(__LINE__, kErrProxyTimedOut, kMsgProxyTimedOut, proxy);
        }
        return socket;
    }

    Network::HttpProxySettings proxy_;
    std::uint32_t timeoutMs_;
};

}  // namespace

void CheckConnection(const std::string& host, std::int32_t port,
                     const Network::HttpProxySettings& proxy, std::uint32_t timeoutMs) {
    Connection connection(proxy, timeoutMs);
    connection.Check(host, static_cast<std::uint32_t>(port));
}

}  // namespace EnterpriseInstaller
