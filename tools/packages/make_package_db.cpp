// Writes the per-package database of an installer package: a SQLite copy of
// the package's tables that the installer reads in place of the package.
//
//   make_package_db PACKAGE.msi MAKER_TABLES.tsv OUT.db [--grow-files N]
//
// The database's text encoding is UTF-16LE. Copied tables keep the
// package's column order and names; integer columns
// (the installer's types i and I) are stored as SQLite INTEGER, the others
// as TEXT, and null fields stay NULL. Each table gets a unique index over
// its primary key columns, and File one over Component_, the column the
// installer joins on. Tables of the list below that the package lacks
// are made empty with their installer schema. The maker's tables come from
// MAKER_TABLES.tsv (lines "table<TAB>value<TAB>..."; "#" starts a comment):
// RestrictedProducts (UpgradeCode, VersionMax, VersionMin), and
// VudozudInstallWizardData (name, value), which also gets the row "md5"
// with the MD5 of the package file in lower-case hexadecimal.
// --grow-files N adds copies of the package's files to the File table (each
// in the component of the file it copies, with the next sequence numbers,
// the last medium extended over them) until it holds N rows.
#include <libmsi.h>
#include <openssl/evp.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

[[noreturn]] void Fail(const std::string& what) {
    std::cerr << "make_package_db: " << what << "\n";
    std::exit(1);
}

void Exec(sqlite3* db, const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        std::string m = message ? message : "";
        sqlite3_free(message);
        Fail(sql + ": " + m);
    }
}

std::string Quoted(const std::string& name) {
    return "\"" + name + "\"";
}

struct Column {
    std::string name;
    bool integer = false;
};

// The tables the installer reads, with the schema used when the package
// has no such table.
struct KnownTable {
    const char* name;
    const char* schema;
};

constexpr KnownTable kTables[] = {
    {"Property", "Property TEXT NOT NULL, Value TEXT NOT NULL"},
    {"Feature",
     "Feature TEXT NOT NULL, Feature_Parent TEXT, Title TEXT, Description TEXT, Display INTEGER, "
     "Level INTEGER NOT NULL, Directory_ TEXT, Attributes INTEGER NOT NULL"},
    {"Component",
     "Component TEXT NOT NULL, ComponentId TEXT, Directory_ TEXT NOT NULL, Attributes INTEGER NOT "
     "NULL, Condition TEXT, KeyPath TEXT"},
    {"File",
     "File TEXT NOT NULL, Component_ TEXT NOT NULL, FileName TEXT NOT NULL, FileSize INTEGER NOT "
     "NULL, Version TEXT, Language TEXT, Attributes INTEGER, Sequence INTEGER NOT NULL"},
    {"FeatureComponents", "Feature_ TEXT NOT NULL, Component_ TEXT NOT NULL"},
    {"ModuleComponents",
     "Component TEXT NOT NULL, ModuleID TEXT NOT NULL, Language INTEGER NOT NULL"},
    {"Directory", "Directory TEXT NOT NULL, Directory_Parent TEXT, DefaultDir TEXT NOT NULL"},
    {"Media",
     "DiskId INTEGER NOT NULL, LastSequence INTEGER NOT NULL, DiskPrompt TEXT, Cabinet TEXT, "
     "VolumeLabel TEXT, Source TEXT"},
    {"Upgrade",
     "UpgradeCode TEXT NOT NULL, VersionMin TEXT, VersionMax TEXT, Language TEXT, Attributes "
     "INTEGER NOT NULL, Remove TEXT, ActionProperty TEXT NOT NULL"},
};

LibmsiQuery* Run(LibmsiDatabase* msi, const std::string& sql) {
    GError* error = nullptr;
    LibmsiQuery* query = libmsi_query_new(msi, sql.c_str(), &error);
    if (!query || !libmsi_query_execute(query, nullptr, &error)) {
        if (query) g_object_unref(query);
        g_clear_error(&error);
        return nullptr;
    }
    return query;
}

std::vector<Column> Columns(LibmsiQuery* query) {
    GError* error = nullptr;
    LibmsiRecord* names = libmsi_query_get_column_info(query, LIBMSI_COL_INFO_NAMES, &error);
    LibmsiRecord* types = libmsi_query_get_column_info(query, LIBMSI_COL_INFO_TYPES, &error);
    if (!names || !types) Fail("cannot read column information");
    std::vector<Column> columns;
    for (guint i = 1; i <= libmsi_record_get_field_count(names); ++i) {
        gchar* n = libmsi_record_get_string(names, i);
        gchar* t = libmsi_record_get_string(types, i);
        columns.push_back({n, t && (t[0] == 'i' || t[0] == 'I')});
        g_free(n);
        g_free(t);
    }
    g_object_unref(names);
    g_object_unref(types);
    return columns;
}

bool HasTable(LibmsiDatabase* msi, const char* name) {
    LibmsiQuery* query =
        Run(msi, std::string("SELECT `Name` FROM `_Tables` WHERE `Name` = '") + name + "'");
    if (!query) return false;
    GError* error = nullptr;
    LibmsiRecord* row = libmsi_query_fetch(query, &error);
    g_clear_error(&error);
    if (row) g_object_unref(row);
    g_object_unref(query);
    return row != nullptr;
}

void CopyTable(LibmsiDatabase* msi, sqlite3* db, const KnownTable& table) {
    LibmsiQuery* query = HasTable(msi, table.name)
                             ? Run(msi, std::string("SELECT * FROM `") + table.name + "`")
                             : nullptr;
    if (!query) {
        Exec(db, std::string("CREATE TABLE ") + table.name + " (" + table.schema + ")");
        return;
    }
    std::vector<Column> columns = Columns(query);
    std::string create = std::string("CREATE TABLE ") + table.name + " (";
    std::string insert = std::string("INSERT INTO ") + table.name + " VALUES (";
    for (std::size_t i = 0; i < columns.size(); ++i) {
        create +=
            (i ? ", " : "") + Quoted(columns[i].name) + (columns[i].integer ? " INTEGER" : " TEXT");
        insert += i ? ", ?" : "?";
    }
    Exec(db, create + ")");
    GError* error = nullptr;
    LibmsiRecord* keys = libmsi_database_get_primary_keys(msi, table.name, &error);
    g_clear_error(&error);
    if (keys) {
        std::string index =
            std::string("CREATE UNIQUE INDEX ") + table.name + "_Key ON " + table.name + " (";
        for (guint i = 1; i <= libmsi_record_get_field_count(keys); ++i) {
            gchar* k = libmsi_record_get_string(keys, i);
            index += (i > 1 ? ", " : "") + Quoted(k);
            g_free(k);
        }
        g_object_unref(keys);
        Exec(db, index + ")");
    }
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, (insert + ")").c_str(), -1, &statement, nullptr) != SQLITE_OK)
        Fail(sqlite3_errmsg(db));
    while (LibmsiRecord* row = libmsi_query_fetch(query, &error)) {
        for (std::size_t i = 0; i < columns.size(); ++i) {
            int field = static_cast<int>(i) + 1;
            if (libmsi_record_is_null(row, field)) {
                sqlite3_bind_null(statement, field);
            } else if (columns[i].integer) {
                sqlite3_bind_int64(statement, field, libmsi_record_get_int(row, field));
            } else {
                gchar* s = libmsi_record_get_string(row, field);
                sqlite3_bind_text(statement, field, s, -1, SQLITE_TRANSIENT);
                g_free(s);
            }
        }
        if (sqlite3_step(statement) != SQLITE_DONE) Fail(sqlite3_errmsg(db));
        sqlite3_reset(statement);
        g_object_unref(row);
    }
    g_clear_error(&error);
    sqlite3_finalize(statement);
    g_object_unref(query);
}

std::string Md5OfFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) Fail("cannot read " + path);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
    char buffer[65536];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0)
        EVP_DigestUpdate(ctx, buffer, static_cast<std::size_t>(in.gcount()));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestFinal_ex(ctx, digest, &size);
    EVP_MD_CTX_free(ctx);
    std::string hex;
    char two[3];
    for (unsigned int i = 0; i < size; ++i) {
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

void InsertRow(sqlite3* db, const std::string& table, const std::vector<std::string>& values) {
    std::string sql = "INSERT INTO " + table + " VALUES (";
    for (std::size_t i = 0; i < values.size(); ++i) sql += i ? ", ?" : "?";
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, (sql + ")").c_str(), -1, &statement, nullptr) != SQLITE_OK)
        Fail(sqlite3_errmsg(db));
    for (std::size_t i = 0; i < values.size(); ++i)
        sqlite3_bind_text(statement, static_cast<int>(i) + 1, values[i].c_str(), -1,
                          SQLITE_TRANSIENT);
    if (sqlite3_step(statement) != SQLITE_DONE) Fail(table + ": " + sqlite3_errmsg(db));
    sqlite3_finalize(statement);
}

void MakerTables(sqlite3* db, const std::string& path, const std::string& md5) {
    Exec(db,
         "CREATE TABLE RestrictedProducts (UpgradeCode TEXT NOT NULL, VersionMax TEXT NOT "
         "NULL, VersionMin TEXT NOT NULL)");
    Exec(db, "CREATE TABLE VudozudInstallWizardData (name TEXT NOT NULL, value TEXT)");
    Exec(db, "CREATE UNIQUE INDEX VudozudInstallWizardData_Key ON VudozudInstallWizardData (name)");
    std::ifstream in(path);
    if (!in) Fail("cannot read " + path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> fields;
        std::stringstream s(line);
        std::string field;
        while (std::getline(s, field, '\t')) fields.push_back(field);
        std::string table = fields.front();
        fields.erase(fields.begin());
        if (table != "RestrictedProducts" && table != "VudozudInstallWizardData")
            Fail("unknown table " + table);
        InsertRow(db, table, fields);
    }
    InsertRow(db, "VudozudInstallWizardData", {"md5", md5});
}

void GrowFiles(sqlite3* db, long target) {
    Exec(db, "CREATE TEMP TABLE Seed AS SELECT * FROM File ORDER BY Sequence");
    Exec(db,
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
             std::to_string(target) +
             ") INSERT INTO File SELECT 'grown' || n.i, s.Component_, 'grown' || n.i || '.txt', "
             "s.FileSize, s.Version, s.Language, s.Attributes, "
             "(SELECT MAX(Sequence) FROM Seed) + n.i FROM n JOIN Seed s ON s.rowid = "
             "1 + (n.i - 1) % (SELECT COUNT(*) FROM Seed) "
             "WHERE n.i <= " +
             std::to_string(target) + " - (SELECT COUNT(*) FROM Seed)");
    Exec(db,
         "UPDATE Media SET LastSequence = (SELECT MAX(Sequence) FROM File) WHERE LastSequence "
         "= (SELECT MAX(LastSequence) FROM Media)");
    Exec(db, "DROP TABLE Seed");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 && !(argc == 6 && std::strcmp(argv[4], "--grow-files") == 0))
        Fail("usage: make_package_db PACKAGE.msi MAKER_TABLES.tsv OUT.db [--grow-files N]");
    std::string package = argv[1], maker = argv[2], out = argv[3];
    GError* error = nullptr;
    LibmsiDatabase* msi =
        libmsi_database_new(package.c_str(), LIBMSI_DB_FLAGS_READONLY, nullptr, &error);
    if (!msi) Fail("cannot open " + package);
    std::remove(out.c_str());
    sqlite3* db = nullptr;
    if (sqlite3_open(out.c_str(), &db) != SQLITE_OK) Fail("cannot create " + out);
    // The installer reads the text as UTF-16: stored so, it needs no
    // conversion on the way out.
    Exec(db, "PRAGMA encoding = 'UTF-16le'");
    Exec(db, "BEGIN");
    for (const KnownTable& table : kTables) CopyTable(msi, db, table);
    MakerTables(db, maker, Md5OfFile(package));
    // The installer joins files to their components.
    Exec(db, "CREATE INDEX File_Component ON File (Component_)");
    if (argc == 6) GrowFiles(db, std::atol(argv[5]));
    Exec(db, "COMMIT");
    sqlite3_close(db);
    g_object_unref(msi);
    return 0;
}
