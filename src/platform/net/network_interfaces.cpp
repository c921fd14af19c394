// Network interfaces from the IP helper (looked up at run time), address
// tests and text, mask conversion and the computer name.
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "core/assert.h"
#include "net/iphlp_functions.h"
#include "platform/network.h"
#include "platform/socket.h"
#include "winsys/windows.h"

namespace Network {

namespace {

// Lists the machine's network interfaces and tests or converts their addresses.
// GetNetworkInterfaces tries GetAdaptersAddresses first and falls back to the older IPv4 address
// table; either path clears the caller's vector only once its table or list has been fetched. Both
// call the system through g_ipHelper, which IpHelper fills on first use under g_ipHelperLock. The
// table is read after the lock is released, so ReloadIpHelper must not run while a listing is
// under way.
std::mutex g_ipHelperLock;
IpHelperFunctions g_ipHelper;
bool g_ipHelperLoaded = false;

// The caller holds g_ipHelperLock. A missing library or export leaves null pointers, which the
// users test for. The loaded flag is set even then, so the lookup isn't repeated on later calls.
void LoadIpHelperLocked() {
    g_ipHelper = IpHelperFunctions{};
    HMODULE m = LoadLibraryA("iphlpapi");
    if (m) {
        g_ipHelper.GetAdaptersAddresses =
            reinterpret_cast<decltype(g_ipHelper.GetAdaptersAddresses)>(
                GetProcAddress(m, "GetAdaptersAddresses"));
        g_ipHelper.GetIpAddrTable = reinterpret_cast<decltype(g_ipHelper.GetIpAddrTable)>(
            GetProcAddress(m, "GetIpAddrTable"));
        g_ipHelper.GetIfEntry =
            reinterpret_cast<decltype(g_ipHelper.GetIfEntry)>(GetProcAddress(m, "GetIfEntry"));
        g_ipHelper.GetAdaptersInfo = reinterpret_cast<decltype(g_ipHelper.GetAdaptersInfo)>(
            GetProcAddress(m, "GetAdaptersInfo"));
    }
    g_ipHelperLoaded = true;
}

bool Windows6OrLater() {
    return LOBYTE(LOWORD(GetVersion())) >= 6;
}

// The length is not checked here: the caller must have ruled out negative and oversized values, as
// FromAdapterAddresses does.
InterfaceAddress FromSockaddr(const SOCKET_ADDRESS& sa, std::uint8_t prefix) {
    InterfaceAddress a;
    a.length = static_cast<std::uint32_t>(sa.iSockaddrLength);
    std::memcpy(a.address, sa.lpSockaddr, a.length);
    a.prefixLength = prefix;
    return a;
}

// The family is the first two bytes of both sockaddr_in and sockaddr_in6. It is copied out because
// the address is held as plain bytes.
USHORT FamilyOf(const InterfaceAddress& a) {
    USHORT f;
    std::memcpy(&f, a.address, 2);
    return f;
}

// Takes prefix lengths from the adapters' masks, for systems whose address list carries none.
// Entries are matched by interface index and then by IPv4 address, with both sides in network byte
// order. If a query fails or the adapter isn't Ethernet, they keep the value they had.
void CorrectPrefixLengths(std::vector<NetworkInterface>& interfaces) {
    const auto& f = IpHelper();
    if (!f.GetAdaptersInfo) return;
    ULONG size = 0;
    if (f.GetAdaptersInfo(nullptr, &size) != ERROR_BUFFER_OVERFLOW) return;
    std::unique_ptr<BYTE[]> buffer(new BYTE[size]);
    auto* info = reinterpret_cast<IP_ADAPTER_INFO*>(buffer.get());
    if (f.GetAdaptersInfo(info, &size) != ERROR_SUCCESS) return;
    for (auto* a = info; a; a = a->Next) {
        if (a->Type != MIB_IF_TYPE_ETHERNET) continue;
        for (auto& record : interfaces) {
            if (record.interfaceIndex != a->Index) continue;
            for (const IP_ADDR_STRING* s = &a->IpAddressList; s; s = s->Next) {
                ULONG address = inet_addr(s->IpAddress.String);
                for (auto& entry : record.addresses) {
                    if (!IsIPv4Address(entry)) continue;
                    sockaddr_in sin;
                    std::memcpy(&sin, entry.address, sizeof sin);
                    if (sin.sin_addr.s_addr == address)
                        entry.prefixLength = MaskToPrefixLength(inet_addr(s->IpMask.String));
                }
            }
        }
    }
}

bool FromAdapterAddresses(std::vector<NetworkInterface>& interfaces, unsigned options,
                          std::uint16_t family) {
    const auto& f = IpHelper();
    if (!f.GetAdaptersAddresses) return false;
    ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
    if (!(options & kFetchFriendlyNames)) flags |= GAA_FLAG_SKIP_FRIENDLY_NAME;
    ULONG size = 0;
    if (f.GetAdaptersAddresses(family, flags, nullptr, nullptr, &size) != ERROR_BUFFER_OVERFLOW)
        return false;
    // Allocated as ULONGLONG so that the structures are aligned to 8 bytes. The + 1 covers the
    // remainder of the division: 100 bytes become 13 elements, or 104 bytes.
    std::unique_ptr<ULONGLONG[]> buffer(new ULONGLONG[size / sizeof(ULONGLONG) + 1]);
    auto* list = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.get());
    if (f.GetAdaptersAddresses(family, flags, nullptr, list, &size) != ERROR_SUCCESS) return false;
    interfaces.clear();
    const bool v6 = Windows6OrLater();
    for (auto* a = list; a; a = a->Next) {
        if (a->Flags & (IP_ADAPTER_RECEIVE_ONLY | IP_ADAPTER_NO_MULTICAST)) continue;
        NetworkInterface record;
        record.interfaceIndex = a->IfIndex;
        record.ipv6InterfaceIndex = a->Ipv6IfIndex;
        record.physicalAddressLength = a->PhysicalAddressLength;
        std::memcpy(record.physicalAddress, a->PhysicalAddress, 8);
        if (a->FriendlyName) record.friendlyName = a->FriendlyName;
        if (a->DnsSuffix) record.dnsSuffix = a->DnsSuffix;
        // Systems before version 6 return a shorter structure without these fields, so they must
        // not be read there.
        if (v6) {
            record.ipv4Metric = a->Ipv4Metric;
            record.ipv6Metric = a->Ipv6Metric;
            record.luid = a->Luid.Value;
        }
        bool loopback = false;
        // An adapter that is down or has no address is still reported, with an empty address list.
        // A single loopback address is enough to drop the whole adapter.
        if (a->OperStatus != IfOperStatusDown && a->FirstUnicastAddress) {
            for (auto* u = a->FirstUnicastAddress; u; u = u->Next) {
                if (u->Address.iSockaddrLength > 28 || u->Address.iSockaddrLength < 0) continue;
                // Before version 6 there is no prefix length to read, so 255 stands for unknown
                // until CorrectPrefixLengths replaces it, if the caller asked for that.
                InterfaceAddress entry = FromSockaddr(u->Address, v6 ? u->OnLinkPrefixLength : 255);
                if (IsLoopbackAddress(entry)) loopback = true;
                record.addresses.push_back(entry);
            }
        }
        if (!loopback) interfaces.push_back(std::move(record));
    }
    if ((options & kCorrectPrefixLengths) && !v6) CorrectPrefixLengths(interfaces);
    return true;
}

// Makes one record per IPv4 address, so an interface with two addresses appears twice. Names,
// metrics and IPv6 data are not filled in on this path.
bool FromAddressTable(std::vector<NetworkInterface>& interfaces) {
    const auto& f = IpHelper();
    if (!f.GetIpAddrTable || !f.GetIfEntry) return false;
    ULONG size = 0;
    if (f.GetIpAddrTable(nullptr, &size, FALSE) != ERROR_INSUFFICIENT_BUFFER) return false;
    std::unique_ptr<ULONGLONG[]> buffer(new ULONGLONG[size / sizeof(ULONGLONG) + 1]);
    auto* table = reinterpret_cast<MIB_IPADDRTABLE*>(buffer.get());
    if (f.GetIpAddrTable(table, &size, FALSE) != NO_ERROR) return false;
    interfaces.clear();
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        const MIB_IPADDRROW& row = table->table[i];
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_addr.s_addr = row.dwAddr;
        InterfaceAddress entry;
        std::memcpy(entry.address, &sin, sizeof sin);
        entry.length = sizeof sin;
        if (IsLoopbackAddress(entry)) continue;
        MIB_IFROW ifRow{};
        ifRow.dwIndex = row.dwIndex;
        if (f.GetIfEntry(&ifRow) != NO_ERROR || ifRow.dwAdminStatus != MIB_IF_ADMIN_STATUS_UP)
            continue;
        entry.prefixLength = MaskToPrefixLength(row.dwMask);
        NetworkInterface record;
        record.interfaceIndex = row.dwIndex;
        record.physicalAddressLength = ifRow.dwPhysAddrLen;
        std::memcpy(record.physicalAddress, ifRow.bPhysAddr,
                    std::min<DWORD>(ifRow.dwPhysAddrLen, 8));
        record.addresses.push_back(entry);
        interfaces.push_back(std::move(record));
    }
    return true;
}

}  // namespace

const IpHelperFunctions& IpHelper() {
    std::lock_guard<std::mutex> g(g_ipHelperLock);
    if (!g_ipHelperLoaded) LoadIpHelperLocked();
    return g_ipHelper;
}

void ReloadIpHelper() {
    std::lock_guard<std::mutex> g(g_ipHelperLock);
    LoadIpHelperLocked();
}

bool GetNetworkInterfaces(std::vector<NetworkInterface>& interfaces, unsigned options,
                          std::uint16_t family) {
    return FromAdapterAddresses(interfaces, options, family) || FromAddressTable(interfaces);
}

bool IsIPv4Address(const InterfaceAddress& address) {
    return address.length >= 16 && FamilyOf(address) == AF_INET;
}

bool IsLoopbackAddress(const InterfaceAddress& address) {
    if (address.length < 16) return false;
    USHORT family = FamilyOf(address);
    if (family == AF_INET) {
        sockaddr_in sin;
        std::memcpy(&sin, address.address, sizeof sin);
        return sin.sin_addr.s_addr == htonl(INADDR_LOOPBACK);
    }
    // The IPv6 address starts at byte 8 of the sockaddr and is 16 bytes long, hence the minimum of
    // 24.
    if (family == AF_INET6 && address.length >= 24) {
        const unsigned char* b = address.address + 8;  // sin6_addr
        static const unsigned char kZero[8] = {};
        static const unsigned char kOne[8] = {0, 0, 0, 0, 0, 0, 0, 1};
        static const unsigned char kMapped[8] = {0, 0, 0xFF, 0xFF, 0x7F, 0, 0, 1};
        return std::memcmp(b, kZero, 8) == 0 &&
               (std::memcmp(b + 8, kOne, 8) == 0 || std::memcmp(b + 8, kMapped, 8) == 0);
    }
    return false;
}

// With resolve set, the system looks up a host name, which can block on the network. Without it
// the text is the numeric address.
bool AddressToText(const InterfaceAddress& address, char* text, std::size_t size, bool resolve) {
    if (!EnsureWinsockStarted() || !text) return false;
    return getnameinfo(reinterpret_cast<const sockaddr*>(address.address),
                       static_cast<int>(address.length), text, static_cast<DWORD>(size), nullptr, 0,
                       resolve ? 0 : NI_NUMERICHOST) == 0;
}

std::uint8_t MaskToPrefixLength(std::uint32_t mask) {
    std::uint32_t host = ntohl(mask);
    std::uint32_t lowest = host & (~host + 1);  // the lowest set bit
    if (host != 0 && ~host != lowest - 1) {     // the ones are not one run from the top
        COMMON_ASSERT(!"Invalid mask detected.");
        return 255;
    }
    return static_cast<std::uint8_t>(__builtin_popcount(host));
}

std::u16string GetComputerName() {
    WCHAR buffer[256];
    DWORD size = 256;
    if (GetComputerNameExW(ComputerNamePhysicalDnsFullyQualified, buffer, &size))
        return std::u16string(buffer, size);
    // The failed call may have changed size, so the capacity is set again. On success size is the
    // length without the terminating null.
    size = 256;
    if (GetComputerNameExW(ComputerNameNetBIOS, buffer, &size)) return std::u16string(buffer, size);
    return std::u16string();
}

}  // namespace Network
