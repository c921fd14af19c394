// SimpleDB: reading and changing the tables of a relational store through
// statement builders, queries and forward-only cursors, without SQL at the
// call site. Two backends implement it: SQLite files (simple_db_sqlite.h)
// and installer databases (simple_db_msi.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "app/services/specification.h"
#include "core/error.h"

namespace SimpleDB {

// Error codes of the library (module 0x022D).
constexpr std::uint32_t kNativeError = 0x022D0000;
constexpr std::uint32_t kConstraintViolated = 0x022D0001;
constexpr std::uint32_t kSqliteError = 0x022D0003;
constexpr std::uint32_t kNoInsertValues = 0x022D0004;
constexpr std::uint32_t kMsiOpenFailed = 0x022D0006;
constexpr std::uint32_t kMsiViewFailed = 0x022D0007;
constexpr std::uint32_t kMsiExecuteFailed = 0x022D0008;
constexpr std::uint32_t kMsiFetchFailed = 0x022D0009;
constexpr std::uint32_t kMsiTextFailed = 0x022D000A;
constexpr std::uint32_t kTypeMismatch = 0x022D000B;
constexpr std::uint32_t kNoUpdateValues = 0x022D000C;
constexpr std::uint32_t kMsiEmptyValue = 0x022D000D;
constexpr std::uint32_t kMsiDamagedPackage = 0x022D000E;

class NonCopyable {
public:
    NonCopyable() = default;
    NonCopyable(const NonCopyable&) = delete;
    NonCopyable& operator=(const NonCopyable&) = delete;
    virtual ~NonCopyable() = default;
};

// A forward-only position in the result of one statement; columns count
// from 0 in the order of the statement's result columns.
class Cursor : public NonCopyable {
public:
    virtual void Next() = 0;
    virtual bool IsValid() const = 0;
    virtual std::u16string GetTextValue(int column) const = 0;
    virtual bool IsNull(int column) const = 0;
    virtual std::int64_t GetInteger(int column) const = 0;
};

// The open connection; it closes when the last holder goes.
class DatabaseGate : public NonCopyable {
public:
    // Runs one statement; rows it would produce are not read.
    virtual void Execute(const std::u16string& sql) = 0;
    // A cursor already on the first row, if any.
    virtual std::unique_ptr<Cursor> OpenCursor(const std::u16string& sql) = 0;
};

class Query : public NonCopyable {
public:
    virtual void Execute() = 0;
    virtual std::unique_ptr<Cursor> OpenCursor() = 0;
};

class QueryImpl : public Query {
public:
    QueryImpl(std::shared_ptr<DatabaseGate> gate, std::u16string sql)
        : gate_(std::move(gate)), sql_(std::move(sql)) {}
    void Execute() override { gate_->Execute(sql_); }
    std::unique_ptr<Cursor> OpenCursor() override { return gate_->OpenCursor(sql_); }
    const std::u16string& Sql() const { return sql_; }

private:
    std::shared_ptr<DatabaseGate> gate_;
    std::u16string sql_;
};

class SelectQueryBuilder : public NonCopyable {
public:
    virtual void AddColumn(const std::u16string& column) = 0;
    // The value widened byte by byte (each byte one character).
    virtual void AddCondition(const std::u16string& column, const std::string& value) = 0;
    virtual void AddCondition(const std::u16string& column, const std::u16string& value) = 0;
    virtual void AddOrderBy(const std::u16string& column) = 0;
    virtual std::unique_ptr<Query> CreateQuery() = 0;
    virtual std::u16string GetSqlQuery() const = 0;
};

class InsertQueryBuilder : public NonCopyable {
public:
    virtual void AddValue(const std::u16string& column, std::uint64_t value) = 0;
    // Narrow values are UTF-8.
    virtual void AddValue(const std::u16string& column, const std::string& value) = 0;
    virtual void AddValue(const std::u16string& column, const std::u16string& value) = 0;
    virtual std::unique_ptr<Query> CreateQuery() = 0;
    // Throws kNoInsertValues when nothing was added.
    virtual std::u16string GetSqlQuery() const = 0;
};

class UpdateQueryBuilder : public NonCopyable {
public:
    virtual void AddValue(const std::u16string& column, const std::string& value) = 0;
    virtual void AddValue(const std::u16string& column, const std::u16string& value) = 0;
    virtual void AddCondition(const std::u16string& column, const std::string& value) = 0;
    virtual void AddCondition(const std::u16string& column, const std::u16string& value) = 0;
    virtual std::unique_ptr<Query> CreateQuery() = 0;
    // Throws kNoUpdateValues when no assignment was added.
    virtual std::u16string GetSqlQuery() const = 0;
};

class DeleteQueryBuilder : public NonCopyable {
public:
    virtual void AddCondition(const std::u16string& column, const std::string& value) = 0;
    virtual void AddCondition(const std::u16string& column, const std::u16string& value) = 0;
    virtual std::unique_ptr<Query> CreateQuery() = 0;
    virtual std::u16string GetSqlQuery() const = 0;
};

class Escape : public NonCopyable {
public:
    virtual std::u16string Apply(const std::u16string& text) const = 0;
};

// One opened database; builders and queries keep it open after the
// factory is gone.
class QueriesFactory : public NonCopyable {
public:
    virtual std::unique_ptr<SelectQueryBuilder> CreateSelectQueryBuilder(
        const std::u16string& table) = 0;
    virtual std::unique_ptr<InsertQueryBuilder> CreateInsertQueryBuilder(
        const std::u16string& table) = 0;
    virtual std::unique_ptr<UpdateQueryBuilder> CreateUpdateQueryBuilder(
        const std::u16string& table) = 0;
    virtual std::unique_ptr<DeleteQueryBuilder> CreateDeleteQueryBuilder(
        const std::u16string& table) = 0;
    // Narrow SQL text is UTF-8.
    virtual std::unique_ptr<Query> CreateQuery(const std::string& sql) = 0;
    virtual std::unique_ptr<Query> CreateQuery(const std::u16string& sql) = 0;
};

namespace Detail {
class Dialect;
}

// The factory of both backends: builders and queries over the backend's
// dialect, which holds the opened database.
class DialectQueriesFactory : public QueriesFactory {
public:
    ~DialectQueriesFactory() override;

    std::unique_ptr<SelectQueryBuilder> CreateSelectQueryBuilder(
        const std::u16string& table) override;
    std::unique_ptr<InsertQueryBuilder> CreateInsertQueryBuilder(
        const std::u16string& table) override;
    std::unique_ptr<UpdateQueryBuilder> CreateUpdateQueryBuilder(
        const std::u16string& table) override;
    std::unique_ptr<DeleteQueryBuilder> CreateDeleteQueryBuilder(
        const std::u16string& table) override;
    std::unique_ptr<Query> CreateQuery(const std::string& sql) override;
    std::unique_ptr<Query> CreateQuery(const std::u16string& sql) override;

protected:
    explicit DialectQueriesFactory(std::shared_ptr<Detail::Dialect> dialect);

private:
    std::shared_ptr<Detail::Dialect> dialect_;
};

// "An internal error." with code kNativeError: a cursor iterator read past
// its end.
[[noreturn]] void ThrowInvalidCursor();

}  // namespace SimpleDB

namespace InstSupp {

// The rows of a cursor as records: the factory (a function or a function
// object taking the cursor) builds one record from the current row, anew on
// every Value.
template <class Row, class Factory>
class DbCursorIterator : public Iterator<Row> {
public:
    DbCursorIterator(std::unique_ptr<SimpleDB::Cursor> cursor, Factory factory)
        : cursor_(std::move(cursor)), factory_(std::move(factory)) {}
    void Next() override { cursor_->Next(); }
    Row Value() const override {
        if (!cursor_->IsValid()) SimpleDB::ThrowInvalidCursor();
        return factory_(static_cast<const SimpleDB::Cursor&>(*cursor_));
    }
    bool IsValid() const override { return cursor_->IsValid(); }

private:
    std::unique_ptr<SimpleDB::Cursor> cursor_;
    mutable Factory factory_;
};

}  // namespace InstSupp
