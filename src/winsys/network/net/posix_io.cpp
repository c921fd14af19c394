// The Linux side of Winsock: BSD sockets with Windows addresses and codes.
#include "net/posix_io.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <netpacket/packet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

namespace winsys::posixnet {
namespace {

constexpr int kWinInet6 = 23;
constexpr int kWinSolSocket = 0xffff;

int FamilyToLinux(int family) {
    switch (family) {
        case 0:
            return AF_UNSPEC;
        case 2:
            return AF_INET;
        case kWinInet6:
            return AF_INET6;
        default:
            return -1;
    }
}

int FamilyToWindows(int family) {
    switch (family) {
        case AF_UNSPEC:
            return 0;
        case AF_INET:
            return 2;
        case AF_INET6:
            return kWinInet6;
        default:
            return family + 1000;  // no Windows counterpart
    }
}

int WsaFromErrno(int e) {
    switch (e) {
        case EINTR:
            return 10004;
        case EBADF:
            return 10009;
        case EACCES:
        case EPERM:
            return 10013;
        case EFAULT:
            return 10014;
        case EINVAL:
            return 10022;
        case EMFILE:
        case ENFILE:
            return 10024;
        case EAGAIN:
            return 10035;
        case EINPROGRESS:
            return 10035;  // a non-blocking connect that runs on
        case EALREADY:
            return 10037;
        case ENOTSOCK:
            return 10038;
        case EDESTADDRREQ:
            return 10039;
        case EMSGSIZE:
            return 10040;
        case EPROTOTYPE:
            return 10041;
        case ENOPROTOOPT:
            return 10042;
        case EPROTONOSUPPORT:
            return 10043;
        case ESOCKTNOSUPPORT:
            return 10044;
        case EOPNOTSUPP:
            return 10045;
        case EPFNOSUPPORT:
            return 10046;
        case EAFNOSUPPORT:
            return 10047;
        case EADDRINUSE:
            return 10048;
        case EADDRNOTAVAIL:
            return 10049;
        case ENETDOWN:
            return 10050;
        case ENETUNREACH:
            return 10051;
        case ENETRESET:
            return 10052;
        case ECONNABORTED:
            return 10053;
        case ECONNRESET:
        case EPIPE:
            return 10054;
        case ENOBUFS:
        case ENOMEM:
            return 10055;
        case EISCONN:
            return 10056;
        case ENOTCONN:
            return 10057;
        case ESHUTDOWN:
            return 10058;
        case ETIMEDOUT:
            return 10060;
        case ECONNREFUSED:
            return 10061;
        case EHOSTDOWN:
            return 10064;
        case EHOSTUNREACH:
            return 10065;
        default:
            return 10022;
    }
}

int Fail() {
    return -WsaFromErrno(errno);
}

// Windows layout to Linux: only the family field differs.
bool ToLinux(const void* address, int length, sockaddr_storage* out, socklen_t* outLength) {
    if (!address || length < 2 || length > static_cast<int>(sizeof(sockaddr_storage))) return false;
    std::memset(out, 0, sizeof *out);
    std::memcpy(out, address, static_cast<size_t>(length));
    std::uint16_t family;
    std::memcpy(&family, address, 2);
    int linuxFamily = FamilyToLinux(family);
    if (linuxFamily < 0) return false;
    out->ss_family = static_cast<sa_family_t>(linuxFamily);
    *outLength = static_cast<socklen_t>(length);
    return true;
}

void ToWindows(const sockaddr* address, socklen_t length, Address* out) {
    std::memset(out->bytes, 0, sizeof out->bytes);
    size_t n = std::min(static_cast<size_t>(length), sizeof out->bytes);
    std::memcpy(out->bytes, address, n);
    auto family = static_cast<std::uint16_t>(FamilyToWindows(address->sa_family));
    std::memcpy(out->bytes, &family, 2);
    out->length = static_cast<int>(n);
}

bool MapOption(int level, int name, int* linuxLevel, int* linuxName) {
    if (level == kWinSolSocket) {
        *linuxLevel = SOL_SOCKET;
        static const std::map<int, int> names = {{0x0004, SO_REUSEADDR}, {0x0008, SO_KEEPALIVE},
                                                 {0x0020, SO_BROADCAST}, {0x0080, SO_LINGER},
                                                 {0x1001, SO_SNDBUF},    {0x1002, SO_RCVBUF},
                                                 {0x1005, SO_SNDTIMEO},  {0x1006, SO_RCVTIMEO},
                                                 {0x1007, SO_ERROR},     {0x1008, SO_TYPE}};
        auto it = names.find(name);
        if (it == names.end()) return false;
        *linuxName = it->second;
        return true;
    }
    if (level == IPPROTO_TCP && name == 0x0001) {
        *linuxLevel = IPPROTO_TCP;
        *linuxName = TCP_NODELAY;
        return true;
    }
    return false;
}

int Prefix(const sockaddr* mask) {
    if (!mask) return 0;
    const unsigned char* p;
    size_t n;
    if (mask->sa_family == AF_INET) {
        p = reinterpret_cast<const unsigned char*>(
            &reinterpret_cast<const sockaddr_in*>(mask)->sin_addr);
        n = 4;
    } else if (mask->sa_family == AF_INET6) {
        p = reinterpret_cast<const sockaddr_in6*>(mask)->sin6_addr.s6_addr;
        n = 16;
    } else {
        return 0;
    }
    int bits = 0;
    for (size_t i = 0; i < n; ++i) bits += __builtin_popcount(p[i]);
    return bits;
}

}  // namespace

int Socket(int family, int type, int protocol) {
    int f = FamilyToLinux(family);
    if (f < 0 || f == AF_UNSPEC) return -10047;
    int fd = ::socket(f, type | SOCK_CLOEXEC, protocol);
    return fd < 0 ? Fail() : fd;
}

void Close(int fd) {
    ::close(fd);
}

int Bind(int fd, const void* address, int length) {
    sockaddr_storage ss;
    socklen_t n;
    if (!ToLinux(address, length, &ss, &n)) return -10014;
    return ::bind(fd, reinterpret_cast<sockaddr*>(&ss), n) < 0 ? Fail() : 0;
}

int Listen(int fd, int backlog) {
    return ::listen(fd, backlog) < 0 ? Fail() : 0;
}

int Accept(int fd, Address* peer) {
    sockaddr_storage ss;
    socklen_t n = sizeof ss;
    int c = ::accept4(fd, reinterpret_cast<sockaddr*>(&ss), &n, SOCK_CLOEXEC);
    if (c < 0) return Fail();
    if (peer) ToWindows(reinterpret_cast<sockaddr*>(&ss), n, peer);
    return c;
}

int Connect(int fd, const void* address, int length) {
    sockaddr_storage ss;
    socklen_t n;
    if (!ToLinux(address, length, &ss, &n)) return -10014;
    int r;
    do {
        r = ::connect(fd, reinterpret_cast<sockaddr*>(&ss), n);
    } while (r < 0 && errno == EINTR);
    return r < 0 ? Fail() : 0;
}

int SetNonBlocking(int fd, bool on) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return Fail();
    flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return ::fcntl(fd, F_SETFL, flags) < 0 ? Fail() : 0;
}

int SetOption(int fd, int level, int name, const void* value, int length) {
    int l, n;
    if (!MapOption(level, name, &l, &n)) return -10042;
    if (!value || length < 0) return -10014;
    if (n == SO_SNDTIMEO || n == SO_RCVTIMEO) {  // Windows: DWORD milliseconds
        if (length < 4) return -10014;
        std::uint32_t ms;
        std::memcpy(&ms, value, 4);
        timeval tv{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
        return ::setsockopt(fd, l, n, &tv, sizeof tv) < 0 ? Fail() : 0;
    }
    if (n == SO_LINGER) {  // Windows: two u_shorts
        if (length < 4) return -10014;
        std::uint16_t parts[2];
        std::memcpy(parts, value, 4);
        ::linger lg{parts[0], parts[1]};
        return ::setsockopt(fd, l, n, &lg, sizeof lg) < 0 ? Fail() : 0;
    }
    int v = 0;  // BOOL and int options; Windows also accepts a single byte
    if (length >= 4) {
        std::memcpy(&v, value, 4);
    } else if (length >= 1) {
        v = *static_cast<const unsigned char*>(value);
    } else {
        return -10014;
    }
    return ::setsockopt(fd, l, n, &v, sizeof v) < 0 ? Fail() : 0;
}

int GetOption(int fd, int level, int name, void* value, int* length) {
    int l, n;
    if (!MapOption(level, name, &l, &n)) return -10042;
    if (!value || !length || *length < 4) return -10014;
    int v = 0;
    socklen_t vn = sizeof v;
    if (n == SO_ERROR) {
        v = PendingError(fd);
    } else if (n == SO_TYPE || n == SO_KEEPALIVE || n == SO_REUSEADDR || n == SO_SNDBUF ||
               n == SO_RCVBUF || n == SO_BROADCAST || n == TCP_NODELAY) {
        if (::getsockopt(fd, l, n, &v, &vn) < 0) return Fail();
    } else {
        return -10042;
    }
    std::memcpy(value, &v, 4);
    *length = 4;
    return 0;
}

int PendingError(int fd) {
    int e = 0;
    socklen_t n = sizeof e;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &e, &n) < 0) return WsaFromErrno(errno);
    return e ? WsaFromErrno(e) : 0;
}

int LocalAddress(int fd, Address* address) {
    sockaddr_storage ss;
    socklen_t n = sizeof ss;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &n) < 0) return Fail();
    ToWindows(reinterpret_cast<sockaddr*>(&ss), n, address);
    return 0;
}

int PeerAddress(int fd, Address* address) {
    sockaddr_storage ss;
    socklen_t n = sizeof ss;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &n) < 0) return Fail();
    ToWindows(reinterpret_cast<sockaddr*>(&ss), n, address);
    return 0;
}

int Shutdown(int fd, int how) {
    int h = how == 0 ? SHUT_RD : how == 1 ? SHUT_WR : how == 2 ? SHUT_RDWR : -1;
    if (h < 0) return -10022;
    return ::shutdown(fd, h) < 0 ? Fail() : 0;
}

int BytesReadable(int fd) {
    int n = 0;
    if (::ioctl(fd, FIONREAD, &n) < 0) return Fail();
    return n;
}

long Send(int fd, const Piece* pieces, int count, int flags, bool wait, const void* to,
          int toLength) {
    std::vector<iovec> iov(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) iov[i] = iovec{pieces[i].data, pieces[i].length};
    msghdr m{};
    sockaddr_storage ss;
    socklen_t n = 0;
    if (to) {
        if (!ToLinux(to, toLength, &ss, &n)) return -10014;
        m.msg_name = &ss;
        m.msg_namelen = n;
    }
    m.msg_iov = iov.data();
    m.msg_iovlen = iov.size();
    int f = MSG_NOSIGNAL | (wait ? 0 : MSG_DONTWAIT) | ((flags & 0x1) ? MSG_OOB : 0);
    ssize_t r;
    do {
        r = ::sendmsg(fd, &m, f);
    } while (r < 0 && errno == EINTR);
    return r < 0 ? Fail() : static_cast<long>(r);
}

long Receive(int fd, const Piece* pieces, int count, int flags, bool wait, Address* from) {
    std::vector<iovec> iov(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) iov[i] = iovec{pieces[i].data, pieces[i].length};
    msghdr m{};
    sockaddr_storage ss{};
    if (from) {
        m.msg_name = &ss;
        m.msg_namelen = sizeof ss;
    }
    m.msg_iov = iov.data();
    m.msg_iovlen = iov.size();
    int f = (wait ? 0 : MSG_DONTWAIT) | ((flags & 0x1) ? MSG_OOB : 0) |
            ((flags & 0x2) ? MSG_PEEK : 0) | ((flags & 0x8) ? MSG_WAITALL : 0);
    ssize_t r;
    do {
        r = ::recvmsg(fd, &m, f);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return Fail();
    if (from) ToWindows(reinterpret_cast<sockaddr*>(&ss), m.msg_namelen, from);
    return static_cast<long>(r);
}

int Poll(std::vector<PollEntry>& entries, int timeoutMs) {
    std::vector<pollfd> p(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        p[i].fd = entries[i].fd;
        p[i].events = static_cast<short>(((entries[i].events & kIn) ? POLLIN : 0) |
                                         ((entries[i].events & kOut) ? POLLOUT : 0));
    }
    int r;
    do {
        r = ::poll(p.data(), p.size(), timeoutMs);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return Fail();
    for (size_t i = 0; i < entries.size(); ++i) {
        short e = p[i].revents;
        entries[i].revents = static_cast<short>(
            ((e & POLLIN) ? kIn : 0) | ((e & POLLOUT) ? kOut : 0) |
            ((e & (POLLERR | POLLNVAL)) ? kErr : 0) | ((e & (POLLHUP | POLLRDHUP)) ? kHup : 0));
    }
    return r;
}

int MakeWakeup() {
    return ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

void SignalWakeup(int fd) {
    std::uint64_t one = 1;
    ssize_t r = ::write(fd, &one, sizeof one);
    (void)r;
}

int Resolve(const char* host, const char* service, int flags, int family, int socketType,
            int protocol, std::vector<ResolvedAddress>* out, std::string* canonical) {
    addrinfo hints{};
    hints.ai_flags = ((flags & 0x1) ? AI_PASSIVE : 0) | ((flags & 0x2) ? AI_CANONNAME : 0) |
                     ((flags & 0x4) ? AI_NUMERICHOST : 0) | ((flags & 0x8) ? AI_NUMERICSERV : 0);
    int f = FamilyToLinux(family);
    if (f < 0) return 10047;
    hints.ai_family = f;
    hints.ai_socktype = socketType;
    hints.ai_protocol = protocol;
    addrinfo* res = nullptr;
    int r = ::getaddrinfo(host, service, &hints, &res);
    switch (r) {
        case 0:
            break;
        case EAI_AGAIN:
            return 11002;
        case EAI_BADFLAGS:
            return 10022;
        case EAI_FAIL:
            return 11003;
        case EAI_FAMILY:
            return 10047;
        case EAI_MEMORY:
            return 8;
        case EAI_SERVICE:
            return 10109;
        case EAI_SOCKTYPE:
            return 10044;
        case EAI_NODATA:
            return 11004;
        default:
            return 11001;
    }
    for (addrinfo* a = res; a; a = a->ai_next) {
        if (a->ai_family != AF_INET && a->ai_family != AF_INET6) continue;
        ResolvedAddress e;
        e.family = FamilyToWindows(a->ai_family);
        e.socketType = a->ai_socktype;
        e.protocol = a->ai_protocol;
        ToWindows(a->ai_addr, a->ai_addrlen, &e.address);
        out->push_back(e);
        if (canonical && a->ai_canonname && canonical->empty()) *canonical = a->ai_canonname;
    }
    ::freeaddrinfo(res);
    return 0;
}

int NameOf(const void* address, int length, char* host, std::size_t hostSize, char* service,
           std::size_t serviceSize, int flags) {
    sockaddr_storage ss;
    socklen_t n;
    if (!ToLinux(address, length, &ss, &n)) return 10047;
    int f = ((flags & 0x01) ? NI_NOFQDN : 0) | ((flags & 0x02) ? NI_NUMERICHOST : 0) |
            ((flags & 0x04) ? NI_NAMEREQD : 0) | ((flags & 0x08) ? NI_NUMERICSERV : 0) |
            ((flags & 0x10) ? NI_DGRAM : 0);
    int r =
        ::getnameinfo(reinterpret_cast<sockaddr*>(&ss), n, host, hostSize, service, serviceSize, f);
    if (r == 0) return 0;
    if (r == EAI_AGAIN) return 11002;
    if (r == EAI_OVERFLOW) return 10014;
    if (r == EAI_FAMILY) return 10047;
    return 11001;
}

bool AddressText(int family, const void* address, char* out, std::size_t size) {
    int f = FamilyToLinux(family);
    if (f != AF_INET && f != AF_INET6) return false;
    return ::inet_ntop(f, address, out, static_cast<socklen_t>(size)) != nullptr;
}

bool ParseAddress(int family, const char* text, void* out) {
    int f = FamilyToLinux(family);
    if (f != AF_INET && f != AF_INET6) return false;
    return ::inet_pton(f, text, out) == 1;
}

bool HostName(std::string* name) {
    char buf[256];
    if (::gethostname(buf, sizeof buf) < 0) return false;
    buf[sizeof buf - 1] = 0;
    *name = buf;
    return true;
}

bool HostInterfaces(std::vector<HostInterface>* out) {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) < 0) return false;
    std::map<std::string, size_t> byName;
    auto entry = [&](const ifaddrs* a) -> HostInterface& {
        auto it = byName.find(a->ifa_name);
        if (it != byName.end()) return (*out)[it->second];
        HostInterface h;
        h.name = a->ifa_name;
        h.index = ::if_nametoindex(a->ifa_name);
        h.up = (a->ifa_flags & IFF_UP) != 0;
        h.running = (a->ifa_flags & IFF_RUNNING) != 0;
        h.loopback = (a->ifa_flags & IFF_LOOPBACK) != 0;
        h.multicast = (a->ifa_flags & IFF_MULTICAST) != 0;
        byName[a->ifa_name] = out->size();
        out->push_back(h);
        return out->back();
    };
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        HostInterface& h = entry(a);
        if (!a->ifa_addr) continue;
        int f = a->ifa_addr->sa_family;
        if (f == AF_PACKET) {
            const auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
            h.macLength = std::min<unsigned>(ll->sll_halen, 8);
            std::memcpy(h.mac, ll->sll_addr, h.macLength);
        } else if (f == AF_INET || f == AF_INET6) {
            Address address;
            ToWindows(a->ifa_addr, f == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6),
                      &address);
            h.addresses.emplace_back(address, Prefix(a->ifa_netmask));
        }
    }
    ::freeifaddrs(list);
    return true;
}

}  // namespace winsys::posixnet
