// The client of the registration server's device authorization grant
// (RFC 8628): endpoint discovery, the device code request and the token
// poll. HTTP outcomes come back as replies; only transport failures and
// unreadable successful replies raise.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "cloud/http_transport.h"
#include "core/sync.h"
#include "platform/http_proxy.h"

namespace RegistrationRestApi {

struct HttpsSettings {
    // 3 the machine's trusted roots (also any unknown kind), 4 a CA bundle
    // file, 5 a pinned public key.
    std::int32_t trustKind = 3;
    std::string caFile;
    std::string pinnedPublicKey;
};

struct Response {
    std::int32_t status = 0;
    std::string body;
};

struct DeviceAuthorizationData {
    std::string deviceCode;
    std::string userCode;
    std::string verificationUri;
    std::string verificationUriComplete;
    std::int32_t expiresIn = 0;
    std::int32_t interval = 0;
};

// The pause of a poll when the server gives no usable interval, what
// "slow_down" adds to it, and the longest pause, in seconds (a server's
// interval beyond it is cut to it: the wait is a 32-bit count of
// milliseconds, and no real server asks for an hour).
constexpr std::int32_t kDefaultPollInterval = 5;
constexpr std::int32_t kSlowDownIncrement = 5;
constexpr std::int32_t kMaxPollInterval = 3600;

enum PollOutcome : std::int32_t {
    Approved = 0,
    Failed = 1,
    Expired = 2,
    Cancelled = 3,
};

// What the token poll does after one reply: `done` returns the reply with
// `outcome` (Approved with the access token of a 200 reply; Expired for
// "expired_token", and for "invalid_request" after a pause; Failed for
// every other reply), otherwise ("authorization_pending", "slow_down" in a
// 400 reply) it waits `pause` seconds and polls again.
struct PollStep {
    bool done = true;
    std::int32_t outcome = Failed;
    std::int32_t pause = 0;
    std::string accessToken;
};

// The first pause: the server's interval (at most kMaxPollInterval), or
// kDefaultPollInterval when it gave none or a negative one.
std::int32_t FirstPollPause(std::int32_t interval);
// One reply read, `pause` being the current pause and `first` true before
// the first pause; throws 0x00AC0004 for a 200 reply that is no JSON or
// holds no access token.
PollStep ReadPollReply(const Response& response, std::int32_t pause, bool first);

std::unique_ptr<Http::TransportFactory> CreateTransportFactory(
    const Network::HttpProxySettings* proxy, const HttpsSettings& https);

class ServerApi {
public:
    ServerApi(const Http::ServerAddress& server, const Network::HttpProxySettings* proxy,
              const HttpsSettings& https);
    ~ServerApi();
    ServerApi(const ServerApi&) = delete;
    ServerApi& operator=(const ServerApi&) = delete;

    // Keeps the two endpoints of a 2xx reply; throws 0x00AC0004 when that
    // reply is not a JSON object of texts.
    Response GetAuthorizationServerMetadata();
    Response GetDeviceAuthorizationData(const std::string& clientId, const std::string& scope,
                                        const std::u16string& displayName,
                                        DeviceAuthorizationData& data);
    // Polls until the server decides or `cancel` is signalled.
    Response PollDeviceAuthorizationResult(const std::string& clientId,
                                           const std::string& deviceCode, std::int32_t interval,
                                           Common::Event& cancel, std::int32_t& outcome,
                                           std::string& accessToken);

    const std::string& GetDeviceAuthorizationEndpoint() const { return deviceEndpoint_; }
    const std::string& GetTokenEndpoint() const { return tokenEndpoint_; }

private:
    std::unique_ptr<Http::TransportFactory> factory_;
    std::unique_ptr<Http::Transport> transport_;
    std::string deviceEndpoint_;
    std::string tokenEndpoint_;
    Http::ServerAddress server_;
};

// "409;body" -> (409, "body"); without ';' (0, text).
std::pair<std::uint32_t, std::string> SplitStatusAndBody(const std::string& text);

// The readers of the device API's successful replies; each throws
// kErrJsonReader (0x00AC0004) for a body that is no JSON object of the
// expected members. The server's metadata gives the device authorization
// endpoint and the token endpoint.
std::pair<std::string, std::string> ReadServerMetadata(const std::string& body);
DeviceAuthorizationData ReadDeviceAuthorizationData(const std::string& body);

}  // namespace RegistrationRestApi
