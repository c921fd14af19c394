#include "operations/http_proxy_initialization.h"

#include <utility>

#include "app/http_proxy_management.h"
#include "app/options_processor.h"
#include "app/system_utilities.h"
#include "core/error.h"
#include "core/text.h"
#include "fs/file_utils.h"
#include "logic/installer_logic_base.h"
#include "operations/pendix_http_proxy.h"
#include "platform/reg_key.h"
#include "settings/legacy_settings.h"
#include "start/start_log.h"
#include "winsys/file.h"
#include "winsys/registry.h"

namespace TolvInstaller {

namespace {

using Start::Log;

void LogError(const Common::Error& error) {
    Log(error.ToUtf8String());
}

}  // namespace

void SplitHttpProxyAddress(const std::string& address, Network::HttpProxySettings& settings) {
    const std::size_t scheme = address.find("://");
    const std::size_t colon = address.find(':', scheme == std::string::npos ? 0 : scheme + 3);
    if (colon == std::string::npos) {
        settings.host = address;
        return;
    }
    settings.host = address.substr(0, colon);
    std::uint16_t port = 0;
    for (std::size_t i = colon + 1; i < address.size() && address[i] >= '0' && address[i] <= '9';
         ++i)
        port = static_cast<std::uint16_t>(port * 10u + static_cast<unsigned>(address[i] - '0'));
    settings.port = port;
}

bool ReadCommandLineHttpProxySettings(const OptionsProcessor* options,
                                      Network::HttpProxySettings& settings) {
    if (!options) return false;
    try {
        bool found = false;
        if (options->HasOption("http-proxy")) {
            const std::u16string kind = options->GetOption("http-proxy");
            if (kind == u"none") return true;
            if (kind == u"system") found = Network::GetSystemHttpProxySettings(settings);
        }
        if (options->HasOption("http-proxy-address")) {
            found = true;
            const std::string address =
                Core::ConvertToUtf8(options->GetOption("http-proxy-address"));
            if (!address.empty()) SplitHttpProxyAddress(address, settings);
        }
        if (options->HasOption("http-proxy-login"))
            settings.login = Core::ConvertToUtf8(options->GetOption("http-proxy-login"));
        if (options->HasOption("http-proxy-password"))
            settings.password = Core::ConvertToUtf8(options->GetOption("http-proxy-password"));
        return found;
    } catch (const Common::Error& e) {
        LogError(e);
        return false;
    }
}

std::u16string GetPendixHomeDirectory() {
    return JoinPath(FileUtils::QueryDirectoryFullPathByID(4), u"Agent");
}

bool ReadPendixHttpProxySettings(Network::HttpProxySettings& settings) {
    try {
        // Without an installed reader there is no agent-core source.
        const HttpProxy::PendixHttpProxyLoader loader = HttpProxy::GetPendixHttpProxyLoader();
        if (!loader) return false;
        const HttpProxy::PendixHttpProxySettings read =
            loader(Core::ConvertToUtf8(GetPendixHomeDirectory()));
        settings = static_cast<const Network::HttpProxySettings&>(read);
        return true;
    } catch (const Common::Error& e) {
        // Without its home folder the agent core is not installed: a
        // normal absence, not a failure.
        const std::u16string home = GetPendixHomeDirectory();
        if (GetFileAttributesW(home.c_str()) == INVALID_FILE_ATTRIBUTES)
            Log("The agent core is not installed (no folder '{0}'): no HTTP proxy settings of it.",
                {Core::ConvertToUtf8(home)});
        else
            LogError(e);
        return false;
    }
}

bool ReadLegacyFilesHttpProxySettings(Network::HttpProxySettings& settings) {
    try {
        settings = LegacyFiles::CreateSettings()->GetHttpProxySettings();
        return true;
    } catch (const Common::Error& e) {
        // The older agent's registry key is absent where it was never
        // installed.
        if (e.Find(Common::kRegSubkeyNotFound).IsSet())
            Log("The older agent's settings are absent: no HTTP proxy settings of it.");
        else
            LogError(e);
        return false;
    }
}

bool IsHttpProxyUsedForInternalCommunications() {
    std::uint32_t value = 0;
    const Common::Error e =
        Common::RegistryReadValue(HKEY_LOCAL_MACHINE, u"Software\\Vudozud\\Quessel\\Settings",
                                  u"HttpProxyUseForInternalCommunications", value);
    return !e && value == 1;
}

InitializeHttpProxyOperation::InitializeHttpProxyOperation(
    std::shared_ptr<InstallerLogicBase> logic)
    : logic_(std::move(logic)) {}

void InitializeHttpProxyOperation::Execute(EnterpriseInstaller::OperationHandler&) {
    Network::HttpProxySettings settings;
    bool useForInternal = true;
    std::string source;
    const std::shared_ptr<OptionsProcessor> options = logic_->GetOptionsProcessor();
    if (ReadCommandLineHttpProxySettings(options.get(), settings)) {
        source = "got from the command line options";
    } else if (ReadPendixHttpProxySettings(settings)) {
        source = "got from pendix";
    } else if (Network::GetGlobalHttpProxySettings(settings)) {
        source = "got from the registry";
        useForInternal = IsHttpProxyUsedForInternalCommunications();
    } else if (ReadLegacyFilesHttpProxySettings(settings)) {
        source = "got from the legacy Files";
    } else if (Network::GetSystemHttpProxySettings(settings)) {
        source = "got from the system";
    } else {
        source = "not found";
    }
    Log("HTTP proxy settings are {0}.", {source});

    auto management = std::make_shared<HttpProxyManagement>();
    management->SetSettings(settings);
    management->SetUseForInternalCommunications(useForInternal);
    logic_->SetHttpProxyManagement(management);
    Log("address: '{0}', port: '{1}', use for internal communications: '{2}'.",
        {settings.host, std::to_string(settings.port), useForInternal ? "1" : "0"});
}

}  // namespace TolvInstaller
