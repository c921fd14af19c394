// The branding client: one GET through the HTTP transport, then a strict
// check of the reply's shape before any value is taken.
#include "cloud/branding_api.h"

#include "cloud/curl_transport.h"
#include "cloud/json_text.h"
#include "cloud/management_errors.h"
#include "core/format.h"
#include "core/messages.h"
#include "core/text.h"
#include "core/uri.h"
#include "settings/xml_packet_deserializer.h"

WI_SOURCE_FILE("enterprise/installer/branding_api/impl/branding_api_impl");

namespace EnterpriseInstaller {
namespace {

template <class... Args>
Common::Error BrandingError(std::uint32_t line, std::uint32_t code, std::uint32_t message,
                            const Args&... args) {
    const std::u16string text = Common::FormatMessage(Common::GetMessageText(message), args...);
    return Common::Error::ErrorWithText(
        WI_LOCATION_AT("EnterpriseInstaller::BrandingApiImpl::BrandingApiImpl", line), code,
        text.c_str());
}

}  // namespace

const std::map<std::string, std::uint32_t>& ColorSchemes() {
    static const std::map<std::string, std::uint32_t> kSchemes = {
        {"blue_and_yellow", 0xFF0D2F53},
        {"scheme_3", 0xFF601800},
        {"dark", 0xFF171721},
        {"scheme_8", 0xFF243143},
        {"deep_purple", 0xFF570066},
        {"deep_sky_blue", 0xFF00698E},
        {"default", 0xFF00204D},
        {"green", 0xFF262626},
        {"scheme_4", 0xFF2D3F51},
        {"light_blue", 0xFF262626},
        {"scheme_7", 0xFFFFFFFF},
        {"orange", 0xFF262626},
        {"pinky", 0xFFE20074},
        {"scheme_2", 0xFF1E275B},
        {"purple", 0xFF262626},
        {"red_fire_brick", 0xFF73060F},
        {"red", 0xFF262626},
        {"scheme_5", 0xFF372A26},
        {"magenta", 0xFFFFFFFF},
        {"dark_and_light_blue", 0xFF003E5E},
        {"yellow", 0xFFFADB1F},
    };
    return kSchemes;
}

BrandingApiImpl::BrandingApiImpl(const std::string& serverUrl, const std::string& caFile,
                                 const Network::HttpProxySettings& proxy,
                                 const std::string& brandId) {
    auto options = std::make_shared<Http::Curl::GlobalOptions>();
    if (!proxy.host.empty()) options->SetProxy(proxy);
    // Without a CA file the machine's certificate stores decide; the peer
    // is verified either way.
    if (!caFile.empty())
        options->SetCaFile(caFile);
    else
        options->SetCaDataSource(&Http::Curl::SystemCaDataSource);
    options->SetVerifyHost(2);
    options->SetVerifyPeer(1);
    Http::Curl::TransportFactory factory(options);
    const std::unique_ptr<Http::Transport> transport =
        factory.CreateWithCredentials(Http::ServerAddress{serverUrl, 443}, {});
    Http::TransportRequest request;
    request.path =
        "api/presentation/v1/branding-settings/" + Common::EncodeUriComponent(brandId, 0);
    const Http::TransportResult result = transport->Get(request);
    if (result.status < 200 || result.status > 299)
        throw BrandingError(__LINE__, kErrBrandingStatus, kMsgBrandingStatus,
                            std::to_string(result.status));
    ReadReply(std::string(result.body.begin(), result.body.end()));
}

BrandingApiImpl::BrandingApiImpl(const std::string& replyBody) {
    ReadReply(replyBody);
}

void BrandingApiImpl::ReadReply(const std::string& body) {
    if (body.empty()) throw BrandingError(__LINE__, kErrBrandingEmpty, kMsgEmptyResponse);
    Json::Value root;
    std::string errors;
    if (!CloudJson::Parse(body, root, errors))
        throw Common::Error::ErrorWithText(
            WI_LOCATION_AT("EnterpriseInstaller::BrandingApiImpl::BrandingApiImpl", __LINE__),
            kErrJsonReader, Core::WidenUtf8String(errors).c_str());
    const Json::Value& info = CloudJson::Member(root, "branding_info");
    if (!info.isObject())
        throw BrandingError(__LINE__, kErrBrandingFormat, kMsgUnexpectedJsonFormat);
    const std::string scheme = GetStringOption(info, "color_scheme");
    const auto found = ColorSchemes().find(scheme);
    if (found == ColorSchemes().end())
        throw BrandingError(__LINE__, kErrBrandingScheme, kMsgSchemeNotFound,
                            Core::EscapeControls(scheme));
    const std::uint32_t color = found->second;
    std::u16string helpUrl = Core::WidenUtf8String(GetStringOption(info, "help_url"));
    const Json::Value& settings = CloudJson::Member(root, "branding_settings");
    if (!settings.isArray() || settings.size() != 1)
        throw BrandingError(__LINE__, kErrBrandingFormat, kMsgUnexpectedJsonFormat);
    const Json::Value& data = CloudJson::Member(settings[0], "data");
    if (!data.isObject())
        throw BrandingError(__LINE__, kErrBrandingFormat, kMsgUnexpectedJsonFormat);
    std::u16string agentName = Core::WidenUtf8String(GetStringOption(data, "agent_name"));
    const std::string logoText = GetStringOption(data, "logo");
    // Every byte widened alone: a byte above 127 is outside the alphabet.
    const std::u16string wide(logoText.begin(), logoText.end());
    std::vector<std::uint8_t> logo((wide.size() * 3 + 6) / 4);
    const std::uint8_t* end =
        Serialization::DecodeBase64(logo.data(), wide.data(), wide.data() + wide.size(),
                                    Serialization::Base64DecodeTable(), true);
    if (!end) throw BrandingError(__LINE__, kErrBrandingLogo, kMsgLogoFormat);
    logo.resize(static_cast<std::size_t>(end - logo.data()));
    agentName_ = std::move(agentName);
    color_ = color;
    logo_ = std::move(logo);
    helpUrl_ = std::move(helpUrl);
}

std::string BrandingApiImpl::GetStringOption(const Json::Value& object, const char* name) {
    if (!object.isObject() || !object.isMember(name))
        throw BrandingError(__LINE__, kErrBrandingOptionMissing, kMsgOptionMissing,
                            std::string(name));
    std::string text;
    if (!CloudJson::ReadText(object[name], text))
        throw BrandingError(__LINE__, kErrBrandingOptionNotText, kMsgOptionNotText,
                            std::string(name));
    return text;
}

std::unique_ptr<BrandingApi> CreateBrandingApi(const std::string& serverUrl,
                                               const std::string& caFile,
                                               const Network::HttpProxySettings& proxy,
                                               const std::string& brandId) {
    return std::make_unique<BrandingApiImpl>(serverUrl, caFile, proxy, brandId);
}

}  // namespace EnterpriseInstaller
