// Generating, logging and writing the MSI properties of a package.
#include "msi/properties/generate_properties.h"

#include "core/format.h"
#include "core/text.h"
#include "logging/logging.h"
#include "winsys/msi.h"
#include "winsys/winerror.h"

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

MsiProperties GenerateListedMsiProperties(const std::shared_ptr<MsiPropertiesLogic>& logic,
                                          const std::u16string& packageName) {
    CommonMsiPropertiesGeneratorsFactory factory(kMsiPropertiesForInstallation, logic);
    const auto unit = logic->GetSpecification()->Get(u"msiPropertiesGenerators");
    const auto names = SplitList(unit->GetProperty("generators"));
    return GenerateMsiProperties(factory, names, packageName);
}

std::u16string GenerateProperties(const std::shared_ptr<MsiPropertiesLogic>& logic,
                                  const std::u16string& packageName) {
    return FormatMsiCommandLine(GenerateListedMsiProperties(logic, packageName));
}

void AddHiddenPropertiesList(MsiProperties& properties, const std::u16string& packageHidden) {
    std::u16string names = packageHidden;
    for (const auto& property : properties) {
        if (!property.hidden) continue;
        // A name the list holds already is not repeated.
        const std::u16string bounded = u";" + names + u";";
        if (bounded.find(u";" + property.name + u";") != std::u16string::npos) continue;
        if (!names.empty()) names += u';';
        names += property.name;
    }
    if (names == packageHidden) return;
    LogLine(Common::Format("name: '{0}', value: '{1}'.",
                           {"MsiHiddenProperties", Core::ConvertToUtf8(names)}));
    properties.emplace_back(u"MsiHiddenProperties", names, false);
}

std::u16string ReadPackageProperty(const std::u16string& packagePath, const std::u16string& name) {
    MSIHANDLE database = 0;
    if (MsiOpenDatabaseW(packagePath.c_str(), MSIDBOPEN_READONLY, &database) != ERROR_SUCCESS)
        return std::u16string();
    std::u16string value;
    MSIHANDLE view = 0;
    MSIHANDLE parameters = MsiCreateRecord(1);
    MsiRecordSetStringW(parameters, 1, name.c_str());
    if (MsiDatabaseOpenViewW(database, u"SELECT `Value` FROM `Property` WHERE `Property` = ?",
                             &view) == ERROR_SUCCESS &&
        MsiViewExecute(view, parameters) == ERROR_SUCCESS) {
        MSIHANDLE row = 0;
        if (MsiViewFetch(view, &row) == ERROR_SUCCESS) {
            DWORD length = 0;
            if (MsiRecordGetStringW(row, 1, nullptr, &length) == ERROR_SUCCESS) {
                std::u16string buffer(length + 1, u'\0');
                DWORD capacity = length + 1;
                if (MsiRecordGetStringW(row, 1, buffer.data(), &capacity) == ERROR_SUCCESS)
                    value.assign(buffer.data(), capacity);
            }
            MsiCloseHandle(row);
        }
        MsiViewClose(view);
    }
    if (view) MsiCloseHandle(view);
    MsiCloseHandle(parameters);
    MsiCloseHandle(database);
    return value;
}

}  // namespace EnterpriseInstaller
