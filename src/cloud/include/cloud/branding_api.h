// The brand of an installer file, asked of the management service: the
// agent's display name, the main brand colour, the logo and a help link.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/http_proxy.h"

namespace EnterpriseInstaller {

// The branding colour schemes: name -> main brand colour (ARGB).
const std::map<std::string, std::uint32_t>& ColorSchemes();

class BrandingApi {
public:
    BrandingApi() = default;
    BrandingApi(const BrandingApi&) = delete;
    BrandingApi& operator=(const BrandingApi&) = delete;
    virtual ~BrandingApi() = default;
    virtual std::u16string GetAgentName() = 0;
    virtual std::uint32_t GetMainBrandColor() = 0;
    virtual std::vector<std::uint8_t> GetLogo() = 0;
    virtual std::u16string GetHelpUrl() = 0;
};

// One GET on port 443 of the server; every failure is a Common::Error
// thrown here, so a client that exists holds complete data. An empty CA
// file trusts the machine's certificate stores.
class BrandingApiImpl : public BrandingApi {
public:
    BrandingApiImpl(const std::string& serverUrl, const std::string& caFile,
                    const Network::HttpProxySettings& proxy, const std::string& brandId);
    std::u16string GetAgentName() override { return agentName_; }
    std::uint32_t GetMainBrandColor() override { return color_; }
    std::vector<std::uint8_t> GetLogo() override { return logo_; }
    std::u16string GetHelpUrl() override { return helpUrl_; }

    // The values of a reply body (status 2xx); throws the client's errors.
    explicit BrandingApiImpl(const std::string& replyBody);
    // The text of a string-convertible member; throws 0x02F10005/0x02F10006.
    static std::string GetStringOption(const Json::Value& object, const char* name);

private:
    void ReadReply(const std::string& body);

    std::u16string agentName_;
    std::uint32_t color_ = 0;
    std::vector<std::uint8_t> logo_;
    std::u16string helpUrl_;
};

std::unique_ptr<BrandingApi> CreateBrandingApi(const std::string& serverUrl,
                                               const std::string& caFile,
                                               const Network::HttpProxySettings& proxy,
                                               const std::string& brandId);

}  // namespace EnterpriseInstaller
