// The IP helper: the machine's adapters from the profile or the host, laid
// out in the caller's buffer with the Windows size protocols.
#include "winsys/iphlpapi.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "internal/fault.h"
#include "internal/machine.h"
#include "internal/modules.h"
#include "net/posix_io.h"

namespace pn = winsys::posixnet;

namespace {

struct AdapterAddress {
    pn::Address address;  // Windows layout, port 0
    int prefix = 0;
};

struct Adapter {
    std::string adapterName;
    std::u16string friendlyName;
    std::u16string description;
    std::u16string dnsSuffix;
    DWORD index = 0;
    DWORD ipv6Index = 0;
    DWORD type = IF_TYPE_OTHER;
    BYTE mac[8] = {};
    DWORD macLength = 0;
    bool up = true;
    bool adminUp = true;
    DWORD flags = 0;
    DWORD mtu = 1500;
    ULONG ipv4Metric = 0;
    ULONG ipv6Metric = 0;
    ULONG64 luid = 0;
    std::vector<AdapterAddress> addresses;
};

std::u16string Widen(const std::string& s) {
    std::u16string out;
    for (unsigned char c : s) out += static_cast<char16_t>(c);  // names are ASCII
    return out;
}

bool ParseAddressWithPrefix(const std::string& text, AdapterAddress* out) {
    std::string host = text;
    int prefix = -1;
    size_t slash = host.find('/');
    if (slash != std::string::npos) {
        prefix = std::atoi(host.c_str() + slash + 1);
        host.resize(slash);
    }
    *out = AdapterAddress{};
    in_addr a4;
    in6_addr a6;
    if (pn::ParseAddress(AF_INET, host.c_str(), &a4)) {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr = a4;
        std::memcpy(out->address.bytes, &sa, sizeof sa);
        out->address.length = sizeof sa;
        out->prefix = prefix < 0 ? 32 : std::min(prefix, 32);
        return true;
    }
    if (pn::ParseAddress(AF_INET6, host.c_str(), &a6)) {
        sockaddr_in6 sa{};
        sa.sin6_family = AF_INET6;
        sa.sin6_addr = a6;
        std::memcpy(out->address.bytes, &sa, sizeof sa);
        out->address.length = sizeof sa;
        out->prefix = prefix < 0 ? 128 : std::min(prefix, 128);
        return true;
    }
    return false;
}

std::vector<Adapter> FromProfile(const YAML::Node& list) {
    std::vector<Adapter> out;
    DWORD position = 0;
    for (const auto& n : list) {
        ++position;
        Adapter a;
        auto text = [&](const char* key, const std::string& fallback) {
            return n[key] ? n[key].as<std::string>() : fallback;
        };
        std::string name = text("name", "Adapter " + std::to_string(position));
        a.friendlyName = Widen(name);
        a.adapterName = text("adapter_name", name);
        a.description = Widen(text("description", name));
        a.dnsSuffix = Widen(text("dns_suffix", ""));
        a.index = n["index"] ? n["index"].as<DWORD>() : position;
        a.ipv6Index = n["ipv6_index"] ? n["ipv6_index"].as<DWORD>() : a.index;
        std::string type = text("type", "ethernet");
        a.type = type == "loopback"   ? IF_TYPE_SOFTWARE_LOOPBACK
                 : type == "ethernet" ? IF_TYPE_ETHERNET_CSMACD
                 : type == "wireless" ? IF_TYPE_IEEE80211
                                      : IF_TYPE_OTHER;
        std::string mac = text("mac", "");
        for (size_t i = 0; i + 2 <= mac.size() && a.macLength < 8; i += 3)
            a.mac[a.macLength++] =
                static_cast<BYTE>(std::strtoul(mac.substr(i, 2).c_str(), nullptr, 16));
        a.up = text("status", "up") != "down";
        a.adminUp = text("admin", "up") != "down";
        if (n["receive_only"] && n["receive_only"].as<bool>()) a.flags |= IP_ADAPTER_RECEIVE_ONLY;
        if (n["no_multicast"] && n["no_multicast"].as<bool>()) a.flags |= IP_ADAPTER_NO_MULTICAST;
        a.ipv4Metric = n["ipv4_metric"] ? n["ipv4_metric"].as<ULONG>() : 25;
        a.ipv6Metric = n["ipv6_metric"] ? n["ipv6_metric"].as<ULONG>() : 25;
        a.luid = n["luid"] ? n["luid"].as<ULONG64>()
                           : (static_cast<ULONG64>(a.type) << 48) | (ULONG64{a.index} << 24);
        a.mtu = n["mtu"] ? n["mtu"].as<DWORD>() : 1500;
        if (n["addresses"]) {
            for (const auto& s : n["addresses"]) {
                AdapterAddress aa;
                if (ParseAddressWithPrefix(s.as<std::string>(), &aa)) a.addresses.push_back(aa);
            }
        }
        if (!a.addresses.empty()) a.flags |= IP_ADAPTER_IPV4_ENABLED;
        out.push_back(a);
    }
    return out;
}

std::vector<Adapter> FromHost() {
    std::vector<Adapter> out;
    std::vector<pn::HostInterface> host;
    if (!pn::HostInterfaces(&host)) return out;
    for (const auto& h : host) {
        Adapter a;
        a.adapterName = h.name;
        a.friendlyName = Widen(h.name);
        a.description = Widen(h.name);
        a.index = h.index;
        a.ipv6Index = h.index;
        a.type = h.loopback ? IF_TYPE_SOFTWARE_LOOPBACK : IF_TYPE_ETHERNET_CSMACD;
        std::memcpy(a.mac, h.mac, 8);
        a.macLength = h.loopback ? 0 : h.macLength;
        a.up = h.up && h.running;
        a.adminUp = h.up;
        if (!h.multicast) a.flags |= IP_ADAPTER_NO_MULTICAST;
        a.mtu = h.mtu ? h.mtu : 1500;
        a.ipv4Metric = a.ipv6Metric = h.loopback ? 75 : 25;
        a.luid = (static_cast<ULONG64>(a.type) << 48) | (ULONG64{a.index} << 24);
        for (const auto& [address, prefix] : h.addresses) a.addresses.push_back({address, prefix});
        out.push_back(a);
    }
    return out;
}

std::vector<Adapter> Adapters() {
    const YAML::Node& doc = winsys::Profile().document;
    if (doc && doc.IsMap() && doc["network"] && doc["network"]["adapters"] &&
        doc["network"]["adapters"].IsSequence())
        return FromProfile(doc["network"]["adapters"]);
    return FromHost();
}

USHORT FamilyOf(const AdapterAddress& a) {
    USHORT f;
    std::memcpy(&f, a.address.bytes, 2);
    return f;
}

ULONG Ipv4Of(const AdapterAddress& a) {
    sockaddr_in sa;
    std::memcpy(&sa, a.address.bytes, sizeof sa);
    return sa.sin_addr.s_addr;
}

ULONG MaskOf(int prefix) {
    ULONG host = prefix <= 0 ? 0 : prefix >= 32 ? 0xFFFFFFFFu : ~((1u << (32 - prefix)) - 1);
    return htonl(host);
}

// A bump allocator over the caller's buffer: it measures when the buffer
// is missing and writes only when everything fits.
class Layout {
public:
    Layout(BYTE* base, size_t capacity) : base_(base), capacity_(capacity) {}
    template <class T>
    T* Take(size_t count = 1) {
        used_ = (used_ + 7) & ~size_t{7};
        size_t at = used_;
        used_ += sizeof(T) * count;
        if (!base_ || used_ > capacity_) return nullptr;
        return reinterpret_cast<T*>(base_ + at);
    }
    WCHAR* Text(const std::u16string& s) {
        WCHAR* p = Take<WCHAR>(s.size() + 1);
        if (p) std::memcpy(p, s.c_str(), (s.size() + 1) * sizeof(WCHAR));
        return p;
    }
    char* Text(const std::string& s) {
        char* p = Take<char>(s.size() + 1);
        if (p) std::memcpy(p, s.c_str(), s.size() + 1);
        return p;
    }
    size_t Used() const { return used_; }
    bool Writing() const { return base_ != nullptr; }

private:
    BYTE* base_;
    size_t capacity_;
    size_t used_ = 0;
};

void LayOutAdapters(Layout& l, const std::vector<Adapter>& adapters, ULONG family, ULONG flags) {
    IP_ADAPTER_ADDRESSES* previous = nullptr;
    for (const auto& a : adapters) {
        auto* out = l.Take<IP_ADAPTER_ADDRESSES>();
        if (out) {
            std::memset(out, 0, sizeof *out);
            out->Length = sizeof *out;
            out->IfIndex = a.index;
            out->PhysicalAddressLength = a.macLength;
            std::memcpy(out->PhysicalAddress, a.mac, 8);
            out->Flags = a.flags;
            out->Mtu = a.mtu;
            out->IfType = a.type;
            out->OperStatus = a.up ? IfOperStatusUp : IfOperStatusDown;
            out->Ipv6IfIndex = a.ipv6Index;
            out->Ipv4Metric = a.ipv4Metric;
            out->Ipv6Metric = a.ipv6Metric;
            out->Luid.Value = a.luid;
            out->TransmitLinkSpeed = out->ReceiveLinkSpeed = 1000000000ull;
            if (previous) previous->Next = out;
            previous = out;
        }
        char* name = l.Text(a.adapterName);
        WCHAR* suffix = l.Text(a.dnsSuffix);
        WCHAR* description = l.Text(a.description);
        WCHAR* friendly = l.Text((flags & GAA_FLAG_SKIP_FRIENDLY_NAME) ? u"" : a.friendlyName);
        if (out) {
            out->AdapterName = name;
            out->DnsSuffix = suffix;
            out->Description = description;
            out->FriendlyName = friendly;
        }
        if (flags & GAA_FLAG_SKIP_UNICAST) continue;
        IP_ADAPTER_UNICAST_ADDRESS* last = nullptr;
        for (const auto& aa : a.addresses) {
            USHORT f = FamilyOf(aa);
            if (family != AF_UNSPEC && f != family) continue;
            auto* u = l.Take<IP_ADAPTER_UNICAST_ADDRESS>();
            auto* sa = l.Take<BYTE>(static_cast<size_t>(aa.address.length));
            if (!u || !sa) continue;
            std::memset(u, 0, sizeof *u);
            u->Length = sizeof *u;
            std::memcpy(sa, aa.address.bytes, static_cast<size_t>(aa.address.length));
            u->Address.lpSockaddr = reinterpret_cast<LPSOCKADDR>(sa);
            u->Address.iSockaddrLength = aa.address.length;
            u->OnLinkPrefixLength = static_cast<BYTE>(aa.prefix);
            u->ValidLifetime = u->PreferredLifetime = u->LeaseLifetime = 0xFFFFFFFFu;
            if (last) {
                last->Next = u;
            } else if (out) {
                out->FirstUnicastAddress = u;
            }
            last = u;
        }
    }
}

std::string Dotted(ULONG networkOrder) {
    char buf[16];
    const auto* b = reinterpret_cast<const BYTE*>(&networkOrder);
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    return buf;
}

void CopyString(char* dest, size_t size, const std::string& s) {
    std::snprintf(dest, size, "%s", s.c_str());
}

const bool g_exported =
    winsys::RegisterExport("iphlpapi.dll", "GetAdaptersAddresses",
                           reinterpret_cast<void*>(&GetAdaptersAddresses)) &&
    winsys::RegisterExport("iphlpapi.dll", "GetIpAddrTable",
                           reinterpret_cast<void*>(&GetIpAddrTable)) &&
    winsys::RegisterExport("iphlpapi.dll", "GetIfEntry", reinterpret_cast<void*>(&GetIfEntry)) &&
    winsys::RegisterExport("iphlpapi.dll", "GetAdaptersInfo",
                           reinterpret_cast<void*>(&GetAdaptersInfo));

}  // namespace

ULONG WINAPI GetAdaptersAddresses(ULONG Family, ULONG Flags, PVOID /*Reserved*/,
                                  PIP_ADAPTER_ADDRESSES AdapterAddresses, PULONG SizePointer) {
    (void)g_exported;
    WINSYS_FAIL_POINT("GetAdaptersAddresses", GetLastError());
    if (!SizePointer) return ERROR_INVALID_PARAMETER;
    if (Family != AF_UNSPEC && Family != AF_INET && Family != AF_INET6)
        return ERROR_INVALID_PARAMETER;
    std::vector<Adapter> adapters = Adapters();
    if (adapters.empty()) return ERROR_NO_DATA;
    Layout measure(nullptr, 0);
    LayOutAdapters(measure, adapters, Family, Flags);
    if (!AdapterAddresses || *SizePointer < measure.Used()) {
        *SizePointer = static_cast<ULONG>(measure.Used());
        return ERROR_BUFFER_OVERFLOW;
    }
    Layout write(reinterpret_cast<BYTE*>(AdapterAddresses), *SizePointer);
    LayOutAdapters(write, adapters, Family, Flags);
    return ERROR_SUCCESS;
}

DWORD WINAPI GetIpAddrTable(PMIB_IPADDRTABLE pIpAddrTable, PULONG pdwSize, BOOL bOrder) {
    WINSYS_FAIL_POINT("GetIpAddrTable", GetLastError());
    if (!pdwSize) return ERROR_INVALID_PARAMETER;
    std::vector<MIB_IPADDRROW> rows;
    for (const auto& a : Adapters()) {
        for (const auto& aa : a.addresses) {
            if (FamilyOf(aa) != AF_INET) continue;
            MIB_IPADDRROW r{};
            r.dwAddr = Ipv4Of(aa);
            r.dwIndex = a.index;
            r.dwMask = MaskOf(aa.prefix);
            r.dwBCastAddr = 1;
            r.dwReasmSize = 65535;
            r.wType = 1;  // MIB_IPADDR_PRIMARY
            rows.push_back(r);
        }
    }
    if (bOrder)
        std::stable_sort(rows.begin(), rows.end(), [](const auto& x, const auto& y) {
            return ntohl(x.dwAddr) < ntohl(y.dwAddr);
        });
    size_t needed =
        offsetof(MIB_IPADDRTABLE, table) + std::max<size_t>(rows.size(), 1) * sizeof(MIB_IPADDRROW);
    if (!pIpAddrTable || *pdwSize < needed) {
        *pdwSize = static_cast<ULONG>(needed);
        return ERROR_INSUFFICIENT_BUFFER;
    }
    pIpAddrTable->dwNumEntries = static_cast<DWORD>(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) pIpAddrTable->table[i] = rows[i];
    return ERROR_SUCCESS;
}

DWORD WINAPI GetIfEntry(PMIB_IFROW pIfRow) {
    WINSYS_FAIL_POINT("GetIfEntry", GetLastError());
    if (!pIfRow) return ERROR_INVALID_PARAMETER;
    for (const auto& a : Adapters()) {
        if (a.index != pIfRow->dwIndex) continue;
        DWORD index = pIfRow->dwIndex;
        std::memset(pIfRow, 0, sizeof *pIfRow);
        pIfRow->dwIndex = index;
        std::u16string name = u"\\DEVICE\\TCPIP_" + Widen(a.adapterName);
        std::memcpy(pIfRow->wszName, name.c_str(),
                    std::min<size_t>(name.size(), MAX_INTERFACE_NAME_LEN - 1) * sizeof(WCHAR));
        pIfRow->dwType = a.type;
        pIfRow->dwMtu = a.mtu;
        pIfRow->dwSpeed = 1000000000u;
        pIfRow->dwPhysAddrLen = a.macLength;
        std::memcpy(pIfRow->bPhysAddr, a.mac, 8);
        pIfRow->dwAdminStatus = a.adminUp ? MIB_IF_ADMIN_STATUS_UP : MIB_IF_ADMIN_STATUS_DOWN;
        pIfRow->dwOperStatus =
            a.up ? MIB_IF_OPER_STATUS_OPERATIONAL : MIB_IF_OPER_STATUS_NON_OPERATIONAL;
        std::string d;
        for (char16_t c : a.description) d += static_cast<char>(c);
        d.resize(std::min<size_t>(d.size(), MAXLEN_IFDESCR - 1));
        std::memcpy(pIfRow->bDescr, d.c_str(), d.size());
        pIfRow->dwDescrLen = static_cast<DWORD>(d.size());
        return NO_ERROR;
    }
    return ERROR_INVALID_DATA;
}

DWORD WINAPI GetAdaptersInfo(PIP_ADAPTER_INFO AdapterInfo, PULONG SizePointer) {
    WINSYS_FAIL_POINT("GetAdaptersInfo", GetLastError());
    if (!SizePointer) return ERROR_INVALID_PARAMETER;
    std::vector<const Adapter*> listed;
    std::vector<Adapter> adapters = Adapters();
    for (const auto& a : adapters)
        if (a.type != IF_TYPE_SOFTWARE_LOOPBACK) listed.push_back(&a);
    if (listed.empty()) return ERROR_NO_DATA;
    // Each adapter: its record plus one string record per further address.
    size_t needed = 0;
    for (const Adapter* a : listed) {
        size_t v4 = 0;
        for (const auto& aa : a->addresses) v4 += FamilyOf(aa) == AF_INET ? 1 : 0;
        needed += sizeof(IP_ADAPTER_INFO) + (v4 > 1 ? v4 - 1 : 0) * sizeof(IP_ADDR_STRING);
    }
    if (!AdapterInfo || *SizePointer < needed) {
        *SizePointer = static_cast<ULONG>(needed);
        return ERROR_BUFFER_OVERFLOW;
    }
    std::memset(AdapterInfo, 0, needed);
    auto* records = AdapterInfo;
    auto* extra = reinterpret_cast<IP_ADDR_STRING*>(records + listed.size());
    for (size_t i = 0; i < listed.size(); ++i) {
        const Adapter& a = *listed[i];
        IP_ADAPTER_INFO& r = records[i];
        r.Next = i + 1 < listed.size() ? &records[i + 1] : nullptr;
        r.ComboIndex = a.index;
        CopyString(r.AdapterName, sizeof r.AdapterName, a.adapterName);
        std::string d;
        for (char16_t c : a.description) d += static_cast<char>(c);
        CopyString(r.Description, sizeof r.Description, d);
        r.AddressLength = a.macLength;
        std::memcpy(r.Address, a.mac, 8);
        r.Index = a.index;
        r.Type = a.type;
        IP_ADDR_STRING* slot = &r.IpAddressList;
        bool first = true;
        for (const auto& aa : a.addresses) {
            if (FamilyOf(aa) != AF_INET) continue;
            if (!first) {
                IP_ADDR_STRING* next = extra++;
                slot->Next = next;
                slot = next;
            }
            first = false;
            CopyString(slot->IpAddress.String, sizeof slot->IpAddress.String, Dotted(Ipv4Of(aa)));
            CopyString(slot->IpMask.String, sizeof slot->IpMask.String, Dotted(MaskOf(aa.prefix)));
        }
        if (first) {
            CopyString(r.IpAddressList.IpAddress.String, 16, "0.0.0.0");
            CopyString(r.IpAddressList.IpMask.String, 16, "0.0.0.0");
        }
        CopyString(r.GatewayList.IpAddress.String, 16, "0.0.0.0");
        CopyString(r.GatewayList.IpMask.String, 16, "0.0.0.0");
    }
    return ERROR_SUCCESS;
}
