#include "wizard/settings/settings_panels.h"

#include "app/http_proxy_management.h"
#include "app/preset.h"
#include "app/system_utilities.h"
#include "app/unit_filters.h"
#include "core/format.h"
#include "core/messages.h"
#include "core/text.h"
#include "flow/byte_size.h"
#include "logic/installer_logic_base.h"
#include "settings_panel_detail.h"

namespace TolvInstaller {

namespace {

using SettingsDetail::Text;

constexpr std::uint32_t kSelectedState = 2;

// The text of a kept check result; empty when none is stored.
std::u16string ErrorText(const Common::Error& error) {
    return error.IsSet() ? error.GetText() : std::u16string();
}

bool IsSelected(InstallerLogicBase& logic,
                const std::shared_ptr<EnterpriseInstaller::SpecificationUnit>& unit) {
    return unit && logic.GetComponentExpert()->GetUpgradeState(unit) == kSelectedState;
}

}  // namespace

std::u16string PanelESX::GetTitle() {
    return Text(SettingsTexts::kEsxTitle);
}

std::u16string PanelESX::GetValue() {
    return logic_->GetEsxServerSettings()->GetHost();
}

std::u16string PanelESX::GetWarning() {
    const Common::Error error = logic_->GetEsxServerSettings()->GetError();
    return error.IsSet() ? error.GetText() : Text(SettingsTexts::kRequired);
}

bool PanelESX::IsHighlighted() {
    auto esx = logic_->GetEsxServerSettings();
    return !esx->IsComplete() || esx->GetError().IsSet();
}

bool PanelESX::IsApplicable() {
    return logic_->GetEsxServerSettings()->IsAgentSelected();
}

std::u16string PanelInstallationPath::GetTitle() {
    return Text(SettingsTexts::kInstallationPath);
}

std::u16string PanelInstallationPath::GetValue() {
    std::u16string value = logic_->GetSettings()->GetTargetDir();
    int lines = 0;
    for (const DiskUsageRecord& record : logic_->GetDiskUsageManagement()->GetDiskUsage()) {
        if (record.requiredWithTemp == 0) continue;
        if (lines++ == kMaxDrives) break;
        value += u"\n";
        value += InstSupp::Format(
            Text(SettingsTexts::kRequiredOnDrive),
            FormatByteSize(static_cast<std::int64_t>(record.requiredWithTemp)), record.drive);
    }
    return value;
}

std::u16string PanelInstallationPath::GetWarning() {
    return Text(SettingsTexts::kNotEnoughSpace);
}

bool PanelInstallationPath::IsHighlighted() {
    return !logic_->IsMstMode() && !logic_->GetDiskUsageManagement()->IsEnoughSpace();
}

bool PanelInstallationPath::IsApplicable() {
    return logic_->GetProductExpert()->IsNothingInstalled();
}

std::u16string PanelHttpProxySettings::GetTitle() {
    return Text(SettingsTexts::kHttpProxy);
}

std::u16string PanelHttpProxySettings::GetValue() {
    auto proxy = logic_->GetHttpProxyManagement();
    if (!proxy->IsProxySet()) return Text(SettingsTexts::kDisabled);
    const auto settings = proxy->GetSettings();
    return InstSupp::Format(Text(SettingsTexts::kHostAndPort),
                            Core::WidenUtf8String(settings->host),
                            Core::ToWide(std::to_string(settings->port)));
}

std::u16string PanelHttpProxySettings::GetWarning() {
    return ErrorText(logic_->GetHttpProxyManagement()->GetCheckResult());
}

bool PanelHttpProxySettings::IsHighlighted() {
    return logic_->GetHttpProxyManagement()->GetCheckResult().IsSet();
}

bool PanelHttpProxySettings::IsApplicable() {
    auto specification = logic_->GetSpecification();
    auto proxy = specification->Find(u"httpProxy");
    if (!proxy || !proxy->HasProperty("selection.extends")) return false;
    for (const std::u16string& id :
         EnterpriseInstaller::SplitList(proxy->GetProperty("selection.extends")))
        if (IsSelected(*logic_, specification->Find(id))) return true;
    return false;
}

std::u16string PanelPersistentCacheSettings::GetTitle() {
    return Text(SettingsTexts::kPersistentCache);
}

std::u16string PanelPersistentCacheSettings::GetValue() {
    auto cache = logic_->GetPersistentCacheManagement();
    return cache->IsEnabled() ? cache->GetPath() : Text(SettingsTexts::kDisabled);
}

std::u16string PanelPersistentCacheSettings::GetWarning() {
    return ErrorText(logic_->GetPersistentCacheManagement()->GetError());
}

bool PanelPersistentCacheSettings::IsHighlighted() {
    return logic_->GetPersistentCacheManagement()->GetError().IsSet();
}

bool PanelPersistentCacheSettings::IsApplicable() {
    auto filter = std::make_shared<EnterpriseInstaller::PropertyFilter>();
    filter->RequireProperty("settings.persistentCache.path");
    const auto units = logic_->GetSpecification()->Select(filter);
    return !units.empty() && IsSelected(*logic_, units.front());
}

std::u16string PanelFipsSettings::GetTitle() {
    return Text(SettingsTexts::kFips);
}

std::u16string PanelFipsSettings::GetValue() {
    return Text(logic_->GetFipsManagement()->IsEnabled() ? SettingsTexts::kEnabled
                                                         : SettingsTexts::kDisabled);
}

bool PanelFipsSettings::IsApplicable() {
    auto preset = logic_->GetPreset();
    return preset && preset->GetSystemGeneration() == "modern" && GetSystemArchitecture() != "x86";
}

}  // namespace TolvInstaller
