// Registration properties.
#include "msi/properties/registration_msi_properties.h"

#include "properties/generator_rules.h"

namespace EnterpriseInstaller {

namespace {

using namespace MsiRules;

// The unit "registration" when some selected unit of the package carries
// a "registration" property; empty when the package does not register.
std::shared_ptr<SpecificationUnit> RegistrationOf(
    const std::shared_ptr<Specification>& specification, const std::u16string& packageName) {
    // The selection test and the lookup are separate steps: the first asks whether this package is
    // concerned, the second fetches the unit by its fixed id. Callers still test the result for
    // null.
    if (!specification->Any(
            Selected(specification, PackageUnitWithKey("registration", packageName))))
        return nullptr;
    return specification->Find(u"registration");
}

// The last component of a path: the text after the last '\' or '/',
// trailing separators ignored; the whole text without a separator.
std::u16string PathFileName(std::u16string path) {
    // The path is taken by value, so trimming the trailing separators leaves the caller's string
    // as it was. A path made of separators alone ends up empty.
    auto isSeparator = [](char16_t c) { return c == u'\\' || c == u'/'; };
    while (!path.empty() && isSeparator(path.back())) path.pop_back();
    // For "kit\setup.ps1\" the loop above drops the final '\', the last separator is then at index
    // 3, and the text from index 4, "setup.ps1", is returned.
    const auto last = path.find_last_of(u"\\/");
    return last == std::u16string::npos ? path : path.substr(last + 1);
}

// Optional settings are read through this helper, so that an absent setting and an empty one look
// the same to the tests in Generate.
std::u16string ReadIfPresent(const SpecificationUnit& unit, const std::string& key) {
    return unit.HasProperty(key) ? unit.GetProperty(key) : std::u16string();
}

}  // namespace

// Each early return hands back what has been gathered so far, which is the deployment tag at most.
// The address and what follows it are added only after the checks for the chosen mode have passed,
// so the package does not receive an address with its required credentials missing.
MsiProperties RegistrationMsiPropertiesGenerator::Generate(const std::u16string& packageName) {
    const auto unit = RegistrationOf(specification_, packageName);
    if (!unit) return {};
    MsiProperties properties;
    // Read before the mode is looked at, so the tag reaches the package even when the rest of the
    // registration data is incomplete.
    const std::u16string tag = ReadIfPresent(*unit, "settings.deploymentTag");
    if (!tag.empty()) properties.emplace_back(u"REGISTRATION_DEPLOYMENT_TAG", tag, false);

    const std::u16string mode = unit->GetProperty("settings.mode");
    // The two token modes take their address from "settings.dcAddress"; "by-credentials" and
    // "no-auth" take it from "settings.address".
    const bool byToken = mode == u"by-token" || mode == u"by-refresh-token";
    // Any other mode stops here, "script" among them: ScriptRegistrationMsiPropertiesGenerator
    // produces the properties for that one.
    if (!byToken && mode != u"by-credentials" && mode != u"no-auth") return properties;
    const std::u16string address =
        unit->GetProperty(byToken ? "settings.dcAddress" : "settings.address");
    if (address.empty()) return properties;

    const std::u16string login = unit->GetProperty("settings.login");
    const std::u16string password = unit->GetProperty("settings.password");
    const std::u16string accessToken = unit->GetProperty("settings.accessToken");
    const std::u16string regToken = unit->GetProperty("settings.regToken");
    const std::u16string refreshToken = ReadIfPresent(*unit, "settings.refreshToken");
    const std::u16string clientId = ReadIfPresent(*unit, "settings.clientId");
    // A pair counts only when both halves are filled in; a login without a password is treated as
    // no credentials.
    const bool hasCredentials = !login.empty() && !password.empty();
    const bool hasRefresh = !refreshToken.empty() && !clientId.empty();
    // An access token can stand in for the login and password in this mode, so the check fails
    // only when both forms are missing.
    if (mode == u"by-credentials" && !hasCredentials && accessToken.empty()) return properties;
    if (mode == u"by-token" && regToken.empty()) return properties;
    if (mode == u"by-refresh-token" && !hasRefresh) return properties;

    properties.emplace_back(u"REGISTRATION_ADDRESS", address, false);
    // At most one kind of credential is sent, and the order of the branches is the precedence.
    // With an access token and a login pair both set, the token goes out and the pair does not.
    // With none set, as "no-auth" allows, the address travels alone.
    if (!regToken.empty()) {
        // The registration token is a credential like the access token that
        // travels in the same property: hidden too.
        properties.emplace_back(u"REGISTRATION_TOKEN", regToken, true);
    } else if (!accessToken.empty()) {
        properties.emplace_back(u"REGISTRATION_TOKEN", accessToken, true);
    } else if (hasRefresh) {
        properties.emplace_back(u"REGISTRATION_REFRESH_TOKEN", refreshToken, true);
        properties.emplace_back(u"REGISTRATION_CLIENT_ID", clientId, true);
    } else if (hasCredentials) {
        properties.emplace_back(u"REGISTRATION_LOGIN", login, false);
        // Base64 is an encoding and can be read back, so the value is still marked hidden.
        properties.emplace_back(u"REGISTRATION_PASSWORD_ENCODED", Base64EncodeUtf8(password), true);
    }
    const std::u16string tenant = ReadIfPresent(*unit, "settings.tenant");
    if (!tenant.empty()) properties.emplace_back(u"REGISTRATION_TENANT", tenant, false);
    if (unit->HasProperty("settings.alternativeAddresses"))
        properties.emplace_back(u"REGISTRATION_REQUIRED", u"1", false);
    // The first two transports become flags with the value 1, while the pinned one carries the key
    // itself. An unknown transport adds nothing.
    if (unit->HasProperty("settings.transport")) {
        const std::u16string transport = unit->GetProperty("settings.transport");
        if (transport == u"https-ca-system") {
            properties.emplace_back(u"REGISTRATION_CA_SYSTEM", u"1", false);
        } else if (transport == u"https-ca-bundle") {
            properties.emplace_back(u"REGISTRATION_CA_BUNDLE", u"1", false);
        } else if (transport == u"https-pinned-public-key") {
            properties.emplace_back(u"REGISTRATION_PINNED_PUBLIC_KEY",
                                    unit->GetProperty("settings.transport.pinnedPublicKey"), false);
        }
    }
    return properties;
}

// Serves the "script" mode, which the generator above leaves out. The result is either the
// complete set of script properties or nothing.
MsiProperties ScriptRegistrationMsiPropertiesGenerator::Generate(
    const std::u16string& packageName) {
    const auto unit = RegistrationOf(specification_, packageName);
    if (!unit || unit->GetProperty("settings.mode") != u"script") return {};
    // The parameters must be present but may be empty; the script path must also be non-empty,
    // which is tested below.
    if (!unit->HasProperty("settings.script") || !unit->HasProperty("settings.scriptParams") ||
        !unit->HasProperty("settings.scriptBinary"))
        return {};
    const std::u16string script = unit->GetProperty("settings.script");
    if (script.empty()) return {};
    // The package gets the file name without its folder, because GenerateMstOperation loads the
    // script itself into the Binary table under the "settings.scriptBinary" name. Both places must
    // keep reading that same setting, or the package would look for a binary that was not stored.
    return {
        MsiProperty(u"POST_INSTALL_SCRIPT_BINARY", unit->GetProperty("settings.scriptBinary"),
                    false),
        MsiProperty(u"POST_INSTALL_SCRIPT_FILE_NAME", PathFileName(script), false),
        MsiProperty(u"POST_INSTALL_SCRIPT_PARAMS", unit->GetProperty("settings.scriptParams"),
                    false),
    };
}

// The package name is ignored and no selection is tested: the address is returned for whichever
// package is asked about, as long as the registration unit has one.
MsiProperties DataCenterAddressMsiPropertiesGenerator::Generate(const std::u16string&) {
    const auto unit = specification_->Find(u"registration");
    if (!unit) return {};
    const std::u16string address = unit->GetProperty("settings.dcAddress");
    if (address.empty()) return {};
    return {MsiProperty(u"DATACENTER_ADDRESS", address, false)};
}

}  // namespace EnterpriseInstaller
