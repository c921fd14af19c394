// Finding structures in the SMBIOS table and reading the system UUID.
#include "core/smbios.h"

#include "core/location.h"

WI_SOURCE_FILE("core/smbios/smbios");

namespace SMBIOS {

namespace {
constexpr std::uint32_t kNoSystemInformation = 0x02CB0008;
constexpr std::size_t kUuidOffset = 8;
constexpr std::size_t kUuidEnd = 24;
}  // namespace

long FindStructure(const Table& table, unsigned char type) {
    const auto& b = table.bytes;
    std::size_t pos = 0;
    for (std::uint32_t n = 0; table.structureCount == 0 || n < table.structureCount; ++n) {
        if (b.size() - pos < 4) return -1;
        std::size_t length = b[pos + 1];
        if (length > b.size() - pos) return -1;  // formatted area past the table
        if (b[pos] == type) return static_cast<long>(pos);
        // The strings end at the first 16-bit zero after the formatted area.
        std::size_t p = pos + length;
        while (p + 1 < b.size() && !(b[p] == 0 && b[p + 1] == 0)) ++p;
        if (p + 1 >= b.size()) return -1;
        pos = p + 2;
    }
    return -1;
}

Common::Error GetBiosGuid(const Table& table, GUID& guid) {
    long at = FindStructure(table, 1);
    // A System Information structure too short to hold the UUID (SMBIOS
    // 2.0) has none; its bytes 8-23 would lie outside it.
    if (at < 0 || table.bytes[static_cast<std::size_t>(at) + 1] < kUuidEnd)
        return Common::Error(WI_LOCATION_AT("SMBIOS::GetBiosGuid", __LINE__), kNoSystemInformation);
    const unsigned char* u = table.bytes.data() + at + kUuidOffset;
    guid.Data1 = (static_cast<DWORD>(u[0]) << 24) | (u[1] << 16) | (u[2] << 8) | u[3];
    guid.Data2 = static_cast<WORD>((u[4] << 8) | u[5]);
    guid.Data3 = static_cast<WORD>((u[6] << 8) | u[7]);
    for (int i = 0; i < 8; ++i) guid.Data4[i] = u[8 + i];
    return Common::Error();
}

}  // namespace SMBIOS
