// The package cache: a directory that outlives the process, recorded in
// HKLM "SOFTWARE\Vudozud\Installer" value "CacheDirectories", and removed
// with every other recorded one by Cleanup at the end of an installation,
// unless another live run has claimed it for its copies.
#pragma once

#include <string>

#include "domain/temporary_directory.h"

namespace EnterpriseInstaller {

// "<common application data>\<maker>\InstallationCache\".
std::u16string GetDefaultCachePath();

// The name of the machine-wide semaphore (one count) by which a run claims
// the cache directory `path` for its copies, from its first copy until its
// Cleanup.
std::u16string CacheClaimObjectName(const std::u16string& path);

class CacheDirectory : public TemporaryDirectory {
public:
    // The directory `name` in `location` (empty: the default cache path).
    // It is recorded only when this call created it or it is recorded
    // already, so that Cleanup never removes a folder the installer did
    // not make.
    CacheDirectory(const std::u16string& location, const std::u16string& name);

    // Claims the cache directory `path` for the copies of this run; false
    // when another live run has claimed it (its copies must not be
    // overwritten under it). A claim lasts until Cleanup.
    static bool Claim(const std::u16string& path);

    // Removes every recorded directory (failures ignored) and the record,
    // keeping the directories (and their record) that another live run
    // has claimed.
    static void Cleanup();
};

}  // namespace EnterpriseInstaller
