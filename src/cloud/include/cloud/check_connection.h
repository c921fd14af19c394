// Proves that a TCP connection to a server opens, directly or through an
// HTTP proxy's CONNECT tunnel, and closes it again.
#pragma once

#include <cstdint>
#include <string>

#include "platform/http_proxy.h"

namespace EnterpriseInstaller {

// Throws Common::Error (0x00624E93..0x00624E99) when the target cannot be
// reached within `timeoutMs`. A proxy is used when its host is not empty;
// a scheme prefix of `host` ("https://") is dropped for the CONNECT line.
void CheckConnection(const std::string& host, std::int32_t port,
                     const Network::HttpProxySettings& proxy, std::uint32_t timeoutMs);

}  // namespace EnterpriseInstaller
