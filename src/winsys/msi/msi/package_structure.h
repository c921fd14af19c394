// The structure check of the packages the stand-in hands to libmsi.
#pragma once

#include <string>

namespace winsys::msi {

// The first defect of the compound file at the host path (see
// winsys::FindCompoundFileDefect); "" for a whole one, and for a file that
// cannot be read or is no compound file (libmsi refuses those cleanly).
std::string CompoundFileDefectOf(const std::string& hostPath);

}  // namespace winsys::msi
