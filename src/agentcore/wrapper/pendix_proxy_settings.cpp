// The agent's HTTP proxy for the installer's proxy initialisation.
#include "agentcore/pendix_proxy_settings.h"

#include <curl/curl.h>

#include <cctype>
#include <cstdlib>
#include <memory>

#include "agentcore/pdx.h"
#include "core/error.h"
#include "core/format.h"
#include "core/messages.h"

WI_SOURCE_FILE("inst_supp/msi_supp/custom_actions/http_proxy_settings/pendix_proxy_settings");

namespace HttpProxy {
namespace {

constexpr std::uint32_t kMsgLoadProxy = 5248;
constexpr std::uint32_t kMsgDecodeProxy = 5249;
constexpr std::uint32_t kMsgLoadProxyMessage = 4840;
// Records point at their kind: it has static storage.
constexpr Common::ErrorKind kTextKind;

[[noreturn]] void ThrowDecodeError(std::uint32_t line) {
    throw Common::Error::ErrorWithText(WI_LOCATION_AT("HttpProxy::DecodeUrl", line),
                                       kErrDecodeProxy, Common::GetMessageText(kMsgDecodeProxy));
}

bool StartsWithNoCase(const std::string& text, const char* prefix) {
    for (std::size_t i = 0; prefix[i]; ++i)
        if (i >= text.size() || std::tolower(static_cast<unsigned char>(text[i])) != prefix[i])
            return false;
    return true;
}

struct ProxyFree {
    void operator()(pdx_http_proxy_t* p) const { pdx_free(p); }
};

}  // namespace

std::string DecodeUrl(const std::string& text) {
    if (text.empty()) return std::string();
    char* decoded =
        curl_easy_unescape(nullptr, text.data(), static_cast<int>(text.size()), nullptr);
    if (!decoded) ThrowDecodeError(__LINE__);
    std::string out(decoded);
    curl_free(decoded);
    return out;
}

Network::HttpProxySettings ParsePendixProxyUrl(const std::string& value) {
    // A scheme in front would otherwise end up in the login.
    std::string text = value;
    if (StartsWithNoCase(text, "http://"))
        text.erase(0, 7);
    else if (StartsWithNoCase(text, "https://"))
        text.erase(0, 8);
    Network::HttpProxySettings settings;
    const std::size_t at = text.rfind('@');
    const std::string credentials = at == std::string::npos ? std::string() : text.substr(0, at);
    const std::string hostPart = at == std::string::npos ? text : text.substr(at + 1);
    if (hostPart.empty()) return settings;
    const std::size_t colon = hostPart.rfind(':');
    const std::size_t bracket = hostPart.rfind(']');
    if (colon != std::string::npos && (bracket == std::string::npos || bracket < colon)) {
        settings.host = hostPart.substr(0, colon);
        const long port = std::atol(hostPart.c_str() + colon + 1);
        if (port < 1 || port > 65535) ThrowDecodeError(__LINE__);
        settings.port = static_cast<std::uint16_t>(port);
    } else {
        settings.host = hostPart;
    }
    if (at != std::string::npos) {
        const std::size_t split = credentials.rfind(':');
        if (split == std::string::npos) {
            settings.login = DecodeUrl(credentials);
        } else {
            settings.login = DecodeUrl(credentials.substr(0, split));
            settings.password = DecodeUrl(credentials.substr(split + 1));
        }
    }
    return settings;
}

PendixHttpProxySettings LoadPendixHttpProxySettings(const std::string& homePath) {
    try {
        if (!homePath.empty()) Pdx::ThrowIfError(pdx_set_home_path(homePath.c_str()));
        pdx_http_proxy_t* raw = nullptr;
        Pdx::ThrowIfError(pdx_client_get_http_proxy_settings(nullptr, &raw));
        const std::unique_ptr<pdx_http_proxy_t, ProxyFree> record(raw);
        PendixHttpProxySettings result;
        if (!record) return result;
        std::string url = record->http ? record->http : "";
        if (url.empty() && record->https) url = record->https;
        if (url.empty()) return result;
        static_cast<Network::HttpProxySettings&>(result) = ParsePendixProxyUrl(url);
        result.noProxy = record->no_proxy ? record->no_proxy : "";
        return result;
    } catch (const Common::Error& e) {
        throw Common::MakeError(kTextKind,
                                WI_LOCATION_AT("HttpProxy::LoadPendixHttpProxySettings", __LINE__),
                                kErrLoadProxy, Common::GetMessageText(kMsgLoadProxy), {}, e);
    } catch (const std::exception& e) {
        throw Common::Error::ErrorWithTextFromLocation(
            WI_LOCATION_AT("HttpProxy::LoadPendixHttpProxySettings", __LINE__),
            kErrLoadProxyMessage,
            InstSupp::FormatWithUtf8CStr(Common::GetMessageText(kMsgLoadProxyMessage), e.what()));
    }
}

}  // namespace HttpProxy

namespace Pdx {

Error::Error(const pdx_error_t& record)
    : code(record.code),
      message(record.message ? record.message : ""),
      domain(record.domain ? record.domain : ""),
      reason(record.reason ? record.reason : ""),
      httpStatus(record.http_status) {
    const pdx_error_details_t* list = pdx_error_get_details(&record);
    if (!list) return;
    const std::uint32_t count = pdx_error_details_count(list);
    for (std::uint32_t i = 0; i < count; ++i) {
        const pdx_error_detail_t* d = pdx_error_details_get(list, i);
        if (d && d->key && d->value) details[d->key] = d->value;
    }
}

void ThrowIfError(pdx_error_t* error) {
    if (!error) return;
    struct Free {
        void operator()(pdx_error_t* e) const { pdx_error_free(e); }
    };
    const std::unique_ptr<pdx_error_t, Free> held(error);
    if (error->code != 0) throw Error(*error);
}

}  // namespace Pdx
