#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/check_result.h"
#include "winsys/net.h"
#include "winsys/testing.h"
#include "winsys/windows.h"

namespace {

class Winsock : public ::testing::Test {
protected:
    void SetUp() override {
        WSADATA data;
        ASSERT_EQ(WSAStartup(MAKEWORD(2, 0), &data), 0);
        EXPECT_EQ(data.wVersion, MAKEWORD(2, 0));
    }
    void TearDown() override {
        for (SOCKET s : owned_) closesocket(s);
        WSACleanup();
    }
    SOCKET Track(SOCKET s) {
        if (s != INVALID_SOCKET) owned_.push_back(s);
        return s;
    }
    static sockaddr_in Loopback(USHORT port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return a;
    }
    // A listener on 127.0.0.1 with a free port.
    SOCKET Listen(USHORT* port, int backlog = 8) {
        SOCKET s = Track(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
        EXPECT_NE(s, INVALID_SOCKET);
        sockaddr_in a = Loopback(0);
        EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(listen(s, backlog), 0);
        int n = sizeof a;
        EXPECT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(&a), &n), 0);
        *port = ntohs(a.sin_port);
        return s;
    }
    // A port on 127.0.0.1 where nothing listens.
    USHORT ClosedPort() {
        USHORT port;
        SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in a = Loopback(0);
        bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
        int n = sizeof a;
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
        port = ntohs(a.sin_port);
        closesocket(s);
        return port;
    }
    // A connected pair: client, server side.
    [[nodiscard]] ::testing::AssertionResult Pair(SOCKET* client, SOCKET* server) {
        USHORT port;
        SOCKET l = Listen(&port);
        *client = Track(socket(AF_INET, SOCK_STREAM, 0));
        sockaddr_in a = Loopback(port);
        CHECK_EQ(connect(*client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        *server = Track(accept(l, nullptr, nullptr));
        CHECK_NE(*server, INVALID_SOCKET);
        return ::testing::AssertionSuccess();
    }
    // Starts a non-blocking connect and waits with select as Windows code does.
    int ConnectWithSelect(SOCKET s, USHORT port, long ms, bool withExceptSet, bool* writable,
                          bool* exceptional) {
        ULONG on = 1;
        EXPECT_EQ(ioctlsocket(s, FIONBIO, &on), 0);
        sockaddr_in a = Loopback(port);
        int r = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
        if (r == 0) {
            *writable = true;
            return 1;
        }
        EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
        fd_set w, e;
        FD_ZERO(&w);
        FD_ZERO(&e);
        FD_SET(s, &w);
        FD_SET(s, &e);
        timeval tv;
        tv.tv_sec = ms / 1000;
        tv.tv_usec = (ms % 1000) * 1000;
        int n = select(0, nullptr, &w, withExceptSet ? &e : nullptr, &tv);
        *writable = FD_ISSET(s, &w);
        *exceptional = withExceptSet && FD_ISSET(s, &e);
        return n;
    }

    std::vector<SOCKET> owned_;
};

TEST_F(Winsock, CallsBeforeStartupFailWithNotInitialised) {
    WSACleanup();
    EXPECT_EQ(socket(AF_INET, SOCK_STREAM, 0), INVALID_SOCKET);
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
    EXPECT_EQ(WSACleanup(), SOCKET_ERROR);
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    EXPECT_EQ(data.wVersion, MAKEWORD(2, 2));
    EXPECT_EQ(WSAStartup(MAKEWORD(3, 0), &data), 0);  // the highest supported version
    EXPECT_EQ(data.wVersion, MAKEWORD(2, 2));
    WSACleanup();
}

TEST_F(Winsock, ConnectWithTimeOutToListenerIsWritable) {
    USHORT port;
    Listen(&port);
    SOCKET s = Track(socket(AF_INET, SOCK_STREAM, 0));
    bool writable = false, exceptional = false;
    EXPECT_EQ(ConnectWithSelect(s, port, 2000, true, &writable, &exceptional), 1);
    EXPECT_TRUE(writable);
    EXPECT_FALSE(exceptional);
    int error = -1, n = sizeof error;
    EXPECT_EQ(getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &n), 0);
    EXPECT_EQ(error, 0);
}

// Windows semantics: a refused connect is exceptional, never writable.
TEST_F(Winsock, RefusedConnectShowsInExceptionSetOnly) {
    USHORT port = ClosedPort();
    SOCKET s = Track(socket(AF_INET, SOCK_STREAM, 0));
    bool writable = true, exceptional = false;
    EXPECT_EQ(ConnectWithSelect(s, port, 5000, true, &writable, &exceptional), 1);
    EXPECT_FALSE(writable);
    EXPECT_TRUE(exceptional);
    int error = 0, n = sizeof error;
    EXPECT_EQ(getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &n), 0);
    EXPECT_EQ(error, WSAECONNREFUSED);
}

TEST_F(Winsock, RefusedConnectWithWriteSetOnlyCostsTheTimeOut) {
    USHORT port = ClosedPort();
    SOCKET s = Track(socket(AF_INET, SOCK_STREAM, 0));
    bool writable = true, exceptional = true;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ConnectWithSelect(s, port, 300, false, &writable, &exceptional), 0);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - start)
                  .count();
    EXPECT_FALSE(writable);
    EXPECT_GE(ms, 280);
}

TEST_F(Winsock, BlockingConnectToClosedPortGivesWindowsCode) {
    SOCKET s = Track(socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in a = Loopback(ClosedPort());
    EXPECT_EQ(connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAECONNREFUSED);
    EXPECT_EQ(closesocket(s), 0);
    owned_.clear();
    EXPECT_EQ(closesocket(s), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
}

TEST_F(Winsock, GatherSendAndScatterReceive) {
    SOCKET c, s;
    ASSERT_TRUE(Pair(&c, &s));
    char a[] = "abc", b[] = "defg";
    WSABUF out[2] = {{3, a}, {4, b}};
    DWORD sent = 0;
    ASSERT_EQ(WSASend(c, out, 2, &sent, 0, nullptr, nullptr), 0);
    EXPECT_EQ(sent, 7u);
    char x[2], y[5] = {};
    WSABUF in[2] = {{2, x}, {5, y}};
    DWORD got = 0, flags = 0;
    DWORD total = 0;
    while (total < 7) {
        ASSERT_EQ(WSARecv(s, in, 2, &got, &flags, nullptr, nullptr), 0);
        ASSERT_GT(got, 0u);
        total += got;
        if (total < 7) {  // the rest of a short read
            char rest[8];
            WSABUF r{7 - total, rest};
            ASSERT_EQ(WSARecv(s, &r, 1, &got, &flags, nullptr, nullptr), 0);
            total += got;
        }
    }
    EXPECT_EQ(std::string(x, 2), "ab");
}

TEST_F(Winsock, OverlappedReceiveCompletesWhenDataArrives) {
    SOCKET c, s;
    ASSERT_TRUE(Pair(&c, &s));
    WSAEVENT ev = WSACreateEvent();
    WSAOVERLAPPED ov{};
    ov.hEvent = ev;
    char buf[16];
    WSABUF b{sizeof buf, buf};
    DWORD got = 0, flags = 0;
    ASSERT_EQ(WSARecv(s, &b, 1, &got, &flags, &ov, nullptr), SOCKET_ERROR);
    ASSERT_EQ(WSAGetLastError(), WSA_IO_PENDING);
    EXPECT_EQ(WSAGetOverlappedResult(s, &ov, &got, FALSE, &flags), FALSE);
    EXPECT_EQ(WSAGetLastError(), WSA_IO_INCOMPLETE);
    std::thread peer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        send(c, "hello", 5, 0);
    });
    EXPECT_EQ(WaitForSingleObject(ev, 5000), WAIT_OBJECT_0);  // a WSA event is a waitable object
    ASSERT_TRUE(WSAGetOverlappedResult(s, &ov, &got, TRUE, &flags));
    EXPECT_EQ(got, 5u);
    EXPECT_EQ(std::string(buf, 5), "hello");
    peer.join();

    // The peer closes: the next transfer completes with 0 bytes.
    WSAResetEvent(ev);
    shutdown(c, SD_SEND);
    int r = WSARecv(s, &b, 1, &got, &flags, &ov, nullptr);
    if (r == SOCKET_ERROR) {
        ASSERT_EQ(WSAGetLastError(), WSA_IO_PENDING);
    }
    ASSERT_TRUE(WSAGetOverlappedResult(s, &ov, &got, TRUE, &flags));
    EXPECT_EQ(got, 0u);
    WSACloseEvent(ev);
}

// The interruptible receive: wait for the receive or the interrupt event;
// on interrupt, CancelIo and the waiting result end the transfer.
TEST_F(Winsock, InterruptedReceiveEndsWithOperationAborted) {
    SOCKET c, s;
    ASSERT_TRUE(Pair(&c, &s));
    WSAEVENT events[2] = {WSACreateEvent(), WSACreateEvent()};
    std::thread interrupter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        WSASetEvent(events[1]);
    });
    WSAOVERLAPPED ov{};
    ov.hEvent = events[0];
    char buf[10];
    WSABUF b{sizeof buf, buf};
    DWORD got = 0, flags = 0;
    ASSERT_EQ(WSARecv(s, &b, 1, &got, &flags, &ov, nullptr), SOCKET_ERROR);
    ASSERT_EQ(WSAGetLastError(), WSA_IO_PENDING);
    DWORD w = WSAWaitForMultipleEvents(2, events, FALSE, WSA_INFINITE, FALSE);
    EXPECT_EQ(w, WSA_WAIT_EVENT_0 + 1);
    EXPECT_TRUE(CancelIo(reinterpret_cast<HANDLE>(s)));
    EXPECT_FALSE(WSAGetOverlappedResult(s, &ov, &got, TRUE, &flags));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
    EXPECT_EQ(got, 0u);
    interrupter.join();
    // Data sent afterwards is still there for a new receive.
    send(c, "x", 1, 0);
    ov = WSAOVERLAPPED{};
    int r = WSARecv(s, &b, 1, &got, &flags, &ov, nullptr);
    if (r == SOCKET_ERROR) {
        ASSERT_EQ(WSAGetLastError(), WSA_IO_PENDING);
    }
    ASSERT_TRUE(WSAGetOverlappedResult(s, &ov, &got, TRUE, &flags));
    EXPECT_EQ(got, 1u);
    WSACloseEvent(events[0]);
    WSACloseEvent(events[1]);
}

TEST_F(Winsock, ClosingASocketWithAPendingReceiveEndsIt) {
    SOCKET c, s;
    ASSERT_TRUE(Pair(&c, &s));
    WSAOVERLAPPED ov{};
    char buf[4];
    WSABUF b{sizeof buf, buf};
    DWORD got = 0, flags = 0;
    ASSERT_EQ(WSARecv(s, &b, 1, &got, &flags, &ov, nullptr), SOCKET_ERROR);
    EXPECT_EQ(closesocket(s), 0);  // joins the transfer; no thread is left behind
    owned_.erase(std::find(owned_.begin(), owned_.end(), s));
}

TEST_F(Winsock, DuplicatedSocketOutlivesTheOriginalHandle) {
    SOCKET c, s;
    ASSERT_TRUE(Pair(&c, &s));
    HANDLE copy = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), reinterpret_cast<HANDLE>(c),
                                GetCurrentProcess(), &copy, 0, FALSE,
                                DUPLICATE_SAME_ACCESS | DUPLICATE_CLOSE_SOURCE));
    owned_.erase(std::find(owned_.begin(), owned_.end(), c));
    SOCKET d = Track(reinterpret_cast<SOCKET>(copy));
    DWORD flags = 1;
    ASSERT_TRUE(GetHandleInformation(copy, &flags));
    EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u);
    EXPECT_EQ(send(d, "ok", 2, 0), 2);
    char buf[2];
    EXPECT_EQ(recv(s, buf, 2, MSG_WAITALL), 2);
}

TEST_F(Winsock, OptionsAndShutdown) {
    SOCKET c, s;
    ASSERT_TRUE(Pair(&c, &s));
    BOOL on = TRUE;
    EXPECT_EQ(setsockopt(c, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<char*>(&on), sizeof on), 0);
    EXPECT_EQ(setsockopt(c, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<char*>(&on), sizeof on), 0);
    int v = 0, n = sizeof v;
    EXPECT_EQ(getsockopt(c, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<char*>(&v), &n), 0);
    EXPECT_NE(v, 0);
    EXPECT_EQ(setsockopt(c, SOL_SOCKET, 0x7777, reinterpret_cast<char*>(&on), sizeof on),
              SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOPROTOOPT);
    EXPECT_EQ(shutdown(c, SD_SEND), 0);
    char buf[1];
    EXPECT_EQ(recv(s, buf, 1, 0), 0);
}

TEST_F(Winsock, NamesFromTheHostTableKeepTheirOrderAndPorts) {
    winsys::testing::LoadProfile(
        "network:\n"
        "  hosts:\n"
        "    proxy.example: ['127.0.0.1:7001', '127.0.0.1']\n");
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    ASSERT_EQ(getaddrinfo("PROXY.example", "3128", &hints, &res), 0);
    std::vector<USHORT> ports;
    for (addrinfo* a = res; a; a = a->ai_next) {
        ASSERT_EQ(a->ai_family, AF_INET);
        ASSERT_EQ(a->ai_addrlen, sizeof(sockaddr_in));
        ports.push_back(ntohs(reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_port));
    }
    freeaddrinfo(res);
    EXPECT_EQ(ports, (std::vector<USHORT>{7001, 3128}));

    ASSERT_EQ(getaddrinfo("127.0.0.1", nullptr, &hints, &res), 0);
    char host[NI_MAXHOST];
    ASSERT_EQ(getnameinfo(res->ai_addr, static_cast<int>(res->ai_addrlen), host, sizeof host,
                          nullptr, 0, NI_NUMERICHOST),
              0);
    EXPECT_STREQ(host, "127.0.0.1");
    freeaddrinfo(res);
    int rc = getaddrinfo("no-such-host.invalid", "80", &hints, &res);  // no resolver: try again
    EXPECT_TRUE(rc == WSAHOST_NOT_FOUND || rc == WSATRY_AGAIN || rc == WSANO_DATA) << rc;
    EXPECT_EQ(inet_addr("127.0.0.1"), htonl(INADDR_LOOPBACK));
    EXPECT_EQ(inet_addr("300.1.1.1"), INADDR_NONE);
}

}  // namespace
