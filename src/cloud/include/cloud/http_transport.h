// The HTTP abstraction every REST call of the installer goes through: a
// transport for one server and the factory that makes it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cloud/http_records.h"

namespace Http {

// The server of a transport: scheme and host, optionally a base path, and
// the port used for every request (it wins over a port in the URL text).
struct ServerAddress {
    std::string url;
    std::int32_t port = 443;
};

// The one file part of a multipart POST.
struct FilePart {
    std::string fieldName;  // "filepart" when empty
    std::string fileName;
    std::string contentType;
    std::vector<std::uint8_t> content;
};

class Transport {
public:
    virtual ~Transport() = default;
    virtual TransportResult Head(const TransportRequest& request) = 0;
    virtual TransportResult Get(const TransportRequest& request) = 0;
    virtual TransportResult Post(const TransportRequest& request) = 0;
    virtual TransportResult PostMultipart(const TransportRequest& request,
                                          const FilePart& part) = 0;
    virtual TransportResult Put(const TransportRequest& request) = 0;
    virtual TransportResult Delete(const TransportRequest& request) = 0;
    virtual TransportResult Patch(const TransportRequest& request) = 0;
};

class TransportFactory {
public:
    virtual ~TransportFactory() = default;
    // (scheme, credentials): every request carries "Authorization: scheme
    // credentials" when the credentials are not empty.
    virtual std::unique_ptr<Transport> CreateWithAuthorization(
        const ServerAddress& address, const std::pair<std::string, std::string>& authorization) = 0;
    // (login, password): HTTP Basic authentication when the login is not
    // empty.
    virtual std::unique_ptr<Transport> CreateWithCredentials(
        const ServerAddress& address,
        const std::pair<std::u16string, std::u16string>& credentials) = 0;
};

}  // namespace Http
