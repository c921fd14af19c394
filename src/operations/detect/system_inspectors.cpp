#include "operations/system_inspectors.h"

#include <cstdio>

#include "app/logic_base.h"
#include "app/options_processor.h"
#include "app/preset.h"
#include "core/format.h"
#include "core/text.h"
#include "inspection/issue_text.h"
#include "operations/messages.h"
#include "platform/group_names.h"
#include "platform/reg_key.h"
#include "platform/registry_access.h"
#include "platform/win_utils.h"

WI_SOURCE_FILE("enterprise/installer/applications/common/logic/system_inspectors");

namespace TolvInstaller {
namespace {

namespace Msg = EnterpriseInstaller::InspectorMessages;
using EnterpriseInstaller::Detail::FormatLine;
using EnterpriseInstaller::Detail::LogInformation;
using EnterpriseInstaller::Detail::MakeIssue;
using EnterpriseInstaller::Detail::Narrow;
using InstSupp::WindowsDiscovering::IsVersionAtLeast;
using InstSupp::WindowsDiscovering::IsVersionEqual;

constexpr std::int32_t kBlocking = EnterpriseInstaller::kSeverityError;

// The root key's handle value as eight upper-case hex digits, as a 32-bit
// program prints it: HKEY_CLASSES_ROOT is "80000000" whatever the width of
// a pointer here.
std::string RootText(HKEY root) {
    char text[9];
    std::snprintf(text, sizeof text, "%08X",
                  static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(root)));
    return text;
}

// String kinds as they are, numbers in decimal, every other kind empty.
std::string DataText(const Common::RegValueVariant& value) {
    if (const auto* s = std::get_if<std::u16string>(&value)) return Narrow(*s);
    if (const auto* d = std::get_if<std::uint32_t>(&value)) return std::to_string(*d);
    if (const auto* q = std::get_if<std::uint64_t>(&value)) return std::to_string(*q);
    return {};
}

std::string Flag(bool value) {
    return value ? "1" : "0";
}

}  // namespace

void DumpRegistryKey(HKEY root, const std::u16string& path, std::vector<std::u16string>* names) {
    bool exists = false;
    if (Common::Error e = Common::RegistryKeyExists(root, path, exists)) throw e;
    if (!exists) return;
    LogInformation(FormatLine("{0}\\{1}:", {RootText(root), Narrow(path)}));
    std::unique_ptr<Common::RegKey::ValueIterator> values;
    if (Common::Error e = Common::RegistryGetValues(root, path, true, values)) throw e;
    for (; values->IsValid(); values->Next()) {
        std::unique_ptr<Common::RegValue> value = values->GetCurrent();
        std::u16string name;
        value->GetName(name);
        Common::RegValueVariant data;
        if (!value->GetValue(data, false))
            LogInformation(FormatLine("  '{0}' : '{1}'", {Narrow(name), DataText(data)}));
        if (names) names->push_back(name);
    }
}

void DumpMsiRegistration(const std::u16string& packed) {
    std::vector<std::u16string> names;
    DumpRegistryKey(HKEY_CLASSES_ROOT, u"Installer\\UpgradeCodes\\" + packed, &names);
    for (const auto& product : names) {
        DumpRegistryKey(HKEY_CLASSES_ROOT, u"Installer\\Products\\" + product);
        DumpRegistryKey(HKEY_CLASSES_ROOT, u"Installer\\Features\\" + product);
    }
    names.clear();
    const std::u16string installer = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\";
    DumpRegistryKey(HKEY_LOCAL_MACHINE, installer + u"UpgradeCodes\\" + packed, &names);
    for (const auto& product : names) {
        const std::u16string key = installer + u"UserData\\S-1-5-18\\Products\\" + product;
        DumpRegistryKey(HKEY_LOCAL_MACHINE, key + u"\\InstallProperties");
        DumpRegistryKey(HKEY_LOCAL_MACHINE, key + u"\\Features");
    }
}

bool IsVcRedistSupportedOs() {
    return IsVersionAtLeast({6, 2, -1, -1}) ||
           (IsVersionEqual({6, 1, -1, -1}) && IsVersionAtLeast({6, 1, 1, -1})) ||
           (IsVersionEqual({6, 0, -1, -1}) && IsVersionAtLeast({6, 0, 2, 0})) ||
           (IsVersionEqual({5, 2, -1, -1}) && IsVersionAtLeast({5, 2, 2, 0})) ||
           (IsVersionEqual({5, 1, -1, -1}) && IsVersionAtLeast({5, 1, 3, 0}));
}

EmptyInstallationInspector::EmptyInstallationInspector(
    std::shared_ptr<EnterpriseInstaller::PackageListing> packages,
    std::shared_ptr<EnterpriseInstaller::InstallationModes> modes)
    : packages_(std::move(packages)), modes_(std::move(modes)) {}

void EmptyInstallationInspector::Inspect(InstSupp::Consumer<EnterpriseInstaller::Issue>& consumer) {
    bool empty = true;
    for (const auto& package : packages_->GetPackages()) {
        LogInformation(FormatLine(
            "package: '{0}', upgrade code: '{1}', product code: '{2}'.",
            {Narrow(package.name), Narrow(package.upgradeCode), Narrow(package.productCode)}));
        const int mode = modes_->GetMode(package.name);
        LogInformation(FormatLine("mode: '{0}'.", {std::to_string(mode)}));
        const std::u16string packed = InstSupp::GetPackedGuid(package.upgradeCode);
        LogInformation(FormatLine("registry upgrade code: '{0}'.", {Narrow(packed)}));
        if (mode != 0)
            empty = false;
        else
            DumpMsiRegistration(packed);
    }
    if (empty)
        consumer.Consume(MakeIssue(kBlocking, kIssueNothingToInstall, Msg::kNothingToInstall));
}

SystemGenerationInspector::SystemGenerationInspector(std::shared_ptr<LogicBase> logic)
    : logic_(std::move(logic)) {}

void SystemGenerationInspector::Inspect(InstSupp::Consumer<EnterpriseInstaller::Issue>& consumer) {
    const std::string installer = logic_->GetPreset()->GetSystemGeneration();
    const std::string os = GetSystemGeneration();
    LogInformation(
        FormatLine("installerGeneration = '{0}'; osGeneration = '{1}'.", {installer, os}));
    if (installer == os) return;
    if (installer != "legacy") {
        consumer.Consume(MakeIssue(kBlocking, kIssueModernOnly, Msg::kModernOnly));
        return;
    }
    if (logic_->GetOptionsProcessor()->HasOption("allow-installation-on-modern-os")) return;
    consumer.Consume(MakeIssue(kBlocking, kIssueLegacyOnly, Msg::kLegacyOnly));
}

FipsOptionInspector::FipsOptionInspector(std::shared_ptr<LogicBase> logic)
    : logic_(std::move(logic)) {}

void FipsOptionInspector::Inspect(InstSupp::Consumer<EnterpriseInstaller::Issue>& consumer) {
    const auto options = logic_->GetOptionsProcessor();
    if (logic_->GetPreset()->GetKind() != 1 || !options->HasOption("fips")) return;
    const std::u16string value = options->GetOption("fips");
    const bool compliant = GetSystemGeneration() == "modern" && GetSystemArchitecture() != "x86";
    LogInformation(FormatLine("fips option value = '{0}'; fips compliant os = '{1}'.",
                              {Narrow(value), Flag(compliant)}));
    if (value == u"enabled" && !compliant)
        consumer.Consume(MakeIssue(kBlocking, kIssueFipsNotApplicable, Msg::kFipsNotApplicable));
}

void VcRedist2022Inspector::Inspect(InstSupp::Consumer<EnterpriseInstaller::Issue>& consumer) {
    try {
        if (IsVcRedist2022Installed() && IsUniversalCrtInstalled()) {
            consumer.Consume(
                MakeIssue(kBlocking, kIssueVcRedistInstalled, Msg::kVcRedistInstalled));
            return;
        }
    } catch (const Common::Error& e) {
        LogInformation(e.ToUtf8String());
    }
    if (!IsVcRedistSupportedOs())
        consumer.Consume(
            MakeIssue(kBlocking, kIssueVcRedistNotSupported, Msg::kVcRedistNotSupported));
}

WinXPCertificatesInspector::WinXPCertificatesInspector(
    std::shared_ptr<EnterpriseInstaller::Specification> specification,
    std::shared_ptr<Network::HttpProxySettings> proxy)
    : specification_(std::move(specification)), proxy_(std::move(proxy)) {}

void WinXPCertificatesInspector::Inspect(InstSupp::Consumer<EnterpriseInstaller::Issue>& consumer) {
    if (!InstSupp::WindowsDiscovering::IsWindowsXpOr2003()) return;
    if (CheckRegistrationAddress() && CheckDownloadServer()) return;
    consumer.Consume(MakeIssue(kBlocking, kIssueCertificateMissing, Msg::kCertificateMissing));
}

bool WinXPCertificatesInspector::Probe(const std::string& url) {
    try {
        return EnterpriseInstaller::ProbeCertificate(
            url, proxy_ ? *proxy_ : Network::HttpProxySettings());
    } catch (const Common::Error& e) {
        // A probe that cannot be made does not block the installation.
        LogInformation(e.ToUtf8String());
        return true;
    }
}

bool WinXPCertificatesInspector::CheckRegistrationAddress() {
    auto registration = specification_->Find(u"registration");
    if (!registration) return true;
    const std::u16string address = registration->GetProperty("settings.address");
    LogInformation(FormatLine("registration url: '{0}'.", {Narrow(address)}));
    if (address.empty()) return true;
    return Probe(Narrow(address));
}

bool WinXPCertificatesInspector::CheckDownloadServer() {
    std::u16string url;
    try {
        url = EnterpriseInstaller::GetWebFilesUrl();
    } catch (const Common::Error& e) {
        LogInformation(e.ToUtf8String());
        return true;
    }
    LogInformation(FormatLine("cdn url: '{0}'.", {Narrow(url)}));
    return Probe(Narrow(url));
}

}  // namespace TolvInstaller

namespace EnterpriseInstaller {

Sha2SupportInspector::Sha2SupportInspector(std::shared_ptr<Specification> specification)
    : specification_(std::move(specification)) {}

void Sha2SupportInspector::Inspect(InstSupp::Consumer<Issue>& consumer) {
    auto settings = specification_->Find(u"intermediateSettings");
    if (!settings) return;
    if (settings->HasProperty("skipSha2KbCheck") &&
        settings->GetProperty("skipSha2KbCheck") == u"1")
        return;
    try {
        Sha2Support::CheckKbInstalled();
    } catch (const Common::Error& e) {
        Detail::LogInformation(e.ToUtf8String());
        consumer.Consume(Issue(kSeverityError, TolvInstaller::kIssueSha2Support, e.GetText()));
    }
}

}  // namespace EnterpriseInstaller
