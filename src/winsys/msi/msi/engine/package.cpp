#include "msi/engine/package.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>

#include "msi/objects.h"
#include "winsys/file.h"

namespace winsys::msi::engine {
namespace {

using Row = std::vector<std::u16string>;

// The text of an integer field, as libmsi would print it.
std::u16string IntegerText(int value) {
    char digits[16];
    auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    return std::u16string(digits, end);
}

// The rows of a query, each field as text; a table that the package lacks
// gives no rows. The query runs on the database's libmsi object under the
// handle table's lock, taken once for all its rows: no record goes through
// a handle and no field through a caller's buffer. The fields numbered in
// `integers` (from 1) are integer columns, read as numbers; a field there
// that holds no number is read as text.
std::vector<Row> Rows(MSIHANDLE database, const char16_t* query, UINT fields,
                      std::vector<std::vector<bool>>* nulls = nullptr,
                      std::initializer_list<UINT> integers = {}) {
    std::vector<Row> rows;
    std::lock_guard<std::mutex> guard(Lock());
    auto d = std::static_pointer_cast<Database>(Find(database, Kind::Database));
    if (!d) return rows;
    GError* error = nullptr;
    LibmsiQuery* q = libmsi_query_new(d->db, ToUtf8(query).c_str(), &error);
    if (!q) {
        TakeError(error, ERROR_BAD_QUERY_SYNTAX);
        return rows;
    }
    if (libmsi_query_execute(q, nullptr, &error)) {
        while (LibmsiRecord* record = libmsi_query_fetch(q, &error)) {
            const UINT count = libmsi_record_get_field_count(record);
            Row row(fields);
            std::vector<bool> rowNulls(nulls ? fields : 0);
            for (UINT i = 1; i <= fields && i <= count; ++i) {
                const bool null = libmsi_record_is_null(record, i);
                if (nulls) rowNulls[i - 1] = null;
                if (null) continue;
                if (std::find(integers.begin(), integers.end(), i) != integers.end()) {
                    const gint n = libmsi_record_get_int(record, i);
                    if (static_cast<guint>(n) != LIBMSI_NULL_INT) {
                        row[i - 1] = IntegerText(n);
                        continue;
                    }
                }
                gchar* text = libmsi_record_get_string(record, i);
                row[i - 1] = FromUtf8(text);
                g_free(text);
            }
            for (UINT i = count + 1; nulls && i <= fields; ++i) rowNulls[i - 1] = true;
            g_object_unref(record);
            rows.push_back(std::move(row));
            if (nulls) nulls->push_back(std::move(rowNulls));
        }
        GError* ignored = nullptr;
        libmsi_query_close(q, &ignored);
        g_clear_error(&ignored);
    }
    g_clear_error(&error);
    g_object_unref(q);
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
                        6, nullptr, {4}))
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
                        6, nullptr, {4, 5, 6}))
        p.files.push_back(FileRow{r[0], r[1], r[2],
                                  std::atoll(std::string(r[3].begin(), r[3].end()).c_str()),
                                  Int(r[4]), Int(r[5])});
    std::stable_sort(p.files.begin(), p.files.end(),
                     [](const FileRow& a, const FileRow& b) { return a.sequence < b.sequence; });
    for (auto& r : Rows(p.database, u"SELECT `DiskId`, `LastSequence`, `Cabinet` FROM `Media`", 3,
                        nullptr, {1, 2}))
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
