// The client of the management service's account API: the regional server
// of an account, its roles from a password-grant token, the cloud hosts a
// registered machine must reach, and the backup console's address.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cloud/http_transport.h"
#include "core/error.h"
#include "platform/http_proxy.h"

namespace Vumo {

// (login, password).
using Credentials = std::pair<std::u16string, std::u16string>;

struct Host {
    std::string host;
    std::string name;
    std::int32_t port = 0;
};

struct BackupConsoleAddress {
    std::string serverAddress;
    std::string url;
};

// Trimmed, one trailing '/' or '\' dropped, "https://" put in front when
// the text holds no "://".
std::string NormalizeServerAddress(const std::string& address);
// The URL text with port 443.
Http::ServerAddress MakeServerAddress(const std::string& url);

// The text of a 401 reply body: (empty error, text), or (0x00640004, "")
// when the JSON cannot be read as an error object. Throws 0x00640004 when
// the body is not JSON at all.
std::pair<Common::Error, std::string> GetJsonErrorMsg(const std::string& body);

// The readers of the account API's successful replies: each gives the
// reply's value or throws kErrParseJson (no JSON it can read) or
// kErrUnexpectedResponse (another shape).
std::string ReadRegionalServer(const std::string& body);
BackupConsoleAddress ReadBackupConsoleAddress(const std::string& body);
std::vector<Host> ReadHosts(const std::string& body);
std::vector<std::string> ReadUserRoles(const std::string& body);
// Raises the error of a status of 400 or more.
void CheckHttpStatus(const Http::TransportResult& result);
// The roles of a JSON Web Token's unverified payload (member "scope", an
// array of objects with a string "role"), sorted, without duplicates.
// Throws 0x00640008 or 0x00640004.
std::vector<std::string> GetTokenRoles(const std::string& token);

class VumoApi {
public:
    VumoApi(const Http::ServerAddress& server, const Credentials& credentials,
            const std::string& caFile, const Network::HttpProxySettings* proxy);
    VumoApi(const Http::ServerAddress& server, const std::string& caFile,
            const Network::HttpProxySettings* proxy);
    ~VumoApi();
    VumoApi(const VumoApi&) = delete;
    VumoApi& operator=(const VumoApi&) = delete;

    std::string GetRegionalServer(const std::string& login);
    std::vector<std::string> GetUserRoles(const Credentials& credentials);
    std::vector<Host> GetHosts();
    BackupConsoleAddress GetBackupConsoleAddress();

private:
    void Init(const Http::ServerAddress& server, const Credentials& credentials,
              const std::string& caFile, const Network::HttpProxySettings* proxy);

    std::unique_ptr<Http::TransportFactory> factory_;
    std::unique_ptr<Http::Transport> transport_;
};

}  // namespace Vumo
