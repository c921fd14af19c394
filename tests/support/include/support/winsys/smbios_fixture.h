// Makes SMBIOS dumps in the layout of `dmidecode --dump-bin`: an SMBIOS 3
// entry point at offset 0 and the structure table at offset 0x20.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace smbios_fixture {

using Bytes = std::vector<unsigned char>;

// One structure: type, formatted area after the 4-byte header, strings.
inline Bytes Structure(unsigned char type, std::uint16_t handle, const Bytes& formatted,
                       const std::vector<std::string>& strings) {
    Bytes s{type, static_cast<unsigned char>(4 + formatted.size()),
            static_cast<unsigned char>(handle), static_cast<unsigned char>(handle >> 8)};
    s.insert(s.end(), formatted.begin(), formatted.end());
    for (const auto& str : strings) {
        s.insert(s.end(), str.begin(), str.end());
        s.push_back(0);
    }
    if (strings.empty()) s.push_back(0);
    s.push_back(0);
    return s;
}

// A System Information structure (type 1) with `uuid` at offsets 8-23.
inline Bytes SystemInformation(const unsigned char (&uuid)[16]) {
    Bytes f{1, 2, 3, 4};  // manufacturer, product, version, serial strings
    f.insert(f.end(), uuid, uuid + 16);
    f.push_back(6);  // wake-up type: power switch
    f.push_back(5);  // SKU
    f.push_back(6);  // family
    return Structure(1, 0x0100, f, {"Maker", "Model 7", "1.0", "SN123", "SKU-1", "Family"});
}

inline Bytes BiosInformation() {
    Bytes f{1, 2, 0x00, 0xF0, 3, 0x7F, 0, 0, 0, 0, 0, 0, 0, 0};
    return Structure(0, 0x0000, f, {"Vendor", "2.3", "01/02/2024"});
}

inline Bytes EndOfTable() {
    return Structure(127, 0xFEFF, {}, {});
}

inline Bytes Table(const std::vector<Bytes>& structures) {
    Bytes t;
    for (const auto& s : structures) t.insert(t.end(), s.begin(), s.end());
    return t;
}

inline Bytes Dump(const Bytes& table) {
    Bytes d(0x20, 0);
    const char anchor[] = "_SM3_";
    for (int i = 0; i < 5; ++i) d[i] = static_cast<unsigned char>(anchor[i]);
    d[6] = 0x18;  // entry point length
    d[7] = 3;     // major
    d[8] = 2;     // minor
    d[9] = 0;     // docrev
    d[10] = 1;    // entry point revision
    auto n = static_cast<std::uint32_t>(table.size());
    for (int i = 0; i < 4; ++i) d[12 + i] = static_cast<unsigned char>(n >> (8 * i));
    d[16] = 0x20;  // table address
    unsigned sum = 0;
    for (int i = 0; i < 0x18; ++i) sum += d[i];
    d[5] = static_cast<unsigned char>(0x100 - (sum & 0xFF));
    d.insert(d.end(), table.begin(), table.end());
    return d;
}

inline std::string Base64(const Bytes& b) {
    static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < b.size(); i += 3) {
        unsigned v =
            b[i] << 16 | (i + 1 < b.size() ? b[i + 1] << 8 : 0) | (i + 2 < b.size() ? b[i + 2] : 0);
        out += k[(v >> 18) & 63];
        out += k[(v >> 12) & 63];
        out += i + 1 < b.size() ? k[(v >> 6) & 63] : '=';
        out += i + 2 < b.size() ? k[v & 63] : '=';
    }
    return out;
}

}  // namespace smbios_fixture
