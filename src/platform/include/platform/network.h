// The machine's network interfaces with their addresses and prefix
// lengths, socket address tests and text, and the computer's name.
// Address families are the Windows values (AF_INET 2, AF_INET6 23).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Network {

struct InterfaceAddress {
    unsigned char address[28] = {};  // a socket address; IPv4 uses the first 16 bytes
    std::uint32_t length = 0;        // valid address bytes
    std::uint8_t prefixLength = 0;   // 255: unknown
};

struct NetworkInterface {
    std::vector<InterfaceAddress> addresses;
    unsigned char physicalAddress[8] = {};
    std::uint32_t physicalAddressLength = 0;
    std::u16string friendlyName;  // empty unless asked for
    std::u16string dnsSuffix;
    std::uint32_t interfaceIndex = 0;
    std::uint32_t ipv6InterfaceIndex = 0;
    std::uint32_t ipv4Metric = 0;
    std::uint32_t ipv6Metric = 0;
    std::uint64_t luid = 0;
};

// Options of GetNetworkInterfaces.
enum NetworkInterfaceOptions : unsigned {
    kFetchFriendlyNames = 0x1,
    // Before Windows 6.0: IPv4 prefix lengths from the adapter information.
    kCorrectPrefixLengths = 0x2,
};

// Clears and refills `interfaces` from the adapter addresses, else from the
// IPv4 address table; false (the vector untouched) when both fail.
bool GetNetworkInterfaces(std::vector<NetworkInterface>& interfaces, unsigned options,
                          std::uint16_t family);
bool IsIPv4Address(const InterfaceAddress& address);
// 127.0.0.1, ::1 and ::ffff:127.0.0.1 only.
bool IsLoopbackAddress(const InterfaceAddress& address);
// Numeric text, or with `resolve` a host name when one is found.
bool AddressToText(const InterfaceAddress& address, char* text, std::size_t size, bool resolve);
// The prefix length of an IPv4 mask in network byte order; 255 (and an
// assertion) when the one bits are not one run from the top.
std::uint8_t MaskToPrefixLength(std::uint32_t mask);
// The fully qualified DNS name, else the NetBIOS name, else empty.
std::u16string GetComputerName();

}  // namespace Network
