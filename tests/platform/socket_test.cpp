#include "platform/socket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/error.h"
#include "core/trace.h"
#include "winsys/net.h"
#include "winsys/testing.h"
#include "winsys/windows.h"

namespace {

using Clock = std::chrono::steady_clock;

std::mutex g_traceLock;
std::vector<std::uint32_t> g_tracedCodes;

void RecordError(const char*, int, const Common::Error& e) {
    std::lock_guard<std::mutex> g(g_traceLock);
    g_tracedCodes.push_back(e.GetCode());
}

// A peer on 127.0.0.1: a listener, and the server side of accepted
// connections.
class Peer {
public:
    explicit Peer(int backlog = 8) {
        EXPECT_TRUE(Network::EnsureWinsockStarted());
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(listen(listener_, backlog), 0);
        int n = sizeof a;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &n);
        port_ = ntohs(a.sin_port);
    }
    ~Peer() {
        for (SOCKET s : accepted_) closesocket(s);
        closesocket(listener_);
    }
    unsigned port() const { return port_; }
    SOCKET Accept() {
        SOCKET s = accept(listener_, nullptr, nullptr);
        accepted_.push_back(s);
        return s;
    }

private:
    SOCKET listener_;
    unsigned port_ = 0;
    std::vector<SOCKET> accepted_;
};

unsigned ClosedPort() {
    Peer p;
    return p.port();  // closed when p goes
}

class SocketTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedThreshold_ = Common::GetTraceSettings().threshold;
        Common::GetTraceSettings().threshold = 0;
        Common::GetTraceSettings().error = &RecordError;
        std::lock_guard<std::mutex> g(g_traceLock);
        g_tracedCodes.clear();
    }
    void TearDown() override {
        Common::GetTraceSettings().error = nullptr;
        Common::GetTraceSettings().threshold = savedThreshold_;
        EXPECT_EQ(Network::LiveInterruptibleSocketCount(), 0u);
    }
    static std::vector<std::uint32_t> Traced() {
        std::lock_guard<std::mutex> g(g_traceLock);
        return g_tracedCodes;
    }
    int savedThreshold_ = 2;
};

TEST_F(SocketTest, NoHostOrUnresolvableHostGivesNoDescriptor) {
    EXPECT_EQ(TCPSocket("", 80, 0).GetDescriptor(), -1);
    EXPECT_EQ(TCPSocket(nullptr, 80, 0).GetDescriptor(), -1);
    EXPECT_EQ(TCPSocket("no-such-host.invalid", 80, 100).GetDescriptor(), -1);
}

TEST_F(SocketTest, ConnectsWithAndWithoutTimeOut) {
    Peer peer;
    for (unsigned timeout : {0u, 2000u}) {
        TCPSocket s("127.0.0.1", peer.port(), timeout);
        ASSERT_NE(s.GetDescriptor(), -1) << timeout;
        SOCKET server = peer.Accept();
        EXPECT_TRUE(s.SetNoDelay(true));
        EXPECT_TRUE(s.SetKeepAlive());
        EXPECT_TRUE(s.Send("ab", 2, "cd", 2, nullptr, 0));
        char buf[4];
        EXPECT_EQ(recv(server, buf, 4, MSG_WAITALL), 4);
        EXPECT_EQ(std::string(buf, 4), "abcd");
        // The socket is blocking again after the timed connect.
        std::thread later([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            send(server, "xyz", 3, 0);
        });
        char in[3];
        EXPECT_EQ(s.Receive(in, 3, nullptr, 0, false), 3u);
        later.join();
    }
}

// A refused connect ends the attempt at once, with or without a time-out,
// and the socket ends without descriptor (never a dead descriptor that
// looks connected).
TEST_F(SocketTest, RefusedConnectWithTimeOutFailsAtOnce) {
    unsigned port = ClosedPort();
    auto start = Clock::now();
    TCPSocket s("127.0.0.1", port, 5000);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    EXPECT_EQ(s.GetDescriptor(), -1);
    EXPECT_LT(ms, 4000);
    EXPECT_EQ(TCPSocket("127.0.0.1", port, 0).GetDescriptor(), -1);
}

// A name whose first address refuses: the second connects well within the
// time-out, which the refused one does not use up.
TEST_F(SocketTest, SecondAddressConnectsAfterTheFirstRefuses) {
    unsigned closed = ClosedPort();
    Peer good;
    winsys::testing::LoadProfile(
        "network:\n  hosts:\n    two.example: ['127.0.0.1:" + std::to_string(closed) +
        "', '127.0.0.1:" + std::to_string(good.port()) + "']\n");
    auto start = Clock::now();
    TCPSocket s("two.example", 1, 5000);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    EXPECT_NE(s.GetDescriptor(), -1);
    EXPECT_LT(ms, 4000);
    winsys::testing::LoadProfile("");
}

// A name that resolves to an address that never answers (a listener whose
// queue is full) and then to one that does: the first costs the time-out,
// the second connects.
TEST_F(SocketTest, SecondAddressConnectsAfterTheFirstTimesOut) {
    Peer full(0);
    std::vector<SOCKET> fillers;  // fill the accept queue of `full`
    for (int i = 0; i < 4; ++i) {
        SOCKET f = socket(AF_INET, SOCK_STREAM, 0);
        ULONG on = 1;
        ioctlsocket(f, FIONBIO, &on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<USHORT>(full.port()));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connect(f, reinterpret_cast<sockaddr*>(&a), sizeof a);
        fillers.push_back(f);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Peer good;
    winsys::testing::LoadProfile(
        "network:\n  hosts:\n    two.example: ['127.0.0.1:" + std::to_string(full.port()) +
        "', '127.0.0.1:" + std::to_string(good.port()) + "']\n");
    auto start = Clock::now();
    TCPSocket s("two.example", 1, 300);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    EXPECT_NE(s.GetDescriptor(), -1);
    EXPECT_GE(ms, 280);
    for (SOCKET f : fillers) closesocket(f);
    winsys::testing::LoadProfile("");
}

TEST_F(SocketTest, TcpReceiveReturnsWhatArrivedBeforeTheClose) {
    Peer peer;
    TCPSocket s("127.0.0.1", peer.port(), 0);
    SOCKET server = peer.Accept();
    send(server, "1234", 4, 0);
    shutdown(server, SD_SEND);
    char buf[10];
    EXPECT_EQ(s.Receive(buf, 6, buf + 6, 4, false), 4u);
}

TEST_F(SocketTest, DetachHandsTheDescriptorOver) {
    Peer peer;
    std::unique_ptr<Network::SocketDescriptor> d;
    std::vector<unsigned char> kind{9, 9};
    {
        TCPSocket s("127.0.0.1", peer.port(), 0);
        std::int32_t fd = s.GetDescriptor();
        s.Detach(kind, d);
        EXPECT_EQ(kind, std::vector<unsigned char>{0});
        ASSERT_TRUE(d && d->IsValid());
        EXPECT_EQ(d->Get(), fd);
        EXPECT_EQ(s.GetDescriptor(), -1);
        EXPECT_EQ(s.GetKind(), Network::kSocketKindTcp);
    }
    SOCKET server = peer.Accept();
    // Destroying the TCP socket closed nothing: the descriptor still works.
    EXPECT_EQ(send(static_cast<SOCKET>(d->Get()), "z", 1, 0), 1);
    char c;
    EXPECT_EQ(recv(server, &c, 1, 0), 1);
    std::int32_t raw = d->Release();
    EXPECT_FALSE(d->IsValid());
    closesocket(static_cast<SOCKET>(raw));
}

// The connection check's road: connect, move the descriptor into an
// interruptible socket.
std::unique_ptr<Network::StreamSocket> Interruptible(Peer& peer, SOCKET* server) {
    TCPSocket s("127.0.0.1", peer.port(), 1000);
    EXPECT_NE(s.GetDescriptor(), -1);
    std::vector<unsigned char> kind;
    std::unique_ptr<Network::SocketDescriptor> d;
    s.Detach(kind, d);
    *server = peer.Accept();
    auto is = Network::CreateInterruptibleSocket(d->Release());
    EXPECT_EQ(Network::LiveInterruptibleSocketCount(), 1u);
    EXPECT_EQ(is->GetKind(), Network::kSocketKindInterruptible);
    return is;
}

TEST_F(SocketTest, InterruptibleReceiveWithAndWithoutPartialFlag) {
    Peer peer;
    SOCKET server;
    {
        auto is = Interruptible(peer, &server);
        send(server, "abcd", 4, 0);
        char buf[10];
        EXPECT_EQ(is->Receive(buf, 6, buf + 6, 4, true), 4u);
        EXPECT_EQ(std::string(buf, 4), "abcd");
        send(server, "wxyz", 4, 0);
        shutdown(server, SD_SEND);
        // Not partial: 4 bytes and then the close give 0.
        EXPECT_EQ(is->Receive(buf, 6, buf + 6, 4, false), 0u);
    }
    EXPECT_TRUE(Traced().empty());
}

TEST_F(SocketTest, InterruptibleReceiveFillsBothBuffers) {
    Peer peer;
    SOCKET server;
    auto is = Interruptible(peer, &server);
    std::thread sender([&] {
        send(server, "0123", 4, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        send(server, "456789", 6, 0);
    });
    char a[3], b[7];
    EXPECT_EQ(is->Receive(a, 3, b, 7, false), 10u);
    sender.join();
    EXPECT_EQ(std::string(a, 3) + std::string(b, 7), "0123456789");
    EXPECT_TRUE(is->Send("hi", 2, "", 0, nullptr, 0));
    char c[2];
    EXPECT_EQ(recv(server, c, 2, MSG_WAITALL), 2);
    EXPECT_TRUE(is->Send(nullptr, 0, nullptr, 0, nullptr, 0));
}

TEST_F(SocketTest, InterruptEndsABlockedReceiveWithoutATrace) {
    Peer peer;
    SOCKET server;
    auto is = Interruptible(peer, &server);
    std::thread monitor([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_TRUE(is->Interrupt());
        is->ShutdownSend();
    });
    char buf[8];
    auto start = Clock::now();
    EXPECT_EQ(is->Receive(buf, 8, nullptr, 0, false), 0u);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    monitor.join();
    EXPECT_TRUE(Traced().empty());
    // The interrupt stays: a receive that would have to wait returns 0 at once.
    EXPECT_EQ(is->Receive(buf, 8, nullptr, 0, false), 0u);
    // Data that is there completes at once, interrupt or not.
    send(server, "q", 1, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(is->Receive(buf, 1, nullptr, 0, false), 1u);
}

TEST_F(SocketTest, FailedReceiveIsTracedWithTheWinsockCause) {
    Peer peer;
    SOCKET server;
    auto is = Interruptible(peer, &server);
    winsys::testing::FailNextCalls("WSARecv", 1, WSAECONNRESET);
    char buf[4];
    EXPECT_EQ(is->Receive(buf, 4, nullptr, 0, false), 0u);
    EXPECT_EQ(Traced(), std::vector<std::uint32_t>{0x30002u});
}

TEST_F(SocketTest, RegistryCountsLiveInterruptibleSockets) {
    Peer peer;
    SOCKET s1, s2;
    auto a = Interruptible(peer, &s1);
    {
        TCPSocket t("127.0.0.1", peer.port(), 0);
        std::vector<unsigned char> kind;
        std::unique_ptr<Network::SocketDescriptor> d;
        t.Detach(kind, d);
        s2 = peer.Accept();
        EXPECT_NE(s2, INVALID_SOCKET);
        auto b = Network::CreateInterruptibleSocket(d->Release());
        EXPECT_EQ(Network::LiveInterruptibleSocketCount(), 2u);
    }
    EXPECT_EQ(Network::LiveInterruptibleSocketCount(), 1u);
    a.reset();
    EXPECT_EQ(Network::LiveInterruptibleSocketCount(), 0u);
}

}  // namespace
