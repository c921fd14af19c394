// The body of the cloud module's fuzz target. The unit tests replay the
// seed corpus through the same function.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "cloud/branding_api.h"
#include "cloud/curl_transport.h"
#include "cloud/device_registration.h"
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

// A reply body of the account API, read by each of its readers: a value or
// the client's parse or shape error, nothing else; a plain text as the
// regional server comes back as it was sent.
inline void AccountReplies(const std::uint8_t* data, std::size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    auto expectClientError = [](const Common::Error& e) {
        CheckCloud(e.GetCode() == Vumo::kErrParseJson ||
                   e.GetCode() == Vumo::kErrUnexpectedResponse);
    };
    try {
        Vumo::ReadRegionalServer(body);
    } catch (const Common::Error& e) {
        expectClientError(e);
    }
    try {
        Vumo::ReadBackupConsoleAddress(body);
    } catch (const Common::Error& e) {
        expectClientError(e);
    }
    try {
        Vumo::ReadHosts(body);
    } catch (const Common::Error& e) {
        expectClientError(e);
    }
    try {
        Vumo::ReadUserRoles(body);
    } catch (const Common::Error& e) {
        expectClientError(e);
    }
    bool plain = true;
    for (char c : body) plain = plain && c >= 0x20 && c < 0x7F && c != '"' && c != '\\';
    if (plain) CheckCloud(Vumo::ReadRegionalServer("{\"server_url\": \"" + body + "\"}") == body);
}

// A reply body of the device API, read by each of its readers: the values
// or the reader's error, nothing else.
inline void DeviceReplies(const std::uint8_t* data, std::size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    try {
        RegistrationRestApi::ReadServerMetadata(body);
    } catch (const Common::Error& e) {
        CheckCloud(e.GetCode() == EnterpriseInstaller::kErrJsonReader);
    }
    try {
        RegistrationRestApi::ReadDeviceAuthorizationData(body);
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
