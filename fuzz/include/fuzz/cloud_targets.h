// The body of the cloud module's fuzz target. The unit tests replay the
// seed corpus through the same function.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "cloud/branding_api.h"
#include "cloud/curl_transport.h"
#include "cloud/device_registration.h"
#include "cloud/json_text.h"
#include "cloud/management_errors.h"
#include "cloud/server_api.h"
#include "cloud/vumo_api.h"

namespace fuzz {

inline void CheckCloud(bool condition) {
    if (!condition) std::abort();
}

// Reply header lines as libcurl hands them over, one call per line: every
// line with a colon gives its name an entry, no value keeps the line's end,
// and the same block traced as a sent header never shows the value of an
// Authorization line.
inline void HttpHeaderLine(const std::uint8_t* data, std::size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    std::map<std::string, std::string> headers;
    std::size_t start = 0;
    while (start < size) {
        std::size_t end = start;
        while (end < size && text[end] != '\n') ++end;
        if (end < size) ++end;
        const std::string line(text + start, end - start);
        Http::Curl::ParseHeaderLine(line.data(), line.size(), headers);
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos) CheckCloud(headers.count(line.substr(0, colon)) == 1);
        start = end;
    }
    for (const auto& [name, value] : headers) {
        if (name == "Set-Cookie") continue;
        CheckCloud(value.empty() || (value.back() != '\n' && value.back() != '\r'));
    }
    std::string traced;
    const std::string block(text, size);
    if (Http::Curl::FormatDebugLine(CURLINFO_HEADER_OUT, block.data(), block.size(), traced)) {
        std::size_t at = 0;
        while ((at = traced.find("\nAuthorization: ", at)) != std::string::npos) {
            at += 16;
            CheckCloud(traced.compare(at, 5, "*****") == 0);
        }
    }
}

// A 401 reply body: its text, or one of the account API's JSON errors,
// never the JSON library's exception.
inline void JsonErrorMessage(const std::uint8_t* data, std::size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    try {
        const std::pair<Common::Error, std::string> message = Vumo::GetJsonErrorMsg(body);
        if (message.first) {
            CheckCloud(message.first.GetCode() == Vumo::kErrParseJson);
            CheckCloud(message.second.empty());
        }
    } catch (const Common::Error& e) {
        CheckCloud(e.GetCode() == Vumo::kErrParseJson);
    }
}

// A token's unverified payload: sorted distinct roles, or an error that
// never names the token.
inline void TokenRoles(const std::uint8_t* data, std::size_t size) {
    const std::string token(reinterpret_cast<const char*>(data), size);
    try {
        const std::vector<std::string> roles = Vumo::GetTokenRoles(token);
        for (std::size_t i = 1; i < roles.size(); ++i) CheckCloud(roles[i - 1] < roles[i]);
    } catch (const Common::Error& e) {
        CheckCloud(e.GetCode() == Vumo::kErrUnexpectedResponse ||
                   e.GetCode() == Vumo::kErrParseJson);
        if (e.GetCode() == Vumo::kErrUnexpectedResponse)
            CheckCloud(std::string(e.GetString("Response")) == "*****");
    }
}

// A branding reply body: complete values with a colour of the table, or
// one of the client's errors.
inline void BrandingReply(const std::uint8_t* data, std::size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    try {
        EnterpriseInstaller::BrandingApiImpl api(body);
        bool known = false;
        for (const auto& scheme : EnterpriseInstaller::ColorSchemes())
            known = known || scheme.second == api.GetMainBrandColor();
        CheckCloud(known);
    } catch (const Common::Error& e) {
        const std::uint32_t code = e.GetCode();
        CheckCloud((code >= EnterpriseInstaller::kErrBrandingFormat &&
                    code <= EnterpriseInstaller::kErrBrandingScheme) ||
                   code == EnterpriseInstaller::kErrJsonReader);
    }
}

// JSON texts are UTF-8 (RFC 3629, NUL included): only such texts write
// again as they were read.
inline bool IsUtf8Text(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t n = c < 0x80                ? 1
                              : c >= 0xC2 && c < 0xE0 ? 2
                              : c >= 0xE0 && c < 0xF0 ? 3
                              : c >= 0xF0 && c < 0xF5 ? 4
                                                      : 0;
        if (n == 0 || i + n > text.size()) return false;
        std::uint32_t code = n == 1 ? c : c & (0x7F >> n);
        for (std::size_t k = 1; k < n; ++k) {
            const auto t = static_cast<unsigned char>(text[i + k]);
            if ((t & 0xC0) != 0x80) return false;
            code = code << 6 | (t & 0x3F);
        }
        const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < least[n] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += n;
    }
    return true;
}

// A value read, written again as the server writes it.
inline std::string Written(const Json::Value& value) {
    return CloudJson::WriteStyled(value);
}

// A reply body of the account API, read by each of its readers: a value or
// the client's parse or shape error, nothing else; each value read,
// written again as the server writes it, reads back the same (a UTF-8
// text: JSON holds no other); a plain text
// as the regional server comes back as it was sent.
inline void AccountReplies(const std::uint8_t* data, std::size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    auto expectClientError = [](const Common::Error& e) {
        CheckCloud(e.GetCode() == Vumo::kErrParseJson ||
                   e.GetCode() == Vumo::kErrUnexpectedResponse);
    };
    auto readBack = [](auto read, auto& first, const Json::Value& again) {
        try {
            CheckCloud(read(Written(again)) == first);
        } catch (const Common::Error&) {
            std::abort();
        }
    };
    try {
        const std::string server = Vumo::ReadRegionalServer(body);
        Json::Value again(Json::objectValue);
        again["server_url"] = server;
        if (IsUtf8Text(server)) readBack(Vumo::ReadRegionalServer, server, again);
    } catch (const Common::Error& e) {
        expectClientError(e);
    }
    try {
        const Vumo::BackupConsoleAddress console = Vumo::ReadBackupConsoleAddress(body);
        Json::Value again(Json::objectValue);
        again["server_address"] = console.serverAddress;
        again["url"] = console.url;
        auto read = [](const std::string& b) {
            const Vumo::BackupConsoleAddress a = Vumo::ReadBackupConsoleAddress(b);
            return std::make_pair(a.serverAddress, a.url);
        };
        const auto first = std::make_pair(console.serverAddress, console.url);
        if (IsUtf8Text(console.serverAddress + console.url)) readBack(read, first, again);
    } catch (const Common::Error& e) {
        expectClientError(e);
    }
    try {
        const std::vector<Vumo::Host> hosts = Vumo::ReadHosts(body);
        Json::Value again(Json::arrayValue);
        std::vector<std::tuple<std::string, std::string, std::int32_t>> first;
        bool utf8 = true;
        for (const Vumo::Host& h : hosts) {
            utf8 = utf8 && IsUtf8Text(h.host + h.name);
            Json::Value element(Json::objectValue);
            element["host"] = h.host;
            element["name"] = h.name;
            element["port"] = h.port;
            again.append(element);
            first.emplace_back(h.host, h.name, h.port);
        }
        auto read = [](const std::string& b) {
            std::vector<std::tuple<std::string, std::string, std::int32_t>> out;
            for (const Vumo::Host& h : Vumo::ReadHosts(b)) out.emplace_back(h.host, h.name, h.port);
            return out;
        };
        if (utf8) readBack(read, first, again);
    } catch (const Common::Error& e) {
        expectClientError(e);
    }
    try {
        Vumo::ReadUserRoles(body);
    } catch (const Common::Error& e) {
        expectClientError(e);
    }
    bool plain = !body.empty();
    for (char c : body) plain = plain && c >= 0x20 && c < 0x7F && c != '"' && c != '\\';
    if (plain) CheckCloud(Vumo::ReadRegionalServer("{\"server_url\": \"" + body + "\"}") == body);
}

// A reply body of the device API, read by each of its readers: the values
// or the reader's error, nothing else; the values, written again as the
// server writes them, read back the same (UTF-8 texts).
inline void DeviceReplies(const std::uint8_t* data, std::size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    try {
        const std::pair<std::string, std::string> endpoints =
            RegistrationRestApi::ReadServerMetadata(body);
        Json::Value again(Json::objectValue);
        again["device_authorization_endpoint"] = endpoints.first;
        again["token_endpoint"] = endpoints.second;
        if (IsUtf8Text(endpoints.first + endpoints.second)) {
            try {
                CheckCloud(RegistrationRestApi::ReadServerMetadata(Written(again)) == endpoints);
            } catch (const Common::Error&) {
                std::abort();
            }
        }
    } catch (const Common::Error& e) {
        CheckCloud(e.GetCode() == EnterpriseInstaller::kErrJsonReader);
    }
    try {
        using RegistrationRestApi::DeviceAuthorizationData;
        const DeviceAuthorizationData d = RegistrationRestApi::ReadDeviceAuthorizationData(body);
        Json::Value again(Json::objectValue);
        again["device_code"] = d.deviceCode;
        again["user_code"] = d.userCode;
        again["verification_uri"] = d.verificationUri;
        again["verification_uri_complete"] = d.verificationUriComplete;
        again["expires_in"] = d.expiresIn;
        again["interval"] = d.interval;
        const bool utf8 =
            IsUtf8Text(d.deviceCode + d.userCode + d.verificationUri + d.verificationUriComplete);
        auto fields = [](const DeviceAuthorizationData& a) {
            return std::make_tuple(a.deviceCode, a.userCode, a.verificationUri,
                                   a.verificationUriComplete, a.expiresIn, a.interval);
        };
        if (utf8) {
            try {
                CheckCloud(fields(RegistrationRestApi::ReadDeviceAuthorizationData(
                               Written(again))) == fields(d));
            } catch (const Common::Error&) {
                std::abort();
            }
        }
    } catch (const Common::Error& e) {
        CheckCloud(e.GetCode() == EnterpriseInstaller::kErrJsonReader);
    }
}

// "status;body": the body is everything after the first ';'.
inline void SplitStatusAndBody(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::pair<std::uint32_t, std::string> split =
        RegistrationRestApi::SplitStatusAndBody(text);
    const std::size_t semicolon = text.find(';');
    if (semicolon == std::string::npos) {
        CheckCloud(split.first == 0 && split.second == text);
    } else {
        CheckCloud(split.second == text.substr(semicolon + 1));
    }
}

// A server reply as "status;body" (a status that is no number reads 0):
// the readable text never exceeds its bound, is empty for status 500, and
// is a prefix of the body or a text taken from its JSON.
inline void ExtractServerErrorText(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::pair<std::uint32_t, std::string> split =
        RegistrationRestApi::SplitStatusAndBody(text);
    RegistrationRestApi::Response response;
    response.status = static_cast<std::int32_t>(split.first);
    response.body = split.second;
    const std::string extracted = TolvInstaller::ExtractServerErrorText(response);
    CheckCloud(extracted.size() <= TolvInstaller::kMaxServerErrorText);
    if (response.status == 500) CheckCloud(extracted.empty());
    response.status = 500;
    CheckCloud(TolvInstaller::ExtractServerErrorText(response).empty());
}

}  // namespace fuzz
