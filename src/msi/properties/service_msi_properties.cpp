// Service-account and server properties.
#include "msi/properties/service_msi_properties.h"

#include "properties/generator_rules.h"

namespace EnterpriseInstaller {

using namespace MsiRules;

namespace {

// The user name and the Base64 of the password of a stored pair, the
// password hidden; nothing without a ':'.
void AddCredentialPair(MsiProperties& properties, const std::u16string& pair,
                       const char16_t* userName, const char16_t* passwordName) {
    std::u16string user, password;
    // For the pair "db:pw" the user property gets "db" and the password property gets "cHc=", the
    // Base64 of "pw".
    if (!SplitPair(pair, user, password)) return;
    properties.emplace_back(userName, user, false);
    properties.emplace_back(passwordName, Base64EncodeUtf8(password), true);
}

}  // namespace

// A package may hold several services, so each matching unit adds its own properties. The property
// names are read from the unit's "msi.property" settings, which lets each service feed differently
// named properties of the same package.
MsiProperties WinServiceMsiPropertiesGenerator::Generate(const std::u16string& packageName) {
    MsiProperties properties;
    for (const auto& unit :
         specification_->Select(PackageUnitWithKey("settings.serviceUser.account", packageName))) {
        // A unit that fails the mode test is skipped without ending the loop; the remaining
        // services are still handled.
        if (!ModeTest(*expert_, unit)) continue;
        const std::u16string account = unit->GetProperty("settings.serviceUser.account");
        // "system" and "new" are flags and send no login. Any other value falls to the last
        // branch, which sends the login and password settings.
        if (account == u"system") {
            properties.emplace_back(unit->GetProperty("msi.property.useSystemAccount"), u"1",
                                    false);
        } else if (account == u"new") {
            properties.emplace_back(unit->GetProperty("msi.property.createNewAccount"), u"1",
                                    false);
        } else {
            properties.emplace_back(unit->GetProperty("msi.property.serviceUserName"),
                                    unit->GetProperty("settings.serviceUser.login"), false);
            // Kept as typed: the command line doubles its quotes once, when it
            // writes the value, so the package receives exactly this text.
            properties.emplace_back(unit->GetProperty("msi.property.servicePassword"),
                                    unit->GetProperty("settings.serviceUser.password"), true);
        }
    }
    return properties;
}

// The SQL properties depend on the database type, but the port does not: once the unit passes the
// mode test, KIV_ZMQ_PORT is sent for any database.
MsiProperties KivMsiPropertiesGenerator::Generate(const std::u16string& packageName) {
    const auto unit = First(*specification_, PackageUnitWithId(u"managementServer", packageName));
    if (!unit || !ModeTest(*expert_, unit)) return {};
    MsiProperties properties;
    if (unit->GetProperty("settings.db") == u"mssql") {
        properties.emplace_back(u"SQL_DRIVER", unit->GetProperty("settings.db.driver"), false);
        properties.emplace_back(u"SQL_INSTANCE", unit->GetProperty("settings.db.instance"), false);
        const std::u16string auth = unit->GetProperty("settings.db.auth");
        // With "service-account" there is no separate database login to send. Any other value is
        // taken as a "user:password" pair, and one without a ':' adds no credentials.
        if (auth != u"service-account")
            AddCredentialPair(properties, auth, u"SQL_USER_NAME", u"SQL_PASSWORD_ENCODED");
    }
    properties.emplace_back(u"KIV_ZMQ_PORT", unit->GetProperty("settings.zmqPort"), false);
    return properties;
}

MsiProperties PostgresqlMsiPropertiesGenerator::Generate(const std::u16string& packageName) {
    const auto unit = First(*specification_, PackageUnitWithId(u"managementServer", packageName));
    if (!unit || !ModeTest(*expert_, unit)) return {};
    MsiProperties properties;
    // A new server needs just its port. The instance and the credentials below describe a server
    // that is not created by this run, so the two sets are not mixed.
    if (unit->GetProperty("settings.postgresql") == u"new") {
        properties.emplace_back(u"POSTGRESQL_PORT", unit->GetProperty("settings.postgresql.port"),
                                false);
        return properties;
    }
    properties.emplace_back(u"POSTGRESQL_INSTANCE",
                            unit->GetProperty("settings.postgresql.instance"), false);
    // The instance has already been added at this point, so a value without a ':' still leaves
    // POSTGRESQL_INSTANCE in the result.
    AddCredentialPair(properties, unit->GetProperty("settings.postgresql.auth"),
                      u"POSTGRESQL_USERNAME", u"POSTGRESQL_PASSWORD_ENCODED");
    return properties;
}

// The unit is found by its port setting and not by an id, so any unit of the package with
// "settings.webServer.port" can supply the value.
MsiProperties WebServerMsiPropertiesGenerator::Generate(const std::u16string& packageName) {
    const auto unit =
        First(*specification_, PackageUnitWithKey("settings.webServer.port", packageName));
    if (!unit) return {};
    const std::uint32_t upgrade = expert_->GetUpgradeState(unit);
    // Upgrade states 2 and 4 are enough alone, whereas state 1 also needs installation state 2.
    // Upgrade state 1 with installation state 3, for example, gives no port.
    const bool present =
        upgrade == 2 || upgrade == 4 || (expert_->GetInstallationState(unit) == 2 && upgrade == 1);
    if (!present) return {};
    return {MsiProperty(u"WEB_SERVER_PORT", unit->GetProperty("settings.webServer.port"), false)};
}

// The gate here is UpgradeTest, not the ModeTest of the server generators above. The flag is sent
// only for "postgresql"; with another database the property is left out instead of being set to 0.
MsiProperties ScanServiceMsiPropertiesGenerator::Generate(const std::u16string& packageName) {
    const auto unit = First(*specification_, PackageUnitWithId(u"scanService", packageName));
    if (!unit || !UpgradeTest(*expert_, unit)) return {};
    if (unit->GetProperty("settings.db") != u"postgresql") return {};
    return {MsiProperty(u"POSTGRESQL_SCAN_SERVICE_DB", u"1", false)};
}

// The unit is looked up by a fixed id and the package name is ignored, so the answer is the same
// for any package.
MsiProperties ScanAgentMsiPropertiesGenerator::Generate(const std::u16string&) {
    const auto unit = specification_->Find(u"ombrasil");
    if (!unit || unit->GetProperty("settings.scanAgent") != u"1") return {};
    MsiProperties properties{MsiProperty(u"SCAN_AGENT", u"1", false)};
    const std::u16string login = unit->GetProperty("settings.scanAgent.login");
    const std::u16string password = unit->GetProperty("settings.scanAgent.password");
    // The login and password are sent together or not at all. Without them the agent is still
    // requested through SCAN_AGENT.
    if (!login.empty() && !password.empty()) {
        properties.emplace_back(u"SCAN_AGENT_LOGIN", login, false);
        properties.emplace_back(u"SCAN_AGENT_PASSWORD_ENCODED", Base64EncodeUtf8(password), true);
    }
    return properties;
}

}  // namespace EnterpriseInstaller
