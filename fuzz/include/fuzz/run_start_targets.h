// The bodies of the run-start fuzz targets: the injected block of the
// program file, the proxy address option and the Base64 of the brand's
// logo. The operations tests replay their seed corpora through the same
// functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/text.h"
#include "logic/injected_data.h"
#include "operations/http_proxy_initialization.h"
#include "settings/xml_packet_deserializer.h"

namespace fuzz {

// Each token decodes within its size bound; the fields read back.
inline void InjectedBlock(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::uint8_t> decoded;
    const bool valid = Core::DecodeBase64Url(text, decoded);
    if (!valid && !decoded.empty()) std::abort();
    if (decoded.size() > (3 * text.size() + 6) / 4) std::abort();
    const TolvInstaller::InjectedData fields(std::vector<std::uint8_t>(data, data + size));
    for (const char* name : {"registration_address", "brand_id"})
        if (fields.HasField(name)) fields.GetField(name);
}

// The host is a prefix of the address; without a ':' after the scheme it is
// the whole address and the port stays.
inline void ProxyAddress(const std::uint8_t* data, std::size_t size) {
    const std::string address(reinterpret_cast<const char*>(data), size);
    Network::HttpProxySettings settings;
    settings.port = 4321;
    TolvInstaller::SplitHttpProxyAddress(address, settings);
    if (address.compare(0, settings.host.size(), settings.host) != 0) std::abort();
    if (settings.host.size() == address.size() && settings.port != 4321) std::abort();
}

// Standard Base64 of narrow bytes (as the logo arrives), strict: at most
// three bytes per four characters.
inline void DecodeBase64(const std::uint8_t* data, std::size_t size) {
    std::u16string text;
    for (std::size_t i = 0; i < size; ++i) text += static_cast<char16_t>(data[i]);
    std::vector<std::uint8_t> out((text.size() * 3 + 6) / 4);
    const std::uint8_t* end =
        Serialization::DecodeBase64(out.data(), text.data(), text.data() + text.size(),
                                    Serialization::Base64DecodeTable(), true);
    if (end && static_cast<std::size_t>(end - out.data()) > out.size()) std::abort();
}

}  // namespace fuzz
