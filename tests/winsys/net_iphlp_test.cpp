#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "winsys/iphlpapi.h"
#include "winsys/testing.h"
#include "winsys/windows.h"

namespace {

const char* kTwoAdapters =
    "network:\n"
    "  adapters:\n"
    "    - {name: Loopback, type: loopback, index: 1, addresses: [127.0.0.1/8, ::1/128]}\n"
    "    - name: Ethernet\n"
    "      index: 7\n"
    "      mac: 00-15-5D-01-02-03\n"
    "      dns_suffix: corp.example\n"
    "      addresses: [192.168.1.10/24, 10.0.0.5/8, fe80::5/64]\n"
    "    - {name: Down, index: 9, status: down, admin: down, addresses: [172.16.0.1/16]}\n";

class IpHelper : public ::testing::Test {
protected:
    void SetUp() override { winsys::testing::LoadProfile(kTwoAdapters); }
    void TearDown() override { winsys::testing::LoadProfile(""); }
};

TEST_F(IpHelper, AdapterAddressesWithTheSizeProtocol) {
    ULONG size = 0;
    ASSERT_EQ(GetAdaptersAddresses(AF_UNSPEC, 0, nullptr, nullptr, &size),
              static_cast<ULONG>(ERROR_BUFFER_OVERFLOW));
    ASSERT_GT(size, sizeof(IP_ADAPTER_ADDRESSES));
    ULONG small = size - 1;
    std::unique_ptr<ULONGLONG[]> buf(new ULONGLONG[size / 8 + 1]);
    auto* list = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.get());
    EXPECT_EQ(GetAdaptersAddresses(AF_UNSPEC, 0, nullptr, list, &small),
              static_cast<ULONG>(ERROR_BUFFER_OVERFLOW));
    EXPECT_EQ(small, size);
    ASSERT_EQ(GetAdaptersAddresses(AF_UNSPEC, 0, nullptr, list, &size), 0u);
    ASSERT_NE(list->Next, nullptr);
    const IP_ADAPTER_ADDRESSES* eth = list->Next;
    EXPECT_EQ(list->IfType, static_cast<DWORD>(IF_TYPE_SOFTWARE_LOOPBACK));
    EXPECT_EQ(eth->IfIndex, 7u);
    EXPECT_EQ(std::u16string(eth->FriendlyName), u"Ethernet");
    EXPECT_EQ(std::u16string(eth->DnsSuffix), u"corp.example");
    EXPECT_EQ(eth->PhysicalAddressLength, 6u);
    EXPECT_EQ(eth->PhysicalAddress[5], 0x03);
    int count = 0;
    for (auto* u = eth->FirstUnicastAddress; u; u = u->Next) ++count;
    EXPECT_EQ(count, 3);
    EXPECT_EQ(eth->FirstUnicastAddress->OnLinkPrefixLength, 24);
    EXPECT_EQ(eth->FirstUnicastAddress->Address.iSockaddrLength,
              static_cast<INT>(sizeof(sockaddr_in)));
    EXPECT_EQ(eth->Next->OperStatus, IfOperStatusDown);

    // IPv4 only, without friendly names.
    size = 0;
    GetAdaptersAddresses(AF_INET, GAA_FLAG_SKIP_FRIENDLY_NAME, nullptr, nullptr, &size);
    std::unique_ptr<ULONGLONG[]> buf4(new ULONGLONG[size / 8 + 1]);
    list = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf4.get());
    ASSERT_EQ(GetAdaptersAddresses(AF_INET, GAA_FLAG_SKIP_FRIENDLY_NAME, nullptr, list, &size), 0u);
    EXPECT_EQ(std::u16string(list->Next->FriendlyName), u"");
    count = 0;
    for (auto* u = list->Next->FirstUnicastAddress; u; u = u->Next) ++count;
    EXPECT_EQ(count, 2);
}

TEST_F(IpHelper, AddressTableInterfaceEntriesAndAdapterInfo) {
    ULONG size = 0;
    ASSERT_EQ(GetIpAddrTable(nullptr, &size, FALSE), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    std::unique_ptr<ULONGLONG[]> buf(new ULONGLONG[size / 8 + 1]);
    auto* table = reinterpret_cast<MIB_IPADDRTABLE*>(buf.get());
    ASSERT_EQ(GetIpAddrTable(table, &size, TRUE), 0u);
    ASSERT_EQ(table->dwNumEntries, 4u);  // sorted: 10.0.0.5, 127.0.0.1, 172.16.0.1, 192.168.1.10
    EXPECT_EQ(table->table[0].dwAddr, inet_addr("10.0.0.5"));
    EXPECT_EQ(table->table[0].dwMask, inet_addr("255.0.0.0"));
    EXPECT_EQ(table->table[0].dwIndex, 7u);

    MIB_IFROW row{};
    row.dwIndex = 9;
    ASSERT_EQ(GetIfEntry(&row), 0u);
    EXPECT_EQ(row.dwAdminStatus, static_cast<DWORD>(MIB_IF_ADMIN_STATUS_DOWN));
    row.dwIndex = 77;
    EXPECT_EQ(GetIfEntry(&row), static_cast<DWORD>(ERROR_INVALID_DATA));

    size = 0;
    ASSERT_EQ(GetAdaptersInfo(nullptr, &size), static_cast<DWORD>(ERROR_BUFFER_OVERFLOW));
    std::unique_ptr<ULONGLONG[]> ibuf(new ULONGLONG[size / 8 + 1]);
    auto* info = reinterpret_cast<IP_ADAPTER_INFO*>(ibuf.get());
    ASSERT_EQ(GetAdaptersInfo(info, &size), 0u);
    EXPECT_EQ(info->Index, 7u);  // loopback is not listed
    EXPECT_EQ(info->Type, static_cast<UINT>(MIB_IF_TYPE_ETHERNET));
    EXPECT_STREQ(info->IpAddressList.IpAddress.String, "192.168.1.10");
    EXPECT_STREQ(info->IpAddressList.IpMask.String, "255.255.255.0");
    ASSERT_NE(info->IpAddressList.Next, nullptr);
    EXPECT_STREQ(info->IpAddressList.Next->IpAddress.String, "10.0.0.5");
}

TEST_F(IpHelper, HostAdaptersIncludeLoopback) {
    winsys::testing::LoadProfile("");
    ULONG size = 0;
    ASSERT_EQ(GetAdaptersAddresses(AF_INET, 0, nullptr, nullptr, &size),
              static_cast<ULONG>(ERROR_BUFFER_OVERFLOW));
    std::unique_ptr<ULONGLONG[]> buf(new ULONGLONG[size / 8 + 1]);
    auto* list = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.get());
    ASSERT_EQ(GetAdaptersAddresses(AF_INET, 0, nullptr, list, &size), 0u);
    bool loopback = false;
    for (auto* a = list; a; a = a->Next)
        for (auto* u = a->FirstUnicastAddress; u; u = u->Next)
            loopback |= reinterpret_cast<sockaddr_in*>(u->Address.lpSockaddr)->sin_addr.s_addr ==
                        htonl(INADDR_LOOPBACK);
    EXPECT_TRUE(loopback);
}

TEST(ComputerName, SizeProtocolAndForms) {
    winsys::testing::LoadProfile(
        "names:\n  computer: SRV01\n  dns_host: srv01\n  dns_domain: corp.example\n");
    DWORD size = 0;
    EXPECT_FALSE(GetComputerNameExW(ComputerNamePhysicalDnsFullyQualified, nullptr, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
    EXPECT_EQ(size, 19u);  // "srv01.corp.example" and the NUL
    WCHAR buf[64];
    size = 18;
    EXPECT_FALSE(GetComputerNameExW(ComputerNamePhysicalDnsFullyQualified, buf, &size));
    EXPECT_EQ(size, 19u);
    ASSERT_TRUE(GetComputerNameExW(ComputerNamePhysicalDnsFullyQualified, buf, &size));
    EXPECT_EQ(size, 18u);
    EXPECT_EQ(std::u16string(buf), u"srv01.corp.example");
    size = 64;
    ASSERT_TRUE(GetComputerNameExW(ComputerNameDnsDomain, buf, &size));
    EXPECT_EQ(std::u16string(buf), u"corp.example");
    size = 3;
    EXPECT_FALSE(GetComputerNameW(buf, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BUFFER_OVERFLOW));
    EXPECT_EQ(size, 6u);
    ASSERT_TRUE(GetComputerNameW(buf, &size));
    EXPECT_EQ(std::u16string(buf), u"SRV01");
    char narrow[16];
    size = 5;
    EXPECT_FALSE(GetComputerNameA(narrow, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BUFFER_OVERFLOW));
    EXPECT_EQ(size, 6u);
    ASSERT_TRUE(GetComputerNameA(narrow, &size));
    EXPECT_STREQ(narrow, "SRV01");
    EXPECT_EQ(size, 5u);
    winsys::testing::LoadProfile("names:\n  computer: SRV02\n  dns_host: \"\"\n");
    size = 64;
    EXPECT_FALSE(GetComputerNameExW(ComputerNamePhysicalDnsFullyQualified, buf, &size));
    size = 64;
    EXPECT_FALSE(GetComputerNameExW(static_cast<COMPUTER_NAME_FORMAT>(8), buf, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    winsys::testing::LoadProfile("");
}

}  // namespace
