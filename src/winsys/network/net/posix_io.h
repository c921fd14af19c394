// The Linux side of Winsock and the IP helper: thin calls over BSD
// sockets, getaddrinfo and getifaddrs. Nothing here includes a Winsock or
// Linux socket header, so both sides can include it. Socket addresses cross
// in the Windows layout (the family field holds the Windows AF_* value);
// failures come back as negative Winsock error codes (-WSAE...).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace winsys::posixnet {

// A socket address in the Windows layout (at most 28 bytes are used).
struct Address {
    unsigned char bytes[128] = {};
    int length = 0;
};

int Socket(int family, int type, int protocol);  // descriptor (close-on-exec)
void Close(int fd);
int Bind(int fd, const void* address, int length);
int Listen(int fd, int backlog);
int Accept(int fd, Address* peer);  // descriptor (close-on-exec)
int Connect(int fd, const void* address, int length);
int SetNonBlocking(int fd, bool on);
// Windows level and option numbers; the value as Windows passes it.
int SetOption(int fd, int level, int name, const void* value, int length);
int GetOption(int fd, int level, int name, void* value, int* length);
// The pending error of the socket (SO_ERROR) as a Winsock code, 0 for none.
int PendingError(int fd);
int LocalAddress(int fd, Address* address);
int PeerAddress(int fd, Address* address);
int Shutdown(int fd, int how);  // SD_RECEIVE/SD_SEND/SD_BOTH
int BytesReadable(int fd);

struct Piece {
    void* data;
    std::size_t length;
};
// Gather send and scatter receive; `wait` false never blocks. Byte count
// or -WSAE...; a receive of 0 means the peer closed.
long Send(int fd, const Piece* pieces, int count, int flags, bool wait, const void* to = nullptr,
          int toLength = 0);
long Receive(int fd, const Piece* pieces, int count, int flags, bool wait, Address* from = nullptr);

// poll(2) with these bits.
constexpr short kIn = 0x1;
constexpr short kOut = 0x4;
constexpr short kErr = 0x8;
constexpr short kHup = 0x10;
struct PollEntry {
    int fd;
    short events;
    short revents;
};
// Returns the number of ready entries, 0 on time-out (-1: forever).
int Poll(std::vector<PollEntry>& entries, int timeoutMs);

// A descriptor that Poll sees readable once Signal was called.
int MakeWakeup();
void SignalWakeup(int fd);

struct ResolvedAddress {
    int family = 0;  // Windows value
    int socketType = 0;
    int protocol = 0;
    Address address;
};
// getaddrinfo with Windows hint values; 0 or a positive Winsock code.
int Resolve(const char* host, const char* service, int flags, int family, int socketType,
            int protocol, std::vector<ResolvedAddress>* out, std::string* canonical);
// getnameinfo; 0 or a positive Winsock code.
int NameOf(const void* address, int length, char* host, std::size_t hostSize, char* service,
           std::size_t serviceSize, int flags);
// Text form of an IPv4 or IPv6 address (Windows family), or false.
bool AddressText(int family, const void* address, char* out, std::size_t size);
bool ParseAddress(int family, const char* text, void* out);
bool HostName(std::string* name);

// The host's interfaces (getifaddrs).
struct HostInterface {
    std::string name;
    unsigned index = 0;
    bool up = false;
    bool running = false;
    bool loopback = false;
    bool multicast = false;
    unsigned char mac[8] = {};
    unsigned macLength = 0;
    unsigned mtu = 0;
    std::vector<std::pair<Address, int>> addresses;  // address, prefix length
};
bool HostInterfaces(std::vector<HostInterface>* out);

}  // namespace winsys::posixnet
