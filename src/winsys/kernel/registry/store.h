// The registry database: keys and values in SQLite, one transaction per
// change. Keys and values are found by a folded (upper-case) copy of their
// name and keep the caller's spelling for display.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "winsys/registry.h"

struct sqlite3;
struct sqlite3_stmt;

namespace winsys::reg {

using Bytes = std::vector<BYTE>;

// The roots kept in the database (HKEY_CLASSES_ROOT is a view of
// HKLM\SOFTWARE\Classes).
constexpr std::int64_t kMachineRoot = 1;
constexpr std::int64_t kUsersRoot = 2;
constexpr std::int64_t kCurrentUserRoot = 3;

struct KeyRow {
    std::int64_t id = 0;
    std::u16string name;
    std::int64_t written = 0;  // FILETIME ticks
    std::u16string keyClass;   // the class given when the key was made
};

struct ValueRow {
    std::u16string name;
    DWORD type = 0;
    Bytes data;
};

// One value to set, for Tx::SetValues.
struct ValueWrite {
    std::int64_t key = 0;
    std::u16string name;
    DWORD type = 0;
    Bytes data;
};

// A transaction on the database; only Transact makes one.
class Tx {
public:
    bool KeyExists(std::int64_t id);
    std::int64_t Parent(std::int64_t id);
    bool FindChild(std::int64_t parent, const std::u16string& name, std::int64_t* id);
    std::int64_t CreateChild(std::int64_t parent, const std::u16string& name, const Bytes& sd,
                             const std::u16string& keyClass = {});
    // Subkeys in case-insensitive order.
    std::vector<KeyRow> Children(std::int64_t parent);
    std::size_t ChildCount(std::int64_t parent);
    bool ChildAt(std::int64_t parent, std::size_t index, KeyRow* row);
    // Removes the key and its values (its subkeys must be gone).
    void DeleteKey(std::int64_t id);
    // Removes every key below `id` (and `id` itself unless keepSelf).
    void DeleteTree(std::int64_t id, bool keepSelf);

    bool GetValue(std::int64_t key, const std::u16string& name, ValueRow* row);
    void SetValue(std::int64_t key, const std::u16string& name, DWORD type, const Bytes& data);
    bool DeleteValue(std::int64_t key, const std::u16string& name);
    void DeleteValues(std::int64_t key);
    // Whether the key holds a value of another name than `name`.
    bool HasValueOtherThan(std::int64_t key, const std::u16string& name);
    // Values in the order they were first written.
    std::vector<ValueRow> Values(std::int64_t key);
    std::size_t ValueCount(std::int64_t key);
    bool ValueAt(std::int64_t key, std::size_t index, ValueRow* row);

    // The class the key was made with (empty when it has none).
    std::u16string Class(std::int64_t key);

    Bytes Descriptor(std::int64_t key);
    void SetDescriptor(std::int64_t key, const Bytes& sd);
    std::int64_t Written(std::int64_t key);
    // Gives the key the time now as its last write time, once in a
    // transaction: the changes of one transaction are made together.
    void Touch(std::int64_t key);

    // The key at `path` (backslash-separated components) below `from`, or 0.
    std::int64_t Walk(std::int64_t from, const std::vector<std::u16string>& path);
    // Creates the missing keys of `path` below `from`; returns the last.
    std::int64_t CreatePath(std::int64_t from, const std::vector<std::u16string>& path);
    // The subkeys `names` of `parent`, those missing made: their ids, in
    // the order of the names. As CreatePath of each name, in a statement
    // per many keys.
    std::vector<std::int64_t> CreateChildren(std::int64_t parent,
                                             const std::vector<std::u16string>& names);
    // SetValue of each value in turn, in a statement per many values.
    void SetValues(const std::vector<ValueWrite>& values);

    // Made only by the store, inside a transaction.
    explicit Tx(sqlite3* db) : db_(db) {}

private:
    sqlite3_stmt* Stmt(const char* sql);
    // Makes the key `name` below `parent` unless it exists; true, with its
    // id, when it was made.
    bool InsertChild(std::int64_t parent, const std::u16string& name, std::int64_t* id);
    sqlite3* db_;
    // Keys this transaction has made or given their write time.
    std::unordered_set<std::int64_t> touched_;
};

// Runs `fn` in one transaction (BEGIN IMMEDIATE when `write`), committed
// when it returns ERROR_SUCCESS and rolled back otherwise. A database
// failure gives ERROR_REGISTRY_IO_FAILED (or ERROR_REGISTRY_CORRUPT).
// Inside a Batch (or another Transact) of this thread it is a savepoint of
// that transaction: its changes are undone alone when it fails, and go in
// when the outermost one commits.
DWORD Transact(bool write, const std::function<DWORD(Tx&)>& fn);

// One write transaction for every registry change this thread makes until
// Commit, through the API or Transact: other processes see all of them or
// none, and many small changes cost one commit. Other threads of the
// process wait for the registry until the batch ends, so a batch is kept
// short and never waits for another thread; Commit ends it. Without Commit
// everything is rolled back; Commit gives the error that lost the changes. When the
// batch cannot begin (or is inside another transaction), the changes go in
// one by one, each with its own result, and Commit has nothing to do.
class Batch {
public:
    Batch();
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;
    DWORD Commit();

private:
    std::unique_lock<std::recursive_mutex> lock_;
    bool open_ = false;
};

// Upper-case folding used for every name comparison.
std::u16string Fold(const std::u16string& s);
bool NamesEqual(const std::u16string& a, const std::u16string& b);
std::vector<std::u16string> SplitPath(const std::u16string& path);

// The data of a REG_SZ value (with its terminator) and of a REG_DWORD.
inline Bytes Sz(const std::u16string& s) {
    Bytes b((s.size() + 1) * 2, 0);
    for (size_t i = 0; i < s.size(); ++i) {
        b[2 * i] = static_cast<BYTE>(s[i] & 0xFF);
        b[2 * i + 1] = static_cast<BYTE>(s[i] >> 8);
    }
    return b;
}
inline Bytes Dword(DWORD v) {
    return Bytes{static_cast<BYTE>(v), static_cast<BYTE>(v >> 8), static_cast<BYTE>(v >> 16),
                 static_cast<BYTE>(v >> 24)};
}

// The time stamp for a change (FILETIME ticks of the system time).
std::int64_t NowFileTime();

// Writes the keys of a fresh machine (registry/seed.cpp).
void SeedRegistry(Tx& tx);

// Writes the installer's product registrations that the machine's profile
// lists (its windows_installer section) into a new registry. The msi library
// sets it when it is mapped; the seed maps that library only for a profile
// that lists products.
using ProductSeeder = void (*)(Tx& tx);
bool SetProductSeeder(ProductSeeder seeder);

// The path of registry.db of the current machine.
std::string DatabasePath();

}  // namespace winsys::reg
