// Registry helpers of the application-support utilities.
#include "platform/appbackup/registry.h"

#include "core/text.h"
#include "platform/appbackup/strings.h"
#include "platform/network.h"
#include "platform/reg_key.h"

WI_SOURCE_FILE("enterprise/applications/common/src/registry/registry_utils");

namespace AppBackup {

namespace {

constexpr const char* kKeysFile = "enterprise/applications/common/src/registry/keys";

// Stands on the first subkey once constructed, so the calling order is HasValue, GetValue,
// MoveNext. If the key can't be enumerated the constructor throws, and no enumerator comes into
// being.
class RegistrySubkeysEnumeratorImpl : public DataEnumerator<std::u16string> {
public:
    RegistrySubkeysEnumeratorImpl(std::u16string path, HKEY root) : path_(std::move(path)) {
        Common::Error e = Common::RegistryGetSubkeys(root, path_, true, iterator_);
        if (e) throw e;
    }
    // A null iterator counts as the end. GetValue and MoveNext both go through this test before
    // they dereference it.
    bool HasValue() override { return iterator_ && iterator_->IsValid(); }
    std::u16string GetValue() override {
        Detail::CheckEnumeratorNotEnded(
            MakeLocation(kKeysFile, "AppBackup::RegistrySubkeysEnumeratorImpl::GetValue", 36),
            HasValue());
        std::u16string name;
        iterator_->GetCurrent()->GetName(name);
        return name;
    }
    void MoveNext() override {
        Detail::CheckEnumeratorNotEnded(
            MakeLocation(kKeysFile, "AppBackup::RegistrySubkeysEnumeratorImpl::MoveNext", 45),
            HasValue());
        iterator_->Next();
    }

private:
    std::u16string path_;
    std::unique_ptr<Common::RegKey::KeyIterator> iterator_;
};

class LocalRegistryRootHolder : public RegistryRootHolder {
public:
    explicit LocalRegistryRootHolder(HKEY root) : root_(root) {}
    HKEY GetRoot() const override { return root_; }

private:
    HKEY root_;
};

// Turns the numeric root type into a handle when Create is called, so an unknown number throws
// there and not when the root is first used.
class LocalRegistryRootHolderFactory : public RegistryRootHolderFactory {
public:
    std::shared_ptr<RegistryRootHolder> Create(unsigned rootType) const override {
        return std::make_shared<LocalRegistryRootHolder>(
            Registry::Impl::ConvertToRegistryRootType(rootType));
    }
};

// An absent key is a normal false; only a failed query throws.
bool KeyExists(HKEY root, const std::u16string& path) {
    bool exists = false;
    Common::Error e = Common::RegistryKeyExists(root, path, exists);
    if (e) throw e;
    return exists;
}

}  // namespace

std::shared_ptr<RegistryRootHolderFactory> CreateLocalRegistryRootHolderFactory() {
    return std::make_shared<LocalRegistryRootHolderFactory>();
}

namespace Registry::Impl {
// Returns predefined handles, which are valid for the whole process and need no closing. Numbers
// above 3 throw with the number in the message.
HKEY ConvertToRegistryRootType(unsigned rootType) {
    switch (rootType) {
        case 0:
            return HKEY_LOCAL_MACHINE;
        case 1:
            return HKEY_CLASSES_ROOT;
        case 2:
            return HKEY_CURRENT_USER;
        case 3:
            return HKEY_USERS;
        default:
            throw MakeErrorWithUnsignedArgument(
                WI_LOCATION_AT("AppBackup::Registry::Impl::ConvertToRegistryRootType", 34),
                kErrRegistryRootType, MessageText(Messages::kRegistryRootType), rootType);
    }
}
}  // namespace Registry::Impl

std::unique_ptr<DataEnumerator<std::u16string>> CreateRegistrySubkeysEnumerator(
    const std::u16string& path, HKEY root) {
    return std::make_unique<RegistrySubkeysEnumeratorImpl>(path, root);
}

// Only "file not found" counts as absence. Another failure, such as denied access, throws with the
// path, so a caller does not mistake an unreadable key for a missing one.
bool HasRegistryKey(const Windows::Registry& registry, const std::u16string& path) {
    LONG status = ERROR_SUCCESS;
    if (registry.OpenKey(path, 0, true, &status) || status == ERROR_SUCCESS) return true;
    if (status == ERROR_FILE_NOT_FOUND) return false;
    throw MakeErrorWithWideArgument(
        MakeLocation("enterprise/applications/common/src/registry/win_keys",
                     "AppBackup::HasRegistryKey", 44),
        status, kErrRegistryKeyRead, MessageText(Messages::kRegistryKeyRead), path);
}

// An empty result means the value was not found, which differs from a stored 0. Other read errors
// are thrown.
Core::Optional<std::uint32_t> ReadRegistryDword(HKEY root, const std::u16string& path,
                                                const std::u16string& name) {
    std::uint32_t value = 0;
    Common::Error e = Common::RegistryReadValue(root, path, name, value);
    if (!e) return value;
    if (e.GetCode() == Common::kRegValueNotFound) return Core::Optional<std::uint32_t>();
    throw e;
}

// Runs the subkey names through a chain: keep those starting with "v", keep the installed ones,
// convert them to versions, then search for one that satisfies the request. The result is empty
// when the NDP key itself is absent.
Core::Optional<Version> FindNetFrameworkVersion(const Version& requested) {
    static const std::u16string kNdp = u"SOFTWARE\\Microsoft\\NET Framework Setup\\NDP";
    // Root type 0 is HKEY_LOCAL_MACHINE. The temporary factory and holder are gone after this
    // line, but the predefined handle stays valid.
    HKEY root = CreateLocalRegistryRootHolderFactory()->Create(0)->GetRoot();
    if (!KeyExists(root, kNdp)) return Core::Optional<Version>();

    // Looks for a non-zero Install value on the version key itself, as v3.5 has it, then on its
    // Full subkey, as v4 has it. A missing or zero value on the version key is not final; the Full
    // subkey is still tried.
    auto installed = [root](const std::u16string& name) {
        PathBuilder key = CreateRegistryPathBuilder(kNdp).AddChild(name);
        if (KeyExists(root, key.GetPath())) {
            Core::Optional<std::uint32_t> install =
                ReadRegistryDword(root, key.GetPath(), u"Install");
            if (install.HasValue() && install.Get() != 0) return true;
        }
        PathBuilder full = key.AddChild(u"Full");
        if (!KeyExists(root, full.GetPath())) return false;
        Core::Optional<std::uint32_t> install = ReadRegistryDword(root, full.GetPath(), u"Install");
        return install.HasValue() && install.Get() != 0;
    };

    auto names =
        EnumeratorHolder<std::u16string>::Owned(CreateRegistrySubkeysEnumerator(kNdp, root));
    // This filter has to come before the conversion, since NDP can also hold subkeys that are not
    // versions, and GetVersionFromStringVersion throws on text that is not a number.
    auto startsWithV = [](const std::u16string& name) { return StartsWithIgnoreCase(name, u"v"); };
    auto withV = EnumeratorHolder<std::u16string>::Owned(
        CreateFilteringEnumerator(std::move(names), startsWithV));
    auto present = EnumeratorHolder<std::u16string>::Owned(
        CreateFilteringEnumerator(std::move(withV), installed));
    auto versions = CreateTransformingEnumerator<std::u16string, Version>(
        std::move(present), [](const std::u16string& name) {
            return GetVersionFromStringVersion(SubstringFrom(name, 1));
        });
    return FindFirstVersion(
        *versions, [](const Version& v, const Version& r) { return v == r || r < v; }, requested);
}

// Bit 1 of `flags` selects IPv4 addresses and bit 2 all the others, so 3 returns both and 0
// returns an empty list. The order is that of the interfaces and of the addresses within each.
std::vector<std::u16string> GetLocalIpAddresses(unsigned flags) {
    constexpr const char* kIpAddr = "enterprise/applications/common/src/platform/ip_addr";
    std::vector<std::u16string> out;
    std::vector<Network::NetworkInterface> interfaces;
    if (!Network::GetNetworkInterfaces(interfaces, 0, 0))
        throw Common::Error::ErrorWithTextFromLocation(
            MakeLocation(kIpAddr, "AppBackup::GetLocalIpAddresses", 26), kErrNetworkInterfaces,
            MessageText(Messages::kNetworkInterfaces));
    for (const auto& nic : interfaces) {
        for (const auto& address : nic.addresses) {
            // The first two bytes of a socket address hold its family, low byte first on Windows:
            // 02 00 gives 2, which is AF_INET. An IPv4 socket address takes 16 bytes, hence the
            // length test that goes with it.
            std::uint16_t family =
                static_cast<std::uint16_t>(address.address[0] | (address.address[1] << 8));
            bool ipv4 = address.length > 15 && family == 2;
            if (!((ipv4 && (flags & 1)) || (!ipv4 && (flags & 2)))) continue;
            char text[256] = {};
            // One address that can't be converted ends the whole call with an error; no partial
            // list is returned.
            if (!Network::AddressToText(address, text, sizeof(text), false))
                throw Common::Error::ErrorWithTextFromLocation(
                    MakeLocation(kIpAddr, "AppBackup::GetLocalIpAddresses", 42), kErrIpAddressText,
                    MessageText(Messages::kIpAddressText));
            std::size_t length = std::char_traits<char>::length(text);
            // The widened array belongs to this function. The string copies `length` characters
            // from it, after which delete[] releases it.
            char16_t* wide = Common::WidenBytes(text, length);
            if (wide) {
                out.emplace_back(wide, length);
                delete[] wide;
            }
        }
    }
    return out;
}

}  // namespace AppBackup
