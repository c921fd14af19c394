// The computer's names, from the machine profile (names: computer,
// dns_host, dns_domain).
#pragma once

#include "winsys/base.h"

typedef enum _COMPUTER_NAME_FORMAT {
    ComputerNameNetBIOS,
    ComputerNameDnsHostname,
    ComputerNameDnsDomain,
    ComputerNameDnsFullyQualified,
    ComputerNamePhysicalNetBIOS,
    ComputerNamePhysicalDnsHostname,
    ComputerNamePhysicalDnsDomain,
    ComputerNamePhysicalDnsFullyQualified,
    ComputerNameMax
} COMPUTER_NAME_FORMAT;

#define MAX_COMPUTERNAME_LENGTH 15

// Size protocol: a missing or short buffer fails with ERROR_MORE_DATA and
// *nSize set to the length with the NUL; success sets *nSize to the length
// without it. The fully qualified forms are host "." domain (the host alone
// without a domain). A machine whose profile has no DNS host name has no
// DNS names: those forms fail with ERROR_NOT_FOUND.
BOOL WINAPI GetComputerNameExW(COMPUTER_NAME_FORMAT NameType, LPWSTR lpBuffer, LPDWORD nSize);
// The NetBIOS name; a short buffer fails with ERROR_BUFFER_OVERFLOW and the
// size needed (with the NUL).
BOOL WINAPI GetComputerNameW(LPWSTR lpBuffer, LPDWORD nSize);
// The same name in ANSI characters, with the same size protocol in bytes.
BOOL WINAPI GetComputerNameA(LPSTR lpBuffer, LPDWORD nSize);
