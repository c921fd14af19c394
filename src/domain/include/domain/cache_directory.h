// The package cache: a directory that outlives the process, recorded in
// HKLM "SOFTWARE\Vudozud\Installer" value "CacheDirectories", and removed
// with every other recorded one by Cleanup at the end of an installation.
#pragma once

#include <string>

#include "domain/temporary_directory.h"

namespace EnterpriseInstaller {

// "<common application data>\<maker>\InstallationCache\".
std::u16string GetDefaultCachePath();

class CacheDirectory : public TemporaryDirectory {
public:
    // The directory `name` in `location` (empty: the default cache path).
    // It is recorded only when this call created it or it is recorded
    // already, so that Cleanup never removes a folder the installer did
    // not make.
    CacheDirectory(const std::u16string& location, const std::u16string& name);

    // Removes every recorded directory (failures ignored) and the record.
    static void Cleanup();

private:
    // Whether the directory existed before this object.
    static bool Exists(const std::u16string& location, const std::u16string& name);
    CacheDirectory(const std::u16string& location, const std::u16string& name, bool existed);
};

}  // namespace EnterpriseInstaller
