// HTTP proxy settings and where they are found: the product's registry
// key, the current user's Internet Settings and the proxy environment
// variables.
#pragma once

#include <cstdint>
#include <string>

namespace Network {

// Texts are UTF-8. An empty host means no proxy.
struct HttpProxySettings {
    std::string host;
    std::uint16_t port = 80;
    std::string login;
    std::string password;
};

// Each source fills only what it finds and answers whether the record then
// names a proxy (host not empty, port not 0).
bool GetGlobalHttpProxySettings(HttpProxySettings& settings);
bool GetInternetSettingsHttpProxySettings(HttpProxySettings& settings);
bool GetEnvironmentHttpProxySettings(HttpProxySettings& settings);
// Internet Settings, then the environment.
bool GetSystemHttpProxySettings(HttpProxySettings& settings);

// Picks the proxy for HTTPS (else HTTP, else the plain entry) from a list
// such as "http=h1:3128;https=h2:8443;ftp=h3:21".
std::string SelectProxyFromProxyServerList(const std::u16string& list);
// Reads "[http[s]://][user[:password]@]host[:port][/]" into the record. A
// password always comes with its login: a string that names a login (or
// none) without a password leaves no password from an earlier source.
void ParseProxyString(const std::string& text, HttpProxySettings& settings);
// The record's text form, "http://login:*****@host:port". The password is
// never written out: it is shown as "*****" (a transport takes the login
// and password from the record itself).
std::string FormatProxyUrl(const HttpProxySettings& settings);

}  // namespace Network
