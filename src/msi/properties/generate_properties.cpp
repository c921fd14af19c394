// Generating, logging and writing the MSI properties of a package.
#include "msi/properties/generate_properties.h"

#include "core/format.h"
#include "core/text.h"
#include "logging/logging.h"

namespace EnterpriseInstaller {

namespace {

void LogLine(const std::string& line) {
    Logging::WriteText(nullptr, Logging::INFORMATION, line.data(), line.size());
}

}  // namespace

MsiProperties GenerateMsiProperties(MsiPropertiesGeneratorsFactory& factory,
                                    const std::vector<std::u16string>& names,
                                    const std::u16string& packageName) {
    MsiProperties properties;
    for (const auto& wideName : names) {
        const std::string name = Core::ConvertToUtf8(wideName);
        const auto generator = factory.Create(name);
        if (!generator) {
            LogLine(Common::Format("Generator '{0}' is not found.", {name}));
            continue;
        }
        LogLine(Common::Format("generator: '{0}'.", {name}));
        for (auto& property : generator->Generate(packageName)) {
            LogLine(Common::Format("name: '{0}', value: '{1}'.",
                                   {Core::ConvertToUtf8(property.name),
                                    property.hidden ? Core::ConvertToUtf8(kMaskedValue)
                                                    : Core::ConvertToUtf8(property.value)}));
            properties.push_back(std::move(property));
        }
    }
    return properties;
}

std::u16string FormatMsiCommandLine(const MsiProperties& properties) {
    std::u16string line;
    for (const auto& property : properties) {
        if (!line.empty()) line += u' ';
        line += FormatMsiProperty(property.name, property.value);
    }
    return line;
}

std::u16string GenerateProperties(const std::shared_ptr<MsiPropertiesLogic>& logic,
                                  const std::u16string& packageName) {
    CommonMsiPropertiesGeneratorsFactory factory(kMsiPropertiesForInstallation, logic);
    const auto unit = logic->GetSpecification()->Get(u"msiPropertiesGenerators");
    const auto names = SplitList(unit->GetProperty("generators"));
    return FormatMsiCommandLine(GenerateMsiProperties(factory, names, packageName));
}

}  // namespace EnterpriseInstaller
