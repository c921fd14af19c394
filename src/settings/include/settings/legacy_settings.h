// The cloud registration and HTTP proxy settings of the legacy
// sync-and-share agent, read from its per-user registry key.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/error.h"
#include "platform/http_proxy.h"

namespace LegacyFiles {

constexpr std::uint32_t kDecryptFailed = 0x02F40001;
constexpr std::uint32_t kUnexpectedJson = 0x02F40005;
constexpr std::uint32_t kProxySettingsFailed = 0x02F40006;
constexpr std::uint32_t kEmptyAddress = 0x02F4000C;
constexpr std::uint32_t kEmptyToken = 0x02F4000D;
constexpr std::uint32_t kRegistrationFailed = 0x02F4000E;
constexpr std::uint32_t kProxyNotUsed = 0x02F4000F;
constexpr std::uint32_t kEmptyProxyAddress = 0x02F40010;
constexpr std::uint32_t kEmptyProxyPassword = 0x02F40011;
constexpr std::uint32_t kJsonSyntax = 0x00AC0004;

// The OAuth client registered with the cloud service for taking over the
// agent's refresh token (an identifier, not a secret).
extern const char* const kLegacyClientId;

struct RegistrationData {
    std::u16string address;
    std::string refreshToken;
    std::string clientId;
    std::string reserved;  // always empty here
};

class Settings {
public:
    Settings() = default;
    Settings(const Settings&) = delete;
    Settings& operator=(const Settings&) = delete;
    virtual ~Settings() = default;
    virtual RegistrationData GetRegistrationData() = 0;
    virtual Network::HttpProxySettings GetHttpProxySettings() = 0;
};

// Reads HKCU\Software\Vudozud\Pellora Client on every call.
class WinSettings : public Settings {
public:
    // Throws 0x02F4000E caused by what failed.
    RegistrationData GetRegistrationData() override;
    // Throws 0x02F40006 caused by what failed, also when no proxy is used.
    Network::HttpProxySettings GetHttpProxySettings() override;
};

std::unique_ptr<Settings> CreateSettings();

// The member "refresh_token" of a JSON object.
std::string GetRefreshTokenFromJson(const std::string& json);

}  // namespace LegacyFiles
