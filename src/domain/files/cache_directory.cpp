// The package cache directory and its registry record.
#include "domain/cache_directory.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "app/services/specification.h"
#include "core/messages.h"
#include "domain/installation_file_errors.h"
#include "fs/file_utils.h"
#include "fs/tree_utils.h"
#include "platform/reg_key.h"
#include "winsys/registry.h"
#include "winsys/sync.h"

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

// The machine-wide marks of the cache directories this process uses, by
// lower-case path: an open named mutex each, held until Cleanup or the
// end of the process (the system closes it then, so a run that was killed
// leaves no mark).
struct InUseMarks {
    std::mutex lock;
    std::map<std::u16string, HANDLE> handles;
    // The directories this process claimed for its copies: the one count of
    // a machine-wide semaphore each, given back by Cleanup (or gone with
    // the semaphore when every process holding it has ended).
    std::map<std::u16string, HANDLE> claims;
};

InUseMarks& Marks() {
    static auto* marks = new InUseMarks;
    return *marks;
}

void MarkInUse(const std::u16string& path) {
    InUseMarks& m = Marks();
    std::lock_guard<std::mutex> g(m.lock);
    if (m.handles.count(path)) return;
    if (HANDLE h = CreateMutexW(nullptr, FALSE, CacheInUseObjectName(path).c_str()))
        m.handles[path] = h;
}

std::u16string ClaimObjectName(const std::u16string& path) {
    return CacheInUseObjectName(path) + u"-claim";
}

// Drops this process's mark and claim of `path`; true when another live
// run still marks it.
bool UsedElsewhere(const std::u16string& path) {
    InUseMarks& m = Marks();
    std::lock_guard<std::mutex> g(m.lock);
    if (auto claim = m.claims.find(path); claim != m.claims.end()) {
        ReleaseSemaphore(claim->second, 1, nullptr);
        CloseHandle(claim->second);
        m.claims.erase(claim);
    }
    auto it = m.handles.find(path);
    if (it != m.handles.end()) {
        CloseHandle(it->second);
        m.handles.erase(it);
    }
    HANDLE other = OpenMutexW(SYNCHRONIZE, FALSE, CacheInUseObjectName(path).c_str());
    if (!other) return false;
    CloseHandle(other);
    return true;
}

}  // namespace

bool CacheDirectory::Claim(const std::u16string& path) {
    const std::u16string key = LowerAscii(path);
    InUseMarks& m = Marks();
    std::lock_guard<std::mutex> g(m.lock);
    if (m.claims.count(key)) return true;
    HANDLE claim = CreateSemaphoreW(nullptr, 1, 1, ClaimObjectName(key).c_str());
    if (!claim) return true;  // no machine-wide claim to be had: as before
    if (WaitForSingleObject(claim, 0) != WAIT_OBJECT_0) {
        CloseHandle(claim);
        return false;
    }
    m.claims[key] = claim;
    return true;
}

std::u16string CacheInUseObjectName(const std::u16string& path) {
    std::uint64_t hash = 14695981039346656037ull;  // FNV-1a of the lower-case path
    for (char16_t c : LowerAscii(path)) {
        hash = (hash ^ static_cast<std::uint64_t>(c)) * 1099511628211ull;
    }
    std::u16string name = u"Global\\VudozudInstallerCache-";
    for (int shift = 60; shift >= 0; shift -= 4) name += u"0123456789abcdef"[(hash >> shift) & 0xF];
    return name;
}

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
    const std::u16string path = LowerAscii(GetPath());
    std::vector<std::u16string> list = ReadRecord();
    bool recorded = std::find(list.begin(), list.end(), path) != list.end();
    // A folder that was there before and is not ours is never recorded:
    // Cleanup would remove it with whatever it holds.
    if (!recorded && existed) return;
    MarkInUse(path);
    if (recorded) return;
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
    // A directory that another live run uses stays, and so does its record.
    std::vector<std::u16string> kept;
    for (const std::u16string& entry : list) {
        if (UsedElsewhere(entry)) {
            kept.push_back(entry);
            continue;
        }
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
    if (!kept.empty()) {
        e = Common::RegistryWriteVariant(HKEY_LOCAL_MACHINE, kRecordKey, kRecordValue,
                                         Common::RegValueVariant(kept), false);
        if (e.IsSet()) throw e;
        return;
    }
    e = Common::RegistryDeleteValue(HKEY_LOCAL_MACHINE, kRecordKey, kRecordValue);
    if (e.IsSet()) throw e;
}

}  // namespace EnterpriseInstaller
