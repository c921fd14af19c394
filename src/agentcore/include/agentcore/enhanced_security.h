// The enhanced-security client over the local agent-core service: whether
// the tenant runs in compliance mode, the judgement of a local encryption
// password and storing it, all through the installer's agent-core client
// for the unit "installer".
#pragma once

#include <cstdint>
#include <memory>

#include "agentcore/pendix_client.h"
#include "cloud/vumo_management.h"

namespace EnhancedSecurity {

constexpr std::uint32_t kErrUnexpectedResponse = 0x02E70001;
constexpr std::uint32_t kErrConnectionFailed = 0x02E70002;
constexpr std::uint32_t kErrUnknownValue = 0x02E70003;

class EnhancedSecurityApiImpl : public EnhancedSecurityApi {
public:
    EnhancedSecurityApiImpl() = default;
    ~EnhancedSecurityApiImpl() override = default;

    bool IsEnhancedSecurityEnabled() override;
    PasswordValidation ValidatePassword(const std::u16string& password) override;
    void SetPassword(const std::u16string& password) override;

private:
    // The client, made by the first call.
    PendixClient::PdxClient& GetClient();

    std::unique_ptr<PendixClient::PdxClient> client_;
};

// The factory the program installs with SetEnhancedSecurityApiFactory; the
// object connects on its first call.
std::unique_ptr<EnhancedSecurityApi> CreateEnhancedSecurityApiImpl();

}  // namespace EnhancedSecurity
