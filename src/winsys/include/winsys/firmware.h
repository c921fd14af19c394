// Firmware tables of the stand-in: the raw SMBIOS table ('RSMB').
//
// The machine's SMBIOS data is a dump in the layout of `dmidecode
// --dump-bin` (an "_SM_" or "_SM3_" entry point, the structure table at the
// address it names), given in the profile as a file or inline:
//   firmware:
//     smbios_dump: smbios.bin        # relative to the machine root, or absolute
//     smbios_dump_base64: "X1NNM18..."
#pragma once

#include "winsys/base.h"

#define RSMB_SIGNATURE 0x52534D42u  // 'RSMB'

// 'RSMB' with id 0 gives the raw SMBIOS data (calling method, major,
// minor, DMI revision, 32-bit table length, table). A buffer that is
// missing or too small gets nothing and the size needed is returned; on
// success the bytes written. 0 on failure: ERROR_INVALID_FUNCTION for
// other providers, ERROR_NOT_FOUND when the machine has no SMBIOS data,
// ERROR_INVALID_DATA for a dump that cannot be read.
UINT WINAPI GetSystemFirmwareTable(DWORD FirmwareTableProviderSignature, DWORD FirmwareTableID,
                                   PVOID pFirmwareTableBuffer, DWORD BufferSize);
