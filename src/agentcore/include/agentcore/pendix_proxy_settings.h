// The HTTP proxy that the agent uses, read from its configuration files
// through the agent-core C interface without connecting to the service.
#pragma once

#include <cstdint>
#include <exception>
#include <map>
#include <string>

#include "agentcore/pdx_error.h"
#include "operations/pendix_http_proxy.h"
#include "platform/http_proxy.h"

namespace HttpProxy {

constexpr std::uint32_t kErrLoadProxy = 0x02FC0704;
constexpr std::uint32_t kErrLoadProxyMessage = 0x02FC0705;
constexpr std::uint32_t kErrDecodeProxy = 0x02FC070B;

// The settings of the agent whose home directory is `homePath` (UTF-8;
// empty keeps the library's own rule). No proxy configured gives the
// initial record. Throws Common::Error 0x02FC0704 (with the cause) or
// 0x02FC0705 (with the failure's text).
PendixHttpProxySettings LoadPendixHttpProxySettings(const std::string& homePath);

// Percent-decoding of a URL component; a "%" without two hexadecimal
// digits stays. Throws 0x02FC070B.
std::string DecodeUrl(const std::string& text);

// "[http[s]://][login[:password]@]host[:port]" with a percent-encoded login
// and password; the host stays as written, the port is 80 unless given.
// Throws 0x02FC070B for a port outside 1-65535 or a failed decoding.
Network::HttpProxySettings ParsePendixProxyUrl(const std::string& text);

}  // namespace HttpProxy

namespace Pdx {

// A failure of the C interface as an exception; `what` is its message.
class Error : public std::exception {
public:
    explicit Error(const pdx_error_t& record);
    const char* what() const noexcept override { return message.c_str(); }

    std::int32_t code = 0;
    std::string message;
    std::string domain;
    std::string reason;
    std::int32_t httpStatus = 0;
    std::map<std::string, std::string> details;
};

// Null does nothing; a record is released, and thrown as Pdx::Error when
// its code is not 0.
void ThrowIfError(pdx_error_t* error);

}  // namespace Pdx
