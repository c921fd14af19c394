// Name resolution and address text of Winsock: getaddrinfo with the
// profile's host table, getnameinfo, inet_addr and friends.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "internal/fault.h"
#include "internal/machine.h"
#include "net/posix_io.h"
#include "net/started.h"
#include "winsys/net.h"

namespace pn = winsys::posixnet;

namespace {

bool SameNameNoCase(const std::string& a, const char* b) {
    size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Parses "a.b.c.d", "a.b.c.d:port", "::1", "[::1]:port" into a Windows
// socket address; false when it is none of these.
bool ParseEntry(const std::string& text, USHORT defaultPort, pn::ResolvedAddress* out) {
    std::string host = text;
    long port = -1;
    if (!host.empty() && host[0] == '[') {
        size_t close = host.find(']');
        if (close == std::string::npos) return false;
        if (close + 1 < host.size()) {
            if (host[close + 1] != ':') return false;
            port = std::strtol(host.c_str() + close + 2, nullptr, 10);
        }
        host = host.substr(1, close - 1);
    } else if (host.find(':') != std::string::npos && host.find(':') == host.rfind(':')) {
        size_t colon = host.find(':');
        port = std::strtol(host.c_str() + colon + 1, nullptr, 10);
        host = host.substr(0, colon);
    }
    if (port > 65535) return false;
    USHORT p = htons(port >= 0 ? static_cast<USHORT>(port) : defaultPort);
    *out = pn::ResolvedAddress{};
    out->socketType = SOCK_STREAM;
    out->protocol = IPPROTO_TCP;
    in_addr a4;
    in6_addr a6;
    if (pn::ParseAddress(AF_INET, host.c_str(), &a4)) {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = p;
        sa.sin_addr = a4;
        out->family = AF_INET;
        std::memcpy(out->address.bytes, &sa, sizeof sa);
        out->address.length = sizeof sa;
        return true;
    }
    if (pn::ParseAddress(AF_INET6, host.c_str(), &a6)) {
        sockaddr_in6 sa{};
        sa.sin6_family = AF_INET6;
        sa.sin6_port = p;
        sa.sin6_addr = a6;
        out->family = AF_INET6;
        std::memcpy(out->address.bytes, &sa, sizeof sa);
        out->address.length = sizeof sa;
        return true;
    }
    return false;
}

// The profile's answer for `name`, if it lists the name.
bool FromHostTable(const char* name, USHORT port, std::vector<pn::ResolvedAddress>* out) {
    const YAML::Node& doc = winsys::Profile().document;
    if (!doc || !doc.IsMap() || !doc["network"] || !doc["network"]["hosts"]) return false;
    YAML::Node hosts = doc["network"]["hosts"];
    if (!hosts.IsMap()) return false;
    for (const auto& entry : hosts) {
        if (!SameNameNoCase(entry.first.as<std::string>(), name)) continue;
        YAML::Node list = entry.second;
        auto add = [&](const std::string& text) {
            pn::ResolvedAddress r;
            if (ParseEntry(text, port, &r)) out->push_back(r);
        };
        if (list.IsSequence()) {
            for (const auto& item : list) add(item.as<std::string>());
        } else if (list.IsScalar()) {
            add(list.as<std::string>());
        }
        return true;
    }
    return false;
}

}  // namespace

int WINAPI getaddrinfo(const char* pNodeName, const char* pServiceName, const ADDRINFOA* pHints,
                       PADDRINFOA* ppResult) {
    if (!ppResult) return WSAEINVAL;
    *ppResult = nullptr;
    if (!winsys::WinsockStarted()) {
        SetLastError(WSANOTINITIALISED);
        return WSANOTINITIALISED;
    }
    WINSYS_FAIL_POINT("getaddrinfo", static_cast<int>(GetLastError()));
    if (!pNodeName && !pServiceName) {
        SetLastError(WSAHOST_NOT_FOUND);
        return WSAHOST_NOT_FOUND;
    }
    int flags = pHints ? pHints->ai_flags : 0;
    int family = pHints ? pHints->ai_family : AF_UNSPEC;
    int socketType = pHints ? pHints->ai_socktype : 0;
    int protocol = pHints ? pHints->ai_protocol : 0;
    std::vector<pn::ResolvedAddress> found;
    std::string canonical;
    long port = 0;
    bool numericService = true;
    if (pServiceName) {
        char* end = nullptr;
        port = std::strtol(pServiceName, &end, 10);
        numericService = *pServiceName && end && !*end && port >= 0 && port <= 65535;
    }
    int rc = 0;
    if (pNodeName && numericService &&
        FromHostTable(pNodeName, static_cast<USHORT>(port), &found)) {
        std::vector<pn::ResolvedAddress> kept;
        for (auto& r : found) {
            if (family != AF_UNSPEC && r.family != family) continue;
            if (socketType) r.socketType = socketType;
            if (socketType == SOCK_DGRAM) r.protocol = IPPROTO_UDP;
            if (protocol) r.protocol = protocol;
            kept.push_back(r);
        }
        found.swap(kept);
        if (found.empty()) rc = WSAHOST_NOT_FOUND;
        canonical = pNodeName;
    } else {
        rc = pn::Resolve(pNodeName, pServiceName, flags, family, socketType, protocol, &found,
                         (flags & AI_CANONNAME) ? &canonical : nullptr);
    }
    if (rc != 0) {
        SetLastError(static_cast<DWORD>(rc));
        return rc;
    }
    addrinfo* head = nullptr;
    addrinfo** tail = &head;
    for (const auto& r : found) {
        auto* node = static_cast<addrinfo*>(std::calloc(1, sizeof(addrinfo) + 128));
        if (!node) {
            freeaddrinfo(head);
            SetLastError(WSA_NOT_ENOUGH_MEMORY);
            return WSA_NOT_ENOUGH_MEMORY;
        }
        node->ai_family = r.family;
        node->ai_socktype = r.socketType;
        node->ai_protocol = r.protocol;
        node->ai_addrlen = static_cast<size_t>(r.address.length);
        node->ai_addr = reinterpret_cast<sockaddr*>(node + 1);
        std::memcpy(node->ai_addr, r.address.bytes, static_cast<size_t>(r.address.length));
        if (!head && (flags & AI_CANONNAME) && !canonical.empty())
            node->ai_canonname = strdup(canonical.c_str());
        *tail = node;
        tail = &node->ai_next;
    }
    *ppResult = head;
    SetLastError(0);
    return 0;
}

void WINAPI freeaddrinfo(PADDRINFOA pAddrInfo) {
    while (pAddrInfo) {
        addrinfo* next = pAddrInfo->ai_next;
        std::free(pAddrInfo->ai_canonname);
        std::free(pAddrInfo);
        pAddrInfo = next;
    }
}

int WINAPI getnameinfo(const sockaddr* pSockaddr, int SockaddrLength, char* pNodeBuffer,
                       DWORD NodeBufferSize, char* pServiceBuffer, DWORD ServiceBufferSize,
                       int Flags) {
    if (!winsys::WinsockStarted()) {
        SetLastError(WSANOTINITIALISED);
        return WSANOTINITIALISED;
    }
    int rc = WSAEFAULT;
    if (pSockaddr && SockaddrLength >= static_cast<int>(sizeof(sockaddr_in)) &&
        (pNodeBuffer || pServiceBuffer)) {
        rc = pn::NameOf(pSockaddr, SockaddrLength, pNodeBuffer, pNodeBuffer ? NodeBufferSize : 0,
                        pServiceBuffer, pServiceBuffer ? ServiceBufferSize : 0, Flags);
    }
    SetLastError(static_cast<DWORD>(rc));
    return rc;
}

ULONG WINAPI inet_addr(const char* cp) {
    in_addr a;
    if (!cp || !pn::ParseAddress(AF_INET, cp, &a)) return INADDR_NONE;
    return a.s_addr;
}

const char* WINAPI inet_ntop(int Family, const void* pAddr, char* pStringBuf,
                             size_t StringBufSize) {
    if (!pAddr || !pStringBuf || !pn::AddressText(Family, pAddr, pStringBuf, StringBufSize)) {
        SetLastError(Family == AF_INET || Family == AF_INET6 ? ERROR_INVALID_PARAMETER
                                                             : WSAEAFNOSUPPORT);
        return nullptr;
    }
    return pStringBuf;
}

int WINAPI inet_pton(int Family, const char* pszAddrString, void* pAddrBuf) {
    if (Family != AF_INET && Family != AF_INET6) {
        SetLastError(WSAEAFNOSUPPORT);
        return -1;
    }
    if (!pszAddrString || !pAddrBuf) {
        SetLastError(WSAEFAULT);
        return -1;
    }
    return pn::ParseAddress(Family, pszAddrString, pAddrBuf) ? 1 : 0;
}

int WINAPI gethostname(char* name, int namelen) {
    if (!winsys::WinsockStarted()) {
        SetLastError(WSANOTINITIALISED);
        return SOCKET_ERROR;
    }
    std::string host;
    for (char16_t c : winsys::Profile().dnsHostName) host += static_cast<char>(c);
    if (!name || namelen <= static_cast<int>(host.size())) {
        SetLastError(WSAEFAULT);
        return SOCKET_ERROR;
    }
    std::memcpy(name, host.c_str(), host.size() + 1);
    return 0;
}
