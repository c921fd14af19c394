// One HTTPS request of the direct-to-cloud client with explicit TLS and
// proxy settings, trusting the machine's certificate stores only.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "agentcore/request.h"

namespace Pdx {
namespace Curl {

Response Perform(CURL* handle, const std::string& proxy, bool verifyHost, bool verifyPeer,
                 const std::string& method, const std::string& url,
                 const std::vector<std::string>& headers, const std::string& body,
                 std::int64_t timeoutMs);

// Content-Type and Content-Length lines whole, Authorization as its length,
// each followed by "; "; other lines left out.
void FormatHeadersForLog(std::ostream& out, const std::vector<std::string>& headers);

}  // namespace Curl
}  // namespace Pdx
