// Winsock of the stand-in: TCP and UDP sockets over BSD sockets, with the
// Windows error codes and the Windows readiness rules.
//
// How the Winsock names live beside the C library:
// - A SOCKET is a handle of the one handle table (UINT_PTR, a small
//   multiple of four); DuplicateHandle and CloseHandle work on it as on
//   Windows, and the Linux descriptor behind it is always close-on-exec.
// - The structures (sockaddr, sockaddr_in, in_addr, addrinfo, ...) and the
//   constants (AF_INET6 = 23, SOL_SOCKET = 0xFFFF, FIONBIO, ...) have their
//   Windows names, layouts and values. They collide with <sys/socket.h>,
//   <netinet/in.h>, <netdb.h> and <arpa/inet.h>: a translation unit that
//   includes this header must not include those. The stand-in's own
//   sources that talk to Linux do it in separate files (net/posix_io.cpp).
// - glibc's <sys/select.h> comes in with almost every C++ header and
//   defines fd_set, FD_SET and friends for descriptor bit masks. This
//   header includes it first (through <cstdlib>) and then renames: after
//   it, `fd_set` is the Windows set of SOCKETs (a count and an array) and
//   FD_SET/FD_CLR/FD_ISSET/FD_ZERO are the Windows macros; `select` taking
//   that set is an overload of its own with the Windows semantics (a
//   connect that fails shows in the exception set, never as writable).
//   `struct timeval` is the C library's; only its tv_sec and tv_usec
//   fields are used.
// - Because of these renamings this header is not part of winsys/windows.h;
//   code that uses sockets includes winsys/net.h itself.
#pragma once

#include <cstdlib>  // brings <sys/select.h> in before the renaming below

#include "winsys/base.h"
#include "winsys/file.h"

// --- Error codes (the rest are in winsys/winerror.h) -----------------------
#define WSAESOCKTNOSUPPORT 10044L
#define WSAEPFNOSUPPORT 10046L
#define WSAEHOSTDOWN 10064L
#define WSA_IO_PENDING ERROR_IO_PENDING
#define WSA_IO_INCOMPLETE ERROR_IO_INCOMPLETE
#define WSA_INVALID_HANDLE ERROR_INVALID_HANDLE
#define WSA_INVALID_PARAMETER ERROR_INVALID_PARAMETER
#define WSA_OPERATION_ABORTED ERROR_OPERATION_ABORTED
#define EAI_AGAIN WSATRY_AGAIN
#define EAI_BADFLAGS WSAEINVAL
#define EAI_FAIL WSANO_RECOVERY
#define EAI_FAMILY WSAEAFNOSUPPORT
#define EAI_MEMORY WSA_NOT_ENOUGH_MEMORY
#define EAI_NONAME WSAHOST_NOT_FOUND
#define EAI_SERVICE WSATYPE_NOT_FOUND
#define EAI_SOCKTYPE WSAESOCKTNOSUPPORT
#define WSA_NOT_ENOUGH_MEMORY ERROR_NOT_ENOUGH_MEMORY
#define WSATYPE_NOT_FOUND 10109L

// --- Types ---------------------------------------------------------------
typedef UINT_PTR SOCKET;
#define INVALID_SOCKET (static_cast<SOCKET>(~static_cast<UINT_PTR>(0)))
#define SOCKET_ERROR (-1)

typedef USHORT ADDRESS_FAMILY;
#define AF_UNSPEC 0
#define AF_INET 2
#define AF_INET6 23
#define PF_UNSPEC AF_UNSPEC
#define PF_INET AF_INET
#define PF_INET6 AF_INET6

#define SOCK_STREAM 1
#define SOCK_DGRAM 2
#define IPPROTO_IP 0
#define IPPROTO_TCP 6
#define IPPROTO_UDP 17
#define IPPROTO_IPV6 41

#define SOL_SOCKET 0xffff
#define SO_REUSEADDR 0x0004
#define SO_KEEPALIVE 0x0008
#define SO_BROADCAST 0x0020
#define SO_LINGER 0x0080
#define SO_SNDBUF 0x1001
#define SO_RCVBUF 0x1002
#define SO_SNDTIMEO 0x1005
#define SO_RCVTIMEO 0x1006
#define SO_ERROR 0x1007
#define SO_TYPE 0x1008
#define TCP_NODELAY 0x0001

#define FIONBIO (static_cast<LONG>(0x8004667Eu))
#define FIONREAD (static_cast<LONG>(0x4004667Fu))

#define SD_RECEIVE 0
#define SD_SEND 1
#define SD_BOTH 2

#define MSG_OOB 0x1
#define MSG_PEEK 0x2
#define MSG_WAITALL 0x8

#define INADDR_ANY 0x00000000u
#define INADDR_LOOPBACK 0x7f000001u
#define INADDR_NONE 0xffffffffu

typedef struct in_addr {
    union {
        struct {
            UCHAR s_b1, s_b2, s_b3, s_b4;
        } S_un_b;
        struct {
            USHORT s_w1, s_w2;
        } S_un_w;
        ULONG S_addr;
    } S_un;
} IN_ADDR, *PIN_ADDR;
#define s_addr S_un.S_addr

typedef struct in6_addr {
    union {
        UCHAR Byte[16];
        USHORT Word[8];
    } u;
} IN6_ADDR, *PIN6_ADDR;
#define s6_addr u.Byte

typedef struct sockaddr {
    ADDRESS_FAMILY sa_family;
    CHAR sa_data[14];
} SOCKADDR, *PSOCKADDR, *LPSOCKADDR;

typedef struct sockaddr_in {
    ADDRESS_FAMILY sin_family;
    USHORT sin_port;
    IN_ADDR sin_addr;
    CHAR sin_zero[8];
} SOCKADDR_IN, *PSOCKADDR_IN;

typedef struct sockaddr_in6 {
    ADDRESS_FAMILY sin6_family;
    USHORT sin6_port;
    ULONG sin6_flowinfo;
    IN6_ADDR sin6_addr;
    ULONG sin6_scope_id;
} SOCKADDR_IN6, *PSOCKADDR_IN6;

typedef struct sockaddr_storage {
    ADDRESS_FAMILY ss_family;
    CHAR __ss_pad1[6];
    LONGLONG __ss_align;
    CHAR __ss_pad2[112];
} SOCKADDR_STORAGE, *PSOCKADDR_STORAGE;

struct linger {
    USHORT l_onoff;
    USHORT l_linger;
};

typedef struct addrinfo {
    int ai_flags;
    int ai_family;
    int ai_socktype;
    int ai_protocol;
    size_t ai_addrlen;
    char* ai_canonname;
    struct sockaddr* ai_addr;
    struct addrinfo* ai_next;
} ADDRINFOA, *PADDRINFOA;

#define AI_PASSIVE 0x00000001
#define AI_CANONNAME 0x00000002
#define AI_NUMERICHOST 0x00000004
#define AI_NUMERICSERV 0x00000008

#define NI_NOFQDN 0x01
#define NI_NUMERICHOST 0x02
#define NI_NAMEREQD 0x04
#define NI_NUMERICSERV 0x08
#define NI_DGRAM 0x10
#define NI_MAXHOST 1025
#define NI_MAXSERV 32

#define INET_ADDRSTRLEN 22
#define INET6_ADDRSTRLEN 65

// The Windows set of sockets for select (see the top of this file).
#undef FD_SETSIZE
#undef FD_SET
#undef FD_CLR
#undef FD_ISSET
#undef FD_ZERO
#define FD_SETSIZE 64
struct winsys_fd_set {
    UINT fd_count;
    SOCKET fd_array[FD_SETSIZE];
};
#define fd_set winsys_fd_set
int WINAPI __WSAFDIsSet(SOCKET fd, fd_set* set);
#define FD_ZERO(set) ((set)->fd_count = 0)
#define FD_ISSET(fd, set) __WSAFDIsSet(static_cast<SOCKET>(fd), (set))
#define FD_SET(fd, set)                                                   \
    do {                                                                  \
        UINT i_;                                                          \
        for (i_ = 0; i_ < (set)->fd_count; ++i_)                          \
            if ((set)->fd_array[i_] == static_cast<SOCKET>(fd)) break;    \
        if (i_ == (set)->fd_count && (set)->fd_count < FD_SETSIZE)        \
            (set)->fd_array[(set)->fd_count++] = static_cast<SOCKET>(fd); \
    } while (0)
#define FD_CLR(fd, set)                                                   \
    do {                                                                  \
        for (UINT i_ = 0; i_ < (set)->fd_count; ++i_) {                   \
            if ((set)->fd_array[i_] == static_cast<SOCKET>(fd)) {         \
                (set)->fd_array[i_] = (set)->fd_array[--(set)->fd_count]; \
                break;                                                    \
            }                                                             \
        }                                                                 \
    } while (0)

// --- Start-up ------------------------------------------------------------
#define WSADESCRIPTION_LEN 256
#define WSASYS_STATUS_LEN 128
typedef struct WSAData {
    WORD wVersion;
    WORD wHighVersion;
    unsigned short iMaxSockets;
    unsigned short iMaxUdpDg;
    char* lpVendorInfo;
    char szDescription[WSADESCRIPTION_LEN + 1];
    char szSystemStatus[WSASYS_STATUS_LEN + 1];
} WSADATA, *LPWSADATA;

// Versions 1.0 to 2.2 are supported; wVersion is the lower of the request
// and 2.2. Every successful WSAStartup needs a WSACleanup; socket calls
// without a start-up fail with WSANOTINITIALISED.
int WINAPI WSAStartup(WORD wVersionRequested, LPWSADATA lpWSAData);
int WINAPI WSACleanup();
int WINAPI WSAGetLastError();
void WINAPI WSASetLastError(int iError);

// --- Sockets -------------------------------------------------------------
SOCKET WINAPI socket(int af, int type, int protocol);
int WINAPI closesocket(SOCKET s);
int WINAPI bind(SOCKET s, const struct sockaddr* name, int namelen);
int WINAPI listen(SOCKET s, int backlog);
SOCKET WINAPI accept(SOCKET s, struct sockaddr* addr, int* addrlen);
int WINAPI connect(SOCKET s, const struct sockaddr* name, int namelen);
int WINAPI send(SOCKET s, const char* buf, int len, int flags);
int WINAPI recv(SOCKET s, char* buf, int len, int flags);
int WINAPI sendto(SOCKET s, const char* buf, int len, int flags, const struct sockaddr* to,
                  int tolen);
int WINAPI recvfrom(SOCKET s, char* buf, int len, int flags, struct sockaddr* from, int* fromlen);
int WINAPI shutdown(SOCKET s, int how);
int WINAPI setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen);
int WINAPI getsockopt(SOCKET s, int level, int optname, char* optval, int* optlen);
int WINAPI getsockname(SOCKET s, struct sockaddr* name, int* namelen);
int WINAPI getpeername(SOCKET s, struct sockaddr* name, int* namelen);
int WINAPI ioctlsocket(SOCKET s, LONG cmd, ULONG* argp);
// Windows rules: nfds is ignored; a socket whose non-blocking connect
// failed is reported in the exception set (when it is there) and never in
// the write set; the sets are rewritten to the ready sockets; the result
// is their total count, 0 on time-out (null timeout: wait forever).
int WINAPI select(int nfds, fd_set* readfds, fd_set* writefds, fd_set* exceptfds,
                  const struct timeval* timeout);

// --- Names and addresses ---------------------------------------------------
// Names the profile lists under network: hosts: answer from there (an
// entry "address" or "address:port"; a port replaces the requested one, so
// a test can point one name at several listeners on the loopback address);
// numeric addresses and "localhost" answer directly; other names go to the
// system resolver. Results keep their order.
int WINAPI getaddrinfo(const char* pNodeName, const char* pServiceName, const ADDRINFOA* pHints,
                       PADDRINFOA* ppResult);
void WINAPI freeaddrinfo(PADDRINFOA pAddrInfo);
int WINAPI getnameinfo(const struct sockaddr* pSockaddr, int SockaddrLength, char* pNodeBuffer,
                       DWORD NodeBufferSize, char* pServiceBuffer, DWORD ServiceBufferSize,
                       int Flags);
ULONG WINAPI inet_addr(const char* cp);
const char* WINAPI inet_ntop(int Family, const void* pAddr, char* pStringBuf, size_t StringBufSize);
int WINAPI inet_pton(int Family, const char* pszAddrString, void* pAddrBuf);
int WINAPI gethostname(char* name, int namelen);

inline USHORT htons(USHORT v) {
    return static_cast<USHORT>((v >> 8) | (v << 8));
}
inline USHORT ntohs(USHORT v) {
    return htons(v);
}
inline ULONG htonl(ULONG v) {
    return (v >> 24) | ((v >> 8) & 0xff00u) | ((v << 8) & 0xff0000u) | (v << 24);
}
inline ULONG ntohl(ULONG v) {
    return htonl(v);
}

// --- Events and overlapped I/O ----------------------------------------------
// WSA events are the stand-in's manual-reset events (handles of the handle
// table), so WaitForMultipleObjects waits on them too.
typedef HANDLE WSAEVENT;
typedef OVERLAPPED WSAOVERLAPPED;
typedef OVERLAPPED* LPWSAOVERLAPPED;
#define WSA_INVALID_EVENT (static_cast<WSAEVENT>(nullptr))
#define WSA_MAXIMUM_WAIT_EVENTS MAXIMUM_WAIT_OBJECTS
#define WSA_WAIT_EVENT_0 0u
#define WSA_WAIT_IO_COMPLETION 0xC0u
#define WSA_WAIT_TIMEOUT 258u
#define WSA_WAIT_FAILED 0xFFFFFFFFu
#define WSA_INFINITE INFINITE

typedef struct _WSABUF {
    ULONG len;
    CHAR* buf;
} WSABUF, *LPWSABUF;

typedef void(CALLBACK* LPWSAOVERLAPPED_COMPLETION_ROUTINE)(DWORD dwError, DWORD cbTransferred,
                                                           LPWSAOVERLAPPED lpOverlapped,
                                                           DWORD dwFlags);

WSAEVENT WINAPI WSACreateEvent();
BOOL WINAPI WSASetEvent(WSAEVENT hEvent);
BOOL WINAPI WSAResetEvent(WSAEVENT hEvent);
BOOL WINAPI WSACloseEvent(WSAEVENT hEvent);
DWORD WINAPI WSAWaitForMultipleEvents(DWORD cEvents, const WSAEVENT* lphEvents, BOOL fWaitAll,
                                      DWORD dwTimeout, BOOL fAlertable);

// Without an overlapped record these block (or fail with WSAEWOULDBLOCK on
// a non-blocking socket). With one, a transfer that can complete at once
// does (result 0, the event set); otherwise the call fails with
// WSA_IO_PENDING and the transfer completes in the background, setting the
// record's event. Completion routines are not supported (WSAEINVAL).
int WINAPI WSASend(SOCKET s, LPWSABUF lpBuffers, DWORD dwBufferCount, LPDWORD lpNumberOfBytesSent,
                   DWORD dwFlags, LPWSAOVERLAPPED lpOverlapped,
                   LPWSAOVERLAPPED_COMPLETION_ROUTINE lpCompletionRoutine);
int WINAPI WSARecv(SOCKET s, LPWSABUF lpBuffers, DWORD dwBufferCount, LPDWORD lpNumberOfBytesRecvd,
                   LPDWORD lpFlags, LPWSAOVERLAPPED lpOverlapped,
                   LPWSAOVERLAPPED_COMPLETION_ROUTINE lpCompletionRoutine);
// The outcome of an overlapped transfer: TRUE with the byte count, or FALSE
// with the last error (WSA_IO_INCOMPLETE while it runs and fWait is FALSE,
// WSA_OPERATION_ABORTED after CancelIo, or the transfer's own error).
BOOL WINAPI WSAGetOverlappedResult(SOCKET s, LPWSAOVERLAPPED lpOverlapped, LPDWORD lpcbTransfer,
                                   BOOL fWait, LPDWORD lpdwFlags);

// Cancels the pending overlapped transfers of a socket handle; they end
// with ERROR_OPERATION_ABORTED. Other handles have no pending I/O in the
// stand-in, so for them it only checks the handle.
BOOL WINAPI CancelIo(HANDLE hFile);
