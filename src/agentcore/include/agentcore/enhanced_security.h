// The enhanced-security client over the local agent-core service: whether
// the tenant runs in compliance mode, the judgement of a local encryption
// password and storing it, all through the installer's agent-core client
// for the unit "installer".
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "agentcore/pendix_client.h"
#include "cloud/http_records.h"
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

// The readers of the service's replies (`request`: the path, for the
// errors): whether the tenant runs in compliance mode ("enabled": a
// boolean, number or null), and the judgement of a password. Each throws
// 0x02E70002 for a status outside 2xx, the JSON reader's 0x00AC0004 for a
// body that is no JSON, 0x02E70001 for one of another shape and 0x02E70003
// for a complexity or weakness it does not know.
bool ReadEnhancedSecurityReply(const std::string& request, const Http::TransportResult& reply);
PasswordValidation ReadPasswordValidationReply(const std::string& request,
                                               const Http::TransportResult& reply);

// The factory the program installs with SetEnhancedSecurityApiFactory; the
// object connects on its first call.
std::unique_ptr<EnhancedSecurityApi> CreateEnhancedSecurityApiImpl();

}  // namespace EnhancedSecurity
