// The HTTP proxy of the local agent-core service, as the run start sees it.
// The agent-core client reads it from the agent's own configuration files;
// the program installs that reader at start-up.
#pragma once

#include <functional>
#include <string>

#include "platform/http_proxy.h"

namespace HttpProxy {

// The agent's proxy and its no-proxy list (narrow text, as the agent keeps it).
struct PendixHttpProxySettings : Network::HttpProxySettings {
    std::string noProxy;
};

// Reads the settings for the agent's home directory (a UTF-8 path; empty
// keeps the agent-core library's own rule); throws Common::Error.
using PendixHttpProxyLoader = std::function<PendixHttpProxySettings(const std::string& homePath)>;

// Installs the reader; an empty one removes it.
void SetPendixHttpProxyLoader(PendixHttpProxyLoader loader);
// The installed reader, or an empty function when none is installed.
PendixHttpProxyLoader GetPendixHttpProxyLoader();

}  // namespace HttpProxy
