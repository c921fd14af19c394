// The entry points to the file system and the generic tree operations.
#pragma once

#include <cstdint>

#include "core/error.h"
#include "fs/file_object.h"

// A new directory over the process's current directory, captured at the
// first call (the machine root when it cannot be read). Never fails.
rio_dir* OpenCurrentDir();
// A new directory over the machine root above all drives.
rio_dir* OpenMachineRoot();

// Copies the source into the target in blocks; a short read ends the copy.
Common::Error SimpleCopyFile(i_file* source, o_file* target, std::uint64_t* copied,
                             std::uint32_t blockSize);
Common::Error SimpleCopyFile(i_file* source, o_file* target, std::uint32_t blockSize);

// Makes the directory exist, creating missing ancestors first.
Common::Error CreateDirRecursive(rio_dir* directory, const security_source* security);
// Removes everything below the directory and, unless `keepTop`, the
// directory itself. Links are removed, never entered. Goes on after a
// failure and returns the first one.
Common::Error RemoveDirRecursive(rio_dir* directory, bool keepTop);
