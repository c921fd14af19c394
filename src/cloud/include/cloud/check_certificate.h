// The HTTPS probe of a server's certificate against the machine's trusted
// roots, with peer and host verification.
#pragma once

#include <string>

#include "platform/http_proxy.h"

namespace Http {

// True when the TLS handshake with the URL's server verifies, false when
// the server's certificate does not. Any other failure is tried three times
// in all and then thrown as Common::Error (kErrTransfer with libcurl's
// result as cause).
bool CheckCertificate(const std::string& url, const Network::HttpProxySettings& proxy);

}  // namespace Http
