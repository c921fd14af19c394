#include "platform/network.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "net/iphlp_functions.h"
#include "support/core/core_assert_capture.h"
#include "winsys/testing.h"
#include "winsys/windows.h"

namespace {

const char* kAdapters =
    "network:\n"
    "  adapters:\n"
    "    - {name: Loopback, type: loopback, index: 1, addresses: [127.0.0.1/8, ::1/128]}\n"
    "    - name: Ethernet\n"
    "      index: 7\n"
    "      ipv6_index: 8\n"
    "      mac: 00-15-5D-01-02-03\n"
    "      dns_suffix: corp.example\n"
    "      ipv4_metric: 10\n"
    "      luid: 1234\n"
    "      addresses: [192.168.1.10/24, 10.0.0.5/8]\n"
    "    - {name: Down, index: 9, status: down, addresses: [172.16.0.1/16]}\n"
    "    - {name: Tunnel, index: 11, receive_only: true, addresses: [10.9.9.9/32]}\n"
    "    - {name: AdminDown, index: 12, admin: down, addresses: [10.8.8.8/16]}\n";

Network::InterfaceAddress Ipv4(const char* text) {
    Network::InterfaceAddress a;
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = inet_addr(text);
    std::memcpy(a.address, &sin, sizeof sin);
    a.length = sizeof sin;
    return a;
}

Network::InterfaceAddress Ipv6(std::initializer_list<unsigned char> tail) {
    Network::InterfaceAddress a;
    sockaddr_in6 sin6{};
    sin6.sin6_family = AF_INET6;
    size_t i = 16 - tail.size();
    for (unsigned char b : tail) sin6.sin6_addr.u.Byte[i++] = b;
    std::memcpy(a.address, &sin6, sizeof sin6);
    a.length = sizeof sin6;
    return a;
}

std::string Text(const Network::InterfaceAddress& a) {
    char buf[NI_MAXHOST];
    return Network::AddressToText(a, buf, sizeof buf, false) ? buf : "?";
}

class NetworkTest : public ::testing::Test {
protected:
    void SetUp() override {
        winsys::testing::LoadProfile(kAdapters);
        Network::ReloadIpHelper();
    }
    void TearDown() override {
        winsys::testing::LoadProfile("");
        Network::ReloadIpHelper();
    }
};

TEST_F(NetworkTest, AdapterPathSkipsLoopbackAndReceiveOnlyAndEmptiesDownAdapters) {
    std::vector<Network::NetworkInterface> list(3);
    ASSERT_TRUE(Network::GetNetworkInterfaces(list, 0, 0));
    ASSERT_EQ(list.size(), 3u);  // Ethernet, Down, AdminDown
    const auto& eth = list[0];
    EXPECT_EQ(eth.interfaceIndex, 7u);
    EXPECT_EQ(eth.ipv6InterfaceIndex, 8u);
    EXPECT_EQ(eth.physicalAddressLength, 6u);
    EXPECT_EQ(eth.friendlyName, u"");
    EXPECT_EQ(eth.dnsSuffix, u"corp.example");
    EXPECT_EQ(eth.ipv4Metric, 10u);
    EXPECT_EQ(eth.luid, 1234u);
    ASSERT_EQ(eth.addresses.size(), 2u);
    EXPECT_EQ(Text(eth.addresses[0]), "192.168.1.10");
    EXPECT_EQ(eth.addresses[0].prefixLength, 24);
    EXPECT_EQ(eth.addresses[1].prefixLength, 8);
    EXPECT_EQ(list[1].interfaceIndex, 9u);
    EXPECT_TRUE(list[1].addresses.empty());

    ASSERT_TRUE(Network::GetNetworkInterfaces(list, Network::kFetchFriendlyNames, 0));
    EXPECT_EQ(list[0].friendlyName, u"Ethernet");
}

TEST_F(NetworkTest, BeforeWindows6PrefixesAreUnknownUnlessCorrected) {
    winsys::testing::LoadProfile(std::string("windows:\n  major: 5\n  minor: 2\n") + kAdapters);
    std::vector<Network::NetworkInterface> list;
    ASSERT_TRUE(Network::GetNetworkInterfaces(list, 0, 0));
    EXPECT_EQ(list[0].addresses[0].prefixLength, 255);
    EXPECT_EQ(list[0].luid, 0u);
    ASSERT_TRUE(Network::GetNetworkInterfaces(list, Network::kCorrectPrefixLengths, 0));
    EXPECT_EQ(list[0].addresses[0].prefixLength, 24);
    EXPECT_EQ(list[0].addresses[1].prefixLength, 8);
}

TEST_F(NetworkTest, AddressTablePathWhenAdapterAddressesAreMissing) {
    winsys::testing::SetExportAbsent("iphlpapi.dll", "GetAdaptersAddresses");
    Network::ReloadIpHelper();
    std::vector<Network::NetworkInterface> list;
    ASSERT_TRUE(Network::GetNetworkInterfaces(list, 0, 0));
    // One record per address; loopback and administratively down skipped.
    ASSERT_EQ(list.size(), 4u);  // the receive-only tunnel is listed here
    EXPECT_EQ(list[0].interfaceIndex, 7u);
    EXPECT_EQ(list[1].interfaceIndex, 7u);
    EXPECT_EQ(list[0].addresses[0].prefixLength, 24);
    EXPECT_EQ(list[0].physicalAddressLength, 6u);
    EXPECT_EQ(list[0].ipv6InterfaceIndex, 0u);
    EXPECT_EQ(list[2].interfaceIndex, 9u);  // down but administratively up

    winsys::testing::SetModuleAbsent("iphlpapi.dll");
    Network::ReloadIpHelper();
    std::vector<Network::NetworkInterface> untouched(2);
    EXPECT_FALSE(Network::GetNetworkInterfaces(untouched, 0, 0));
    EXPECT_EQ(untouched.size(), 2u);
}

TEST(NetworkAddress, LoopbackAndFamilyTests) {
    EXPECT_TRUE(Network::IsLoopbackAddress(Ipv4("127.0.0.1")));
    EXPECT_FALSE(Network::IsLoopbackAddress(Ipv4("127.0.0.2")));
    EXPECT_TRUE(Network::IsLoopbackAddress(Ipv6({1})));
    EXPECT_TRUE(Network::IsLoopbackAddress(Ipv6({0xFF, 0xFF, 0x7F, 0, 0, 1})));
    EXPECT_FALSE(Network::IsLoopbackAddress(Ipv6({0xFF, 0xFF, 0x7F, 0, 0, 2})));
    EXPECT_TRUE(Network::IsIPv4Address(Ipv4("10.1.2.3")));
    EXPECT_FALSE(Network::IsIPv4Address(Ipv6({1})));
    auto shortOne = Ipv4("127.0.0.1");
    shortOne.length = 8;
    EXPECT_FALSE(Network::IsLoopbackAddress(shortOne));
    EXPECT_FALSE(Network::IsIPv4Address(shortOne));
    EXPECT_EQ(Text(Ipv6({1})), "::1");
}

TEST(NetworkAddress, MaskToPrefixLength) {
    coretest::AssertionCapture capture;
    struct Case {
        const char* mask;
        int prefix;
    } cases[] = {{"255.255.255.0", 24}, {"0.0.0.0", 0},        {"255.255.255.255", 32},
                 {"128.0.0.0", 1},      {"255.255.254.0", 23}, {"255.0.255.0", 255},
                 {"0.0.0.255", 255}};
    for (const auto& c : cases)
        EXPECT_EQ(Network::MaskToPrefixLength(inet_addr(c.mask)), c.prefix) << c.mask;
    EXPECT_EQ(capture.Expressions(), (std::vector<std::string>{"!\"Invalid mask detected.\"",
                                                               "!\"Invalid mask detected.\""}));
}

TEST(NetworkComputerName, FullyQualifiedElseNetBios) {
    winsys::testing::LoadProfile(
        "names:\n  computer: SRV01\n  dns_host: srv01\n  dns_domain: corp.example\n");
    EXPECT_EQ(Network::GetComputerName(), u"srv01.corp.example");
    winsys::testing::LoadProfile("names:\n  computer: SRV02\n  dns_host: \"\"\n");
    EXPECT_EQ(Network::GetComputerName(), u"SRV02");
    winsys::testing::FailNextCalls("GetComputerNameExW", 2, ERROR_GEN_FAILURE);
    EXPECT_EQ(Network::GetComputerName(), u"");
    winsys::testing::LoadProfile("");
}

}  // namespace
