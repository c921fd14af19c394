// The package cache directory and its registry record.
#include "domain/cache_directory.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "app/services/specification.h"
#include "core/messages.h"
#include "domain/installation_file_errors.h"
#include "fs/file_utils.h"
#include "fs/tree_utils.h"
#include "platform/reg_key.h"
#include "winsys/registry.h"

WI_SOURCE_FILE("enterprise/installer/resource_temp_dir/cache_directory");

namespace EnterpriseInstaller {

namespace {

constexpr char16_t kRecordKey[] = u"SOFTWARE\\Vudozud\\Installer";
constexpr char16_t kRecordValue[] = u"CacheDirectories";

std::u16string LowerAscii(std::u16string text) {
    for (char16_t& c : text)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    return text;
}

std::vector<std::u16string> ReadRecord() {
    std::vector<std::u16string> list;
    bool exists = false;
    Common::Error e =
        Common::RegistryValueExists(HKEY_LOCAL_MACHINE, kRecordKey, kRecordValue, exists);
    if (e.IsSet()) throw e;
    if (!exists) return list;
    e = Common::RegistryReadValue(HKEY_LOCAL_MACHINE, kRecordKey, kRecordValue, list);
    if (e.IsSet()) throw e;
    return list;
}

std::u16string LocationOrDefault(const std::u16string& location) {
    return location.empty() ? GetDefaultCachePath() : location;
}

}  // namespace

std::u16string GetDefaultCachePath() {
    return GetMakerDataPath(u"InstallationCache");
}

bool CacheDirectory::Exists(const std::u16string& location, const std::u16string& name) {
    try {
        return FileUtils::DirectoryExist(JoinFilePath(LocationOrDefault(location), name));
    } catch (const Common::Error&) {
        return false;
    }
}

CacheDirectory::CacheDirectory(const std::u16string& location, const std::u16string& name)
    : CacheDirectory(location, name, Exists(location, name)) {}

CacheDirectory::CacheDirectory(const std::u16string& location, const std::u16string& name,
                               bool existed)
    : TemporaryDirectory(LocationOrDefault(location), name, false) {
    // The cache keeps packages and transforms that hold the run's secrets:
    // a folder made here is for the system and the administrators only.
    if (!existed) RestrictToAdministrators(GetPath());
    const std::u16string path = LowerAscii(GetPath());
    std::vector<std::u16string> list = ReadRecord();
    if (std::find(list.begin(), list.end(), path) != list.end()) return;
    // A folder that was there before and is not ours is never recorded:
    // Cleanup would remove it with whatever it holds.
    if (existed) return;
    list.push_back(path);
    Common::Error e = Common::RegistryWriteVariant(HKEY_LOCAL_MACHINE, kRecordKey, kRecordValue,
                                                   Common::RegValueVariant(list), false);
    if (e.IsSet()) throw e;
}

void CacheDirectory::Cleanup() {
    std::unique_ptr<rio_dir> current(OpenCurrentDir());
    if (!current)
        throw InternalError(
            WI_LOCATION_AT("EnterpriseInstaller::CacheDirectory::Cleanup", __LINE__));
    const std::vector<std::u16string> list = ReadRecord();
    for (const std::u16string& entry : list) {
        std::unique_ptr<rio_dir> dir(current->OpenDir(entry.c_str()));
        if (!current->IsOk()) {
            current->TakeLastError();
            continue;
        }
        if (!dir || !dir->IsOk()) continue;
        std::unique_ptr<i_dir::iterator> self(dir->GetSelfIterator());
        if (!self || !self->IsOk() || !dir->IsOk()) continue;
        self.reset();
        RemoveDirRecursive(dir.get(), false);
    }
    bool exists = false;
    Common::Error e =
        Common::RegistryValueExists(HKEY_LOCAL_MACHINE, kRecordKey, kRecordValue, exists);
    if (e.IsSet()) throw e;
    if (!exists) return;
    e = Common::RegistryDeleteValue(HKEY_LOCAL_MACHINE, kRecordKey, kRecordValue);
    if (e.IsSet()) throw e;
}

}  // namespace EnterpriseInstaller
