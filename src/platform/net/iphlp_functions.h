// The IP helper functions, looked up once per process.
#pragma once

#include "winsys/iphlpapi.h"

namespace Network {

struct IpHelperFunctions {
    ULONG(WINAPI* GetAdaptersAddresses)
    (ULONG, ULONG, PVOID, PIP_ADAPTER_ADDRESSES, PULONG) = nullptr;
    DWORD(WINAPI* GetIpAddrTable)(PMIB_IPADDRTABLE, PULONG, BOOL) = nullptr;
    DWORD(WINAPI* GetIfEntry)(PMIB_IFROW) = nullptr;
    DWORD(WINAPI* GetAdaptersInfo)(PIP_ADAPTER_INFO, PULONG) = nullptr;
};

const IpHelperFunctions& IpHelper();
// Looks the functions up again (for tests that make some of them absent).
void ReloadIpHelper();

}  // namespace Network
