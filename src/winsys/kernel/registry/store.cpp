// The registry database of the machine: <root>/registry.db, SQLite in WAL
// mode with a busy time-out, so that several processes may read and write
// it; every change is one transaction, so a crash never leaves half a key.
#include "registry/store.h"

#include <locale.h>
#include <sqlite3.h>
#include <sys/time.h>
#include <unistd.h>

#include <clocale>
#include <cstring>
#include <cwctype>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "internal/fault.h"
#include "internal/hooks.h"
#include "internal/machine.h"
#include "winsys/testing_registry.h"

namespace winsys::reg {
namespace {

struct StoreError : std::runtime_error {
    int code;
    StoreError(int c, const std::string& what) : std::runtime_error(what), code(c) {}
};

struct Connection {
    std::recursive_mutex lock;
    sqlite3* db = nullptr;
    pid_t pid = 0;
    std::string path;
    std::map<const char*, sqlite3_stmt*> statements;
    // Transactions open on this connection: 0 outside one, 1 in the
    // outermost; the inner ones are savepoints. Only the thread that holds
    // `lock` reads or writes these.
    int depth = 0;
    // The outermost transaction ended under an inner one (SQLite rolls a
    // transaction back whole on some errors): the rest of it fails.
    bool lost = false;
};

Connection& TheConnection() {
    static auto* c = new Connection;  // outlives every static destructor
    return *c;
}

// An open handle names its key by id, so a key's id is never given again
// (AUTOINCREMENT). A value's id only orders the values of its key: the
// plain row id, one above the largest, keeps that order without a write of
// the sequence table per value (a database made before keeps its own).
// A key's class (UTF-16, NULL when it has none) is the last column: a
// database made before it had classes gets the column when it is opened
// (AddClassColumn), and a build that does not know it names its columns.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS keys("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " parent INTEGER NOT NULL,"
    " name BLOB NOT NULL,"
    " folded BLOB NOT NULL,"
    " sd BLOB,"
    " written INTEGER NOT NULL DEFAULT 0,"
    " class BLOB,"
    " UNIQUE(parent, folded));"
    "CREATE TABLE IF NOT EXISTS vals("
    " id INTEGER PRIMARY KEY,"
    " key INTEGER NOT NULL,"
    " name BLOB NOT NULL,"
    " folded BLOB NOT NULL,"
    " type INTEGER NOT NULL,"
    " data BLOB NOT NULL,"
    " UNIQUE(key, folded));"
    "CREATE INDEX IF NOT EXISTS vals_by_key ON vals(key, id);";

void Check(sqlite3* db, int rc, const char* what) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
        throw StoreError(rc, std::string(what) + ": " + (db ? sqlite3_errmsg(db) : "?"));
}

void Exec(sqlite3* db, const char* sql) {
    // A test makes a statement fail as a full disk would.
    if (InjectedFailure("sqlite3_exec")) throw StoreError(SQLITE_IOERR, "injected failure");
    char* msg = nullptr;
    int rc = sqlite3_exec(db, sql, nullptr, nullptr, &msg);
    if (rc != SQLITE_OK) {
        std::string text = msg ? msg : "?";
        sqlite3_free(msg);
        throw StoreError(rc, text);
    }
}

void CloseConnection(Connection& c) {
    if (!c.db) return;
    if (c.pid == getpid()) {
        for (auto& [sql, st] : c.statements) sqlite3_finalize(st);
        sqlite3_close_v2(c.db);
    }
    // A connection inherited through fork() is abandoned, never used.
    c.statements.clear();
    c.db = nullptr;
}

// The root keys and the fresh machine's contents, when the database has
// none yet.
void EnsureSeeded(sqlite3* db);

constexpr int kBusyMilliseconds = 15000;

// Puts the database in WAL mode (a no-op once it is). While another
// process opens or checkpoints the database, setting the mode can meet a
// lock that SQLite does not wait for through the busy time-out (it answers
// SQLITE_BUSY at once), so the setting is tried again for as long as the
// time-out would have waited.
void SetWalMode(sqlite3* db) {
    constexpr int kPauseMilliseconds = 2;
    for (int waited = 0;; waited += kPauseMilliseconds) {
        try {
            Exec(db, "PRAGMA journal_mode=WAL");
            return;
        } catch (const StoreError& e) {
            if ((e.code & 0xFF) != SQLITE_BUSY || waited >= kBusyMilliseconds) throw;
        }
        ::usleep(kPauseMilliseconds * 1000);
    }
}

sqlite3* Open() {
    Connection& c = TheConnection();
    std::string path = DatabasePath();
    if (c.db && (c.pid != getpid() || c.path != path)) CloseConnection(c);
    if (c.db) return c.db;
    sqlite3* db = nullptr;
    int rc =
        sqlite3_open_v2(path.c_str(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, "unix");
    if (rc != SQLITE_OK) {
        std::string msg = db ? sqlite3_errmsg(db) : "cannot open";
        sqlite3_close_v2(db);
        throw StoreError(rc, path + ": " + msg);
    }
    try {
        sqlite3_busy_timeout(db, kBusyMilliseconds);
        SetWalMode(db);
        Exec(db, "PRAGMA synchronous=NORMAL");
        // A statement that makes many rows keeps the pages it may have to
        // put back (its statement journal) in memory, not in a file.
        Exec(db, "PRAGMA temp_store=MEMORY");
        // A change of thousands of keys (an installation's registration)
        // keeps its pages in memory until its commit: with a smaller cache
        // SQLite writes changed pages out early, and reads them back.
        Exec(db, "PRAGMA cache_size=-8192");
        EnsureSeeded(db);
    } catch (...) {
        sqlite3_close_v2(db);
        throw;
    }
    c.db = db;
    c.pid = getpid();
    c.path = path;
    return db;
}

Bytes FoldedBlob(const std::u16string& name) {
    // Big-endian code units, so that the blob order is the order of the
    // upper-case names.
    std::u16string f = Fold(name);
    Bytes out;
    out.reserve(f.size() * 2);
    for (char16_t ch : f) {
        out.push_back(static_cast<BYTE>(ch >> 8));
        out.push_back(static_cast<BYTE>(ch & 0xFF));
    }
    return out;
}

const BYTE kEmpty = 0;

void BindBlob(sqlite3_stmt* st, int index, const void* data, size_t size) {
    // A null pointer would bind NULL; an empty blob needs a real pointer.
    int rc = sqlite3_bind_blob(st, index, size ? data : &kEmpty, static_cast<int>(size),
                               SQLITE_TRANSIENT);
    Check(sqlite3_db_handle(st), rc, "bind");
}
void BindInt(sqlite3_stmt* st, int index, std::int64_t value) {
    Check(sqlite3_db_handle(st), sqlite3_bind_int64(st, index, value), "bind");
}
void BindNull(sqlite3_stmt* st, int index) {
    Check(sqlite3_db_handle(st), sqlite3_bind_null(st, index), "bind");
}
void BindBytes(sqlite3_stmt* st, int index, const Bytes& b) {
    BindBlob(st, index, b.data(), b.size());
}
void BindName(sqlite3_stmt* st, int index, const std::u16string& s) {
    BindBlob(st, index, s.data(), s.size() * sizeof(char16_t));
}
void BindFolded(sqlite3_stmt* st, int index, const std::u16string& s) {
    BindBytes(st, index, FoldedBlob(s));
}

Bytes ColumnBytes(sqlite3_stmt* st, int col) {
    const auto* p = static_cast<const BYTE*>(sqlite3_column_blob(st, col));
    int n = sqlite3_column_bytes(st, col);
    if (!p || n <= 0) return {};
    return Bytes(p, p + n);
}
std::u16string ColumnName(sqlite3_stmt* st, int col) {
    Bytes b = ColumnBytes(st, col);
    std::u16string s(b.size() / 2, u'\0');
    if (!s.empty()) std::memcpy(s.data(), b.data(), s.size() * 2);
    return s;
}

// Steps a statement; true for a row. Resets it at the end.
class Step {
public:
    explicit Step(sqlite3_stmt* st) : st_(st) {}
    ~Step() { sqlite3_reset(st_), sqlite3_clear_bindings(st_); }
    bool Row() {
        int rc = sqlite3_step(st_);
        if (rc == SQLITE_ROW) return true;
        Check(sqlite3_db_handle(st_), rc, "step");
        return false;
    }

private:
    sqlite3_stmt* st_;
};

void InsertRoot(sqlite3* db, std::int64_t id, const char16_t* name) {
    sqlite3_stmt* st = nullptr;
    Check(db,
          sqlite3_prepare_v2(db,
                             "INSERT INTO keys(id, parent, name, folded, written) "
                             "VALUES(?, 0, ?, ?, ?)",
                             -1, &st, nullptr),
          "prepare");
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> owner(st, &sqlite3_finalize);
    BindInt(st, 1, id);
    BindName(st, 2, name);
    BindFolded(st, 3, name);
    BindInt(st, 4, NowFileTime());
    int rc = sqlite3_step(st);
    owner.reset();
    Check(db, rc, "insert root");
}

// Gives the keys of a database made before keys had classes their class
// column (NULL: no class).
void AddClassColumn(sqlite3* db) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT class FROM keys LIMIT 0", -1, &st, nullptr) == SQLITE_OK) {
        sqlite3_finalize(st);
        return;
    }
    sqlite3_finalize(st);
    Exec(db, "ALTER TABLE keys ADD COLUMN class BLOB");
}

void EnsureSeeded(sqlite3* db) {
    Exec(db, "BEGIN IMMEDIATE");
    try {
        Exec(db, kSchema);
        AddClassColumn(db);
        sqlite3_stmt* st = nullptr;
        Check(db, sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM keys WHERE id=1", -1, &st, nullptr),
              "prepare");
        bool seeded = sqlite3_step(st) == SQLITE_ROW && sqlite3_column_int64(st, 0) > 0;
        sqlite3_finalize(st);
        if (!seeded) {
            InsertRoot(db, kMachineRoot, u"HKEY_LOCAL_MACHINE");
            InsertRoot(db, kUsersRoot, u"HKEY_USERS");
            InsertRoot(db, kCurrentUserRoot, u"HKEY_CURRENT_USER");
            Tx tx(db);
            SeedRegistry(tx);
        }
        Exec(db, "COMMIT");
    } catch (...) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

locale_t UpperLocale() {
    static locale_t loc = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
        return l;
    }();
    return loc;
}

void WipeForReset() {
    const DWORD rc = Transact(true, [](Tx& tx) {
        tx.DeleteTree(kMachineRoot, true);
        tx.DeleteTree(kUsersRoot, true);
        tx.DeleteTree(kCurrentUserRoot, true);
        tx.DeleteValues(kMachineRoot);
        tx.DeleteValues(kUsersRoot);
        tx.DeleteValues(kCurrentUserRoot);
        SeedRegistry(tx);
        return static_cast<DWORD>(ERROR_SUCCESS);
    });
    // A test must not go on over the registry of the one before.
    if (rc != ERROR_SUCCESS)
        throw std::runtime_error("the registry " + DatabasePath() + " could not be reset: error " +
                                 std::to_string(rc));
}

void ResetHook() {
    // Only a machine whose registry exists needs putting back.
    if (access(DatabasePath().c_str(), F_OK) == 0) WipeForReset();
}
const bool g_registered = (AddResetHook(&ResetHook), true);

}  // namespace

sqlite3_stmt* Tx::Stmt(const char* sql) {
    Connection& c = TheConnection();
    auto it = c.statements.find(sql);
    if (it != c.statements.end()) return it->second;
    sqlite3_stmt* st = nullptr;
    Check(db_, sqlite3_prepare_v2(db_, sql, -1, &st, nullptr), "prepare");
    c.statements[sql] = st;
    return st;
}

bool Tx::KeyExists(std::int64_t id) {
    sqlite3_stmt* st = Stmt("SELECT 1 FROM keys WHERE id=?");
    Step s(st);
    BindInt(st, 1, id);
    return s.Row();
}

std::int64_t Tx::Parent(std::int64_t id) {
    sqlite3_stmt* st = Stmt("SELECT parent FROM keys WHERE id=?");
    Step s(st);
    BindInt(st, 1, id);
    return s.Row() ? sqlite3_column_int64(st, 0) : 0;
}

bool Tx::FindChild(std::int64_t parent, const std::u16string& name, std::int64_t* id) {
    sqlite3_stmt* st = Stmt("SELECT id FROM keys WHERE parent=? AND folded=?");
    Step s(st);
    BindInt(st, 1, parent);
    BindFolded(st, 2, name);
    if (!s.Row()) return false;
    *id = sqlite3_column_int64(st, 0);
    return true;
}

std::int64_t Tx::CreateChild(std::int64_t parent, const std::u16string& name, const Bytes& sd,
                             const std::u16string& keyClass) {
    sqlite3_stmt* st =
        Stmt("INSERT INTO keys(parent, name, folded, sd, written, class) VALUES(?, ?, ?, ?, ?, ?)");
    Step s(st);
    BindInt(st, 1, parent);
    BindName(st, 2, name);
    BindFolded(st, 3, name);
    if (sd.empty()) {
        BindNull(st, 4);
    } else {
        BindBytes(st, 4, sd);
    }
    BindInt(st, 5, NowFileTime());
    if (keyClass.empty()) {
        BindNull(st, 6);
    } else {
        BindName(st, 6, keyClass);
    }
    s.Row();
    std::int64_t id = sqlite3_last_insert_rowid(db_);
    touched_.insert(id);
    Touch(parent);
    return id;
}

std::vector<KeyRow> Tx::Children(std::int64_t parent) {
    sqlite3_stmt* st =
        Stmt("SELECT id, name, written, class FROM keys WHERE parent=? ORDER BY folded");
    Step s(st);
    BindInt(st, 1, parent);
    std::vector<KeyRow> out;
    while (s.Row())
        out.push_back(KeyRow{sqlite3_column_int64(st, 0), ColumnName(st, 1),
                             sqlite3_column_int64(st, 2), ColumnName(st, 3)});
    return out;
}

std::size_t Tx::ChildCount(std::int64_t parent) {
    sqlite3_stmt* st = Stmt("SELECT COUNT(*) FROM keys WHERE parent=?");
    Step s(st);
    BindInt(st, 1, parent);
    return s.Row() ? static_cast<std::size_t>(sqlite3_column_int64(st, 0)) : 0;
}

bool Tx::ChildAt(std::int64_t parent, std::size_t index, KeyRow* row) {
    sqlite3_stmt* st = Stmt(
        "SELECT id, name, written, class FROM keys WHERE parent=? ORDER BY folded LIMIT 1 "
        "OFFSET ?");
    Step s(st);
    BindInt(st, 1, parent);
    BindInt(st, 2, static_cast<sqlite3_int64>(index));
    if (!s.Row()) return false;
    *row = KeyRow{sqlite3_column_int64(st, 0), ColumnName(st, 1), sqlite3_column_int64(st, 2),
                  ColumnName(st, 3)};
    return true;
}

std::u16string Tx::Class(std::int64_t key) {
    sqlite3_stmt* st = Stmt("SELECT class FROM keys WHERE id=?");
    Step s(st);
    BindInt(st, 1, key);
    return s.Row() ? ColumnName(st, 0) : std::u16string();
}

void Tx::DeleteKey(std::int64_t id) {
    std::int64_t parent = Parent(id);
    DeleteValues(id);
    sqlite3_stmt* st = Stmt("DELETE FROM keys WHERE id=?");
    Step s(st);
    BindInt(st, 1, id);
    s.Row();
    if (parent) Touch(parent);
}

void Tx::DeleteTree(std::int64_t id, bool keepSelf) {
    for (const KeyRow& child : Children(id)) DeleteTree(child.id, false);
    if (!keepSelf) DeleteKey(id);
}

bool Tx::GetValue(std::int64_t key, const std::u16string& name, ValueRow* row) {
    sqlite3_stmt* st = Stmt("SELECT name, type, data FROM vals WHERE key=? AND folded=?");
    Step s(st);
    BindInt(st, 1, key);
    BindFolded(st, 2, name);
    if (!s.Row()) return false;
    if (row)
        *row = ValueRow{ColumnName(st, 0), static_cast<DWORD>(sqlite3_column_int64(st, 1)),
                        ColumnBytes(st, 2)};
    return true;
}

void Tx::SetValue(std::int64_t key, const std::u16string& name, DWORD type, const Bytes& data) {
    // An existing value keeps its place (and its spelling) among the values.
    sqlite3_stmt* st = Stmt(
        "INSERT INTO vals(key, name, folded, type, data) VALUES(?, ?, ?, ?, ?) "
        "ON CONFLICT(key, folded) DO UPDATE SET type=excluded.type, data=excluded.data");
    Step s(st);
    BindInt(st, 1, key);
    BindName(st, 2, name);
    BindFolded(st, 3, name);
    BindInt(st, 4, type);
    BindBytes(st, 5, data);
    s.Row();
    Touch(key);
}

bool Tx::DeleteValue(std::int64_t key, const std::u16string& name) {
    sqlite3_stmt* st = Stmt("DELETE FROM vals WHERE key=? AND folded=?");
    Step s(st);
    BindInt(st, 1, key);
    BindFolded(st, 2, name);
    s.Row();
    bool deleted = sqlite3_changes(db_) > 0;
    if (deleted) Touch(key);
    return deleted;
}

void Tx::DeleteValues(std::int64_t key) {
    sqlite3_stmt* st = Stmt("DELETE FROM vals WHERE key=?");
    Step s(st);
    BindInt(st, 1, key);
    s.Row();
}

bool Tx::HasValueOtherThan(std::int64_t key, const std::u16string& name) {
    sqlite3_stmt* st = Stmt("SELECT 1 FROM vals WHERE key=? AND folded<>? LIMIT 1");
    Step s(st);
    BindInt(st, 1, key);
    BindFolded(st, 2, name);
    return s.Row();
}

std::vector<ValueRow> Tx::Values(std::int64_t key) {
    sqlite3_stmt* st = Stmt("SELECT name, type, data FROM vals WHERE key=? ORDER BY id");
    Step s(st);
    BindInt(st, 1, key);
    std::vector<ValueRow> out;
    while (s.Row())
        out.push_back(ValueRow{ColumnName(st, 0), static_cast<DWORD>(sqlite3_column_int64(st, 1)),
                               ColumnBytes(st, 2)});
    return out;
}

std::size_t Tx::ValueCount(std::int64_t key) {
    sqlite3_stmt* st = Stmt("SELECT COUNT(*) FROM vals WHERE key=?");
    Step s(st);
    BindInt(st, 1, key);
    return s.Row() ? static_cast<std::size_t>(sqlite3_column_int64(st, 0)) : 0;
}

bool Tx::ValueAt(std::int64_t key, std::size_t index, ValueRow* row) {
    sqlite3_stmt* st =
        Stmt("SELECT name, type, data FROM vals WHERE key=? ORDER BY id LIMIT 1 OFFSET ?");
    Step s(st);
    BindInt(st, 1, key);
    BindInt(st, 2, static_cast<sqlite3_int64>(index));
    if (!s.Row()) return false;
    *row = ValueRow{ColumnName(st, 0), static_cast<DWORD>(sqlite3_column_int64(st, 1)),
                    ColumnBytes(st, 2)};
    return true;
}

Bytes Tx::Descriptor(std::int64_t key) {
    sqlite3_stmt* st = Stmt("SELECT sd FROM keys WHERE id=?");
    Step s(st);
    BindInt(st, 1, key);
    return s.Row() ? ColumnBytes(st, 0) : Bytes{};
}

void Tx::SetDescriptor(std::int64_t key, const Bytes& sd) {
    sqlite3_stmt* st = Stmt("UPDATE keys SET sd=? WHERE id=?");
    Step s(st);
    if (sd.empty()) {
        BindNull(st, 1);
    } else {
        BindBytes(st, 1, sd);
    }
    BindInt(st, 2, key);
    s.Row();
}

std::int64_t Tx::Written(std::int64_t key) {
    sqlite3_stmt* st = Stmt("SELECT written FROM keys WHERE id=?");
    Step s(st);
    BindInt(st, 1, key);
    return s.Row() ? sqlite3_column_int64(st, 0) : 0;
}

void Tx::Touch(std::int64_t key) {
    if (!touched_.insert(key).second) return;
    sqlite3_stmt* st = Stmt("UPDATE keys SET written=? WHERE id=?");
    Step s(st);
    BindInt(st, 1, NowFileTime());
    BindInt(st, 2, key);
    s.Row();
}

std::int64_t Tx::Walk(std::int64_t from, const std::vector<std::u16string>& path) {
    std::int64_t id = from;
    for (const auto& part : path)
        if (!FindChild(id, part, &id)) return 0;
    return id;
}

bool Tx::InsertChild(std::int64_t parent, const std::u16string& name, std::int64_t* id) {
    sqlite3_stmt* st = Stmt(
        "INSERT INTO keys(parent, name, folded, written) VALUES(?, ?, ?, ?) "
        "ON CONFLICT(parent, folded) DO NOTHING");
    Step s(st);
    BindInt(st, 1, parent);
    BindName(st, 2, name);
    BindFolded(st, 3, name);
    BindInt(st, 4, NowFileTime());
    s.Row();
    if (sqlite3_changes(db_) == 0) return false;
    *id = sqlite3_last_insert_rowid(db_);
    touched_.insert(*id);
    Touch(parent);
    return true;
}

std::int64_t Tx::CreatePath(std::int64_t from, const std::vector<std::u16string>& path) {
    // The keys above the last are looked up first (they mostly exist), and
    // below one that had to be made every key is new. The last key is made
    // at once (mostly it is new: a component, a product) and looked up only
    // when it was there already.
    std::int64_t id = from;
    bool fresh = false;
    for (size_t i = 0; i < path.size(); ++i) {
        std::int64_t next = 0;
        if (fresh) {
            id = CreateChild(id, path[i], {});
        } else if (i + 1 < path.size()) {
            fresh = !FindChild(id, path[i], &next);
            id = fresh ? CreateChild(id, path[i], {}) : next;
        } else if (InsertChild(id, path[i], &next) || FindChild(id, path[i], &next)) {
            id = next;
        } else {
            throw StoreError(SQLITE_CORRUPT, "a key neither made nor found");
        }
    }
    return id;
}

namespace {

// Rows of one statement of CreateChildren and SetValues; fewer rows left
// over go one by one.
constexpr size_t kRowsPerStatement = 256;

// "<head> (?,?),(?,?)... <tail>": `rows` groups of `columns` parameters.
std::string RowsStatement(const char* head, int columns, size_t rows, const char* tail) {
    std::string group = "(";
    for (int c = 0; c < columns; ++c) group += c ? ",?" : "?";
    group += ")";
    std::string sql = head;
    for (size_t r = 0; r < rows; ++r) sql += (r ? "," : " ") + group;
    return sql + " " + tail;
}

}  // namespace

std::vector<std::int64_t> Tx::CreateChildren(std::int64_t parent,
                                             const std::vector<std::u16string>& names) {
    // Each key of a statement is given its id, above every id the table
    // has had (what AUTOINCREMENT would give); a name that is there already
    // keeps its key and the statement skips it, and the ids of that
    // statement's names are then looked up.
    static const std::string kInsert =
        RowsStatement("INSERT INTO keys(id, parent, name, folded, written) VALUES", 5,
                      kRowsPerStatement, "ON CONFLICT(parent, folded) DO NOTHING");
    std::vector<std::int64_t> ids(names.size(), 0);
    size_t done = 0;
    for (; names.size() - done >= kRowsPerStatement; done += kRowsPerStatement) {
        std::int64_t next = 0;
        {
            sqlite3_stmt* st = Stmt(
                "SELECT max(ifnull((SELECT seq FROM sqlite_sequence WHERE name='keys'), 0),"
                " ifnull((SELECT max(id) FROM keys), 0))");
            Step s(st);
            if (s.Row()) next = sqlite3_column_int64(st, 0) + 1;
        }
        const std::int64_t now = NowFileTime();
        sqlite3_stmt* st = Stmt(kInsert.c_str());
        Step s(st);
        for (size_t i = 0; i < kRowsPerStatement; ++i) {
            const int at = static_cast<int>(i) * 5;
            BindInt(st, at + 1, next + static_cast<std::int64_t>(i));
            BindInt(st, at + 2, parent);
            BindName(st, at + 3, names[done + i]);
            BindFolded(st, at + 4, names[done + i]);
            BindInt(st, at + 5, now);
        }
        s.Row();
        const bool all = sqlite3_changes(db_) == static_cast<int>(kRowsPerStatement);
        for (size_t i = 0; i < kRowsPerStatement; ++i) {
            std::int64_t given = next + static_cast<std::int64_t>(i);
            if (!all && !FindChild(parent, names[done + i], &ids[done + i]))
                throw StoreError(SQLITE_CORRUPT, "a key neither made nor found");
            if (all) ids[done + i] = given;
            if (ids[done + i] == given) touched_.insert(given);
        }
        Touch(parent);
    }
    for (; done < names.size(); ++done) ids[done] = CreatePath(parent, {names[done]});
    return ids;
}

void Tx::SetValues(const std::vector<ValueWrite>& values) {
    static const std::string kUpsert = RowsStatement(
        "INSERT INTO vals(key, name, folded, type, data) VALUES", 5, kRowsPerStatement,
        "ON CONFLICT(key, folded) DO UPDATE SET type=excluded.type, data=excluded.data");
    size_t done = 0;
    for (; values.size() - done >= kRowsPerStatement; done += kRowsPerStatement) {
        {
            sqlite3_stmt* st = Stmt(kUpsert.c_str());
            Step s(st);
            for (size_t i = 0; i < kRowsPerStatement; ++i) {
                const ValueWrite& v = values[done + i];
                const int at = static_cast<int>(i) * 5;
                BindInt(st, at + 1, v.key);
                BindName(st, at + 2, v.name);
                BindFolded(st, at + 3, v.name);
                BindInt(st, at + 4, v.type);
                BindBytes(st, at + 5, v.data);
            }
            s.Row();
        }
        for (size_t i = 0; i < kRowsPerStatement; ++i) Touch(values[done + i].key);
    }
    for (; done < values.size(); ++done)
        SetValue(values[done].key, values[done].name, values[done].type, values[done].data);
}

namespace {

DWORD ErrorOf(const StoreError& e) {
    int primary = e.code & 0xFF;
    if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB) return ERROR_REGISTRY_CORRUPT;
    return ERROR_REGISTRY_IO_FAILED;
}

// Undoes what an inner transaction did; when SQLite has already ended the
// outermost one, the rest of it is marked as lost.
void RollBackInner(Connection& c) {
    if (sqlite3_get_autocommit(c.db) || sqlite3_exec(c.db, "ROLLBACK TO inner; RELEASE inner",
                                                     nullptr, nullptr, nullptr) != SQLITE_OK)
        c.lost = true;
}

// Runs `fn` as a savepoint of the transaction open on this thread.
DWORD TransactInner(Connection& c, const std::function<DWORD(Tx&)>& fn) {
    if (c.lost) return ERROR_REGISTRY_IO_FAILED;
    try {
        Exec(c.db, "SAVEPOINT inner");
        DWORD rc = ERROR_SUCCESS;
        try {
            Tx tx(c.db);
            rc = fn(tx);
        } catch (...) {
            RollBackInner(c);
            throw;
        }
        if (rc == ERROR_SUCCESS) {
            Exec(c.db, "RELEASE inner");
        } else {
            RollBackInner(c);
        }
        return rc;
    } catch (const StoreError& e) {
        return ErrorOf(e);
    } catch (const std::bad_alloc&) {
        return ERROR_OUTOFMEMORY;
    }
}

// Begins the outermost transaction. A write transaction takes the write
// lock at once (BEGIN IMMEDIATE): one begun as a reader and turned into a
// writer cannot wait for another process's writer (SQLite answers
// SQLITE_BUSY at once, as waiting could deadlock two such readers), so
// every change waits here, through the busy time-out, instead.
void Begin(Connection& c, bool write) {
    Exec(c.db, write ? "BEGIN IMMEDIATE" : "BEGIN");
    c.depth = 1;
    c.lost = false;
}

// Ends the outermost transaction: committed when `commit`, else rolled back.
void End(Connection& c, bool commit) {
    c.depth = 0;
    if (commit && !c.lost && !sqlite3_get_autocommit(c.db)) {
        try {
            Exec(c.db, "COMMIT");
            return;
        } catch (...) {
            sqlite3_exec(c.db, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    }
    const bool lost = c.lost;
    c.lost = false;
    if (!sqlite3_get_autocommit(c.db)) sqlite3_exec(c.db, "ROLLBACK", nullptr, nullptr, nullptr);
    if (commit)
        throw StoreError(SQLITE_ABORT, lost ? "the transaction was lost" : "no transaction");
}

}  // namespace

DWORD Transact(bool write, const std::function<DWORD(Tx&)>& fn) {
    Connection& c = TheConnection();
    std::lock_guard<std::recursive_mutex> g(c.lock);
    if (c.depth > 0) return TransactInner(c, fn);
    try {
        Open();
        Begin(c, write);
        DWORD rc = ERROR_SUCCESS;
        try {
            Tx tx(c.db);
            rc = fn(tx);
        } catch (...) {
            End(c, false);
            throw;
        }
        End(c, rc == ERROR_SUCCESS);
        return rc;
    } catch (const StoreError& e) {
        return ErrorOf(e);
    } catch (const std::bad_alloc&) {
        return ERROR_OUTOFMEMORY;
    }
}

Batch::Batch() : lock_(TheConnection().lock) {
    Connection& c = TheConnection();
    if (c.depth > 0) return;  // inside another transaction: part of it
    try {
        Open();
        Begin(c, true);
        open_ = true;
    } catch (const StoreError&) {
    } catch (const std::bad_alloc&) {
    }
}

Batch::~Batch() {
    if (!open_) return;
    try {
        End(TheConnection(), false);
    } catch (...) {
    }
}

DWORD Batch::Commit() {
    const bool open = open_;
    open_ = false;
    DWORD rc = ERROR_SUCCESS;
    try {
        if (open) End(TheConnection(), true);
    } catch (const StoreError& e) {
        rc = ErrorOf(e);
    } catch (const std::bad_alloc&) {
        rc = ERROR_OUTOFMEMORY;
    }
    // The other threads may use the registry again.
    if (lock_.owns_lock()) lock_.unlock();
    return rc;
}

std::u16string Fold(const std::u16string& s) {
    std::u16string out(s);
    locale_t loc = UpperLocale();
    for (char16_t& ch : out) {
        if (ch < 0x80) {
            if (ch >= u'a' && ch <= u'z') ch = static_cast<char16_t>(ch - 0x20);
        } else if ((ch < 0xD800 || ch > 0xDFFF) && loc) {
            wint_t up = towupper_l(static_cast<wint_t>(ch), loc);
            if (up < 0x10000) ch = static_cast<char16_t>(up);
        }
    }
    return out;
}

bool NamesEqual(const std::u16string& a, const std::u16string& b) {
    return a.size() == b.size() && Fold(a) == Fold(b);
}

std::vector<std::u16string> SplitPath(const std::u16string& path) {
    std::vector<std::u16string> parts;
    std::u16string cur;
    for (char16_t ch : path) {
        if (ch == u'\\') {
            if (!cur.empty()) parts.push_back(cur);
            cur.clear();
        } else {
            cur += ch;
        }
    }
    if (!cur.empty()) parts.push_back(cur);
    return parts;
}

std::int64_t NowFileTime() {
    struct timeval tv {};
    gettimeofday(&tv, nullptr);
    return (static_cast<std::int64_t>(tv.tv_sec) + 11644473600LL) * 10000000LL +
           static_cast<std::int64_t>(tv.tv_usec) * 10;
}

std::string DatabasePath() {
    return RootDir() + "/registry.db";
}

}  // namespace winsys::reg

namespace winsys::testing {

void ResetRegistry() {
    reg::WipeForReset();
}

std::string RegistryDatabasePath() {
    return reg::DatabasePath();
}

}  // namespace winsys::testing
