// Winsock start-up, socket creation, the owning socket and the TCP socket
// that connects with a time-out.
#include "platform/socket.h"

#include <cstdio>

#include "net/socket_win.h"
#include "winsys/windows.h"

namespace Network {

// Starts Winsock and creates, connects and closes sockets. The start-up runs once and its outcome,
// good or bad, is kept for later calls; socket creation and the TCPSocket constructor check it
// first. That constructor resolves the host and has ConnectOne try the addresses in turn until one
// connects. A descriptor has one owner at a time and -1 means none, so Release and Detach set the
// old owner's copy to -1 when they pass it on.
bool EnsureWinsockStarted() {
    static const bool started = [] {
        WSADATA data;
        if (WSAStartup(MAKEWORD(2, 0), &data) != 0) return false;
        // WSAStartup can succeed and still settle on another version. That success has to be
        // balanced by WSACleanup before giving up.
        if (data.wVersion != MAKEWORD(2, 0)) {
            WSACleanup();
            return false;
        }
        return true;
    }();
    return started;
}

std::int32_t CreateSocketDescriptor(int family, int type, int protocol) {
    if (!EnsureWinsockStarted()) return -1;
    SOCKET first = ::socket(family, type, protocol);
    if (first == INVALID_SOCKET) return -1;
    // The handle from ::socket can be inherited by child processes. The copy is made with
    // inheritance off, so that a child can't keep the connection open, and the first handle is
    // closed.
    HANDLE copy = nullptr;
    BOOL duplicated = DuplicateHandle(GetCurrentProcess(), reinterpret_cast<HANDLE>(first),
                                      GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS);
    closesocket(first);
    if (!duplicated) return -1;
    return ToDescriptor(reinterpret_cast<SOCKET>(copy));
}

SocketDescriptorDefault::~SocketDescriptorDefault() {
    if (Descriptor_ != -1) closesocket(ToSocket(Descriptor_));
}

std::int32_t SocketDescriptorDefault::Release() {
    std::int32_t d = Descriptor_;
    Descriptor_ = -1;
    return d;
}

}  // namespace Network

using Network::ToDescriptor;
using Network::ToSocket;

Socket::~Socket() {
    if (Descriptor_ != -1) closesocket(ToSocket(Descriptor_));
}

// Descriptor_ becomes -1 even if closesocket fails, so neither a second call nor the destructor
// closes a handle value that may by then belong to something else.
int Socket::Close() {
    if (Descriptor_ == -1) return -1;
    int r = closesocket(ToSocket(Descriptor_));
    Descriptor_ = -1;
    return r;
}

namespace {

// Connects one address; the connected descriptor, or -1.
std::int32_t ConnectOne(const addrinfo& address, unsigned timeoutMs) {
    std::int32_t d = Network::CreateSocketDescriptor(address.ai_family, SOCK_STREAM, 0);
    if (d == -1) return -1;
    SOCKET s = ToSocket(d);
    const auto* name = address.ai_addr;
    int length = static_cast<int>(address.ai_addrlen);
    // Zero means no time-out of its own: the connect blocks until the system decides.
    if (timeoutMs == 0) {
        if (::connect(s, name, length) == 0) return d;
        closesocket(s);
        return -1;
    }
    ULONG on = 1;
    if (ioctlsocket(s, FIONBIO, &on) != 0) {
        closesocket(s);
        return -1;
    }
    bool connected = ::connect(s, name, length) == 0;
    if (!connected && WSAGetLastError() == WSAEWOULDBLOCK) {
        // A refused attempt shows in the exception set only: watching it
        // ends the wait at once instead of after the whole time-out, so the
        // next address still gets its chance.
        fd_set writable, failed;
        FD_ZERO(&writable);
        FD_SET(s, &writable);
        FD_ZERO(&failed);
        FD_SET(s, &failed);
        timeval tv;
        // tv_usec takes only the part below a second: 2500 ms gives 2 and 500000.
        tv.tv_sec = static_cast<long>(timeoutMs / 1000);
        tv.tv_usec = static_cast<long>((timeoutMs % 1000) * 1000);
        connected = ::select(0, nullptr, &writable, &failed, &tv) > 0 && FD_ISSET(s, &writable) &&
                    !FD_ISSET(s, &failed);
    }
    ULONG off = 0;
    // Send and Receive rely on blocking calls, so a socket that can't be switched back is closed
    // and not returned.
    if (connected && ioctlsocket(s, FIONBIO, &off) == 0) return d;
    closesocket(s);
    return -1;
}

}  // namespace

TCPSocket::TCPSocket(const char* host, unsigned port, unsigned timeoutMs) {
    if (!host || !*host || !Network::EnsureWinsockStarted()) return;
    char service[16];
    std::snprintf(service, sizeof service, "%u", port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (::getaddrinfo(host, port ? service : nullptr, &hints, &list) != 0) return;
    for (addrinfo* a = list; a; a = a->ai_next) {
        if (a->ai_addrlen > 28) continue;
        // The time-out applies to each address: three silent addresses at 5000 ms can take 15
        // seconds. If the last attempt fails too, Descriptor_ is -1, and Send then returns false
        // and Receive 0.
        Descriptor_ = ConnectOne(*a, timeoutMs);
        if (Descriptor_ != -1) break;
    }
    freeaddrinfo(list);
}

// Ending the send side first tells the peer that no more data follows. After Detach both calls do
// nothing.
TCPSocket::~TCPSocket() {
    ShutdownSend();
    Close();
}

bool TCPSocket::SetNoDelay(bool on) {
    if (Descriptor_ == -1) return false;
    BOOL value = on ? TRUE : FALSE;
    return setsockopt(ToSocket(Descriptor_), IPPROTO_TCP, TCP_NODELAY,
                      reinterpret_cast<const char*>(&value), sizeof value) == 0;
}

bool TCPSocket::SetKeepAlive() {
    if (Descriptor_ == -1) return false;
    BOOL value = TRUE;
    return setsockopt(ToSocket(Descriptor_), SOL_SOCKET, SO_KEEPALIVE,
                      reinterpret_cast<const char*>(&value), sizeof value) == 0;
}

bool TCPSocket::Send(const void* buffer1, std::uint32_t length1, const void* buffer2,
                     std::uint32_t length2, const void* buffer3, std::uint32_t length3) {
    if (Descriptor_ == -1) return false;
    WSABUF buffers[3] = {{length1, static_cast<CHAR*>(const_cast<void*>(buffer1))},
                         {length2, static_cast<CHAR*>(const_cast<void*>(buffer2))},
                         {length3, static_cast<CHAR*>(const_cast<void*>(buffer3))}};
    // Chosen by length, so an empty middle buffer stays in the list: 5, 0, 3 gives 3. With all
    // lengths zero, one empty buffer is still passed to WSASend.
    DWORD count = length3 ? 3 : length2 ? 2 : 1;
    std::uint64_t total = 0;
    for (DWORD i = 0; i < count; ++i) total += buffers[i].len;
    DWORD sent = 0;
    if (WSASend(ToSocket(Descriptor_), buffers, count, &sent, 0, nullptr, nullptr) != 0)
        return false;
    return sent == total;
}

// Without partial, keeps reading until both buffers are full. A close or an error ends the loop
// and returns the bytes received so far, so a result below the wanted length means the stream
// ended early.
std::uint32_t TCPSocket::Receive(void* buffer1, std::uint32_t length1, void* buffer2,
                                 std::uint32_t length2, bool partial) {
    if (Descriptor_ == -1) return 0;
    WSABUF buffers[2] = {{length1, static_cast<CHAR*>(buffer1)},
                         {length2, static_cast<CHAR*>(buffer2)}};
    WSABUF* first = buffers;
    DWORD count = length2 ? 2 : 1;
    std::uint32_t received = 0;
    while (count > 0) {
        DWORD got = 0, flags = 0;
        if (WSARecv(ToSocket(Descriptor_), first, count, &got, &flags, nullptr, nullptr) != 0 ||
            got == 0)
            break;
        received += got;
        if (partial) break;
        // Advance past the received bytes, dropping full buffers.
        while (got > 0 && count > 0) {
            // With lengths 4 and 6 and 5 bytes received, the first pass takes 4 and drops the
            // first buffer; the second takes 1, so the next read fills the 5 bytes from buffer2 +
            // 1.
            ULONG take = got < first->len ? got : first->len;
            first->buf += take;
            first->len -= take;
            got -= take;
            if (first->len == 0) {
                ++first;
                --count;
            }
        }
        while (count > 0 && first->len == 0) {
            ++first;
            --count;
        }
    }
    return received;
}

void TCPSocket::ShutdownSend() {
    if (Descriptor_ != -1) ::shutdown(ToSocket(Descriptor_), SD_SEND);
}

void TCPSocket::Detach(std::vector<unsigned char>& kind,
                       std::unique_ptr<Network::SocketDescriptor>& descriptor) {
    kind.assign(1, static_cast<unsigned char>(Network::kSocketKindTcp));
    descriptor = std::make_unique<Network::SocketDescriptorDefault>(Descriptor_);
    Descriptor_ = -1;
}
