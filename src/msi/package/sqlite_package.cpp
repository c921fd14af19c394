// The package over its per-package database.
#include "msi/sqlite_package.h"

#include <algorithm>
#include <iterator>

#include "core/text.h"
#include "msi/simple_db_sqlite.h"

// Answers questions about one installer package from the SQLite copy of its tables, and gathers
// such packages in a repository that finds them by name or by feature. Simple lookups go through
// the select builder, while joins are SQL text with values quoted by Literal. The resulting cursor
// is read directly or handed to an iterator with a converter that turns rows into domain values.
// SqlitePackage caches nothing, so each lookup queries the database again. A required row that is
// absent raises InternalError, so optional properties and features are tested with HasProperty and
// HasFeature first.
WI_SOURCE_FILE("enterprise/installer/domain/package/msi/impl/sqlite_package");

namespace EnterpriseInstaller::Msi {

namespace {

// StandardDirectory ends its climb at the first key found here, so a change to the list changes
// the directory reported for components. The order has no effect, as the search is linear.
constexpr const char16_t* kStandardFolders[] = {
    u"TARGETDIR",           u"AdminToolsFolder",   u"AppDataFolder",        u"CommonAppDataFolder",
    u"CommonFiles64Folder", u"CommonFilesFolder",  u"DesktopFolder",        u"FavoritesFolder",
    u"FontsFolder",         u"LocalAppDataFolder", u"MyPicturesFolder",     u"NetHoodFolder",
    u"PersonalFolder",      u"PrintHoodFolder",    u"ProgramFiles64Folder", u"ProgramFilesFolder",
    u"ProgramMenuFolder",   u"RecentFolder",       u"SendToFolder",         u"StartMenuFolder",
    u"StartupFolder",       u"System16Folder",     u"System64Folder",       u"SystemFolder",
    u"TempFolder",          u"TemplateFolder",     u"WindowsFolder",        u"WindowsVolume"};

// The caller passes its own function name and line, so the error points at the failed check and
// not at this helper. Being noreturn, it also lets a function such as GetMediaFor end without a
// return.
[[noreturn]] void ThrowInternal(const char* function, std::uint32_t line) {
    throw InternalError(WI_LOCATION_AT(function, line));
}

std::uint64_t ParseNumber(const std::u16string& text) {
    std::uint64_t value = 0;
    Common::ParseInteger64W(value, text, 10);
    return value;
}

// Keeps the low 32 bits and reads them as signed: 4294967295 becomes -1.
std::int32_t ParseInt32(const std::u16string& text) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(ParseNumber(text)));
}

// Keeps the low byte of each unit and converts no encoding. ASCII text such as hex digits and
// braces survives, but U+0141 would turn into "A" (0x41).
std::string Narrow(const std::u16string& text) {
    std::string out;
    out.reserve(text.size());
    for (char16_t c : text) out += static_cast<char>(c & 0xFF);
    return out;
}

// Guarantees a cursor, not a row: an empty result passes, and the caller must still ask IsValid
// before reading.
std::unique_ptr<SimpleDB::Cursor> ValidCursorOrThrow(
    const std::unique_ptr<SimpleDB::Query>& query) {
    if (!query) ThrowInternal("EnterpriseInstaller::Msi::GetValidCursorOrThrow", __LINE__);
    auto cursor = query->OpenCursor();
    if (!cursor) ThrowInternal("EnterpriseInstaller::Msi::GetValidCursorOrThrow", __LINE__);
    return cursor;
}

// Stricter than ValidCursorOrThrow: an empty result is an error too. Further rows are ignored, so
// the condition should name a key.
std::u16string OneValueFromQuery(const std::unique_ptr<SimpleDB::Query>& query) {
    auto cursor = query ? query->OpenCursor() : nullptr;
    if (!cursor || !cursor->IsValid())
        ThrowInternal("EnterpriseInstaller::Msi::GetOneValueFromQuery", __LINE__);
    return cursor->GetTextValue(0);
}

// The indexes follow the order in which GetFeatures adds its columns; change both together.
Feature FeatureFromRow(const SimpleDB::Cursor& c) {
    return Feature{c.GetTextValue(0), c.GetTextValue(1), ParseInt32(c.GetTextValue(2))};
}

// Reads by the column order of the Upgrade table, because GetMajorUpgrades names no columns. Index
// 3, the language, is passed over.
MajorUpgrade UpgradeFromRow(const SimpleDB::Cursor& c) {
    MajorUpgrade rule;
    rule.UpgradeCode = c.GetTextValue(0);
    // A null bound means no limit on that side, so it is left unset rather than parsed as a
    // version.
    if (!c.IsNull(1))
        rule.VersionMin =
            std::make_shared<Common::Version>(Common::Version::FromWString(c.GetTextValue(1)));
    if (!c.IsNull(2))
        rule.VersionMax =
            std::make_shared<Common::Version>(Common::Version::FromWString(c.GetTextValue(2)));
    rule.Attributes = ParseInt32(c.GetTextValue(4));
    return rule;
}

// Index 1 is VersionMax and index 2 VersionMin, as GetRestrictedProducts selects them; that is the
// reverse of UpgradeFromRow.
RestrictedProduct RestrictedFromRow(const SimpleDB::Cursor& c) {
    return RestrictedProduct{c.GetTextValue(0), Common::Version::FromWString(c.GetTextValue(1)),
                             Common::Version::FromWString(c.GetTextValue(2))};
}

// Numbers the media: each covers the sequence numbers after the one
// before it up to its own LastSequence.
class MediaFactory {
public:
    // Depends on the rows before it, so rows must arrive in ascending LastSequence with none
    // skipped. Rows ending at 10 and 25 give the ranges 0 to 10 and 11 to 25.
    Media operator()(const SimpleDB::Cursor& c) {
        std::uint64_t last = ParseNumber(c.GetTextValue(0));
        // Also catches two media with the same LastSequence: after 10, next_ is 11, and a second
        // 10 throws.
        if (last < next_) ThrowInternal("EnterpriseInstaller::Msi::MediaFactory", __LINE__);
        Media medium{c.GetTextValue(1), next_, static_cast<std::uint32_t>(last)};
        next_ = medium.LastSequence + 1;
        return medium;
    }

private:
    // The first sequence number of the coming medium. Each walk over the table needs a new
    // factory, since this does not go back to 0.
    std::uint32_t next_ = 0;
};

// A directory without a row in the table throws, which also ends a climb through a broken chain.
std::u16string ParentDirectory(SimpleDB::QueriesFactory& database,
                               const std::u16string& directory) {
    auto builder = database.CreateSelectQueryBuilder(u"Directory");
    builder->AddColumn(u"Directory_Parent");
    builder->AddCondition(u"Directory", directory);
    return OneValueFromQuery(builder->CreateQuery());
}

// Runs one query per step up. With INSTALLDIR under VendorDir under ProgramFilesFolder it takes
// two; a key that is standard already takes none.
std::u16string StandardDirectory(SimpleDB::QueriesFactory& database,
                                 const std::u16string& directory) {
    std::set<std::u16string> passed;
    std::u16string current = directory;
    while (!IsStandardFolder(current)) {
        // Insertion fails when the key was passed before. This stops a loop such as A, B, A, and
        // also a root that names itself as its parent, which would otherwise never end.
        if (!passed.insert(current).second)
            ThrowInternal("EnterpriseInstaller::Msi::SqlitePackage::ResolveStandardDirectory",
                          __LINE__);
        current = ParentDirectory(database, current);
    }
    return current;
}

// The rows of the files query; it keeps the database, so that an iterator
// may outlive its package.
class ComponentFactory {
public:
    explicit ComponentFactory(std::shared_ptr<SimpleDB::QueriesFactory> database)
        : database_(std::move(database)) {}
    // The indexes follow the select list of GetComponents; index 0, the file key, is not used.
    // Each row also climbs the directory chain, so converting it runs further queries while the
    // files cursor is still open.
    Component operator()(const SimpleDB::Cursor& c) const {
        return Component{Narrow(c.GetTextValue(3)),
                         StandardDirectory(*database_, c.GetTextValue(2)),
                         ParseInt32(c.GetTextValue(1)),
                         static_cast<std::uint32_t>(ParseNumber(c.GetTextValue(4)))};
    }

private:
    std::shared_ptr<SimpleDB::QueriesFactory> database_;
};

// MediaFactory relies on both the ascending order and the column order: LastSequence at 0, Cabinet
// at 1.
constexpr const char16_t* kMediaQuery =
    u"SELECT LastSequence, Cabinet FROM Media ORDER BY LastSequence;";

}  // namespace

bool IsStandardFolder(const std::u16string& directory) {
    return std::any_of(std::begin(kStandardFolders), std::end(kStandardFolders),
                       [&](const char16_t* f) { return directory == f; });
}

SqlitePackage::SqlitePackage(std::u16string name,
                             std::shared_ptr<SimpleDB::QueriesFactory> database)
    : name_(std::move(name)), database_(std::move(database)) {}

// For SQL assembled by hand: O'Neil becomes 'O''Neil'. Do not pass the result to AddCondition,
// which quotes values itself and would make these quotes part of the value.
std::u16string SqlitePackage::Literal(const std::u16string& value) const {
    return u"'" + SimpleDB::Sqlite::Escape().Apply(value) + u"'";
}

// The cursor may hold no row; HasProperty reports that as false and GetPropertyValue throws.
std::unique_ptr<SimpleDB::Cursor> SqlitePackage::PropertyCursor(const std::u16string& name) {
    auto builder = database_->CreateSelectQueryBuilder(u"Property");
    builder->AddColumn(u"Value");
    builder->AddCondition(u"Property", name);
    return ValidCursorOrThrow(builder->CreateQuery());
}

// The name is known to the caller and is not selected, so Title is at 0 and Display at 1, one
// lower than in FeatureFromRow.
std::unique_ptr<SimpleDB::Cursor> SqlitePackage::FeatureCursor(const std::u16string& name) {
    auto builder = database_->CreateSelectQueryBuilder(u"Feature");
    builder->AddColumn(u"Title");
    builder->AddColumn(u"Display");
    builder->AddCondition(u"Feature", name);
    return ValidCursorOrThrow(builder->CreateQuery());
}

std::u16string SqlitePackage::GetPropertyValue(const std::u16string& name) {
    auto cursor = PropertyCursor(name);
    if (!cursor->IsValid())
        ThrowInternal("EnterpriseInstaller::Msi::SqlitePackage::GetPropertyValue", __LINE__);
    return cursor->GetTextValue(0);
}

bool SqlitePackage::HasProperty(const std::u16string& name) {
    return PropertyCursor(name)->IsValid();
}

std::u16string SqlitePackage::GetProductCode() {
    return GetPropertyValue(u"ProductCode");
}

std::u16string SqlitePackage::GetName() {
    return name_;
}

std::u16string SqlitePackage::GetProductLanguage() {
    return GetPropertyValue(u"ProductLanguage");
}

Common::Version SqlitePackage::GetProductVersion() {
    return Common::Version::FromWString(GetPropertyValue(u"ProductVersion"));
}

std::u16string SqlitePackage::GetProductArchitecture() {
    return GetPropertyValue(u"ProductArchitecture");
}

std::u16string SqlitePackage::GetUpgradeCode() {
    return GetPropertyValue(u"UpgradeCode");
}

// The sum is kept in a separate table of name and value rows, not among the properties, so
// HasProperty says nothing about it.
std::string SqlitePackage::GetMd5() {
    auto builder = database_->CreateSelectQueryBuilder(u"VudozudInstallWizardData");
    builder->AddColumn(u"value");
    builder->AddCondition(u"name", std::u16string(u"md5"));
    return Narrow(OneValueFromQuery(builder->CreateQuery()));
}

bool SqlitePackage::HasFeature(const std::u16string& name) {
    return FeatureCursor(name)->IsValid();
}

Feature SqlitePackage::GetFeature(const std::u16string& name) {
    auto cursor = FeatureCursor(name);
    if (!cursor->IsValid())
        ThrowInternal("EnterpriseInstaller::Msi::SqlitePackage::GetFeature", __LINE__);
    return Feature{name, cursor->GetTextValue(0), ParseInt32(cursor->GetTextValue(1))};
}

// No order is asked for, so callers should not depend on the sequence of the features.
std::unique_ptr<FeatureIterator> SqlitePackage::GetFeatures() {
    auto builder = database_->CreateSelectQueryBuilder(u"Feature");
    builder->AddColumn(u"Feature");
    builder->AddColumn(u"Title");
    builder->AddColumn(u"Display");
    return std::make_unique<
        InstSupp::DbCursorIterator<Feature, Feature (*)(const SimpleDB::Cursor&)>>(
        ValidCursorOrThrow(builder->CreateQuery()), FeatureFromRow);
}

std::unique_ptr<MajorUpgradeIterator> SqlitePackage::GetMajorUpgrades() {
    auto builder = database_->CreateSelectQueryBuilder(u"Upgrade");
    return std::make_unique<
        InstSupp::DbCursorIterator<MajorUpgrade, MajorUpgrade (*)(const SimpleDB::Cursor&)>>(
        ValidCursorOrThrow(builder->CreateQuery()), UpgradeFromRow);
}

std::unique_ptr<RestrictedProductIterator> SqlitePackage::GetRestrictedProducts() {
    auto builder = database_->CreateSelectQueryBuilder(u"RestrictedProducts");
    builder->AddColumn(u"UpgradeCode");
    builder->AddColumn(u"VersionMax");
    builder->AddColumn(u"VersionMin");
    return std::make_unique<InstSupp::DbCursorIterator<
        RestrictedProduct, RestrictedProduct (*)(const SimpleDB::Cursor&)>>(
        ValidCursorOrThrow(builder->CreateQuery()), RestrictedFromRow);
}

// Yields one Component per file, not per component: a component with three files appears three
// times, each with its own size and sequence number.
std::unique_ptr<ComponentIterator> SqlitePackage::GetComponents(
    const std::set<std::u16string>& features) {
    std::u16string list;
    // Builds the IN list, so that features a and b give 'a','b'. An empty set leaves IN(), which
    // SQLite accepts and which matches no row.
    for (const auto& f : features) {
        if (!list.empty()) list += u",";
        list += Literal(f);
    }
    // DISTINCT is needed because a component can belong to several of the features and the join
    // then repeats its files. The file key in the select list keeps apart two files that are equal
    // in the other columns.
    std::u16string sql =
        u"SELECT DISTINCT File, FileSize, Directory_, ComponentId, Sequence FROM File INNER JOIN "
        u"Component ON File.Component_ = Component.Component INNER JOIN FeatureComponents ON "
        u"Component.Component = FeatureComponents.Component_ WHERE Feature_ IN(" +
        list + u") ORDER BY FileName;";
    return std::make_unique<InstSupp::DbCursorIterator<Component, ComponentFactory>>(
        ValidCursorOrThrow(database_->CreateQuery(sql)), ComponentFactory(database_));
}

// Works in two steps, since ModuleComponents is searched by component key and not by id. An id
// that is not in the Component table throws instead of giving false.
bool SqlitePackage::IsModuleComponent(const std::string& componentId) {
    auto find = database_->CreateSelectQueryBuilder(u"Component");
    find->AddColumn(u"Component");
    find->AddCondition(u"ComponentId", componentId);
    std::u16string key = OneValueFromQuery(find->CreateQuery());
    auto module = database_->CreateSelectQueryBuilder(u"ModuleComponents");
    module->AddCondition(u"Component", key);
    return ValidCursorOrThrow(module->CreateQuery())->IsValid();
}

std::u16string SqlitePackage::GetParentDirectory(const std::u16string& directory) {
    return ParentDirectory(*database_, directory);
}

std::u16string SqlitePackage::ResolveStandardDirectory(const std::u16string& directory) {
    return StandardDirectory(*database_, directory);
}

// The ranges are worked out as the iterator reads rows, starting from a new factory.
std::unique_ptr<MediaIterator> SqlitePackage::GetMedia() {
    return std::make_unique<InstSupp::DbCursorIterator<Media, MediaFactory>>(
        ValidCursorOrThrow(database_->CreateQuery(std::u16string(kMediaQuery))), MediaFactory());
}

// Walks from the first medium, because a range starts where the previous one ended. With media
// ending at 10 and 25, sequence number 11 is found in the second.
Media SqlitePackage::GetMediaFor(const Component& component) {
    auto cursor = ValidCursorOrThrow(database_->CreateQuery(std::u16string(kMediaQuery)));
    MediaFactory factory;
    for (; cursor->IsValid(); cursor->Next()) {
        Media medium = factory(*cursor);
        if (medium.FirstSequence <= component.Sequence && component.Sequence <= medium.LastSequence)
            return medium;
    }
    // Reached when the sequence number lies beyond the last medium or the table is empty.
    ThrowInternal("EnterpriseInstaller::Msi::SqlitePackage::GetMediaFor", __LINE__);
}

std::unique_ptr<MediaIterator> SqlitePackage::GetFeatureMedia(const std::u16string& feature) {
    std::u16string sql =
        u"SELECT Sequence FROM FeatureComponents as fc INNER JOIN File ON File.Component_ = "
        u"fc.Component_  WHERE Feature_ = " +
        Literal(feature) + u" ORDER BY Sequence";
    // Sorted, as the lower_bound search below requires, and free of repeats.
    std::set<std::uint32_t> sequences;
    for (auto c = ValidCursorOrThrow(database_->CreateQuery(sql)); c->IsValid(); c->Next())
        sequences.insert(static_cast<std::uint32_t>(c->GetInteger(0)));
    // Filled completely before returning, unlike GetMedia, and shared with the iterator so that it
    // outlives this call.
    auto result = std::make_shared<std::set<Media>>();
    auto cursor = ValidCursorOrThrow(database_->CreateQuery(std::u16string(kMediaQuery)));
    MediaFactory factory;
    for (; cursor->IsValid(); cursor->Next()) {
        // Must run for media that are then left out as well, or the next range would start too
        // low.
        Media medium = factory(*cursor);
        // Finds the smallest wanted number not below the start of the medium. For numbers 5 and 30
        // and media 0 to 10, 11 to 25 and 26 to 40, the middle search yields 30, which is past 25,
        // so that medium is left out.
        auto first = sequences.lower_bound(medium.FirstSequence);
        if (first != sequences.end() && *first <= medium.LastSequence) result->insert(medium);
    }
    return std::make_unique<InstSupp::StlContainerIterator<std::set<Media>>>(result);
}

// The packages come in the order of their names, as the map sorts them.
std::vector<std::shared_ptr<Package>> PackageRepositoryImpl::GetPackages() {
    std::vector<std::shared_ptr<Package>> all;
    all.reserve(packages_.size());
    for (const auto& [name, package] : packages_) all.push_back(package);
    return all;
}

std::shared_ptr<Package> PackageRepositoryImpl::GetPackage(const std::u16string& name) {
    auto it = packages_.find(name);
    if (it == packages_.end())
        ThrowInternal("EnterpriseInstaller::Msi::PackageRepositoryImpl::GetPackage", __LINE__);
    return it->second;
}

// Goes from feature to package name to package, so the package returned is the one registered
// under that name.
std::shared_ptr<Package> PackageRepositoryImpl::GetPackageByFeature(const std::u16string& feature) {
    auto it = features_.find(feature);
    if (it == features_.end())
        ThrowInternal("EnterpriseInstaller::Msi::PackageRepositoryImpl::GetPackageByFeature",
                      __LINE__);
    return GetPackage(it->second);
}

// Needs a package whose database can be read already, as its features are queried here. emplace
// keeps existing entries: a feature found in two packages stays with the one added first.
void PackageRepositoryImpl::AddPackage(const std::u16string& name,
                                       std::shared_ptr<Package> package) {
    packages_.emplace(name, package);
    for (auto it = package->GetFeatures(); it->IsValid(); it->Next())
        features_.emplace(it->Value().Name, name);
}

std::shared_ptr<PackageRepository> CreatePackageRepository(
    InstallationFiles& files, const Specification& specification,
    const std::shared_ptr<UnitFilter>& filter) {
    // Units that share a package collapse to one name. The set also fixes the order of adding, so
    // a feature present in two packages goes to the one whose name sorts first.
    std::set<std::u16string> names;
    for (const auto& unit : specification.Select(filter))
        if (unit->HasProperty("msi.package")) names.insert(unit->GetProperty("msi.package"));
    auto repository = std::make_shared<PackageRepositoryImpl>();
    for (const auto& name : names) {
        // Has to come before the open below, which is read-only and needs an existing file.
        std::u16string path = files.Extract(name + u".db", nullptr);
        auto database = std::make_shared<SimpleDB::Sqlite::QueriesFactory>(path, true);
        // The package shares ownership of the database, which stays open while the package or a
        // component iterator made from it is alive.
        repository->AddPackage(name, std::make_shared<SqlitePackage>(name, database));
    }
    return repository;
}

}  // namespace EnterpriseInstaller::Msi
