// Loading the raw SMBIOS table from the firmware table provider 'RSMB'.
#include <memory>

#include "core/location.h"
#include "core/smbios.h"
#include "winsys/windows.h"

WI_SOURCE_FILE("core/smbios/smbios_win");

namespace SMBIOS {

namespace {
constexpr std::uint32_t kNoFirmwareTableFunction = 0x02CB0003;
constexpr std::uint32_t kFirmwareTableFailed = 0x02CB0002;
using GetSystemFirmwareTableFn = UINT(WINAPI*)(DWORD, DWORD, PVOID, DWORD);
}  // namespace

Common::Error LoadTable(Table& table) {
    const char* fn = "SMBIOS::LoadTable";
    HMODULE kernel = GetModuleHandleW(u"kernel32");
    auto get = kernel ? reinterpret_cast<GetSystemFirmwareTableFn>(
                            GetProcAddress(kernel, "GetSystemFirmwareTable"))
                      : nullptr;
    if (!get) return Common::Error(WI_LOCATION_AT(fn, __LINE__), kNoFirmwareTableFunction);
    UINT size = get(RSMB_SIGNATURE, 0, nullptr, 0);
    if (size == 0)
        return Common::ErrorWithLastError(WI_LOCATION_AT(fn, __LINE__), kFirmwareTableFailed,
                                          GetLastError());
    std::unique_ptr<unsigned char[]> raw(new unsigned char[size]);
    UINT read = get(RSMB_SIGNATURE, 0, raw.get(), size);
    if (read == 0)
        return Common::ErrorWithLastError(WI_LOCATION_AT(fn, __LINE__), kFirmwareTableFailed,
                                          GetLastError());
    // Header: calling method, major, minor, DMI revision, 32-bit length.
    std::uint32_t length = 0;
    if (read >= 8)
        length =
            raw[4] | (raw[5] << 8) | (raw[6] << 16) | (static_cast<std::uint32_t>(raw[7]) << 24);
    if (read < 8 || length > read - 8) length = read >= 8 ? read - 8 : 0;  // never past the data
    table.structureCount = 0;
    table.bytes.assign(raw.get() + 8, raw.get() + 8 + length);
    return Common::Error();
}

}  // namespace SMBIOS
