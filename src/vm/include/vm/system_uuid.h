// The system UUID of the machine the program runs on, read from the
// firmware: the SMBIOS table first, WMI's Win32_ComputerSystemProduct when
// the table gives none.
#pragma once

#include "winsys/base.h"

namespace Virtualization {

// The 16 memory bytes are the UUID's bytes in the order its canonical text
// spells them (Data1, Data2 and Data3 read as numbers are byte-reversed).
// Never throws a Common::Error: when both sources fail, both errors are
// traced at level 4 (WMI first) and the all-zero GUID comes back.
GUID GetSystemUuid();

}  // namespace Virtualization
