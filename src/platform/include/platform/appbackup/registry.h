// Registry helpers of the application-support utilities: subkey
// enumeration, roots chosen by number, key existence, DWORD reads and the
// search for an installed .NET Framework version.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/appbackup/enumerator.h"
#include "platform/registry_access.h"
#include "winsys/windows.h"

namespace AppBackup {

class RegistryRootHolder {
public:
    virtual ~RegistryRootHolder() = default;
    virtual HKEY GetRoot() const = 0;
};

class RegistryRootHolderFactory {
public:
    virtual ~RegistryRootHolderFactory() = default;
    // Root types: 0 HKLM, 1 HKCR, 2 HKCU, 3 HKU.
    virtual std::shared_ptr<RegistryRootHolder> Create(unsigned rootType) const = 0;
};

std::shared_ptr<RegistryRootHolderFactory> CreateLocalRegistryRootHolderFactory();

namespace Registry::Impl {
// Throws 0x15D03EA for an unknown type.
HKEY ConvertToRegistryRootType(unsigned rootType);
}  // namespace Registry::Impl

// The names of the subkeys of `path` under `root`, in registry order; a key
// that cannot be opened read-only throws the registry error.
std::unique_ptr<DataEnumerator<std::u16string>> CreateRegistrySubkeysEnumerator(
    const std::u16string& path, HKEY root);

// True when the key opens read-only, false when it does not exist; any
// other status throws 0x15D03ED with the status as cause.
bool HasRegistryKey(const Windows::Registry& registry, const std::u16string& path);

// Empty when the value is missing; other registry errors are thrown.
Core::Optional<std::uint32_t> ReadRegistryDword(HKEY root, const std::u16string& path,
                                                const std::u16string& name);

// The first installed .NET Framework version (enumeration order of the
// "NDP" subkeys) that is at least `requested`.
Core::Optional<Version> FindNetFrameworkVersion(const Version& requested);

// The machine's IP addresses as text: flag 1 IPv4, flag 2 the others
// (IPv6); in interface order, an address twice when two interfaces carry
// it. Throws 0x15D002E or 0x15D002F.
std::vector<std::u16string> GetLocalIpAddresses(unsigned flags);

}  // namespace AppBackup
