// The junctions of the machine: a junction is a host symbolic link to its
// target folder, and its reparse data (the mount-point buffer it was made
// with) is kept under <root>/.winsys/reparse/, named after the link's
// device and inode and checked against the link's text.
#pragma once

#include <string>
#include <vector>

#include "winsys/base.h"

namespace winsys {

// The reparse tag of the host entry `hostPath` (lstat): the junction's tag,
// IO_REPARSE_TAG_SYMLINK for another symbolic link, 0 for no link.
DWORD ReparseTagOf(const std::string& hostPath);
// The REPARSE_DATA_BUFFER of the link `hostPath`; false with the last
// error set (ERROR_NOT_A_REPARSE_POINT for an entry that is no link).
bool ReadReparseData(const std::string& hostPath, std::vector<unsigned char>* data);
// Replaces the empty folder `hostPath` by a junction or symbolic link made
// from `data` (a mount-point or symbolic-link buffer), or the empty file
// `hostPath` by a symbolic link; false with the last error set.
bool WriteReparseData(const std::string& hostPath, const unsigned char* data, DWORD size);

}  // namespace winsys
