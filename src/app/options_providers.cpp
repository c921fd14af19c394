#include "app/message_ids.h"
#include "app/options_processor.h"
#include "app/unit_filters.h"
#include "core/format.h"
#include "core/messages.h"
#include "core/resource.h"
#include "core/text.h"

namespace TolvInstaller {

namespace {

TextFunction Catalogue(std::uint32_t number) {
    return [number] { return std::u16string(Common::GetMessageText(number)); };
}

TextFunction Fixed(std::u16string text) {
    return [text = std::move(text)] { return text; };
}

std::u16string LanguageDescription() {
    std::u16string text = Common::GetMessageText(Messages::kLanguageDescription);
    for (const auto& code : Common::GetAvailableLocales()) {
        text += Common::FormatMessage(
            u"\n      {0} - {1}", code,
            Common::GetMessageTextIn(Messages::kLanguageOwnName, code.c_str()));
    }
    return text;
}

OptionDescriptor Bootstrapper(const char* name, bool takesValue, const char16_t* value,
                              std::string property, TextFunction description) {
    OptionDescriptor d;
    d.name = name;
    d.description = std::move(description);
    d.takesValue = takesValue;
    d.valueDescription = Fixed(value);
    d.group = "#";
    d.groupDescription = Catalogue(Messages::kSetupProgramParameters);
    d.property = std::move(property);
    return d;
}

}  // namespace

std::vector<OptionDescriptor> BootstrapperOptionsProvider::GetOptions() {
    return {
        Bootstrapper("help", false, u"", "", Catalogue(Messages::kHelpDescription)),
        Bootstrapper("quiet", false, u"", std::string("intermediateSettings") + "." + "silentMode",
                     Catalogue(Messages::kQuietDescription)),
        Bootstrapper("log-dir", true, u"<path>", "", Catalogue(Messages::kLogDirDescription)),
        Bootstrapper("language", true, u"<code>", "", &LanguageDescription),
    };
}

std::vector<OptionDescriptor> InstallerOptionsProvider::GetOptions() {
    std::vector<OptionDescriptor> options = BootstrapperOptionsProvider::GetOptions();
    struct Own {
        const char* name;
        const char16_t* value;  // empty for a switch
        const char* group;
        std::uint32_t groupDescription;
        const char* unit;  // with `property`, the settings key; null for none
        const char* property;
        const char* check;
        bool hidden;
        std::uint32_t description;
    };
    static const Own own[] = {
        {"register-only", u"", "#", Messages::kSetupProgramParameters, nullptr, nullptr,
         "BOOTSTRAPPER_OPTIONS", false, Messages::kRegisterOnlyDescription},
        {"continue", u"", "#", Messages::kSetupProgramParameters, "intermediateSettings",
         "continue", "BOOTSTRAPPER_OPTIONS", true, Messages::kContinueDescription},
        {"report-file", u"<path>", "#", Messages::kSetupProgramParameters, nullptr, nullptr,
         "BOOTSTRAPPER_OPTIONS", true, Messages::kReportFileDescription},
        {"rollback-suspended-installation", u"", "#", Messages::kSetupProgramParameters, nullptr,
         nullptr, "BOOTSTRAPPER_OPTIONS", true, Messages::kRollbackSuspendedDescription},
        {"skip-sha2-kb-check", u"", "#", Messages::kSetupProgramParameters, "intermediateSettings",
         "skipSha2KbCheck", "", true, Messages::kSkipSha2KbCheckDescription},
        {"fips", u"[enabled | disabled]", "#", Messages::kSetupProgramParameters,
         "intermediateSettings", "fips", "BOOTSTRAPPER_OPTIONS", false, Messages::kFipsDescription},
        {"installation-files", u"<path/url>", "#0", Messages::kInstallationFilesGroup,
         "installationFiles", "settings.source", "", false,
         Messages::kInstallationFilesDescription},
        {"configuration-file", u"<path>", "#0", Messages::kInstallationFilesGroup,
         "installationFiles", "settings.configurationFile", "", true,
         Messages::kConfigurationFileDescription},
        {"skip-https-cert-verification", u"", "#0", Messages::kInstallationFilesGroup,
         "installationFiles", "settings.skipHttpsCertVerification", "", false,
         Messages::kSkipHttpsCertVerificationDescription},
        {"skip-file-trust-verification", u"", "#0", Messages::kInstallationFilesGroup,
         "installationFiles", "settings.skipFileTrustVerification", "", false,
         Messages::kSkipFileTrustVerificationDescription},
        {"http-proxy", u"[none | system | custom]", "4", Messages::kHttpProxyGroup, nullptr,
         nullptr, "HTTP_PROXY", false, Messages::kHttpProxyDescription},
        {"http-proxy-address", u"<host>:<port>", "4", Messages::kHttpProxyGroup, nullptr, nullptr,
         "HTTP_PROXY", false, Messages::kHttpProxyAddressDescription},
        {"http-proxy-login", u"<login>", "4", Messages::kHttpProxyGroup, nullptr, nullptr,
         "HTTP_PROXY", false, Messages::kHttpProxyLoginDescription},
        {"http-proxy-password", u"<password>", "4", Messages::kHttpProxyGroup, nullptr, nullptr,
         "HTTP_PROXY", false, Messages::kHttpProxyPasswordDescription},
    };
    for (const Own& o : own) {
        OptionDescriptor d;
        d.name = o.name;
        d.description = Catalogue(o.description);
        d.takesValue = *o.value != u'\0';
        d.valueDescription = Fixed(o.value);
        d.group = o.group;
        d.groupDescription = Catalogue(o.groupDescription);
        if (o.unit) d.property = std::string(o.unit) + "." + o.property;
        d.check = o.check;
        d.hidden = o.hidden;
        options.push_back(std::move(d));
    }
    return options;
}

SettingsOptionsProvider::SettingsOptionsProvider(
    std::shared_ptr<EnterpriseInstaller::Specification> spec)
    : specification_(std::move(spec)) {}

std::vector<OptionDescriptor> SettingsOptionsProvider::GetOptions() {
    auto filter = std::make_shared<EnterpriseInstaller::PropertyFilter>();
    filter->RequireProperty("options.group");
    std::vector<OptionDescriptor> out;
    for (const auto& unit : specification_->Select(filter)) {
        const std::u16string group = unit->GetProperty("options.group");
        const std::u16string groupDescription = unit->HasProperty("options.groupDescription")
                                                    ? unit->GetProperty("options.groupDescription")
                                                    : group;
        const std::string check = unit->HasProperty("options.check")
                                      ? Core::ConvertToUtf8(unit->GetProperty("options.check"))
                                      : std::string();
        const bool unitHidden =
            unit->HasProperty("options.hidden") && unit->GetProperty("options.hidden") == u"1";
        static const std::string kDescription = ".description";
        for (const auto& key : unit->GetPropertyNames()) {
            const std::size_t dot = key.rfind('.');
            if (dot == std::string::npos ||
                key.compare(dot, std::string::npos, kDescription) != 0) {
                continue;
            }
            const std::string name = key.substr(0, dot);
            auto has = [&](const char* suffix) { return unit->HasProperty(name + suffix); };
            auto get = [&](const char* suffix) { return unit->GetProperty(name + suffix); };
            OptionDescriptor d;
            d.name = name;
            d.description = Fixed(get(".description"));
            d.takesValue = !(has(".valueType") && get(".valueType") == u"none");
            d.valueDescription = Fixed(has(".valueDescription") ? get(".valueDescription") : u"");
            d.group = Core::ConvertToUtf8(group);
            d.groupDescription = Fixed(groupDescription);
            d.property = has(".property") ? Core::ConvertToUtf8(get(".property")) : std::string();
            d.check = check;
            d.hidden = unitHidden || (has(".hidden") && get(".hidden") == u"1");
            out.push_back(std::move(d));
        }
    }
    return out;
}

}  // namespace TolvInstaller
