// The bodies of the fuzz targets of the installer's agent-core wrapper:
// the server-address parser, the small URI of the service's addresses and
// the agent's proxy value. The unit tests replay the seed corpora through
// the same functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "agentcore/error_conversion.h"
#include "agentcore/pendix_proxy_settings.h"
#include "agentcore/simple_uri.h"
#include "core/error.h"

namespace fuzz {

inline void CheckWrapper(bool condition) {
    if (!condition) std::abort();
}

// Any text: no exception; a URL found keeps its pieces in its full form,
// and credentials only come with a scheme.
inline void WrapperUrl(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const Http::UrlDefaults defaults[] = {
        {}, {true, true, Http::kSchemeHttps, 443}, {true, true, Http::kSchemeHttp, 0}};
    for (const Http::UrlDefaults& d : defaults) {
        const Http::ParsedUrl u = Http::ParseUrl(text, d);
        if (u.host.empty()) continue;
        CheckWrapper(u.fullUrl == u.authorityUrl + u.path);
        CheckWrapper(u.authorityUrl.find(u.host) != std::string::npos);
        CheckWrapper(text.size() >= u.path.size() &&
                     text.compare(text.size() - u.path.size(), u.path.size(), u.path) == 0);
        if (!u.user.empty() || !u.password.empty())
            CheckWrapper(text.rfind("http://", 0) == 0 || text.rfind("https://", 0) == 0);
    }
    PendixClient::ParseServerAddress(text);
}

// Any text: the parts are pieces of it.
inline void SimpleUriParse(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const Http::SimpleUri u(text);
    CheckWrapper(text.find(u.GetHost()) != std::string::npos);
    CheckWrapper(text.find(u.GetPath()) != std::string::npos);
    CheckWrapper(u.GetScheme().size() + u.GetHost().size() + u.GetPath().size() +
                     u.GetQuery().size() <=
                 text.size());
}

// Any text: settings with a port in range, or the decoding error.
inline void PendixProxyUrl(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const Network::HttpProxySettings s = HttpProxy::ParsePendixProxyUrl(text);
        CheckWrapper(s.port != 0);
        CheckWrapper(s.host.size() <= text.size());
    } catch (const Common::Error& e) {
        CheckWrapper(e.GetCode() == HttpProxy::kErrDecodeProxy);
    }
}

}  // namespace fuzz
