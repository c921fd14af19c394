// Network properties.
#include "msi/properties/network_msi_properties.h"

#include "properties/generator_rules.h"

namespace EnterpriseInstaller {

using namespace MsiRules;

// Has three outcomes: no selected proxy unit gives nothing, mode "none" or an empty host gives
// only HTTP_PROXY_DISABLED, and otherwise the connection properties are sent.
MsiProperties HttpProxyMsiPropertiesGenerator::Generate(const std::u16string& packageName) {
    const auto unit = First(*specification_,
                            Selected(specification_, PackageUnitWithId(u"httpProxy", packageName)));
    if (!unit) return {};
    const MsiProperties disabled{MsiProperty(u"HTTP_PROXY_DISABLED", u"1", false)};
    if (unit->GetProperty("settings.mode") == u"none") return disabled;
    const std::u16string address = unit->GetProperty("settings.address");
    std::u16string host = address, port;
    // Splits at the first colon: "proxy:3128" gives host "proxy" and port "3128". Without a colon
    // the whole address is the host and no port is sent, while ":3128" leaves the host empty and
    // so counts as disabled.
    const auto colon = address.find(u':');
    if (colon != std::u16string::npos) {
        host = address.substr(0, colon);
        port = address.substr(colon + 1);
    }
    const std::u16string login = unit->GetProperty("settings.login");
    const std::u16string password = unit->GetProperty("settings.password");
    const std::u16string internal = unit->GetProperty("settings.useForInternalCommunications");
    if (host.empty()) return disabled;
    MsiProperties properties{MsiProperty(u"HTTP_PROXY_ADDRESS", host, false)};
    if (!port.empty()) properties.emplace_back(u"HTTP_PROXY_PORT", port, false);
    // A password is sent only along with a login. It is Base64 text of the UTF-8 form and marked
    // hidden, so the log shows the mask.
    if (!login.empty()) {
        properties.emplace_back(u"HTTP_PROXY_LOGIN", login, false);
        if (!password.empty()) {
            properties.emplace_back(u"HTTP_PROXY_PASSWORD_ENCODED", Base64EncodeUtf8(password),
                                    true);
        }
    }
    // Sent in either case: a missing setting or any value but "1" becomes "0".
    properties.emplace_back(u"HTTP_PROXY_USE_FOR_INTERNAL_COMMUNICATIONS",
                            internal == u"1" ? u"1" : u"0", false);
    return properties;
}

MsiProperties EsxMsiPropertiesGenerator::Generate(const std::u16string& packageName) {
    const auto unit =
        First(*specification_, PackageUnitWithKey("settings.esxServer.host", packageName));
    // Only the upgrade state decides here; unlike the proxy, the unit is not tested for being
    // selected.
    if (!unit || !UpgradeTest(*expert_, unit)) return {};
    const std::u16string host = unit->GetProperty("settings.esxServer.host");
    const std::u16string user = unit->GetProperty("settings.esxServer.user");
    const std::u16string password = unit->GetProperty("settings.esxServer.password");
    // The three values are useful only together, so one empty value turns the whole setting off
    // and none of the others is sent.
    if (host.empty() || user.empty() || password.empty())
        return {MsiProperty(u"SET_ESX_SERVER", u"0", false)};
    // The password is kept as typed: the command line doubles its quotes.
    return {
        MsiProperty(u"SET_ESX_SERVER", u"1", false),
        MsiProperty(u"ESX_HOST", host, false),
        MsiProperty(u"ESX_USER", user, false),
        MsiProperty(u"ESX_PASSWORD", password, true),
    };
}

// The unit is found by its fixed id, so the result does not depend on the package name. It must
// also be selected and carry the file entry.
MsiProperties RemoteInstallationMsiPropertiesGenerator::Generate(const std::u16string&) {
    const auto unit = specification_->Find(u"remoteInstallation");
    if (!unit || !unit->HasProperty("exe.files")) return {};
    if (!CreateSelection(specification_)->IsSelected(unit)) return {};
    return {MsiProperty(u"INSTALLER32", unit->GetProperty("exe.files"), false)};
}

}  // namespace EnterpriseInstaller
