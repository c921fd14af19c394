// GetSystemFirmwareTable('RSMB') over the SMBIOS dump named by the profile.
#include "winsys/firmware.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "internal/fault.h"
#include "internal/machine.h"
#include "internal/modules.h"

namespace {

const bool g_exported = winsys::RegisterExport("kernel32.dll", "GetSystemFirmwareTable",
                                               reinterpret_cast<void*>(&GetSystemFirmwareTable));

bool DecodeBase64(const std::string& text, std::vector<unsigned char>* out) {
    unsigned value = 0;
    int bits = 0;
    for (char c : text) {
        int v;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if (c == '+')
            v = 62;
        else if (c == '/')
            v = 63;
        else if (c == '=')
            break;
        else if (c == ' ' || c == '\n' || c == '\r' || c == '\t')
            continue;
        else
            return false;
        value = (value << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out->push_back(static_cast<unsigned char>((value >> bits) & 0xFF));
        }
    }
    return true;
}

std::uint32_t Le32(const unsigned char* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// The raw SMBIOS data of a dump; false when the dump is not readable.
bool RawFromDump(const std::vector<unsigned char>& d, std::vector<unsigned char>* raw) {
    BYTE major, minor, revision = 0;
    std::uint64_t address, length;
    if (d.size() >= 24 && std::memcmp(d.data(), "_SM3_", 5) == 0) {
        major = d[7];
        minor = d[8];
        revision = d[9];
        length = Le32(&d[12]);
        address = Le32(&d[16]) | (static_cast<std::uint64_t>(Le32(&d[20])) << 32);
    } else if (d.size() >= 31 && std::memcmp(d.data(), "_SM_", 4) == 0 &&
               std::memcmp(&d[16], "_DMI_", 5) == 0) {
        major = d[6];
        minor = d[7];
        revision = d[30];
        length = d[22] | (d[23] << 8);
        address = Le32(&d[24]);
    } else {
        return false;
    }
    if (address > d.size()) return false;
    length = std::min<std::uint64_t>(length, d.size() - address);  // _SM3_ gives a maximum
    raw->assign({0, major, minor, revision});
    auto n = static_cast<std::uint32_t>(length);
    for (int i = 0; i < 4; ++i) raw->push_back(static_cast<unsigned char>(n >> (8 * i)));
    raw->insert(raw->end(), d.begin() + static_cast<long>(address),
                d.begin() + static_cast<long>(address + length));
    return true;
}

// 0 with the data, or the error.
DWORD MachineSmbios(std::vector<unsigned char>* raw) {
    const YAML::Node& doc = winsys::Profile().document;
    if (!doc || !doc.IsMap() || !doc["firmware"] || !doc["firmware"].IsMap())
        return ERROR_NOT_FOUND;
    YAML::Node f = doc["firmware"];
    std::vector<unsigned char> dump;
    if (f["smbios_dump_base64"]) {
        if (!DecodeBase64(f["smbios_dump_base64"].as<std::string>(), &dump))
            return ERROR_INVALID_DATA;
    } else if (f["smbios_dump"]) {
        std::string path = f["smbios_dump"].as<std::string>();
        if (path.empty() || path[0] != '/') path = winsys::RootDir() + "/" + path;
        std::ifstream in(path, std::ios::binary);
        if (!in) return ERROR_INVALID_DATA;
        dump.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } else {
        return ERROR_NOT_FOUND;
    }
    return RawFromDump(dump, raw) ? 0 : ERROR_INVALID_DATA;
}

}  // namespace

UINT WINAPI GetSystemFirmwareTable(DWORD FirmwareTableProviderSignature, DWORD FirmwareTableID,
                                   PVOID pFirmwareTableBuffer, DWORD BufferSize) {
    (void)g_exported;
    WINSYS_FAIL_POINT("GetSystemFirmwareTable", 0);
    if (FirmwareTableProviderSignature != RSMB_SIGNATURE) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return 0;
    }
    (void)FirmwareTableID;  // 'RSMB' has the one table
    std::vector<unsigned char> raw;
    DWORD error = MachineSmbios(&raw);
    if (error) {
        SetLastError(error);
        return 0;
    }
    if (!pFirmwareTableBuffer || BufferSize < raw.size()) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return static_cast<UINT>(raw.size());
    }
    std::memcpy(pFirmwareTableBuffer, raw.data(), raw.size());
    SetLastError(ERROR_SUCCESS);
    return static_cast<UINT>(raw.size());
}
