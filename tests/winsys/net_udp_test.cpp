// UDP over Winsock 1.1 as a local log collector's peer uses it: the
// version negotiated, a taken port refused with WSAEADDRINUSE, datagrams
// kept whole with their sender, and a non-blocking receive that finds
// nothing answering WSAEWOULDBLOCK.
#include <gtest/gtest.h>

#include <string>

#include "winsys/net.h"
#include "winsys/windows.h"

namespace {

// Runs one UDP exchange between two loopback sockets inside a single Winsock session. Socket a
// gets a port the system picks; socket b is refused that port, then bound to one of its own, made
// non-blocking, polled while empty and polled again after a sends eight bytes. PortOf reads the
// chosen ports back, since both successful binds ask for port 0.
sockaddr_in Loopback(USHORT port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

USHORT PortOf(SOCKET s) {
    sockaddr_in a{};
    int n = sizeof a;
    EXPECT_EQ(0, getsockname(s, reinterpret_cast<sockaddr*>(&a), &n));
    return ntohs(a.sin_port);
}

}  // namespace

TEST(WinsockUdp, VersionOnePointOneDatagramsAndTakenPorts) {
    WSADATA data;
    ASSERT_EQ(0, WSAStartup(MAKEWORD(1, 1), &data));
    EXPECT_EQ(MAKEWORD(1, 1), data.wVersion);

    SOCKET a = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    SOCKET b = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    ASSERT_NE(INVALID_SOCKET, a);
    ASSERT_NE(INVALID_SOCKET, b);
    sockaddr_in any = Loopback(0);
    ASSERT_EQ(0, bind(a, reinterpret_cast<sockaddr*>(&any), sizeof any));
    sockaddr_in taken = Loopback(PortOf(a));
    EXPECT_EQ(SOCKET_ERROR, bind(b, reinterpret_cast<sockaddr*>(&taken), sizeof taken));
    EXPECT_EQ(WSAEADDRINUSE, WSAGetLastError());
    // The refused bind left b unbound, so the same socket can try again, now with port 0.
    ASSERT_EQ(0, bind(b, reinterpret_cast<sockaddr*>(&any), sizeof any));

    ULONG on = 1;
    ASSERT_EQ(0, ioctlsocket(b, FIONBIO, &on));
    char buffer[64];
    sockaddr_in from{};
    int fromLength = sizeof from;
    EXPECT_EQ(SOCKET_ERROR, recvfrom(b, buffer, sizeof buffer, 0,
                                     reinterpret_cast<sockaddr*>(&from), &fromLength));
    EXPECT_EQ(WSAEWOULDBLOCK, WSAGetLastError());

    sockaddr_in to = Loopback(PortOf(b));
    // The explicit length keeps the three trailing zero bytes; built from the literal alone, the
    // string would stop at five.
    const std::string payload("GpSg\x08\0\0\0", 8);
    ASSERT_EQ(8, sendto(a, payload.data(), 8, 0, reinterpret_cast<sockaddr*>(&to), sizeof to));
    int n = SOCKET_ERROR;
    // Up to 2000 tries with a 1 ms sleep give delivery about two seconds or more. fromLength is
    // reset on each try because recvfrom both reads and writes it.
    for (int i = 0; i < 2000 && n == SOCKET_ERROR; ++i) {
        fromLength = sizeof from;
        n = recvfrom(b, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n == SOCKET_ERROR) Sleep(1);
    }
    ASSERT_EQ(8, n);
    EXPECT_EQ(payload, std::string(buffer, 8));
    EXPECT_EQ(htons(PortOf(a)), from.sin_port);
    EXPECT_EQ(htonl(INADDR_LOOPBACK), from.sin_addr.s_addr);

    closesocket(a);
    closesocket(b);
    WSACleanup();
}
