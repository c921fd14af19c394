// The Windows Installer product store of the machine: the registry keys
// Windows Installer keeps for the products of the machine context. The
// profile's windows_installer section is written through it when a machine
// is made, and an installation writes its product through it.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "registry/store.h"
#include "winsys/msi.h"

namespace winsys::msi {

struct StoredFeature {
    std::u16string name;
    std::u16string parent;
    INSTALLSTATE state = INSTALLSTATE_LOCAL;  // LOCAL, ABSENT, SOURCE or ADVERTISED
    std::vector<std::u16string> components;   // "{GUID}" of the feature's components
};

struct StoredComponent {
    std::u16string code;  // "{GUID}"
    std::u16string path;
};

// One value of a product's Uninstall key: text, or a DWORD.
struct StoredValue {
    std::u16string name;
    std::u16string text;
    bool isNumber = false;
    DWORD number = 0;
};

struct StoredProduct {
    std::u16string code;         // "{GUID}"
    std::u16string upgradeCode;  // "{GUID}" or empty
    std::u16string name;
    std::u16string version;  // "a.b.c" or "a.b.c.d"
    DWORD language = 1033;
    std::u16string localPackage;
    // INSTALLSTATE_DEFAULT (installed), INSTALLSTATE_ADVERTISED or
    // INSTALLSTATE_ABSENT.
    INSTALLSTATE state = INSTALLSTATE_DEFAULT;
    std::vector<StoredFeature> features;
    std::vector<StoredComponent> components;
    std::u16string packageCode;   // "{GUID}" of the package, or empty
    std::u16string packageName;   // the package's file name
    std::u16string sourceFolder;  // where it was installed from, with "\\"
    // The values of the product's Add/Remove Programs entry
    // (SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\{code}), also
    // kept among its InstallProperties; no entry when empty.
    std::vector<StoredValue> uninstall;
    // A 32-bit package: its Add/Remove Programs entry is in the 32-bit view.
    bool package32 = false;
    // Components ("{GUID}") the product no longer holds: its value under
    // each goes, another product's stays.
    std::vector<std::u16string> droppedComponents;
};

// The packed form of "{GUID}" (braces optional): the hex digits of the
// first three groups reversed, each of the last eight bytes with its two
// digits swapped, upper case. Empty when the text is no GUID.
std::u16string PackGuid(const std::u16string& guid);
// "{GUID}" of a packed form; empty when it is none.
std::u16string UnpackGuid(const std::u16string& packed);

// The version as the installer packs it: major << 24 | minor << 16 | build.
DWORD PackVersion(const std::u16string& version);

// Writes the product's keys (replacing those it had) in one transaction of
// the caller. Returns false when a code is no GUID.
bool WriteProduct(reg::Tx& tx, const StoredProduct& product);

// Removes the product's keys and its membership of its upgrade code, in
// one transaction of the caller.
void RemoveProduct(reg::Tx& tx, const std::u16string& code, const std::u16string& upgradeCode,
                   const std::vector<std::u16string>& componentCodes);

// A key that WriteProduct or RemoveProduct changes for a product, by its
// stored path below HKLM: `whole` when the change may take the key with
// everything below it, else only its values (a key other products share).
struct ProductKey {
    std::vector<std::u16string> path;
    bool whole = true;
};
// The keys of the product's registration, its upgrade code's and its
// components' (the rollback of a removal keeps them as they were).
std::vector<ProductKey> ProductKeys(const std::u16string& code, const std::u16string& upgradeCode,
                                    const std::vector<std::u16string>& componentCodes);

// The components ("{GUID}") of the list that a product other than
// `product` has registered, read in one transaction.
std::set<std::u16string> ComponentsHeldByOthers(const std::vector<std::u16string>& components,
                                                const std::u16string& product);

// Writes the products of the profile's windows_installer section.
void SeedProducts(reg::Tx& tx);

}  // namespace winsys::msi
