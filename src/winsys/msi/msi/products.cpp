// The installed products of the machine context, read from and written to
// the registry in Windows Installer's layout (see msi.h).
//
// Features: Classes\Installer\Features\<product> holds a value per feature
// naming its parent (empty for a feature at the top), led by the character
// 2 when the feature is absent and by 1 when it runs from source; the
// product's UserData\...\Features holds per feature the compressed codes of
// its components, 20 characters each. A feature listed in the first key and
// not in the second is advertised.
#include <cstdint>
#include <cstring>
#include <cwctype>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/fault.h"
#include "internal/machine.h"
#include "msi/product_store.h"
#include "text/text_internal.h"
#include "winsys/file.h"
#include "winsys/msi.h"

namespace winsys::msi {
namespace {

using reg::Bytes;
using reg::Dword;
using reg::Sz;
using reg::Tx;
using reg::ValueRow;

// A new machine's registry gets the profile's products through this seeder.
const bool g_seeder = reg::SetProductSeeder(&SeedProducts);

const std::vector<std::u16string> kInstaller{u"SOFTWARE", u"Microsoft", u"Windows",
                                             u"CurrentVersion", u"Installer"};

std::vector<std::u16string> Path(std::vector<std::u16string> base,
                                 std::initializer_list<std::u16string> more) {
    base.insert(base.end(), more.begin(), more.end());
    return base;
}
std::vector<std::u16string> Classes(std::initializer_list<std::u16string> more) {
    return Path({u"SOFTWARE", u"Classes", u"Installer"}, more);
}
std::vector<std::u16string> Installer(std::initializer_list<std::u16string> more) {
    return Path(kInstaller, more);
}
// The Add/Remove Programs entry of a product: a 32-bit package's in the
// 32-bit view of a 64-bit Windows.
std::vector<std::u16string> Uninstall(const std::u16string& code, bool view32) {
    std::vector<std::u16string> base{u"SOFTWARE", u"Microsoft", u"Windows", u"CurrentVersion",
                                     u"Uninstall"};
    if (view32 && Profile().Os64Bit()) base.insert(base.begin() + 1, u"WOW6432Node");
    return Path(base, {code});
}
std::vector<std::u16string> UserData(std::initializer_list<std::u16string> more) {
    return Path(Path(kInstaller, {u"UserData", u"S-1-5-18"}), more);
}

bool IsHex(char16_t c) {
    return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f');
}
char16_t Upper(char16_t c) {
    return (c >= u'a' && c <= u'f') ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

// The text of a REG_SZ value, or nothing for another type.
std::optional<std::u16string> TextOf(const ValueRow& row) {
    if (row.type != REG_SZ && row.type != REG_EXPAND_SZ) return std::nullopt;
    std::u16string s;
    for (size_t i = 0; i + 1 < row.data.size(); i += 2) {
        char16_t c = static_cast<char16_t>(row.data[i] | (row.data[i + 1] << 8));
        if (c == 0) break;
        s.push_back(c);
    }
    return s;
}

// The packed code of a "{GUID}" argument; empty when it is none (braces
// required, as the installer requires them).
std::u16string PackArgument(LPCWSTR code) {
    if (!code) return {};
    std::u16string s(code);
    if (s.size() != 38 || s.front() != u'{' || s.back() != u'}') return {};
    return PackGuid(s);
}

// Copies `value` into a caller's buffer of *pcch characters by the two-call
// rule.
UINT CopyOut(const std::u16string& value, LPWSTR buffer, LPDWORD pcch) {
    if (!pcch) return buffer ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
    DWORD size = *pcch;
    *pcch = static_cast<DWORD>(value.size());
    if (!buffer) return ERROR_SUCCESS;
    if (size <= value.size()) {
        if (size > 0) {
            value.copy(buffer, size - 1);
            buffer[size - 1] = 0;
        }
        return ERROR_MORE_DATA;
    }
    value.copy(buffer, value.size());
    buffer[value.size()] = 0;
    return ERROR_SUCCESS;
}

// Copies a code or feature name into a fixed buffer of 39 characters.
UINT CopyFixed(const std::u16string& value, LPWSTR buffer) {
    if (value.size() > MAX_FEATURE_CHARS) return ERROR_BAD_CONFIGURATION;
    value.copy(buffer, value.size());
    buffer[value.size()] = 0;
    return ERROR_SUCCESS;
}

struct Lookup {
    std::int64_t published = 0;   // HKCR\Installer\Products\<packed>
    std::int64_t properties = 0;  // ...\InstallProperties
};

Lookup Find(Tx& tx, const std::u16string& packed) {
    Lookup l;
    l.published = tx.Walk(reg::kMachineRoot, Classes({u"Products", packed}));
    l.properties =
        tx.Walk(reg::kMachineRoot, UserData({u"Products", packed, u"InstallProperties"}));
    return l;
}

INSTALLSTATE StateOf(const Lookup& l) {
    if (l.published && l.properties) return INSTALLSTATE_DEFAULT;
    if (l.published) return INSTALLSTATE_ADVERTISED;
    if (l.properties) return INSTALLSTATE_ABSENT;
    return INSTALLSTATE_UNKNOWN;
}

// The codes of the subkeys and value names that are packed GUIDs, in the
// order of the first list and then of the second, each once.
void AddCodes(std::vector<std::u16string>& codes, const std::vector<std::u16string>& names) {
    for (const auto& n : names) {
        std::u16string code = UnpackGuid(n);
        if (code.empty()) continue;
        bool seen = false;
        for (const auto& c : codes) seen = seen || c == code;
        if (!seen) codes.push_back(code);
    }
}

std::vector<std::u16string> ChildNames(Tx& tx, std::int64_t key) {
    std::vector<std::u16string> names;
    if (!key) return names;
    for (const auto& row : tx.Children(key)) names.push_back(row.name);
    return names;
}

std::vector<std::u16string> ValueNames(Tx& tx, std::int64_t key) {
    std::vector<std::u16string> names;
    if (!key) return names;
    for (const auto& row : tx.Values(key)) names.push_back(row.name);
    return names;
}

// Runs a read of the store; a registry failure becomes the answer
// `failure`.
template <class T, class Fn>
T Read(T failure, Fn fn) {
    T result = failure;
    DWORD rc = reg::Transact(false, [&](Tx& tx) -> DWORD {
        result = fn(tx);
        return ERROR_SUCCESS;
    });
    return rc == ERROR_SUCCESS ? result : failure;
}

constexpr char16_t kSourceMark = 1;
constexpr char16_t kAbsentMark = 2;

// The value of a feature in Classes\Installer\Features.
std::u16string PublishedFeature(const StoredFeature& f) {
    if (f.state == INSTALLSTATE_ABSENT) return std::u16string(1, kAbsentMark) + f.parent;
    if (f.state == INSTALLSTATE_SOURCE) return std::u16string(1, kSourceMark) + f.parent;
    return f.parent;
}

// The parent of a published feature's value.
std::u16string ParentOf(const std::u16string& published) {
    bool marked =
        !published.empty() && (published[0] == kSourceMark || published[0] == kAbsentMark);
    return marked ? published.substr(1) : published;
}

// The compressed form of a "{GUID}": its 16 bytes as four 32-bit numbers
// (little endian), each in five digits of base 85, lowest first.
constexpr char kBase85[] =
    "!$%&'()*+,-.0123456789=?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[]^_`abcdefghijklmnopqrstuvwxyz{}~";

std::u16string CompressGuid(const std::u16string& guid) {
    const std::u16string packed = PackGuid(guid);
    if (packed.empty()) return {};
    // The packed form reverses the digits of each of the first three
    // groups and swaps those of each later byte: read back as the GUID's
    // fields, it gives the bytes in memory order.
    const std::u16string g = UnpackGuid(packed);
    auto hex = [&](size_t at, size_t digits) {
        std::uint32_t v = 0;
        for (size_t i = 0; i < digits; ++i) {
            char16_t c = g[at + i];
            v = v * 16 + static_cast<std::uint32_t>(c <= u'9' ? c - u'0' : c - u'A' + 10);
        }
        return v;
    };
    std::uint8_t bytes[16];
    const std::uint32_t d1 = hex(1, 8), d2 = hex(10, 4), d3 = hex(15, 4);
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(d1 >> (8 * i));
    bytes[4] = static_cast<std::uint8_t>(d2), bytes[5] = static_cast<std::uint8_t>(d2 >> 8);
    bytes[6] = static_cast<std::uint8_t>(d3), bytes[7] = static_cast<std::uint8_t>(d3 >> 8);
    const size_t tail[8] = {20, 22, 25, 27, 29, 31, 33, 35};
    for (int i = 0; i < 8; ++i) bytes[8 + i] = static_cast<std::uint8_t>(hex(tail[i], 2));
    std::u16string out;
    for (int word = 0; word < 4; ++word) {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(bytes[4 * word + i]) << (8 * i);
        for (int i = 0; i < 5; ++i, v /= 85) out.push_back(static_cast<char16_t>(kBase85[v % 85]));
    }
    return out;
}

// Whether a feature's component list is whole compressed codes.
bool ValidComponentList(const std::u16string& list) {
    if (list.size() % 20) return false;
    for (char16_t c : list)
        if (c > 127 || !std::strchr(kBase85, static_cast<char>(c)) || c == 0) return false;
    return true;
}

}  // namespace

// The version as the installer packs it: major << 24 | minor << 16 | build.
DWORD PackVersion(const std::u16string& version) {
    DWORD parts[3] = {0, 0, 0};
    size_t i = 0;
    for (char16_t c : version) {
        if (c == u'.') {
            if (++i == 3) break;
        } else if (c >= u'0' && c <= u'9') {
            parts[i] = parts[i] * 10 + static_cast<DWORD>(c - u'0');
        }
    }
    return ((parts[0] & 0xFF) << 24) | ((parts[1] & 0xFF) << 16) | (parts[2] & 0xFFFF);
}

std::u16string PackGuid(const std::u16string& guid) {
    std::u16string_view s = guid;
    if (s.size() == 38 && s.front() == u'{' && s.back() == u'}') s = s.substr(1, 36);
    if (s.size() != 36) return {};
    char16_t hex[32];
    size_t n = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash) {
            if (s[i] != u'-') return {};
        } else {
            if (!IsHex(s[i])) return {};
            hex[n++] = Upper(s[i]);
        }
    }
    // The first three groups (8, 4 and 4 digits) reversed, then each of
    // the last eight bytes with its two digits swapped.
    std::u16string packed(32, u'0');
    for (size_t i = 0; i < 8; ++i) packed[i] = hex[7 - i];
    for (size_t i = 0; i < 4; ++i) packed[8 + i] = hex[11 - i];
    for (size_t i = 0; i < 4; ++i) packed[12 + i] = hex[15 - i];
    for (size_t i = 16; i < 32; i += 2) {
        packed[i] = hex[i + 1];
        packed[i + 1] = hex[i];
    }
    return packed;
}

std::u16string UnpackGuid(const std::u16string& packed) {
    if (packed.size() != 32) return {};
    for (char16_t c : packed)
        if (!IsHex(c)) return {};
    std::u16string p;
    for (char16_t c : packed) p.push_back(Upper(c));
    std::u16string hex;
    hex.append(p.rbegin() + 24, p.rend());
    hex.append(p.rbegin() + 20, p.rbegin() + 24);
    hex.append(p.rbegin() + 16, p.rbegin() + 20);
    for (size_t i = 16; i < 32; i += 2) {
        hex.push_back(p[i + 1]);
        hex.push_back(p[i]);
    }
    return u"{" + hex.substr(0, 8) + u"-" + hex.substr(8, 4) + u"-" + hex.substr(12, 4) + u"-" +
           hex.substr(16, 4) + u"-" + hex.substr(20, 12) + u"}";
}

namespace {

// Deletes the product's value under each component, and the component's
// key when no other product holds it (the key then goes with its values).
// The folder of all components is walked to once; each component is then
// one look-up below it.
void DropComponents(Tx& tx, const std::u16string& packedProduct,
                    const std::vector<std::u16string>& componentCodes) {
    const std::int64_t all = tx.Walk(reg::kMachineRoot, UserData({u"Components"}));
    if (!all) return;
    for (const auto& c : componentCodes) {
        std::u16string component = PackGuid(c);
        if (component.empty()) continue;
        std::int64_t key = 0;
        if (!tx.FindChild(all, component, &key)) continue;
        if (!tx.HasValueOtherThan(key, packedProduct) && tx.ChildCount(key) == 0)
            tx.DeleteKey(key);
        else
            tx.DeleteValue(key, packedProduct);
    }
}

}  // namespace

bool WriteProduct(Tx& tx, const StoredProduct& product) {
    std::u16string packed = PackGuid(product.code);
    if (packed.empty()) return false;
    std::u16string upgrade;
    if (!product.upgradeCode.empty()) {
        upgrade = PackGuid(product.upgradeCode);
        if (upgrade.empty()) return false;
    }
    const std::int64_t root = reg::kMachineRoot;
    const std::u16string code = UnpackGuid(packed);
    for (const auto& path :
         {Classes({u"Products", packed}), Classes({u"Features", packed}),
          UserData({u"Products", packed}), Uninstall(code, false), Uninstall(code, true)}) {
        if (std::int64_t key = tx.Walk(root, path)) tx.DeleteTree(key, false);
    }
    auto setValues = [&](std::int64_t key) {
        for (const auto& v : product.uninstall)
            tx.SetValue(key, v.name, v.isNumber ? REG_DWORD : REG_SZ,
                        v.isNumber ? Dword(v.number) : Sz(v.text));
    };
    bool published = product.state != INSTALLSTATE_ABSENT;
    bool installed = product.state != INSTALLSTATE_ADVERTISED;
    if (published) {
        std::int64_t key = tx.CreatePath(root, Classes({u"Products", packed}));
        tx.SetValue(key, u"ProductName", REG_SZ, Sz(product.name));
        tx.SetValue(key, u"Language", REG_DWORD, Dword(product.language));
        tx.SetValue(key, u"Version", REG_DWORD, Dword(PackVersion(product.version)));
        // The users the product is installed for: ":" names the machine.
        tx.SetValue(key, u"Clients", REG_MULTI_SZ, Bytes{':', 0, 0, 0, 0, 0});
        std::u16string packageCode = PackGuid(product.packageCode);
        if (!packageCode.empty()) {
            tx.SetValue(key, u"PackageCode", REG_SZ, Sz(packageCode));
            tx.SetValue(key, u"Assignment", REG_DWORD, Dword(1));
            tx.SetValue(key, u"AdvertiseFlags", REG_DWORD, Dword(0x184));
            tx.SetValue(key, u"InstanceType", REG_DWORD, Dword(0));
            tx.SetValue(key, u"AuthorizedLUAApp", REG_DWORD, Dword(0));
        }
        if (!product.sourceFolder.empty()) {
            std::int64_t list = tx.CreatePath(root, Classes({u"Products", packed, u"SourceList"}));
            tx.SetValue(list, u"PackageName", REG_SZ, Sz(product.packageName));
            tx.SetValue(list, u"LastUsedSource", REG_EXPAND_SZ, Sz(u"n;1;" + product.sourceFolder));
            std::int64_t media =
                tx.CreatePath(root, Classes({u"Products", packed, u"SourceList", u"Media"}));
            tx.SetValue(media, u"1", REG_SZ, Sz(u";"));
            std::int64_t net =
                tx.CreatePath(root, Classes({u"Products", packed, u"SourceList", u"Net"}));
            tx.SetValue(net, u"1", REG_EXPAND_SZ, Sz(product.sourceFolder));
        }
        std::int64_t features = tx.CreatePath(root, Classes({u"Features", packed}));
        for (const auto& f : product.features)
            tx.SetValue(features, f.name, REG_SZ, Sz(PublishedFeature(f)));
    }
    if (installed) {
        std::int64_t props =
            tx.CreatePath(root, UserData({u"Products", packed, u"InstallProperties"}));
        tx.SetValue(props, u"DisplayName", REG_SZ, Sz(product.name));
        tx.SetValue(props, u"DisplayVersion", REG_SZ, Sz(product.version));
        tx.SetValue(props, u"Language", REG_DWORD, Dword(product.language));
        tx.SetValue(props, u"LocalPackage", REG_SZ, Sz(product.localPackage));
        setValues(props);
        if (!product.uninstall.empty())
            setValues(tx.CreatePath(root, Uninstall(code, product.package32)));
        std::int64_t features = tx.CreatePath(root, UserData({u"Products", packed, u"Features"}));
        for (const auto& f : product.features) {
            if (f.state == INSTALLSTATE_ADVERTISED) continue;
            std::u16string list;
            for (const auto& c : f.components) list += CompressGuid(c);
            tx.SetValue(features, f.name, REG_SZ, Sz(list));
        }
        std::int64_t components =
            product.components.empty() ? 0 : tx.CreatePath(root, UserData({u"Components"}));
        // The keys of all components first, then the product's value under
        // each: a statement makes many of them.
        std::vector<std::u16string> names;
        std::vector<const StoredComponent*> named;
        for (const auto& c : product.components) {
            std::u16string component = PackGuid(c.code);
            if (component.empty()) continue;
            names.push_back(std::move(component));
            named.push_back(&c);
        }
        const std::vector<std::int64_t> keys = tx.CreateChildren(components, names);
        std::vector<reg::ValueWrite> values;
        values.reserve(keys.size());
        for (size_t i = 0; i < keys.size(); ++i)
            values.push_back(reg::ValueWrite{keys[i], packed, REG_SZ, Sz(named[i]->path)});
        tx.SetValues(values);
        DropComponents(tx, packed, product.droppedComponents);
    }
    if (!upgrade.empty()) {
        for (const auto& path :
             {Classes({u"UpgradeCodes", upgrade}), Installer({u"UpgradeCodes", upgrade})}) {
            std::int64_t key = tx.CreatePath(root, path);
            tx.SetValue(key, packed, REG_SZ, Sz(u""));
        }
    }
    return true;
}

namespace {

// Deletes the key at `path` when it holds nothing, then its parents the
// same way, keeping the first `keep` levels.
void PruneEmpty(Tx& tx, std::vector<std::u16string> path, size_t keep) {
    while (path.size() > keep) {
        std::int64_t key = tx.Walk(reg::kMachineRoot, path);
        if (key && (tx.ValueCount(key) || tx.ChildCount(key))) return;
        if (key) tx.DeleteKey(key);
        path.pop_back();
    }
}

}  // namespace

void RemoveProduct(Tx& tx, const std::u16string& code, const std::u16string& upgradeCode,
                   const std::vector<std::u16string>& componentCodes) {
    std::u16string packed = PackGuid(code);
    if (packed.empty()) return;
    const std::int64_t root = reg::kMachineRoot;
    for (const auto& path : {Classes({u"Products", packed}), Classes({u"Features", packed}),
                             UserData({u"Products", packed})}) {
        if (std::int64_t key = tx.Walk(root, path)) tx.DeleteTree(key, false);
    }
    // The entry is in one view; the folder of entries there goes with the
    // last of them.
    std::vector<std::vector<std::u16string>> entryFolders;
    for (bool view32 : {false, true}) {
        std::vector<std::u16string> entry = Uninstall(UnpackGuid(packed), view32);
        if (std::int64_t key = tx.Walk(root, entry)) {
            tx.DeleteTree(key, false);
            entry.pop_back();
            entryFolders.push_back(std::move(entry));
        }
    }
    DropComponents(tx, packed, componentCodes);
    // The store's folders go when the last product leaves them empty.
    auto prune = [&] {
        for (const auto& p :
             {Classes({u"Products"}), Classes({u"Features"}), Classes({u"UpgradeCodes"})})
            PruneEmpty(tx, p, 2);
        for (const auto& p :
             {UserData({u"Products"}), UserData({u"Components"}), Installer({u"UpgradeCodes"})})
            PruneEmpty(tx, p, kInstaller.size());
        for (const auto& folder : entryFolders) PruneEmpty(tx, folder, folder.size() - 1);
    };
    std::u16string upgrade = PackGuid(upgradeCode);
    if (upgrade.empty()) return prune();
    for (const auto& path :
         {Classes({u"UpgradeCodes", upgrade}), Installer({u"UpgradeCodes", upgrade})}) {
        if (std::int64_t key = tx.Walk(root, path)) {
            tx.DeleteValue(key, packed);
            if (tx.ValueCount(key) == 0 && tx.ChildCount(key) == 0) tx.DeleteKey(key);
        }
    }
    prune();
}

std::vector<ProductKey> ProductKeys(const std::u16string& code, const std::u16string& upgradeCode,
                                    const std::vector<std::u16string>& componentCodes) {
    std::vector<ProductKey> keys;
    const std::u16string packed = PackGuid(code);
    if (packed.empty()) return keys;
    for (auto& path : {Classes({u"Products", packed}), Classes({u"Features", packed}),
                       UserData({u"Products", packed})})
        keys.push_back(ProductKey{path, true});
    for (bool view32 : {false, true})
        keys.push_back(ProductKey{Uninstall(UnpackGuid(packed), view32), true});
    const std::u16string upgrade = PackGuid(upgradeCode);
    if (!upgrade.empty())
        for (auto& path :
             {Classes({u"UpgradeCodes", upgrade}), Installer({u"UpgradeCodes", upgrade})})
            keys.push_back(ProductKey{path, false});
    for (const auto& c : componentCodes) {
        std::u16string component = PackGuid(c);
        if (!component.empty())
            keys.push_back(ProductKey{UserData({u"Components", component}), false});
    }
    return keys;
}

std::set<std::u16string> ComponentsHeldByOthers(const std::vector<std::u16string>& components,
                                                const std::u16string& product) {
    std::set<std::u16string> held;
    std::u16string packedProduct = PackGuid(product);
    reg::Transact(false, [&](Tx& tx) -> DWORD {
        // The folder of all components is walked to once; each component
        // is then one look-up below it.
        const std::int64_t all = tx.Walk(reg::kMachineRoot, UserData({u"Components"}));
        if (!all) return ERROR_SUCCESS;
        for (const auto& component : components) {
            std::u16string packed = PackGuid(component);
            if (packed.empty()) continue;
            std::int64_t key = 0;
            if (tx.FindChild(all, packed, &key) && tx.HasValueOtherThan(key, packedProduct))
                held.insert(component);
        }
        return ERROR_SUCCESS;
    });
    return held;
}

// windows_installer:
//   products:
//     - code: "{GUID}"              required; a product that is no GUID is left out
//       upgrade_code: "{GUID}"      optional
//       name: text                  InstalledProductName and ProductName
//       version: "a.b.c"            VersionString
//       language: 1033
//       local_package: 'C:\Windows\Installer\x.msi'
//       state: installed            installed (default), advertised or absent
//       features:                   in this order
//         - {name: F, parent: P, state: local}   local, absent, source, advertised
//       components:
//         - {code: "{GUID}", path: 'C:\...'}
void SeedProducts(Tx& tx) {
    const YAML::Node& doc = Profile().document;
    if (!doc.IsMap() || !doc["windows_installer"]) return;
    const YAML::Node products = doc["windows_installer"]["products"];
    if (!products || !products.IsSequence()) return;
    auto text = [](const YAML::Node& n, const char* key) {
        return n[key] && n[key].IsScalar() ? Utf8ToUtf16(n[key].Scalar()) : std::u16string();
    };
    for (const auto& p : products) {
        if (!p.IsMap()) continue;
        StoredProduct product;
        product.code = text(p, "code");
        product.upgradeCode = text(p, "upgrade_code");
        product.name = text(p, "name");
        product.version = text(p, "version");
        product.localPackage = text(p, "local_package");
        if (p["language"]) product.language = p["language"].as<DWORD>(1033);
        std::u16string state = text(p, "state");
        if (state == u"advertised") product.state = INSTALLSTATE_ADVERTISED;
        if (state == u"absent") product.state = INSTALLSTATE_ABSENT;
        if (p["features"] && p["features"].IsSequence()) {
            for (const auto& f : p["features"]) {
                StoredFeature feature;
                feature.name = text(f, "name");
                feature.parent = text(f, "parent");
                std::u16string s = text(f, "state");
                if (s == u"absent") feature.state = INSTALLSTATE_ABSENT;
                if (s == u"source") feature.state = INSTALLSTATE_SOURCE;
                if (s == u"advertised") feature.state = INSTALLSTATE_ADVERTISED;
                product.features.push_back(feature);
            }
        }
        if (p["components"] && p["components"].IsSequence()) {
            for (const auto& c : p["components"])
                product.components.push_back(StoredComponent{text(c, "code"), text(c, "path")});
        }
        WriteProduct(tx, product);
    }
}

}  // namespace winsys::msi

using namespace winsys::msi;
using winsys::reg::Tx;

UINT WINAPI MsiEnumProductsW(DWORD iProductIndex, LPWSTR lpProductBuf) {
    if (!lpProductBuf) return ERROR_INVALID_PARAMETER;
    WINSYS_FAIL_POINT("MsiEnumProductsW", GetLastError());
    std::vector<std::u16string> codes;
    DWORD rc = winsys::reg::Transact(false, [&](Tx& tx) -> DWORD {
        const auto root = winsys::reg::kMachineRoot;
        AddCodes(codes, ChildNames(tx, tx.Walk(root, Classes({u"Products"}))));
        AddCodes(codes, ChildNames(tx, tx.Walk(root, UserData({u"Products"}))));
        return ERROR_SUCCESS;
    });
    if (rc != ERROR_SUCCESS) return ERROR_BAD_CONFIGURATION;
    if (iProductIndex >= codes.size()) return ERROR_NO_MORE_ITEMS;
    return CopyFixed(codes[iProductIndex], lpProductBuf);
}

UINT WINAPI MsiEnumRelatedProductsW(LPCWSTR lpUpgradeCode, DWORD dwReserved, DWORD iProductIndex,
                                    LPWSTR lpProductBuf) {
    std::u16string upgrade = PackArgument(lpUpgradeCode);
    if (upgrade.empty() || dwReserved != 0 || !lpProductBuf) return ERROR_INVALID_PARAMETER;
    WINSYS_FAIL_POINT("MsiEnumRelatedProductsW", GetLastError());
    std::vector<std::u16string> codes;
    DWORD rc = winsys::reg::Transact(false, [&](Tx& tx) -> DWORD {
        const auto root = winsys::reg::kMachineRoot;
        AddCodes(codes, ValueNames(tx, tx.Walk(root, Classes({u"UpgradeCodes", upgrade}))));
        AddCodes(codes, ValueNames(tx, tx.Walk(root, Installer({u"UpgradeCodes", upgrade}))));
        return ERROR_SUCCESS;
    });
    if (rc != ERROR_SUCCESS) return ERROR_BAD_CONFIGURATION;
    if (iProductIndex >= codes.size()) return ERROR_NO_MORE_ITEMS;
    return CopyFixed(codes[iProductIndex], lpProductBuf);
}

UINT WINAPI MsiEnumFeaturesW(LPCWSTR szProduct, DWORD iFeatureIndex, LPWSTR lpFeatureBuf,
                             LPWSTR lpParentBuf) {
    std::u16string packed = PackArgument(szProduct);
    if (packed.empty() || !lpFeatureBuf) return ERROR_INVALID_PARAMETER;
    WINSYS_FAIL_POINT("MsiEnumFeaturesW", GetLastError());
    return Read<UINT>(ERROR_BAD_CONFIGURATION, [&](Tx& tx) -> UINT {
        Lookup l = Find(tx, packed);
        if (!l.published) return l.properties ? ERROR_NO_MORE_ITEMS : ERROR_UNKNOWN_PRODUCT;
        std::int64_t key = tx.Walk(winsys::reg::kMachineRoot, Classes({u"Features", packed}));
        ValueRow row;
        if (!key || !tx.ValueAt(key, iFeatureIndex, &row)) return ERROR_NO_MORE_ITEMS;
        auto published = TextOf(row);
        if (!published) return ERROR_BAD_CONFIGURATION;
        const std::optional<std::u16string> parent = ParentOf(*published);
        if (row.name.size() > MAX_FEATURE_CHARS || parent->size() > MAX_FEATURE_CHARS)
            return ERROR_BAD_CONFIGURATION;
        CopyFixed(row.name, lpFeatureBuf);
        if (lpParentBuf) CopyFixed(*parent, lpParentBuf);
        return ERROR_SUCCESS;
    });
}

INSTALLSTATE WINAPI MsiQueryProductStateW(LPCWSTR szProduct) {
    std::u16string packed = PackArgument(szProduct);
    if (packed.empty()) return INSTALLSTATE_INVALIDARG;
    return Read<INSTALLSTATE>(INSTALLSTATE_UNKNOWN,
                              [&](Tx& tx) { return StateOf(Find(tx, packed)); });
}

INSTALLSTATE WINAPI MsiQueryFeatureStateW(LPCWSTR szProduct, LPCWSTR szFeature) {
    std::u16string packed = PackArgument(szProduct);
    if (packed.empty() || !szFeature) return INSTALLSTATE_INVALIDARG;
    std::u16string feature(szFeature);
    return Read<INSTALLSTATE>(INSTALLSTATE_UNKNOWN, [&](Tx& tx) -> INSTALLSTATE {
        const auto root = winsys::reg::kMachineRoot;
        Lookup l = Find(tx, packed);
        if (!l.published) return INSTALLSTATE_UNKNOWN;
        ValueRow row;
        std::int64_t listed = tx.Walk(root, Classes({u"Features", packed}));
        if (!listed || !tx.GetValue(listed, feature, &row)) return INSTALLSTATE_UNKNOWN;
        const std::optional<std::u16string> published = TextOf(row);
        if (!published) return INSTALLSTATE_BADCONFIG;
        if (!published->empty() && (*published)[0] == kAbsentMark) return INSTALLSTATE_ABSENT;
        std::int64_t lists = tx.Walk(root, UserData({u"Products", packed, u"Features"}));
        if (!l.properties || !lists || !tx.GetValue(lists, feature, &row))
            return INSTALLSTATE_ADVERTISED;
        const std::optional<std::u16string> list = TextOf(row);
        if (!list || !ValidComponentList(*list)) return INSTALLSTATE_BADCONFIG;
        return !published->empty() && (*published)[0] == kSourceMark ? INSTALLSTATE_SOURCE
                                                                     : INSTALLSTATE_LOCAL;
    });
}

UINT WINAPI MsiGetProductInfoW(LPCWSTR szProduct, LPCWSTR szAttribute, LPWSTR lpValueBuf,
                               LPDWORD pcchValueBuf) {
    std::u16string packed = PackArgument(szProduct);
    if (packed.empty() || !szAttribute || (lpValueBuf && !pcchValueBuf))
        return ERROR_INVALID_PARAMETER;
    std::u16string attribute(szAttribute);
    std::u16string value;
    UINT rc = Read<UINT>(ERROR_BAD_CONFIGURATION, [&](Tx& tx) -> UINT {
        Lookup l = Find(tx, packed);
        if (StateOf(l) != INSTALLSTATE_DEFAULT) return ERROR_UNKNOWN_PRODUCT;
        // Where each attribute is kept: the installed product's properties,
        // its published key, or that key's SourceList.
        enum Place { Properties, Published, SourceList };
        static const struct {
            const char16_t* attribute;
            Place place;
            const char16_t* value;
        } kAttributes[] = {
            {u"InstalledProductName", Properties, u"DisplayName"},
            {u"VersionString", Properties, u"DisplayVersion"},
            {u"HelpLink", Properties, u"HelpLink"},
            {u"HelpTelephone", Properties, u"HelpTelephone"},
            {u"InstallLocation", Properties, u"InstallLocation"},
            {u"InstallSource", Properties, u"InstallSource"},
            {u"InstallDate", Properties, u"InstallDate"},
            {u"Publisher", Properties, u"Publisher"},
            {u"LocalPackage", Properties, u"LocalPackage"},
            {u"URLInfoAbout", Properties, u"URLInfoAbout"},
            {u"URLUpdateInfo", Properties, u"URLUpdateInfo"},
            {u"VersionMinor", Properties, u"VersionMinor"},
            {u"VersionMajor", Properties, u"VersionMajor"},
            {u"ProductID", Properties, u"ProductID"},
            {u"RegCompany", Properties, u"RegCompany"},
            {u"RegOwner", Properties, u"RegOwner"},
            {u"Language", Properties, u"Language"},
            {u"ProductName", Published, u"ProductName"},
            {u"PackageCode", Published, u"PackageCode"},
            {u"Version", Published, u"Version"},
            {u"Transforms", Published, u"Transforms"},
            {u"AssignmentType", Published, u"Assignment"},
            {u"ProductIcon", Published, u"ProductIcon"},
            {u"InstanceType", Published, u"InstanceType"},
            {u"AuthorizedLUAApp", Published, u"AuthorizedLUAApp"},
            {u"PackageName", SourceList, u"PackageName"},
            {u"LastUsedSource", SourceList, u"LastUsedSource"},
        };
        std::int64_t key = 0;
        std::u16string name;
        for (const auto& a : kAttributes) {
            if (attribute != a.attribute) continue;
            name = a.value;
            key = a.place == Properties  ? l.properties
                  : a.place == Published ? l.published
                                         : tx.Walk(winsys::reg::kMachineRoot,
                                                   Classes({u"Products", packed, u"SourceList"}));
        }
        if (name.empty()) return ERROR_UNKNOWN_PROPERTY;
        // A documented attribute the product does not set is an empty text.
        ValueRow row;
        if (!key || !tx.GetValue(key, name, &row)) return ERROR_SUCCESS;
        if (attribute == u"PackageCode") {
            auto text = TextOf(row);
            std::u16string code = text ? UnpackGuid(*text) : std::u16string();
            if (code.empty()) return ERROR_BAD_CONFIGURATION;
            value = code;
            return ERROR_SUCCESS;
        }
        if (row.type == REG_DWORD && row.data.size() == 4) {
            DWORD v = static_cast<DWORD>(row.data[0] | (row.data[1] << 8) | (row.data[2] << 16) |
                                         (static_cast<DWORD>(row.data[3]) << 24));
            std::string digits = std::to_string(v);
            value.assign(digits.begin(), digits.end());
            return ERROR_SUCCESS;
        }
        auto text = TextOf(row);
        if (!text) return ERROR_BAD_CONFIGURATION;
        value = *text;
        return ERROR_SUCCESS;
    });
    if (rc != ERROR_SUCCESS) return rc;
    return CopyOut(value, lpValueBuf, pcchValueBuf);
}

UINT WINAPI MsiGetProductInfoExW(LPCWSTR szProductCode, LPCWSTR szUserSid,
                                 MSIINSTALLCONTEXT dwContext, LPCWSTR szProperty, LPWSTR szValue,
                                 LPDWORD pcchValue) {
    if (PackArgument(szProductCode).empty() || !szProperty || (szValue && !pcchValue))
        return ERROR_INVALID_PARAMETER;
    if (dwContext == MSIINSTALLCONTEXT_USERMANAGED || dwContext == MSIINSTALLCONTEXT_USERUNMANAGED)
        return ERROR_UNKNOWN_PRODUCT;
    if (dwContext != MSIINSTALLCONTEXT_MACHINE || szUserSid) return ERROR_INVALID_PARAMETER;
    if (std::u16string(szProperty) != u"State")
        return MsiGetProductInfoW(szProductCode, szProperty, szValue, pcchValue);
    INSTALLSTATE state = MsiQueryProductStateW(szProductCode);
    if (state != INSTALLSTATE_DEFAULT && state != INSTALLSTATE_ADVERTISED)
        return ERROR_UNKNOWN_PRODUCT;
    return CopyOut(state == INSTALLSTATE_DEFAULT ? u"5" : u"1", szValue, pcchValue);
}

INSTALLSTATE WINAPI MsiGetComponentPathW(LPCWSTR szProduct, LPCWSTR szComponent, LPWSTR lpPathBuf,
                                         LPDWORD pcchBuf) {
    std::u16string packed = PackArgument(szProduct);
    std::u16string component = PackArgument(szComponent);
    if (packed.empty() || component.empty() || (lpPathBuf && !pcchBuf))
        return INSTALLSTATE_INVALIDARG;
    std::optional<std::u16string> path;
    INSTALLSTATE state = Read<INSTALLSTATE>(INSTALLSTATE_UNKNOWN, [&](Tx& tx) -> INSTALLSTATE {
        std::int64_t key = tx.Walk(winsys::reg::kMachineRoot, UserData({u"Components", component}));
        ValueRow row;
        if (!key || !tx.GetValue(key, packed, &row)) return INSTALLSTATE_UNKNOWN;
        path = TextOf(row);
        return path ? INSTALLSTATE_LOCAL : INSTALLSTATE_BADCONFIG;
    });
    if (state != INSTALLSTATE_LOCAL) return state;
    // A file or folder key path that is gone makes the component absent;
    // a registry key path ("NN:\...") is not looked at.
    bool registryPath = path->size() >= 3 && (*path)[2] == u':' && (*path)[0] >= u'0' &&
                        (*path)[0] <= u'9' && (*path)[1] >= u'0' && (*path)[1] <= u'9';
    if (!path->empty() && !registryPath &&
        GetFileAttributesW(path->c_str()) == INVALID_FILE_ATTRIBUTES)
        state = INSTALLSTATE_ABSENT;
    UINT rc = CopyOut(*path, lpPathBuf, pcchBuf);
    return rc == ERROR_MORE_DATA ? INSTALLSTATE_MOREDATA : state;
}

MSICONDITION WINAPI MsiEvaluateConditionW(MSIHANDLE, LPCWSTR) {
    return MSICONDITION_ERROR;
}
UINT WINAPI MsiGetFeatureStateW(MSIHANDLE, LPCWSTR, INSTALLSTATE*, INSTALLSTATE*) {
    return ERROR_INVALID_HANDLE;
}
UINT WINAPI MsiSetFeatureStateW(MSIHANDLE, LPCWSTR, INSTALLSTATE) {
    return ERROR_INVALID_HANDLE;
}
UINT WINAPI MsiGetComponentStateW(MSIHANDLE, LPCWSTR, INSTALLSTATE*, INSTALLSTATE*) {
    return ERROR_INVALID_HANDLE;
}
BOOL WINAPI MsiGetMode(MSIHANDLE, MSIRUNMODE) {
    return FALSE;
}
UINT WINAPI MsiGetPropertyW(MSIHANDLE, LPCWSTR, LPWSTR, LPDWORD) {
    return ERROR_INVALID_HANDLE;
}
UINT WINAPI MsiSetPropertyW(MSIHANDLE, LPCWSTR, LPCWSTR) {
    return ERROR_INVALID_HANDLE;
}
MSIHANDLE WINAPI MsiGetActiveDatabase(MSIHANDLE) {
    return 0;
}
