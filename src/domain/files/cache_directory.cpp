// The package cache directory and its registry record.
#include "domain/cache_directory.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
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

// The cache directories of this process, by lower-case path: those its
// CacheDirectory objects recorded (or found recorded), and those it claimed
// for its copies, the one count of a machine-wide semaphore each, given
// back by Cleanup (or gone with the semaphore once every process holding
// it has ended, so a run that was killed leaves no claim behind).
struct Claims {
    std::mutex lock;
    std::set<std::u16string> ours;
    std::map<std::u16string, HANDLE> held;
};

Claims& TheClaims() {
    static auto* claims = new Claims;
    return *claims;
}

// Holds the machine-wide lock of the record, so that the reads and
// rewrites of one run never interleave with another's (each would undo the
// other's change). Taken before the process's own claims lock. Without a
// machine-wide lock to be had, the record is used as before.
class RecordLock {
public:
    RecordLock() : mutex_(CreateMutexW(nullptr, FALSE, u"Global\\VudozudInstallerCacheRecord")) {
        // A run killed while holding it leaves it abandoned, and the
        // record whole (each change is one registry write).
        if (mutex_ && WaitForSingleObject(mutex_, INFINITE) == WAIT_FAILED) {
            CloseHandle(mutex_);
            mutex_ = nullptr;
        }
    }
    ~RecordLock() {
        if (!mutex_) return;
        ReleaseMutex(mutex_);
        CloseHandle(mutex_);
    }
    RecordLock(const RecordLock&) = delete;
    RecordLock& operator=(const RecordLock&) = delete;

private:
    HANDLE mutex_;
};

void AddToRecord(const std::u16string& path) {
    std::vector<std::u16string> list = ReadRecord();
    if (std::find(list.begin(), list.end(), path) != list.end()) return;
    list.push_back(path);
    Common::Error e = Common::RegistryWriteVariant(HKEY_LOCAL_MACHINE, kRecordKey, kRecordValue,
                                                   Common::RegValueVariant(list), false);
    if (e.IsSet()) throw e;
}

// Gives back this process's claim of `path` and takes the directory for
// its removal: a handle that holds the claim's one count, which the caller
// gives back once the directory is gone (so no run can claim it and copy
// into it meanwhile), or null when another live run holds the claim.
HANDLE TakeForRemoval(const std::u16string& path) {
    Claims& c = TheClaims();
    std::lock_guard<std::mutex> g(c.lock);
    c.ours.erase(path);
    if (auto it = c.held.find(path); it != c.held.end()) {
        ReleaseSemaphore(it->second, 1, nullptr);
        CloseHandle(it->second);
        c.held.erase(it);
    }
    HANDLE claim = CreateSemaphoreW(nullptr, 1, 1, CacheClaimObjectName(path).c_str());
    // Without a machine-wide claim to be had, remove as before.
    if (!claim) return INVALID_HANDLE_VALUE;
    if (WaitForSingleObject(claim, 0) == WAIT_OBJECT_0) return claim;
    CloseHandle(claim);
    return nullptr;
}

void GiveBack(HANDLE claim) {
    if (!claim || claim == INVALID_HANDLE_VALUE) return;
    ReleaseSemaphore(claim, 1, nullptr);
    CloseHandle(claim);
}

}  // namespace

bool CacheDirectory::Claim(const std::u16string& path) {
    const std::u16string key = LowerAscii(path);
    RecordLock record;
    Claims& c = TheClaims();
    std::lock_guard<std::mutex> g(c.lock);
    if (c.held.count(key)) return true;
    HANDLE claim = CreateSemaphoreW(nullptr, 1, 1, CacheClaimObjectName(key).c_str());
    if (!claim) return true;  // no machine-wide claim to be had: copy as before
    if (WaitForSingleObject(claim, 0) != WAIT_OBJECT_0) {
        CloseHandle(claim);
        return false;
    }
    c.held[key] = claim;
    // The clean-up of a run that ended meanwhile may have taken the record,
    // and the directory with it: the claim holds it from now on.
    // A directory made here is this run's, recorded for its clean-up.
    if (!FileUtils::DirectoryExist(path) && CreateDirectoryW(path.c_str(), nullptr)) {
        RestrictToAdministrators(path);
        c.ours.insert(key);
    }
    if (c.ours.count(key)) AddToRecord(key);
    return true;
}

std::u16string CacheClaimObjectName(const std::u16string& path) {
    std::uint64_t hash = 14695981039346656037ull;  // FNV-1a of the lower-case path
    for (char16_t c : LowerAscii(path)) {
        hash = (hash ^ static_cast<std::uint64_t>(c)) * 1099511628211ull;
    }
    std::u16string name = u"Global\\VudozudInstallerCacheClaim-";
    for (int shift = 60; shift >= 0; shift -= 4) name += u"0123456789abcdef"[(hash >> shift) & 0xF];
    return name;
}

std::u16string GetDefaultCachePath() {
    return GetMakerDataPath(u"InstallationCache");
}

CacheDirectory::CacheDirectory(const std::u16string& location, const std::u16string& name)
    : TemporaryDirectory(LocationOrDefault(location), name, false) {
    // Whether the directory was there is what making it found, not an
    // earlier look: another run's clean-up may remove it in between, and
    // a directory made again here is this run's.
    const bool existed = !Created();
    // The cache keeps packages and transforms that hold the run's secrets:
    // a folder made here is for the system and the administrators only.
    if (!existed) RestrictToAdministrators(GetPath());
    const std::u16string path = LowerAscii(GetPath());
    RecordLock record;
    std::vector<std::u16string> list = ReadRecord();
    bool recorded = std::find(list.begin(), list.end(), path) != list.end();
    // A folder that was there before and is not ours is never recorded:
    // Cleanup would remove it with whatever it holds.
    if (!recorded && existed) return;
    {
        Claims& c = TheClaims();
        std::lock_guard<std::mutex> g(c.lock);
        c.ours.insert(path);
    }
    if (!recorded) AddToRecord(path);
}

void CacheDirectory::Cleanup() {
    std::unique_ptr<rio_dir> current(OpenCurrentDir());
    if (!current)
        throw InternalError(
            WI_LOCATION_AT("EnterpriseInstaller::CacheDirectory::Cleanup", __LINE__));
    RecordLock record;
    std::vector<std::u16string> list = ReadRecord();
    {
        // This run's directories go too when another run's clean-up took
        // their record meanwhile.
        Claims& c = TheClaims();
        std::lock_guard<std::mutex> g(c.lock);
        for (const std::u16string& path : c.ours)
            if (std::find(list.begin(), list.end(), path) == list.end()) list.push_back(path);
    }
    // A directory that another live run copies into or installs from
    // stays, and so does its record.
    std::vector<std::u16string> kept;
    // The claims taken for the removals are given back only once the record
    // is rewritten, so a run that claims a directory meanwhile cannot have
    // its entry dropped from the record.
    struct Taken {
        std::vector<HANDLE> claims;
        ~Taken() {
            for (HANDLE claim : claims) GiveBack(claim);
        }
    } taken;
    for (const std::u16string& entry : list) {
        HANDLE claim = TakeForRemoval(entry);
        taken.claims.push_back(claim);
        if (!claim) {
            kept.push_back(entry);
            continue;
        }
        std::unique_ptr<rio_dir> dir(current->OpenDir(entry.c_str()));
        if (!current->IsOk()) {
            current->TakeLastError();
        } else if (dir && dir->IsOk()) {
            std::unique_ptr<i_dir::iterator> self(dir->GetSelfIterator());
            const bool usable = self && self->IsOk() && dir->IsOk();
            self.reset();
            if (usable) RemoveDirRecursive(dir.get(), false);
        }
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
