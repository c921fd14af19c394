#include "app/option_checks.h"

#include <set>
#include <type_traits>

#include "app/message_ids.h"
#include "app/options_processor.h"
#include "app/unit_filters.h"
#include "core/command_line.h"
#include "core/format.h"
#include "core/messages.h"
#include "core/resource.h"
#include "core/text.h"

namespace EnterpriseInstaller {

std::shared_ptr<Check> ChecksFactory::Create(const std::string& name) {
    auto it = creators_.find(name);
    return it == creators_.end() ? nullptr : it->second();
}

}  // namespace EnterpriseInstaller

namespace TolvInstaller {

using EnterpriseInstaller::Issue;
using Consumer = InstSupp::Consumer<Issue>;
using std::u16string;
namespace M = Messages;

std::optional<std::uint16_t> ParseLeadingPort(const u16string& value) {
    std::uint32_t port = 0;
    for (char16_t c : value) {
        if (c < u'0' || c > u'9') {
            break;
        }
        port = port * 10 + static_cast<std::uint32_t>(c - u'0');
        if (port > kMaxPort) {
            return std::nullopt;
        }
    }
    return static_cast<std::uint16_t>(port);
}

namespace {

u16string W(const std::string& s) {
    return Core::WidenUtf8String(s);
}

// Not empty and decimal digits only.
bool IsNumberValue(const u16string& value) {
    if (value.empty()) {
        return false;
    }
    for (char16_t c : value) {
        if (c < u'0' || c > u'9') {
            return false;
        }
    }
    return true;
}

}  // namespace

bool IsPortValue(const u16string& value) {
    if (!IsNumberValue(value)) {
        return false;
    }
    const std::optional<std::uint16_t> port = ParseLeadingPort(value);
    return port && *port >= 1;
}

namespace {

// A "user:password" value without its password: no ':' at all, or the
// first ':' is the last character. Gives the user part.
bool LacksPassword(const u16string& value, u16string& user) {
    const std::size_t colon = value.find(u':');
    if (colon == u16string::npos) {
        user = value;
        return true;
    }
    user = value.substr(0, colon);
    return colon + 1 == value.size();
}

// Splits at every ',' keeping empty pieces; an empty value gives none.
std::vector<u16string> SplitComma(const u16string& value) {
    std::vector<u16string> pieces;
    if (value.empty()) {
        return pieces;
    }
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = value.find(u',', start);
        pieces.push_back(
            value.substr(start, comma == u16string::npos ? u16string::npos : comma - start));
        if (comma == u16string::npos) {
            return pieces;
        }
        start = comma + 1;
    }
}

}  // namespace

bool OptionsCheck::Has(const std::string& name) const {
    return processor_->HasOption(name);
}

u16string OptionsCheck::Value(const std::string& name) const {
    return processor_->GetOption(name);
}

void OptionsCheck::Report(Consumer& consumer, std::uint32_t message, const u16string& a0,
                          const u16string& a1, const u16string& a2) const {
    // Issues are shown and logged: an argument that the masked command line
    // hides (a secret option's value, also one that another option took as
    // its own value) is shown as the masked line shows it. Option names
    // stay.
    std::vector<u16string> line;
    bool split = true;
    try {
        line = Common::SplitCommandLineTokens(processor_->GetCommandLine());
    } catch (const Common::Error&) {
        split = false;  // a line that cannot be split shows no value at all
    }
    const std::vector<u16string> masked = MaskSecretArguments(line);
    auto shown = [&](const u16string& text) {
        for (const auto& option : processor_->GetOptions())
            if (W(option.name) == text) return text;
        if (!split && !text.empty()) return u16string(u"*****");
        for (std::size_t i = 0; i < line.size(); ++i)
            if (line[i] == text && masked[i] != text) return masked[i];
        return text;
    };
    const std::int32_t severity = EnterpriseInstaller::kSeverityError;
    consumer.Consume(Issue(
        severity, EnterpriseInstaller::kOptionsIssueCode,
        Common::FormatMessage(Common::GetMessageText(message), shown(a0), shown(a1), shown(a2))));
}

std::string OptionsCheck::FirstPresent(const std::string& a, const std::string& b) const {
    return Has(a) || !Has(b) ? a : b;
}

void UnrecognizedOptionsCheck::Run(Consumer& consumer) {
    // A secret option's value among the tokens is masked here; Report masks
    // what the whole masked command line hides.
    for (const auto& token : MaskSecretArguments(processor_->GetUnrecognizedOptions())) {
        Report(consumer, M::kUnrecognizedParameter, token);
    }
}

void BootstrapperOptionsCheck::Run(Consumer& consumer) {
    const bool quiet = Has("quiet");
    for (const char* o : {"status", "report-file", "rollback-suspended-installation"}) {
        if (Has(o) && !quiet) {
            Report(consumer, M::kRequiredWith, u"quiet", W(o));
        }
    }
    for (const char* o : {"register-only", "continue"}) {
        if (Has(o) && quiet) {
            Report(consumer, M::kConflictsWith, W(o), u"quiet");
        }
    }
    if (Has("fips")) {
        const u16string v = Value("fips");
        if (v != u"enabled" && v != u"disabled") {
            Report(consumer, M::kInvalidValue, u"fips", v);
        }
    }
}

void LanguageOptionsCheck::Run(Consumer& consumer) {
    if (!Has("language")) {
        return;
    }
    const u16string value = Value("language");
    const std::string code = Core::ConvertToUtf8(value);
    const std::vector<std::string> locales = Common::GetAvailableLocales();
    for (const auto& l : locales) {
        if (l == code) {
            return;
        }
    }
    u16string list;
    for (std::size_t i = 0; i < locales.size(); ++i) {
        if (i) {
            list += u"', '";
        }
        list += W(locales[i]);
    }
    Report(consumer, M::kInvalidValueOneOf, u"language", value, list);
}

void HttpProxyOptionsCheck::Run(Consumer& consumer) {
    const bool address = Has("http-proxy-address");
    const bool login = Has("http-proxy-login");
    const bool password = Has("http-proxy-password");
    if (Has("http-proxy")) {
        const u16string v = Value("http-proxy");
        if (v == u"none" || v == u"system") {
            return;
        }
        if (v == u"custom") {
            if (!address) {
                Report(consumer, M::kRequiredForValue, u"http-proxy-address", u"http-proxy", v);
            }
            return;
        }
        Report(consumer, M::kInvalidValue, u"http-proxy", v);
        return;
    }
    if ((login || password) && !address) {
        Report(consumer, M::kRequiredWith, u"http-proxy-address",
               W(FirstPresent("http-proxy-login", "http-proxy-password")));
    }
    if (login && !password) {
        Report(consumer, M::kRequiredWith, u"http-proxy-password", u"http-proxy-login");
    }
    if (password && !login) {
        Report(consumer, M::kRequiredWith, u"http-proxy-login", u"http-proxy-password");
    }
}

void RegistrationOptionsCheck::Run(Consumer& consumer) {
    const bool login = Has("reg-login");
    const bool password = Has("reg-password");
    const bool token = Has("reg-token");
    const bool script = Has("reg-script");
    if (Has("registration")) {
        const u16string v = Value("registration");
        if (v == u"skip" || v == u"device-flow") {
            return;
        }
        if (v == u"by-credentials") {
            if (!login) {
                Report(consumer, M::kRequiredForValue, u"reg-login", u"registration", v);
            }
            if (!password) {
                Report(consumer, M::kRequiredForValue, u"reg-password", u"registration", v);
            }
        } else if (v == u"by-token") {
            if (!token) {
                Report(consumer, M::kRequiredForValue, u"reg-token", u"registration", v);
            }
        } else if (v == u"script") {
            if (!script) {
                Report(consumer, M::kRequiredForValue, u"reg-script", u"registration", v);
            }
        } else {
            Report(consumer, M::kInvalidValue, u"registration", v);
        }
        return;
    }
    if (login && token) {
        Report(consumer, M::kConflictsWith, u"reg-login", u"reg-token");
    }
    if (script && login) {
        Report(consumer, M::kConflictsWith, u"reg-script", u"reg-login");
    }
    if (script && token) {
        Report(consumer, M::kConflictsWith, u"reg-script", u"reg-token");
    }
    if (login && !password) {
        Report(consumer, M::kRequiredWith, u"reg-password", u"reg-login");
    }
    if (password && !login) {
        Report(consumer, M::kRequiredWith, u"reg-login", u"reg-password");
    }
    if (Has("reg-script-params") && !script) {
        Report(consumer, M::kRequiredWith, u"reg-script", u"reg-script-params");
    }
}

void ComponentsOptionsCheck::Run(Consumer& consumer) {
    const bool add = Has("add-components");
    const bool remove = Has("remove-components");
    if (!add && !remove) {
        return;
    }
    std::set<u16string> known;
    auto selectable = std::make_shared<EnterpriseInstaller::SelectionFilter>(
        EnterpriseInstaller::CreateSelection(specification_));
    selectable->SetSupportive(false);
    for (const auto& unit : specification_->Select(selectable)) {
        known.insert(unit->GetProperty("id"));
    }
    auto groups = std::make_shared<EnterpriseInstaller::PropertyFilter>();
    groups->RequireProperty("componentGroup.name");
    for (const auto& unit : specification_->Select(groups)) {
        known.insert(unit->GetProperty("componentGroup.name"));
    }
    for (const char* option : {"add-components", "remove-components"}) {
        if (!Has(option)) {
            continue;
        }
        const u16string value = Value(option);
        const std::vector<u16string> tokens = SplitComma(value);
        if (tokens.empty()) {
            Report(consumer, M::kInvalidValue, W(option), value);
            continue;
        }
        for (const auto& t : tokens) {
            if (!known.count(t)) {
                Report(consumer, M::kUnknownComponent, W(option), t);
            }
        }
    }
}

void AccountOptionsCheck::Run(Consumer& consumer) {
    const bool login = Has(login_);
    const bool password = Has(password_);
    if (Has(account_)) {
        const u16string v = Value(account_);
        if (v == u"system" || v == u"new") {
            if (login) {
                Report(consumer, M::kForbiddenForValue, W(login_), W(account_), v);
            }
            if (password) {
                Report(consumer, M::kForbiddenForValue, W(password_), W(account_), v);
            }
        } else if (v == u"custom") {
            if (!login) {
                Report(consumer, M::kRequiredForValue, W(login_), W(account_), v);
            }
            if (!password) {
                Report(consumer, M::kRequiredForValue, W(password_), W(account_), v);
            }
        } else {
            Report(consumer, M::kInvalidValue, W(account_), v);
        }
        return;
    }
    if (password && !login) {
        Report(consumer, M::kRequiredWith, W(login_), W(password_));
    }
    if (login && !password) {
        Report(consumer, M::kRequiredWith, W(password_), W(login_));
    }
}

void PortOptionsCheck::Run(Consumer& consumer) {
    if (Has(option_)) {
        const u16string v = Value(option_);
        if (!IsPortValue(v)) {
            Report(consumer, M::kInvalidValue, W(option_), v);
        }
    }
}

void EsxiOptionsCheck::Run(Consumer& consumer) {
    const bool address = Has("esxi-address");
    const bool login = Has("esxi-login");
    const bool password = Has("esxi-password");
    if (!address && !login && !password) {
        return;
    }
    if (!address) {
        Report(consumer, M::kRequiredWith, u"esxi-address",
               W(FirstPresent("esxi-login", "esxi-password")));
    }
    if (!login) {
        Report(consumer, M::kRequiredWith, u"esxi-login",
               W(FirstPresent("esxi-address", "esxi-password")));
    }
    if (!password) {
        Report(consumer, M::kRequiredWith, u"esxi-password",
               W(FirstPresent("esxi-address", "esxi-login")));
    }
}

void KivDbOptionsCheck::Run(Consumer& consumer) {
    const bool db = Has("management-server-db");
    const bool instance = Has("management-server-db-instance");
    const bool auth = Has("management-server-db-auth");
    if (db) {
        const u16string v = Value("management-server-db");
        if (v == u"built-in") {
            if (instance) {
                Report(consumer, M::kForbiddenForValue, u"management-server-db-instance",
                       u"management-server-db", v);
            }
            if (auth) {
                Report(consumer, M::kForbiddenForValue, u"management-server-db-auth",
                       u"management-server-db", v);
            }
        } else if (v == u"mssql") {
            if (!instance) {
                Report(consumer, M::kRequiredForValue, u"management-server-db-instance",
                       u"management-server-db", v);
            }
        } else {
            Report(consumer, M::kInvalidValue, u"management-server-db", v);
        }
    }
    if (auth) {
        const u16string v = Value("management-server-db-auth");
        u16string user;
        if (v != u"service-account" && LacksPassword(v, user)) {
            Report(consumer, M::kPasswordMissing, user, u"management-server-db-auth");
        }
    }
    if (!db && auth && !instance) {
        Report(consumer, M::kRequiredWith, u"management-server-db-instance",
               u"management-server-db-auth");
    }
}

void PostgresqlOptionsCheck::Run(Consumer& consumer) {
    const bool instance = Has("postgresql-instance");
    const bool auth = Has("postgresql-auth");
    if (Has("postgresql")) {
        const u16string v = Value("postgresql");
        if (v == u"existing" && !instance) {
            Report(consumer, M::kRequiredForValue, u"postgresql-instance", u"postgresql", v);
        }
    }
    if (instance && !auth) {
        Report(consumer, M::kRequiredWith, u"postgresql-auth", u"postgresql-instance");
    }
    if (auth && !instance) {
        Report(consumer, M::kRequiredWith, u"postgresql-instance", u"postgresql-auth");
    }
    if (auth) {
        u16string user;
        if (LacksPassword(Value("postgresql-auth"), user)) {
            Report(consumer, M::kPasswordMissing, user, u"postgresql-auth");
        }
    }
}

void ScanAgentOptionsCheck::Run(Consumer& consumer) {
    const bool login = Has("scan-agent-login");
    const bool password = Has("scan-agent-password");
    if ((login || password) && !Has("scan-agent")) {
        Report(consumer, M::kRequiredWith, u"scan-agent",
               W(FirstPresent("scan-agent-login", "scan-agent-password")));
    }
    if (login && !password) {
        Report(consumer, M::kRequiredWith, u"scan-agent-password", u"scan-agent-login");
    }
    if (password && !login) {
        Report(consumer, M::kRequiredWith, u"scan-agent-login", u"scan-agent-password");
    }
}

void ScanServiceDbOptionsCheck::Run(Consumer& consumer) {
    if (Has("scan-service-db")) {
        const u16string v = Value("scan-service-db");
        if (v != u"management-server-db" && v != u"postgresql") {
            Report(consumer, M::kInvalidValue, u"scan-service-db", v);
        }
    }
}

void PersistentCacheOptionsCheck::Run(Consumer& consumer) {
    static const char* const settings[] = {"persistent-cache-path", "persistent-cache-max-size",
                                           "persistent-cache-free-space"};
    if (Has("persistent-cache")) {
        const u16string v = Value("persistent-cache");
        if (v == u"disabled" || v == u"enabled") {
            const bool want = v == u"enabled";
            for (const char* s : settings) {
                if (Has(s) != want) {
                    Report(consumer, want ? M::kRequiredForValue : M::kForbiddenForValue, W(s),
                           u"persistent-cache", v);
                }
            }
        } else {
            Report(consumer, M::kInvalidValue, u"persistent-cache", v);
        }
        return;
    }
    const bool path = Has(settings[0]);
    const bool maxSize = Has(settings[1]);
    const bool freeSpace = Has(settings[2]);
    if (path) {
        if (!maxSize) {
            Report(consumer, M::kRequiredWith, W(settings[1]), W(settings[0]));
        }
        if (!freeSpace) {
            Report(consumer, M::kRequiredWith, W(settings[2]), W(settings[0]));
        }
        return;
    }
    if (!maxSize && !freeSpace) {
        return;
    }
    Report(consumer, M::kRequiredWith, W(settings[0]), W(FirstPresent(settings[1], settings[2])));
    if (maxSize && !freeSpace) {
        Report(consumer, M::kRequiredWith, W(settings[2]), W(settings[1]));
    }
    if (freeSpace && !maxSize) {
        Report(consumer, M::kRequiredWith, W(settings[1]), W(settings[2]));
    }
}

void CatalogDataMigrationOptionsCheck::Run(Consumer& consumer) {
    if (!Has("catalog-data-migration")) {
        return;
    }
    const u16string v = Value("catalog-data-migration");
    if (v != u"skip") {
        Report(consumer, M::kInvalidValueOneOf, u"catalog-data-migration", v, u"skip");
    } else if (Has("catalog-data-migration-path")) {
        Report(consumer, M::kForbiddenForValue, u"catalog-data-migration-path",
               u"catalog-data-migration", v);
    }
}

void UninstallationProtectionOptionsCheck::Run(Consumer& consumer) {
    const bool autoUpdate = Has("auto-update");
    const bool dynamicChange = Has("dynamic-change");
    if (autoUpdate && dynamicChange) {
        Report(consumer, M::kConflictsWith, u"auto-update", u"dynamic-change");
    }
    if (Has("uninstall-protection-disable-timeout")) {
        if (!autoUpdate && !dynamicChange) {
            Report(consumer, M::kRequiredWith, u"auto-update",
                   u"uninstall-protection-disable-timeout");
        }
        const u16string v = Value("uninstall-protection-disable-timeout");
        if (!IsNumberValue(v)) {
            Report(consumer, M::kInvalidValue, u"uninstall-protection-disable-timeout", v);
        }
    }
}

OptionsChecksFactory::OptionsChecksFactory(
    Processor processor, std::shared_ptr<EnterpriseInstaller::Specification> specification)
    : processor_(std::move(processor)), specification_(std::move(specification)) {
    auto simple = [this](auto tag) {
        using T = typename decltype(tag)::type;
        return [this] { return std::shared_ptr<EnterpriseInstaller::Check>(new T(processor_)); };
    };
    auto account = [this](const char* a, const char* l, const char* p) {
        return [this, a, l, p] {
            return std::shared_ptr<EnterpriseInstaller::Check>(
                new AccountOptionsCheck(processor_, a, l, p));
        };
    };
    auto port = [this](const char* option) {
        return [this, option] {
            return std::shared_ptr<EnterpriseInstaller::Check>(
                new PortOptionsCheck(processor_, option));
        };
    };
    creators_["UNRECOGNIZED_OPTIONS"] = simple(std::type_identity<UnrecognizedOptionsCheck>());
    creators_["BOOTSTRAPPER_OPTIONS"] = simple(std::type_identity<BootstrapperOptionsCheck>());
    creators_["COMPONENTS"] = [this] {
        return std::shared_ptr<EnterpriseInstaller::Check>(
            new ComponentsOptionsCheck(processor_, specification_));
    };
    creators_["LANGUAGE"] = simple(std::type_identity<LanguageOptionsCheck>());
    creators_["REGISTRATION"] = simple(std::type_identity<RegistrationOptionsCheck>());
    creators_["AGENT_ACCOUNT"] =
        account("agent-account", "agent-account-login", "agent-account-password");
    creators_["KIV_ACCOUNT"] =
        account("management-server-account", "management-server-account-login",
                "management-server-account-password");
    creators_["WOL_ACCOUNT"] = account("storage-node-account", "storage-node-account-login",
                                       "storage-node-account-password");
    creators_["HTTP_PROXY"] = simple(std::type_identity<HttpProxyOptionsCheck>());
    creators_["ESXI"] = simple(std::type_identity<EsxiOptionsCheck>());
    creators_["WEB_SERVER_PORT"] = port("web-server-port");
    creators_["ZMQ_PORT"] = port("zmq-port");
    creators_["KIV_DB"] = simple(std::type_identity<KivDbOptionsCheck>());
    creators_["SCAN_AGENT"] = simple(std::type_identity<ScanAgentOptionsCheck>());
    creators_["SCAN_SERVICE_DB"] = simple(std::type_identity<ScanServiceDbOptionsCheck>());
    creators_["CATALOG_DATA_MIGRATION"] =
        simple(std::type_identity<CatalogDataMigrationOptionsCheck>());
    creators_["PERSISTENT_CACHE"] = simple(std::type_identity<PersistentCacheOptionsCheck>());
    creators_["POSTGRESQL"] = simple(std::type_identity<PostgresqlOptionsCheck>());
    creators_["UNINSTALLATION_PROTECTION"] =
        simple(std::type_identity<UninstallationProtectionOptionsCheck>());
}

}  // namespace TolvInstaller
