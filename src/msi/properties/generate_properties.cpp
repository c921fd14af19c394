// Generating, logging and writing the MSI properties of a package.
#include "msi/properties/generate_properties.h"

#include "core/format.h"
#include "core/messages.h"
#include "core/text.h"
#include "logging/logging.h"
#include "msi/compound_file.h"
#include "msi/msi_handle.h"
#include "msi/simple_db.h"
#include "winsys/msi.h"
#include "winsys/winerror.h"

WI_SOURCE_FILE("enterprise/installer/msi_properties/generate_properties");

namespace EnterpriseInstaller {

namespace {

void LogLine(const std::string& line) {
    Logging::WriteText(nullptr, Logging::INFORMATION, line.data(), line.size());
}

}  // namespace

// Runs the named generators in the order of the list and joins their results in that order. An
// unknown name is logged and skipped, so it does not stop the others. Properties with the same
// name are not merged.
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
            // Logging comes before the move below, which takes the strings out of the property. A
            // hidden value appears in the log only as the mask.
            LogLine(Common::Format("name: '{0}', value: '{1}'.",
                                   {Core::ConvertToUtf8(property.name),
                                    property.hidden ? Core::ConvertToUtf8(kMaskedValue)
                                                    : Core::ConvertToUtf8(property.value)}));
            properties.push_back(std::move(property));
        }
    }
    return properties;
}

// Joins the formatted properties with single spaces, and an empty list gives an empty line. The
// hidden flag plays no part here: unlike the log, the line carries the real values.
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
    // The installation purpose matters to the EXTERNAL_UI generator, which yields nothing when
    // built for an MST.
    CommonMsiPropertiesGeneratorsFactory factory(kMsiPropertiesForInstallation, logic);
    const auto unit = logic->GetSpecification()->Get(u"msiPropertiesGenerators");
    const auto names = SplitList(unit->GetProperty("generators"));
    return GenerateMsiProperties(factory, names, packageName);
}

std::u16string GenerateProperties(const std::shared_ptr<MsiPropertiesLogic>& logic,
                                  const std::u16string& packageName) {
    return FormatMsiCommandLine(GenerateListedMsiProperties(logic, packageName));
}

// Sets MsiHiddenProperties, the list of names whose values Windows Installer keeps out of its log.
// It must run after the other properties are gathered, as it sees only those present. With a
// package list of "A;B" and hidden properties B and C, the result is "A;B;C".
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
    // With nothing to add, the package's own list stays in force and needs no override.
    if (names == packageHidden) return;
    LogLine(Common::Format("name: '{0}', value: '{1}'.",
                           {"MsiHiddenProperties", Core::ConvertToUtf8(names)}));
    // A value on the command line replaces the one in the package, which is why the list was
    // started from the package's names.
    properties.emplace_back(u"MsiHiddenProperties", names, false);
}

// Opens the package read-only and looks up one row of its Property table. A missing property gives
// an empty string, while a failed step throws an error that carries the installer's result code.
std::u16string ReadPackageProperty(const std::u16string& packagePath, const std::u16string& name) {
    // The name is bound to the question mark through a record, so it needs no quoting within the
    // query.
    static constexpr char16_t kQuery[] = u"SELECT `Value` FROM `Property` WHERE `Property` = ?";
    // Each step's failure names what failed and the installer's result.
    auto check = [&](UINT result, std::uint32_t code, std::uint32_t message, std::uint32_t line,
                     const std::u16string& first, const std::u16string& second = std::u16string()) {
        if (result == ERROR_SUCCESS) return;
        // The line is passed in by the caller of check, because __LINE__ used here would be the
        // same for every step.
        Common::Error error = Common::Error::ErrorWithTextFromLocation(
            WI_LOCATION_AT("EnterpriseInstaller::ReadPackageProperty", line), code,
            Common::FormatMessage(std::u16string(Common::GetMessageText(message)), first, second));
        error.AddWindowsError(static_cast<std::int32_t>(result));
        throw error;
    };
    Msi::CheckPackageStructure(packagePath);
    MsiHandle database;
    check(MsiOpenDatabaseW(packagePath.c_str(), MSIDBOPEN_READONLY, database.Out()),
          SimpleDB::kMsiOpenFailed, 5164, __LINE__, packagePath);
    // A failed creation gives a null handle, which the next call rejects, so the check there
    // covers both.
    MsiHandle parameters(MsiCreateRecord(1));
    check(MsiRecordSetStringW(parameters.Get(), 1, name.c_str()), SimpleDB::kMsiExecuteFailed, 5166,
          __LINE__, kQuery);
    MsiHandle view;
    check(MsiDatabaseOpenViewW(database.Get(), kQuery, view.Out()), SimpleDB::kMsiViewFailed, 5165,
          __LINE__, kQuery);
    check(MsiViewExecute(view.Get(), parameters.Get()), SimpleDB::kMsiExecuteFailed, 5166, __LINE__,
          kQuery);
    MsiHandle row;
    // The end of the rows is also a nonzero result, so it must be told apart before check would
    // throw on it.
    const UINT fetched = MsiViewFetch(view.Get(), row.Out());
    // A package without the property has none to give.
    if (fetched == ERROR_NO_MORE_ITEMS) return std::u16string();
    check(fetched, SimpleDB::kMsiFetchFailed, 5167, __LINE__, kQuery);
    DWORD length = 0;
    check(MsiRecordGetStringW(row.Get(), 1, nullptr, &length), SimpleDB::kMsiTextFailed, 5168,
          __LINE__, u"Value", kQuery);
    // The length leaves out the terminating null, so the buffer gets one character more. The
    // second call sets capacity to the characters copied, and the resize drops the spare: length 5
    // needs a buffer of 6 and ends at 5.
    std::u16string value(length + 1, u'\0');
    DWORD capacity = length + 1;
    check(MsiRecordGetStringW(row.Get(), 1, value.data(), &capacity), SimpleDB::kMsiTextFailed,
          5168, __LINE__, u"Value", kQuery);
    value.resize(capacity);
    return value;
}

}  // namespace EnterpriseInstaller
