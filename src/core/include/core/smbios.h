// The machine's raw SMBIOS table and the system UUID in it.
#pragma once

#include <cstdint>
#include <vector>

#include "core/error.h"
#include "winsys/base.h"

namespace SMBIOS {

struct Table {
    // Structures to scan; 0: not known, scan to the end of the bytes.
    std::uint32_t structureCount = 0;
    // The structure table without Windows' 8-byte header.
    std::vector<unsigned char> bytes;
};

// Reads the 'RSMB' firmware table (GetSystemFirmwareTable, looked up in
// kernel32 at run time). 0x02CB0003 when the function is missing,
// 0x02CB0002 (with LastError) when the size query or the read fails.
Common::Error LoadTable(Table& table);

// The UUID of the first System Information structure (type 1): the first
// three fields read big-endian, the last eight bytes as they are.
// 0x02CB0008 when there is none (or it is too short to hold a UUID).
Common::Error GetBiosGuid(const Table& table, GUID& guid);

// The offset of the first structure of `type`, or -1 (exposed for tests).
long FindStructure(const Table& table, unsigned char type);

}  // namespace SMBIOS
