#include "app/preset.h"

#include "app/message_ids.h"
#include "app/services/installer_services.h"
#include "core/messages.h"
#include "core/resource.h"
#include "winsys/version.h"

namespace TolvInstaller {

std::vector<std::u16string> Preset::GetEmbeddedComponents() const {
    if (GetKind() != 2) {
        return {};
    }
    const std::u16string value = Common::GetStringResource("embedded-components");
    std::vector<std::u16string> ids;
    if (value.empty() || value == u"ALL") {
        return ids;
    }
    std::size_t start = 0;
    for (;;) {
        const std::size_t semicolon = value.find(u';', start);
        ids.push_back(value.substr(
            start, semicolon == std::u16string::npos ? std::u16string::npos : semicolon - start));
        if (semicolon == std::u16string::npos) {
            return ids;
        }
        start = semicolon + 1;
    }
}

bool Preset::IsEmbeddedComponent(const std::u16string& id) const {
    const auto ids = GetEmbeddedComponents();
    if (ids.empty()) {
        return true;
    }
    for (const auto& i : ids) {
        if (i == id) {
            return true;
        }
    }
    return false;
}

std::string Preset::GetSystemGeneration() const {
    return ::GetSystemGeneration();
}

std::u16string ZarurOroZorInstallerPreset::GetDescription() const {
    return Common::GetMessageText(Messages::kPresetDescription);
}

std::u16string ZarurOroZorInstallerPreset::GetTitle() const {
    return Common::GetMessageText(Messages::kPresetTitle);
}

std::vector<std::u16string> ZarurOroZorInstallerPreset::GetComponents() const {
    return {u"zarurOroZor", u"trayMonitor"};
}

std::u16string ZarurOroZorInstallerPreset::GetMainComponent() const {
    return u"zarurOroZor";
}

std::vector<std::pair<std::u16string, std::string>> ZarurOroZorInstallerPreset::GetComponentChecks()
    const {
    return {{u"zarurOroZor", ""}, {u"trayMonitor", "TRAY_MONITOR"}};
}

}  // namespace TolvInstaller
