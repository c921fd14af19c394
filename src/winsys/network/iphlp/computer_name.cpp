// GetComputerNameExW and GetComputerNameW over the profile's names.
#include "winsys/computer_name.h"

#include <cstring>
#include <string>

#include "internal/fault.h"
#include "internal/machine.h"
#include "internal/modules.h"

namespace {

const bool g_exported = winsys::RegisterExport("kernel32.dll", "GetComputerNameExW",
                                               reinterpret_cast<void*>(&GetComputerNameExW)) &&
                        winsys::RegisterExport("kernel32.dll", "GetComputerNameW",
                                               reinterpret_cast<void*>(&GetComputerNameW)) &&
                        winsys::RegisterExport("kernel32.dll", "GetComputerNameA",
                                               reinterpret_cast<void*>(&GetComputerNameA));

template <typename Char>
BOOL Answer(const std::basic_string<Char>& name, Char* buffer, LPDWORD size, DWORD shortError) {
    if (!size) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!buffer || *size < name.size() + 1) {
        *size = static_cast<DWORD>(name.size() + 1);
        SetLastError(shortError);
        return FALSE;
    }
    std::memcpy(buffer, name.c_str(), (name.size() + 1) * sizeof(Char));
    *size = static_cast<DWORD>(name.size());
    return TRUE;
}

}  // namespace

BOOL WINAPI GetComputerNameExW(COMPUTER_NAME_FORMAT NameType, LPWSTR lpBuffer, LPDWORD nSize) {
    (void)g_exported;
    WINSYS_FAIL_POINT("GetComputerNameExW", FALSE);
    const auto& p = winsys::Profile();
    std::u16string name;
    switch (NameType) {
        case ComputerNameNetBIOS:
        case ComputerNamePhysicalNetBIOS:
            name = p.computerName;
            break;
        case ComputerNameDnsHostname:
        case ComputerNamePhysicalDnsHostname:
        case ComputerNameDnsDomain:
        case ComputerNamePhysicalDnsDomain:
        case ComputerNameDnsFullyQualified:
        case ComputerNamePhysicalDnsFullyQualified:
            if (p.dnsHostName.empty()) {
                SetLastError(ERROR_NOT_FOUND);
                return FALSE;
            }
            if (NameType == ComputerNameDnsHostname || NameType == ComputerNamePhysicalDnsHostname)
                name = p.dnsHostName;
            else if (NameType == ComputerNameDnsDomain || NameType == ComputerNamePhysicalDnsDomain)
                name = p.dnsDomain;
            else
                name = p.dnsDomain.empty() ? p.dnsHostName : p.dnsHostName + u"." + p.dnsDomain;
            break;
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
    }
    return Answer(name, lpBuffer, nSize, ERROR_MORE_DATA);
}

BOOL WINAPI GetComputerNameW(LPWSTR lpBuffer, LPDWORD nSize) {
    WINSYS_FAIL_POINT("GetComputerNameW", FALSE);
    return Answer(winsys::Profile().computerName, lpBuffer, nSize, ERROR_BUFFER_OVERFLOW);
}

BOOL WINAPI GetComputerNameA(LPSTR lpBuffer, LPDWORD nSize) {
    WINSYS_FAIL_POINT("GetComputerNameA", FALSE);
    // NetBIOS names are ASCII; anything else has no ANSI form here.
    std::string name;
    for (char16_t c : winsys::Profile().computerName)
        name.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return Answer(name, lpBuffer, nSize, ERROR_BUFFER_OVERFLOW);
}
