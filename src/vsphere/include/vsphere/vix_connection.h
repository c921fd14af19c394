// The connection to an ESXi host or a vCenter server and its basic client:
// what the installer's ESX check uses, and the road to the session.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "vsphere/vix_supp.h"

namespace NimbrelRaw {

class VixBasicClient {
public:
    virtual ~VixBasicClient() = default;
    // The API version of the host's about information.
    virtual ApiVersion GetApiVersion() = 0;
    virtual bool IsVirtualCenter() = 0;
    // The session the client's objects share.
    virtual std::shared_ptr<VixSupp> GetSupp() = 0;
};

// A logged-on connection; destroying it logs off.
class VixConnection {
public:
    virtual ~VixConnection() = default;
    virtual VixBasicClient& GetClient() = 0;
};

// Logs on to the host's SOAP endpoint (host as UTF-8 "name[:port]"), the
// peer checked as ConnectionOptions says; a time-out of 0 is
// kDefaultTimeoutMs. Throws Common::Error when the host cannot be reached,
// its certificate is refused or the log-on fails.
std::unique_ptr<VixConnection> CreateVixConnection(const std::string& host,
                                                   const std::u16string& user,
                                                   const std::u16string& password,
                                                   std::uint32_t timeoutMs,
                                                   const std::string& thumbprint = std::string());

}  // namespace NimbrelRaw
