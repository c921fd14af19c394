// Persistent-cache settings: HKLM\Software\Vudozud\Quessel\Archive3\PersistentCache.
#include "settings/persistent_cache_settings.h"

#include "platform/reg_key.h"

namespace PersistentCache {

namespace {

// Reads and writes the persistent cache's path and size limits as values of one registry key under
// HKEY_LOCAL_MACHINE. Nothing is cached, so each call goes to the registry. Getters go through
// ReadOr and setters through Write, and both turn a returned error into an exception with Check.
const std::u16string kKey = u"Software\\Vudozud\\Quessel\\Archive3\\PersistentCache";

void Check(const Common::Error& error) {
    if (error) throw error;
}

// Only an absent value gives the default; a failed lookup or read throws. With a default of 0, the
// caller cannot tell an absent size from a stored 0.
template <class T>
T ReadOr(const char16_t* name, T absent) {
    bool exists = false;
    Check(Common::RegistryValueExists(HKEY_LOCAL_MACHINE, kKey, name, exists));
    if (!exists) return absent;
    T value{};
    Check(Common::RegistryReadValue(HKEY_LOCAL_MACHINE, kKey, name, value));
    return value;
}

void Write(const char16_t* name, const Common::RegValueVariant& value) {
    Check(Common::RegistryWriteVariant(HKEY_LOCAL_MACHINE, kKey, name, value, false));
}

}  // namespace

// Tests the key alone, so true does not mean that any value is set.
bool RegistrySettings::Exists() {
    bool exists = false;
    Check(Common::RegistryKeyExists(HKEY_LOCAL_MACHINE, kKey, exists));
    return exists;
}

std::u16string RegistrySettings::GetPath() {
    return ReadOr<std::u16string>(u"Path", std::u16string());
}

void RegistrySettings::SetPath(const std::u16string& path) {
    Write(u"Path", path);
}

std::uint64_t RegistrySettings::GetMaxSize() {
    return ReadOr<std::uint64_t>(u"MaxSize", 0);
}

void RegistrySettings::SetMaxSize(std::uint64_t size) {
    Write(u"MaxSize", size);
}

std::uint64_t RegistrySettings::GetFreeSpace() {
    return ReadOr<std::uint64_t>(u"FreeSpace", 0);
}

void RegistrySettings::SetFreeSpace(std::uint64_t size) {
    Write(u"FreeSpace", size);
}

void RegistrySettings::Remove() {
    Check(Common::RegistryDeleteKey(HKEY_LOCAL_MACHINE, kKey));
}

std::unique_ptr<Settings> CreateRegistrySettings() {
    return std::make_unique<RegistrySettings>();
}

}  // namespace PersistentCache
