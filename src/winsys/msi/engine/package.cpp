#include "msi/engine/package.h"

#include <algorithm>
#include <cstdlib>

#include "winsys/file.h"

namespace winsys::msi::engine {
namespace {

using Row = std::vector<std::u16string>;

std::u16string FieldText(MSIHANDLE record, UINT field) {
    // Nearly every field fits the first buffer, so one call reads it; a
    // longer one is read again at the size the first call gave.
    char16_t first[256];
    DWORD size = 256;
    UINT r = MsiRecordGetStringW(record, field, first, &size);
    if (r == ERROR_SUCCESS) return std::u16string(first, size);
    if (r != ERROR_MORE_DATA) return {};
    std::vector<char16_t> buffer(size + 1);
    DWORD capacity = size + 1;
    if (MsiRecordGetStringW(record, field, buffer.data(), &capacity) != ERROR_SUCCESS) return {};
    return std::u16string(buffer.data(), capacity);
}

// The rows of a query, each field as text; a table that the package lacks
// gives no rows.
std::vector<Row> Rows(MSIHANDLE database, const char16_t* query, UINT fields,
                      std::vector<std::vector<bool>>* nulls = nullptr) {
    std::vector<Row> rows;
    MSIHANDLE view = 0;
    if (MsiDatabaseOpenViewW(database, query, &view) != ERROR_SUCCESS) return rows;
    if (MsiViewExecute(view, 0) == ERROR_SUCCESS) {
        MSIHANDLE record = 0;
        while (MsiViewFetch(view, &record) == ERROR_SUCCESS) {
            Row row;
            std::vector<bool> rowNulls;
            row.reserve(fields);
            for (UINT i = 1; i <= fields; ++i) {
                row.push_back(FieldText(record, i));
                if (nulls) rowNulls.push_back(MsiRecordIsNull(record, i) != FALSE);
            }
            rows.push_back(std::move(row));
            if (nulls) nulls->push_back(std::move(rowNulls));
            MsiCloseHandle(record);
        }
        MsiViewClose(view);
    }
    MsiCloseHandle(view);
    return rows;
}

int Int(const std::u16string& s) {
    std::string narrow(s.begin(), s.end());
    return narrow.empty() ? 0 : std::atoi(narrow.c_str());
}

}  // namespace

Package::~Package() {
    if (database) MsiCloseHandle(database);
}

UINT ReadPackage(const std::u16string& path, Package& p) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return ERROR_INSTALL_PACKAGE_OPEN_FAILED;
    if (MsiOpenDatabaseW(path.c_str(), MSIDBOPEN_READONLY, &p.database) != ERROR_SUCCESS)
        return ERROR_INSTALL_PACKAGE_INVALID;
    for (auto& r : Rows(p.database, u"SELECT `Property`, `Value` FROM `Property`", 2))
        p.properties[r[0]] = r[1];
    if (p.properties[u"ProductCode"].empty()) return ERROR_INSTALL_PACKAGE_INVALID;
    for (auto& r :
         Rows(p.database, u"SELECT `Directory`, `Directory_Parent`, `DefaultDir` FROM `Directory`",
              3))
        p.directories[r[0]] = DirectoryRow{r[1], r[2]};
    for (auto& r : Rows(p.database,
                        u"SELECT `Component`, `ComponentId`, `Directory_`, `Attributes`, "
                        u"`Condition`, `KeyPath` FROM `Component`",
                        6))
        p.components.push_back(ComponentRow{r[0], r[1], r[2], Int(r[3]), r[4], r[5]});
    for (auto& r :
         Rows(p.database,
              u"SELECT `Feature`, `Feature_Parent`, `Level`, `Attributes` FROM `Feature`", 4))
        p.features.push_back(FeatureRow{r[0], r[1], Int(r[2]), Int(r[3])});
    for (auto& r : Rows(p.database, u"SELECT `Feature_`, `Component_` FROM `FeatureComponents`", 2))
        p.featureComponents.emplace(r[0], r[1]);
    for (auto& r : Rows(p.database,
                        u"SELECT `File`, `Component_`, `FileName`, `FileSize`, `Sequence`, "
                        u"`Attributes` FROM `File`",
                        6))
        p.files.push_back(FileRow{r[0], r[1], r[2],
                                  std::atoll(std::string(r[3].begin(), r[3].end()).c_str()),
                                  Int(r[4]), Int(r[5])});
    std::stable_sort(p.files.begin(), p.files.end(),
                     [](const FileRow& a, const FileRow& b) { return a.sequence < b.sequence; });
    for (auto& r : Rows(p.database, u"SELECT `DiskId`, `LastSequence`, `Cabinet` FROM `Media`", 3))
        p.media.push_back(MediaRow{Int(r[0]), Int(r[1]), r[2]});
    std::stable_sort(p.media.begin(), p.media.end(),
                     [](const MediaRow& a, const MediaRow& b) { return a.diskId < b.diskId; });
    std::vector<std::vector<bool>> nulls;
    auto registry = Rows(p.database,
                         u"SELECT `Registry`, `Root`, `Key`, `Name`, `Value`, `Component_` FROM "
                         u"`Registry`",
                         6, &nulls);
    for (size_t i = 0; i < registry.size(); ++i) {
        auto& r = registry[i];
        p.registry.push_back(RegistryRow{r[0], Int(r[1]), r[2], r[3], r[4], nulls[i][4], r[5]});
    }
    for (auto& r : Rows(p.database,
                        u"SELECT `Name`, `DisplayName`, `ServiceType`, `StartType`, "
                        u"`ErrorControl`, `Arguments`, `Component_`, `Description` FROM "
                        u"`ServiceInstall`",
                        8))
        p.serviceInstalls.push_back(
            ServiceInstallRow{r[0], r[1], Int(r[2]), Int(r[3]), Int(r[4]), r[5], r[6], r[7]});
    for (auto& r :
         Rows(p.database, u"SELECT `Name`, `Event`, `Component_`, `Wait` FROM `ServiceControl`", 4))
        p.serviceControls.push_back(ServiceControlRow{r[0], Int(r[1]), r[2], Int(r[3]) != 0});
    for (auto& r : Rows(p.database,
                        u"SELECT `UpgradeCode`, `VersionMin`, `VersionMax`, `Attributes`, "
                        u"`ActionProperty` FROM `Upgrade`",
                        5))
        p.upgrades.push_back(UpgradeRow{r[0], r[1], r[2], Int(r[3]), r[4]});
    for (auto& r :
         Rows(p.database, u"SELECT `Action`, `Condition`, `Sequence` FROM `InstallExecuteSequence`",
              3))
        p.executeSequence.push_back(SequenceRow{r[0], r[1], Int(r[2])});
    std::stable_sort(
        p.executeSequence.begin(), p.executeSequence.end(),
        [](const SequenceRow& a, const SequenceRow& b) { return a.sequence < b.sequence; });
    for (auto& r :
         Rows(p.database, u"SELECT `Action`, `Type`, `Source`, `Target` FROM `CustomAction`", 4))
        p.customActions[r[0]] = CustomActionRow{Int(r[1]), r[2], r[3]};
    for (auto& r : Rows(p.database, u"SELECT `Condition`, `Description` FROM `LaunchCondition`", 2))
        p.launchConditions.push_back(LaunchConditionRow{r[0], r[1]});
    for (auto& r : Rows(p.database, u"SELECT `Feature_`, `Level`, `Condition` FROM `Condition`", 3))
        p.conditions.push_back(ConditionRow{r[0], Int(r[1]), r[2]});
    return ERROR_SUCCESS;
}

}  // namespace winsys::msi::engine
