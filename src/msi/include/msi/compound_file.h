// The structure check of a package's compound file, made before the file
// reaches the installer database library, which trusts the structure: a
// stream whose sector chain is broken makes it dereference a stream that
// could not be opened, a damaged string pool a column name it lacks.
#pragma once

#include <string>

#include "winsys/msi.h"

namespace EnterpriseInstaller::Msi {

// The check itself is the stand-in's own (winsys/msi.h), which its
// MsiOpenDatabaseW applies too: one check for both.
using winsys::CompoundFileSource;
using winsys::FindCompoundFileDefect;

// Throws kMsiOpenFailed "Cannot open MSI database '<path>'", caused by a
// damaged structure (kMsiDamagedPackage), when the package at `path` has a defect
// that FindCompoundFileDefect finds. A file that cannot be opened or read
// passes: opening the database reports that with its own result.
void CheckPackageStructure(const std::u16string& path);

}  // namespace EnterpriseInstaller::Msi
