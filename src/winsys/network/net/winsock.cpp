// Winsock over BSD sockets: socket handles, start-up, the Windows select
// rules, names and addresses, and overlapped transfers with events.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/fault.h"
#include "internal/handles.h"
#include "internal/machine.h"
#include "internal/modules.h"
#include "net/posix_io.h"
#include "net/started.h"
#include "winsys/net.h"
#include "winsys/sync.h"

namespace pn = winsys::posixnet;

namespace winsys {
namespace {

constexpr ULONG_PTR kStatusPending = 0x103;
constexpr ULONG_PTR kStatusCancelled = 0xC0000120;

// One overlapped transfer that could not complete at once; a worker thread
// finishes it when the descriptor is ready, or ends it on cancellation.
struct PendingTransfer {
    bool send = false;
    int fd = -1;
    int wakeup = -1;
    std::vector<pn::Piece> pieces;
    size_t total = 0;
    size_t done = 0;
    int flags = 0;
    LPWSAOVERLAPPED overlapped = nullptr;
    HANDLE event = nullptr;

    std::mutex lock;
    std::condition_variable finished;
    bool complete = false;
    DWORD error = 0;
    DWORD bytes = 0;
    std::thread worker;

    void Run();
    void Finish(DWORD err, DWORD count) {
        {
            std::lock_guard<std::mutex> g(lock);
            complete = true;
            error = err;
            bytes = count;
            overlapped->Internal = err == 0                         ? 0
                                   : err == ERROR_OPERATION_ABORTED ? kStatusCancelled
                                                                    : static_cast<ULONG_PTR>(err);
            overlapped->InternalHigh = count;
        }
        finished.notify_all();
        if (event) SetEvent(event);
    }
};

// Advances `pieces` past `n` bytes.
void Consume(std::vector<pn::Piece>& pieces, size_t n) {
    while (n && !pieces.empty()) {
        size_t take = std::min(n, pieces.front().length);
        pieces.front().data = static_cast<char*>(pieces.front().data) + take;
        pieces.front().length -= take;
        n -= take;
        if (pieces.front().length == 0) pieces.erase(pieces.begin());
    }
}

void PendingTransfer::Run() {
    for (;;) {
        std::vector<pn::PollEntry> entries{{fd, send ? pn::kOut : pn::kIn, 0},
                                           {wakeup, pn::kIn, 0}};
        int r = pn::Poll(entries, -1);
        if (r < 0) return Finish(static_cast<DWORD>(-r), static_cast<DWORD>(done));
        if (entries[1].revents) return Finish(ERROR_OPERATION_ABORTED, static_cast<DWORD>(done));
        if (!entries[0].revents) continue;
        long n =
            send ? pn::Send(fd, pieces.data(), static_cast<int>(pieces.size()), flags, false)
                 : pn::Receive(fd, pieces.data(), static_cast<int>(pieces.size()), flags, false);
        if (n == -WSAEWOULDBLOCK) continue;
        if (n < 0) return Finish(static_cast<DWORD>(-n), static_cast<DWORD>(done));
        done += static_cast<size_t>(n);
        if (!send || done >= total) return Finish(0, static_cast<DWORD>(done));
        Consume(pieces, static_cast<size_t>(n));
    }
}

class SocketObject : public KernelObject {
public:
    SocketObject(int fd, int family, int type) : fd(fd), family(family), type(type) {}
    ~SocketObject() override {
        std::vector<std::shared_ptr<PendingTransfer>> all;
        {
            std::lock_guard<std::mutex> g(lock);
            for (auto& [key, t] : transfers) all.push_back(t);
            transfers.clear();
        }
        for (auto& t : all) {
            pn::SignalWakeup(t->wakeup);
            if (t->worker.joinable()) t->worker.join();
            pn::Close(t->wakeup);
        }
        pn::Close(fd);
    }
    HandleKind Kind() const override { return HandleKind::Socket; }

    const int fd;
    const int family;
    const int type;
    std::mutex lock;
    bool nonBlocking = false;
    bool connecting = false;     // a non-blocking connect runs on
    bool connectFailed = false;  // a non-blocking connect has failed (sticky)
    int connectError = 0;        // its Winsock code, until SO_ERROR reads it
    std::map<LPWSAOVERLAPPED, std::shared_ptr<PendingTransfer>> transfers;
};

std::mutex g_startLock;
int g_startCount = 0;

// Start-ups last for the life of the process (as on Windows, where a
// library's WSAStartup outlives any test), so ResetHooks leaves them alone.

}  // namespace

bool WinsockStarted() {
    std::lock_guard<std::mutex> g(g_startLock);
    return g_startCount > 0;
}

namespace {

bool Started() {
    return WinsockStarted();
}

int FailWith(int code) {
    SetLastError(static_cast<DWORD>(code));
    return SOCKET_ERROR;
}

// The socket object of `s`; sets the last error when there is none.
std::shared_ptr<SocketObject> Lookup(SOCKET s) {
    if (!Started()) {
        SetLastError(WSANOTINITIALISED);
        return nullptr;
    }
    auto object = LookupHandleAs<SocketObject>(reinterpret_cast<HANDLE>(s), HandleKind::Socket);
    if (!object) SetLastError(WSAENOTSOCK);
    return object;
}

int AddressLength(const sockaddr* a) {
    if (a->sa_family == AF_INET) return sizeof(sockaddr_in);
    if (a->sa_family == AF_INET6) return sizeof(sockaddr_in6);
    return 0;
}

// Copies `from` into a caller's address buffer with the size protocol.
int ReturnAddress(const pn::Address& from, sockaddr* name, int* namelen) {
    if (!name || !namelen || *namelen < from.length) return FailWith(WSAEFAULT);
    std::memcpy(name, from.bytes, static_cast<size_t>(from.length));
    *namelen = from.length;
    return 0;
}

}  // namespace
}  // namespace winsys

using namespace winsys;

// --- Start-up --------------------------------------------------------------

int WINAPI WSAStartup(WORD wVersionRequested, LPWSADATA lpWSAData) {
    WINSYS_FAIL_POINT("WSAStartup", static_cast<int>(GetLastError()));
    BYTE major = LOBYTE(wVersionRequested), minor = HIBYTE(wVersionRequested);
    if (major < 1) return WSAVERNOTSUPPORTED;
    if (!lpWSAData) return WSAEFAULT;
    std::memset(lpWSAData, 0, sizeof *lpWSAData);
    WORD version = (major > 2 || (major == 2 && minor > 2)) ? MAKEWORD(2, 2) : wVersionRequested;
    lpWSAData->wVersion = version;
    lpWSAData->wHighVersion = MAKEWORD(2, 2);
    std::strcpy(lpWSAData->szDescription, "WinSock 2.0");
    std::strcpy(lpWSAData->szSystemStatus, "Running");
    std::lock_guard<std::mutex> g(g_startLock);
    ++g_startCount;
    return 0;
}

int WINAPI WSACleanup() {
    std::lock_guard<std::mutex> g(g_startLock);
    if (g_startCount == 0) return FailWith(WSANOTINITIALISED);
    --g_startCount;
    return 0;
}

int WINAPI WSAGetLastError() {
    return static_cast<int>(GetLastError());
}
void WINAPI WSASetLastError(int iError) {
    SetLastError(static_cast<DWORD>(iError));
}

// --- Sockets -------------------------------------------------------------

SOCKET WINAPI socket(int af, int type, int protocol) {
    if (!Started()) {
        SetLastError(WSANOTINITIALISED);
        return INVALID_SOCKET;
    }
    WINSYS_FAIL_POINT("socket", INVALID_SOCKET);
    if (af != AF_INET && af != AF_INET6) {
        SetLastError(WSAEAFNOSUPPORT);
        return INVALID_SOCKET;
    }
    if (type != SOCK_STREAM && type != SOCK_DGRAM) {
        SetLastError(WSAESOCKTNOSUPPORT);
        return INVALID_SOCKET;
    }
    int fd = pn::Socket(af, type, protocol);
    if (fd < 0) {
        SetLastError(static_cast<DWORD>(-fd));
        return INVALID_SOCKET;
    }
    HANDLE h = InsertHandle(std::make_shared<SocketObject>(fd, af, type));
    SetLastError(0);
    return reinterpret_cast<SOCKET>(h);
}

int WINAPI closesocket(SOCKET s) {
    if (!Lookup(s)) return SOCKET_ERROR;
    std::shared_ptr<KernelObject> object;
    RemoveHandle(reinterpret_cast<HANDLE>(s), &object);
    object.reset();  // the last handle closes the descriptor
    return 0;
}

int WINAPI bind(SOCKET s, const sockaddr* name, int namelen) {
    auto so = Lookup(s);
    if (!so) return SOCKET_ERROR;
    if (!name || namelen < AddressLength(name) || AddressLength(name) == 0)
        return FailWith(WSAEFAULT);
    int r = pn::Bind(so->fd, name, namelen);
    return r < 0 ? FailWith(-r) : 0;
}

int WINAPI listen(SOCKET s, int backlog) {
    auto so = Lookup(s);
    if (!so) return SOCKET_ERROR;
    int r = pn::Listen(so->fd, backlog);
    return r < 0 ? FailWith(-r) : 0;
}

SOCKET WINAPI accept(SOCKET s, sockaddr* addr, int* addrlen) {
    auto so = Lookup(s);
    if (!so) return INVALID_SOCKET;
    pn::Address peer;
    int fd = pn::Accept(so->fd, &peer);
    if (fd < 0) {
        SetLastError(static_cast<DWORD>(-fd));
        return INVALID_SOCKET;
    }
    if (addr && addrlen) {
        int n = std::min(*addrlen, peer.length);
        std::memcpy(addr, peer.bytes, static_cast<size_t>(std::max(n, 0)));
        *addrlen = peer.length;
    }
    return reinterpret_cast<SOCKET>(
        InsertHandle(std::make_shared<SocketObject>(fd, so->family, so->type)));
}

int WINAPI connect(SOCKET s, const sockaddr* name, int namelen) {
    auto so = Lookup(s);
    if (!so) return SOCKET_ERROR;
    WINSYS_FAIL_POINT("connect", SOCKET_ERROR);
    if (!name || AddressLength(name) == 0 || namelen < AddressLength(name))
        return FailWith(WSAEFAULT);
    int r = pn::Connect(so->fd, name, namelen);
    std::lock_guard<std::mutex> g(so->lock);
    so->connectFailed = false;
    so->connectError = 0;
    if (r == -WSAEWOULDBLOCK && so->nonBlocking) {
        so->connecting = true;
        so->connectError = 0;
        return FailWith(WSAEWOULDBLOCK);
    }
    if (r < 0) return FailWith(-r);
    so->connecting = false;
    return 0;
}

int WINAPI send(SOCKET s, const char* buf, int len, int flags) {
    auto so = Lookup(s);
    if (!so) return SOCKET_ERROR;
    if (len < 0 || (!buf && len)) return FailWith(WSAEFAULT);
    pn::Piece p{const_cast<char*>(buf), static_cast<size_t>(len)};
    long n = pn::Send(so->fd, &p, 1, flags, !so->nonBlocking);
    return n < 0 ? FailWith(static_cast<int>(-n)) : static_cast<int>(n);
}

int WINAPI recv(SOCKET s, char* buf, int len, int flags) {
    auto so = Lookup(s);
    if (!so) return SOCKET_ERROR;
    if (len < 0 || (!buf && len)) return FailWith(WSAEFAULT);
    pn::Piece p{buf, static_cast<size_t>(len)};
    long n = pn::Receive(so->fd, &p, 1, flags, !so->nonBlocking);
    return n < 0 ? FailWith(static_cast<int>(-n)) : static_cast<int>(n);
}

int WINAPI sendto(SOCKET s, const char* buf, int len, int flags, const sockaddr* to, int tolen) {
    auto so = Lookup(s);
    if (!so) return SOCKET_ERROR;
    if (len < 0 || (!buf && len)) return FailWith(WSAEFAULT);
    if (to && (AddressLength(to) == 0 || tolen < AddressLength(to))) return FailWith(WSAEFAULT);
    pn::Piece p{const_cast<char*>(buf), static_cast<size_t>(len)};
    long n = pn::Send(so->fd, &p, 1, flags, !so->nonBlocking, to, tolen);
    return n < 0 ? FailWith(static_cast<int>(-n)) : static_cast<int>(n);
}

int WINAPI recvfrom(SOCKET s, char* buf, int len, int flags, sockaddr* from, int* fromlen) {
    auto so = Lookup(s);
    if (!so) return SOCKET_ERROR;
    if (len < 0 || (!buf && len)) return FailWith(WSAEFAULT);
    pn::Piece p{buf, static_cast<size_t>(len)};
    pn::Address peer;
    long n = pn::Receive(so->fd, &p, 1, flags, !so->nonBlocking, &peer);
    if (n < 0) return FailWith(static_cast<int>(-n));
    if (from && fromlen) {
        if (*fromlen < peer.length) return FailWith(WSAEFAULT);
        std::memcpy(from, peer.bytes, static_cast<size_t>(peer.length));
        *fromlen = peer.length;
    }
    return static_cast<int>(n);
}

int WINAPI shutdown(SOCKET s, int how) {
    auto so = Lookup(s);
    if (!so) return SOCKET_ERROR;
    int r = pn::Shutdown(so->fd, how);
    return r < 0 ? FailWith(-r) : 0;
}

int WINAPI setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen) {
    auto so = Lookup(s);
    if (!so) return SOCKET_ERROR;
    WINSYS_FAIL_POINT("setsockopt", SOCKET_ERROR);
    int r = pn::SetOption(so->fd, level, optname, optval, optlen);
    return r < 0 ? FailWith(-r) : 0;
}

int WINAPI getsockopt(SOCKET s, int level, int optname, char* optval, int* optlen) {
    auto so = Lookup(s);
    if (!so) return SOCKET_ERROR;
    if (level == SOL_SOCKET && optname == SO_ERROR) {
        if (!optval || !optlen || *optlen < 4) return FailWith(WSAEFAULT);
        int e;
        {
            std::lock_guard<std::mutex> g(so->lock);
            e = so->connectError ? so->connectError : pn::PendingError(so->fd);
            so->connectError = 0;
        }
        std::memcpy(optval, &e, 4);
        *optlen = 4;
        return 0;
    }
    int r = pn::GetOption(so->fd, level, optname, optval, optlen);
    return r < 0 ? FailWith(-r) : 0;
}

int WINAPI getsockname(SOCKET s, sockaddr* name, int* namelen) {
    auto so = Lookup(s);
    if (!so) return SOCKET_ERROR;
    pn::Address a;
    int r = pn::LocalAddress(so->fd, &a);
    return r < 0 ? FailWith(-r) : ReturnAddress(a, name, namelen);
}

int WINAPI getpeername(SOCKET s, sockaddr* name, int* namelen) {
    auto so = Lookup(s);
    if (!so) return SOCKET_ERROR;
    pn::Address a;
    int r = pn::PeerAddress(so->fd, &a);
    return r < 0 ? FailWith(-r) : ReturnAddress(a, name, namelen);
}

int WINAPI ioctlsocket(SOCKET s, LONG cmd, ULONG* argp) {
    auto so = Lookup(s);
    if (!so) return SOCKET_ERROR;
    WINSYS_FAIL_POINT("ioctlsocket", SOCKET_ERROR);
    if (!argp) return FailWith(WSAEFAULT);
    if (cmd == FIONBIO) {
        int r = pn::SetNonBlocking(so->fd, *argp != 0);
        if (r < 0) return FailWith(-r);
        std::lock_guard<std::mutex> g(so->lock);
        so->nonBlocking = *argp != 0;
        return 0;
    }
    if (cmd == FIONREAD) {
        int n = pn::BytesReadable(so->fd);
        if (n < 0) return FailWith(-n);
        *argp = static_cast<ULONG>(n);
        return 0;
    }
    return FailWith(WSAEINVAL);
}

int WINAPI __WSAFDIsSet(SOCKET fd, fd_set* set) {
    if (!set) return 0;
    for (UINT i = 0; i < set->fd_count && i < FD_SETSIZE; ++i)
        if (set->fd_array[i] == fd) return 1;
    return 0;
}

int WINAPI select(int /*nfds*/, fd_set* readfds, fd_set* writefds, fd_set* exceptfds,
                  const timeval* timeout) {
    if (!Started()) return FailWith(WSANOTINITIALISED);
    struct Member {
        std::shared_ptr<SocketObject> so;
        int which;  // 0 read, 1 write, 2 except
        SOCKET s;
    };
    std::vector<Member> members;
    fd_set* sets[3] = {readfds, writefds, exceptfds};
    for (int w = 0; w < 3; ++w) {
        if (!sets[w]) continue;
        if (sets[w]->fd_count > FD_SETSIZE) return FailWith(WSAEINVAL);
        for (UINT i = 0; i < sets[w]->fd_count; ++i) {
            SOCKET s = sets[w]->fd_array[i];
            auto so = LookupHandleAs<SocketObject>(reinterpret_cast<HANDLE>(s), HandleKind::Socket);
            if (!so) return FailWith(WSAENOTSOCK);
            members.push_back({so, w, s});
        }
    }
    if (members.empty()) return FailWith(WSAEINVAL);  // Windows refuses an empty select
    if (timeout && (timeout->tv_sec < 0 || timeout->tv_usec < 0)) return FailWith(WSAEINVAL);
    using Clock = std::chrono::steady_clock;
    const bool forever = !timeout;
    const auto deadline = forever ? Clock::time_point::max()
                                  : Clock::now() + std::chrono::seconds(timeout->tv_sec) +
                                        std::chrono::microseconds(timeout->tv_usec);
    std::vector<bool> ready(members.size());
    for (;;) {
        // Settles a non-blocking connect that has ended: a failure makes
        // the socket exceptional (never writable), success plain.
        auto settle = [](SocketObject& so) {
            std::lock_guard<std::mutex> g(so.lock);
            if (so.connecting) {
                std::vector<pn::PollEntry> probe{{so.fd, pn::kOut, 0}};
                if (pn::Poll(probe, 0) > 0) {
                    int e = pn::PendingError(so.fd);
                    so.connecting = false;
                    if (e != 0 || (probe[0].revents & (pn::kErr | pn::kHup))) {
                        so.connectFailed = true;
                        so.connectError = e ? e : WSAECONNREFUSED;
                    }
                }
            }
            return std::make_pair(so.connecting, so.connectFailed);
        };
        std::vector<pn::PollEntry> entries(members.size(), pn::PollEntry{-1, 0, 0});
        for (size_t i = 0; i < members.size(); ++i) {
            Member& m = members[i];
            auto [connecting, failed] = settle(*m.so);
            ready[i] = false;
            if (m.which == 2) {
                ready[i] = failed;  // out-of-band data is not reported
                if (connecting) entries[i] = {m.so->fd, pn::kOut, 0};
            } else if (m.which == 1) {
                if (!failed) entries[i] = {m.so->fd, pn::kOut, 0};
                if (connecting) entries[i].events = pn::kOut;
            } else {
                entries[i] = {m.so->fd, pn::kIn, 0};
            }
        }
        std::vector<pn::PollEntry> polled;
        for (const auto& e : entries)
            if (e.fd >= 0) polled.push_back(e);
        if (!polled.empty()) pn::Poll(polled, 0);
        int count = 0;
        for (size_t i = 0, k = 0; i < members.size(); ++i) {
            if (entries[i].fd >= 0) entries[i] = polled[k++];
            const Member& m = members[i];
            if (m.which == 0) ready[i] = entries[i].revents != 0;
            if (m.which == 1 && entries[i].fd >= 0) {
                std::lock_guard<std::mutex> g(m.so->lock);
                ready[i] = !m.so->connecting && !m.so->connectFailed &&
                           (entries[i].revents & pn::kOut) && !(entries[i].revents & pn::kErr);
            }
            if (ready[i]) ++count;
        }
        if (count > 0) break;
        auto now = Clock::now();
        if (now >= deadline) break;
        int waitMs = 100;  // also re-checks sockets that only connect on
        if (!forever) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
            waitMs = static_cast<int>(std::min<long long>(left + 1, waitMs));
        }
        if (polled.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
        } else {
            for (auto& e : polled) e.revents = 0;
            pn::Poll(polled, waitMs);
        }
    }
    // Rewrite each set to its ready members, in their order.
    for (int w = 0; w < 3; ++w) {
        if (!sets[w]) continue;
        UINT n = 0;
        for (size_t i = 0; i < members.size(); ++i)
            if (members[i].which == w && ready[i]) sets[w]->fd_array[n++] = members[i].s;
        sets[w]->fd_count = n;
    }
    int total = 0;
    for (bool r : ready) total += r ? 1 : 0;
    return total;
}

// --- Events ----------------------------------------------------------------

WSAEVENT WINAPI WSACreateEvent() {
    HANDLE h = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return h ? h : WSA_INVALID_EVENT;
}
BOOL WINAPI WSASetEvent(WSAEVENT hEvent) {
    return SetEvent(hEvent);
}
BOOL WINAPI WSAResetEvent(WSAEVENT hEvent) {
    return ResetEvent(hEvent);
}
BOOL WINAPI WSACloseEvent(WSAEVENT hEvent) {
    return CloseHandle(hEvent);
}

DWORD WINAPI WSAWaitForMultipleEvents(DWORD cEvents, const WSAEVENT* lphEvents, BOOL fWaitAll,
                                      DWORD dwTimeout, BOOL fAlertable) {
    WINSYS_FAIL_POINT("WSAWaitForMultipleEvents", WSA_WAIT_FAILED);
    return WaitForMultipleObjectsEx(cEvents, lphEvents, fWaitAll, dwTimeout, fAlertable);
}

// --- Overlapped transfers -----------------------------------------------------

namespace {

int Transfer(bool sending, SOCKET s, LPWSABUF buffers, DWORD count, LPDWORD bytes, int flags,
             LPWSAOVERLAPPED overlapped, LPWSAOVERLAPPED_COMPLETION_ROUTINE routine) {
    auto so = Lookup(s);
    if (!so) return SOCKET_ERROR;
    WINSYS_FAIL_POINT(sending ? "WSASend" : "WSARecv", SOCKET_ERROR);
    if (routine) return FailWith(WSAEINVAL);
    if ((!buffers && count) || (!overlapped && !bytes)) return FailWith(WSAEFAULT);
    std::vector<pn::Piece> pieces;
    size_t total = 0;
    for (DWORD i = 0; i < count; ++i) {
        if (!buffers[i].buf && buffers[i].len) return FailWith(WSAEFAULT);
        pieces.push_back({buffers[i].buf, buffers[i].len});
        total += buffers[i].len;
    }
    int n = static_cast<int>(pieces.size());
    if (!overlapped) {
        bool wait = !so->nonBlocking;
        if (!sending) {
            long r = pn::Receive(so->fd, pieces.data(), n, flags, wait);
            if (r < 0) return FailWith(static_cast<int>(-r));
            *bytes = static_cast<DWORD>(r);
            return 0;
        }
        size_t sent = 0;  // a blocking send sends everything
        for (;;) {
            long r = pn::Send(so->fd, pieces.data(), static_cast<int>(pieces.size()), flags, wait);
            if (r < 0) {
                if (sent) break;
                return FailWith(static_cast<int>(-r));
            }
            sent += static_cast<size_t>(r);
            Consume(pieces, static_cast<size_t>(r));
            if (!wait || pieces.empty()) break;
        }
        *bytes = static_cast<DWORD>(sent);
        return 0;
    }
    // Overlapped: try at once, else hand the rest to a worker.
    long r = sending ? pn::Send(so->fd, pieces.data(), n, flags, false)
                     : pn::Receive(so->fd, pieces.data(), n, flags, false);
    if (r < 0 && r != -WSAEWOULDBLOCK) return FailWith(static_cast<int>(-r));
    size_t done = r > 0 ? static_cast<size_t>(r) : 0;
    if (r >= 0 && (!sending || done >= total)) {
        overlapped->Internal = 0;
        overlapped->InternalHigh = done;
        if (bytes) *bytes = static_cast<DWORD>(done);
        if (overlapped->hEvent) SetEvent(overlapped->hEvent);
        SetLastError(0);
        return 0;
    }
    auto t = std::make_shared<PendingTransfer>();
    t->send = sending;
    t->fd = so->fd;
    t->wakeup = pn::MakeWakeup();
    if (t->wakeup < 0) return FailWith(WSAENOBUFS);
    t->pieces = std::move(pieces);
    Consume(t->pieces, done);
    t->total = total;
    t->done = done;
    t->flags = flags;
    t->overlapped = overlapped;
    t->event = overlapped->hEvent;
    overlapped->Internal = kStatusPending;
    overlapped->InternalHigh = 0;
    {
        std::lock_guard<std::mutex> g(so->lock);
        auto old = so->transfers.find(overlapped);
        if (old != so->transfers.end()) {  // a finished, never collected transfer
            if (old->second->worker.joinable()) old->second->worker.join();
            pn::Close(old->second->wakeup);
            so->transfers.erase(old);
        }
        so->transfers[overlapped] = t;
        t->worker = std::thread([t] { t->Run(); });
    }
    return FailWith(WSA_IO_PENDING);
}

}  // namespace

int WINAPI WSASend(SOCKET s, LPWSABUF lpBuffers, DWORD dwBufferCount, LPDWORD lpNumberOfBytesSent,
                   DWORD dwFlags, LPWSAOVERLAPPED lpOverlapped,
                   LPWSAOVERLAPPED_COMPLETION_ROUTINE lpCompletionRoutine) {
    return Transfer(true, s, lpBuffers, dwBufferCount, lpNumberOfBytesSent,
                    static_cast<int>(dwFlags), lpOverlapped, lpCompletionRoutine);
}

int WINAPI WSARecv(SOCKET s, LPWSABUF lpBuffers, DWORD dwBufferCount, LPDWORD lpNumberOfBytesRecvd,
                   LPDWORD lpFlags, LPWSAOVERLAPPED lpOverlapped,
                   LPWSAOVERLAPPED_COMPLETION_ROUTINE lpCompletionRoutine) {
    int flags = lpFlags ? static_cast<int>(*lpFlags) : 0;
    int r = Transfer(false, s, lpBuffers, dwBufferCount, lpNumberOfBytesRecvd, flags, lpOverlapped,
                     lpCompletionRoutine);
    if (r == 0 && lpFlags) *lpFlags = 0;
    return r;
}

BOOL WINAPI WSAGetOverlappedResult(SOCKET s, LPWSAOVERLAPPED lpOverlapped, LPDWORD lpcbTransfer,
                                   BOOL fWait, LPDWORD lpdwFlags) {
    auto so = Lookup(s);
    if (!so) return FALSE;
    WINSYS_FAIL_POINT("WSAGetOverlappedResult", FALSE);
    if (!lpOverlapped || !lpcbTransfer) {
        SetLastError(WSAEFAULT);
        return FALSE;
    }
    std::shared_ptr<PendingTransfer> t;
    {
        std::lock_guard<std::mutex> g(so->lock);
        auto it = so->transfers.find(lpOverlapped);
        if (it != so->transfers.end()) t = it->second;
    }
    if (lpdwFlags) *lpdwFlags = 0;
    if (!t) {  // completed at once
        *lpcbTransfer = static_cast<DWORD>(lpOverlapped->InternalHigh);
        if (lpOverlapped->Internal == 0) return TRUE;
        SetLastError(lpOverlapped->Internal == kStatusCancelled
                         ? ERROR_OPERATION_ABORTED
                         : static_cast<DWORD>(lpOverlapped->Internal));
        return FALSE;
    }
    {
        std::unique_lock<std::mutex> g(t->lock);
        if (!t->complete && !fWait) {
            SetLastError(WSA_IO_INCOMPLETE);
            return FALSE;
        }
        t->finished.wait(g, [&] { return t->complete; });
    }
    {
        std::lock_guard<std::mutex> g(so->lock);
        so->transfers.erase(lpOverlapped);
    }
    if (t->worker.joinable()) t->worker.join();
    pn::Close(t->wakeup);
    *lpcbTransfer = t->bytes;
    if (t->error == 0) return TRUE;
    SetLastError(t->error);
    return FALSE;
}

BOOL WINAPI CancelIo(HANDLE hFile) {
    WINSYS_FAIL_POINT("CancelIo", FALSE);
    auto object = LookupHandle(hFile);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (object->Kind() != HandleKind::Socket) return TRUE;
    auto& so = static_cast<SocketObject&>(*object);
    std::lock_guard<std::mutex> g(so.lock);
    for (auto& [key, t] : so.transfers) pn::SignalWakeup(t->wakeup);
    return TRUE;
}
