// The SQLite backend: connection, statements, cursors and their errors.
#include <sqlite3.h>

#include "core/format.h"
#include "core/messages.h"
#include "core/text.h"
#include "core/tokens.h"
#include "database/builders.h"
#include "msi/simple_db_sqlite.h"

WI_SOURCE_FILE("inst_supp/simple_database/impl/sqlite");

namespace SimpleDB::Sqlite {

namespace {

template <class T, int (*Release)(T*)>
class SqliteHandle {
public:
    explicit SqliteHandle(T* handle) : handle_(handle) {}
    SqliteHandle(const SqliteHandle&) = delete;
    SqliteHandle& operator=(const SqliteHandle&) = delete;
    ~SqliteHandle() { Release(handle_); }
    T* Get() const { return handle_; }

private:
    T* handle_;
};

using Connection = SqliteHandle<sqlite3, sqlite3_close>;
using Statement = SqliteHandle<sqlite3_stmt, sqlite3_finalize>;

std::u16string Number(long long n) {
    return Core::WidenUtf8String(std::to_string(n));
}

std::u16string ErrorMessage16(sqlite3* db) {
    const void* m = sqlite3_errmsg16(db);
    return m ? std::u16string(static_cast<const char16_t*>(m)) : std::u16string();
}

class Cursor : public SimpleDB::Cursor {
public:
    Cursor(std::shared_ptr<Connection> connection, const std::u16string& sql)
        : connection_(std::move(connection)), sql_(sql) {
        sqlite3_stmt* statement = nullptr;
        sqlite3* db = connection_->Get();
        int rc = sqlite3_prepare16_v2(db, sql.c_str(), -1, &statement, nullptr);
        if (rc != SQLITE_OK) {
            sqlite3_finalize(statement);
            Detail::Throw(WI_LOCATION_AT("SimpleDB::Sqlite::PrepareStatement", __LINE__),
                          kSqliteError,
                          Common::FormatMessage(std::u16string(Common::GetMessageText(5292)), sql,
                                                Number(rc), ErrorMessage16(db)));
        }
        statement_ = std::make_unique<Statement>(statement);
        valid_ = true;
        Next();
    }

    // The statement goes first: a connection does not close while one of
    // its statements is open.
    ~Cursor() override { statement_.reset(); }

    void Next() override {
        sqlite3* db = connection_->Get();
        int rc = statement_->Get() ? sqlite3_step(statement_->Get()) : SQLITE_DONE;
        if (rc == SQLITE_ROW) return;
        valid_ = false;
        if (rc == SQLITE_DONE) return;
        int code = sqlite3_errcode(db);
        std::u16string text = Common::FormatMessage(
            std::u16string(Common::GetMessageText(5162)), Number(code),
            Number(sqlite3_extended_errcode(db)), Core::WidenUtf8(sqlite3_errmsg(db)));
        Detail::Throw(WI_LOCATION_AT("SimpleDB::Sqlite::Cursor::Next", __LINE__),
                      code == SQLITE_CONSTRAINT ? kConstraintViolated : kSqliteError, text);
    }

    bool IsValid() const override { return valid_; }

    std::u16string GetTextValue(int column) const override {
        sqlite3_stmt* s = statement_->Get();
        const void* text = s ? sqlite3_column_text16(s, column) : nullptr;
        if (!text) {
            sqlite3* db = connection_->Get();
            std::u16string message =
                Common::FormatMessage(std::u16string(Common::GetMessageText(5441)), Number(column),
                                      Number(s ? sqlite3_column_count(s) : 0)) +
                Common::FormatMessage(std::u16string(Common::GetMessageText(5442)),
                                      Number(sqlite3_errcode(db)), ErrorMessage16(db)) +
                Common::FormatMessage(std::u16string(Common::GetMessageText(5443)), sql_);
            Detail::Throw(WI_LOCATION_AT("SimpleDB::Sqlite::Cursor::GetTextValue", __LINE__),
                          kSqliteError, message);
        }
        int bytes = sqlite3_column_bytes16(s, column);
        return std::u16string(static_cast<const char16_t*>(text),
                              static_cast<std::size_t>(bytes) / sizeof(char16_t));
    }

    bool IsNull(int column) const override {
        sqlite3_stmt* s = statement_->Get();
        return !s || sqlite3_column_type(s, column) == SQLITE_NULL;
    }

    std::int64_t GetInteger(int column) const override {
        sqlite3_stmt* s = statement_->Get();
        if (!s || sqlite3_column_type(s, column) != SQLITE_INTEGER)
            Detail::Throw(WI_LOCATION_AT("SimpleDB::Sqlite::Cursor::GetInteger", __LINE__),
                          kTypeMismatch, Common::GetMessageText(5169));
        return sqlite3_column_int64(s, column);
    }

private:
    std::unique_ptr<Statement> statement_;
    std::shared_ptr<Connection> connection_;
    std::u16string sql_;
    bool valid_ = false;
};

class DatabaseGate : public SimpleDB::DatabaseGate {
public:
    DatabaseGate(const std::u16string& path, bool readOnly) {
        sqlite3* db = nullptr;
        int rc;
        if (readOnly) {
            std::string utf8;
            Core::EncodeUtf8(utf8, path.data(), path.size());
            // One thread at a time uses a factory and what it makes, so the
            // connection takes no lock of its own.
            rc = sqlite3_open_v2(utf8.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX,
                                 nullptr);
        } else {
            rc = sqlite3_open16(path.c_str(), &db);
        }
        if (rc != SQLITE_OK) {
            sqlite3_close(db);
            Detail::Throw(
                WI_LOCATION_AT("SimpleDB::Sqlite::SqliteConnect", __LINE__), kSqliteError,
                Common::FormatMessage(std::u16string(Common::GetMessageText(5444)), path) + u"\n" +
                    Common::FormatMessage(std::u16string(Common::GetMessageText(5445)),
                                          Number(rc)));
        }
        connection_ = std::make_shared<Connection>(db);
        sqlite3_busy_timeout(db, 5000);
        // Sorting and DISTINCT keep their scratch b-trees in memory: the
        // statements of a package database never need a scratch file.
        sqlite3_exec(db, "PRAGMA temp_store = MEMORY;", nullptr, nullptr, nullptr);
    }

    void Execute(const std::u16string& sql) override { Cursor cursor(connection_, sql); }

    std::unique_ptr<SimpleDB::Cursor> OpenCursor(const std::u16string& sql) override {
        return std::make_unique<Cursor>(connection_, sql);
    }

private:
    std::shared_ptr<Connection> connection_;
};

class SqliteDialect : public Detail::Dialect {
public:
    SqliteDialect(std::shared_ptr<DatabaseGate> gate, std::shared_ptr<SimpleDB::Escape> escape)
        : gate_(std::move(gate)), escape_(std::move(escape)) {}
    std::u16string Quote(const std::u16string& value) const override {
        return u"'" + escape_->Apply(value) + u"'";
    }
    const char16_t* Terminator() const override { return u";"; }
    std::unique_ptr<Query> MakeQuery(std::u16string sql, bool) override {
        return std::make_unique<QueryImpl>(gate_, std::move(sql));
    }

private:
    std::shared_ptr<DatabaseGate> gate_;
    std::shared_ptr<SimpleDB::Escape> escape_;
};

}  // namespace

std::u16string Escape::Apply(const std::u16string& text) const {
    if (text.find(u'\'') == std::u16string::npos) return text;
    Core::TokenReplacer replacer;
    replacer.SetToken(u"'", u"''");
    return replacer.Replace(text);
}

QueriesFactory::QueriesFactory(const std::u16string& path, bool readOnly)
    : DialectQueriesFactory(std::make_shared<SqliteDialect>(
          std::make_shared<DatabaseGate>(path, readOnly), std::make_shared<Escape>())) {}

}  // namespace SimpleDB::Sqlite
