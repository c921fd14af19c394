// The SQLite backend of the simple database layer. Values are written as
// single-quoted literals with every single quote doubled, so that a value
// is always a string and never a column name; statements end with ";".
// Every statement runs in SQLite's autocommit mode.
#pragma once

#include <memory>
#include <string>

#include "msi/simple_db.h"

namespace SimpleDB::Sqlite {

// Doubles every single quote of the value.
class Escape : public SimpleDB::Escape {
public:
    std::u16string Apply(const std::u16string& text) const override;
};

class QueriesFactoryImpl;

class QueriesFactory : public SimpleDB::QueriesFactory {
public:
    // Read-only: the file must exist and nothing is created. Otherwise the
    // file is opened for writing, created when missing. Throws kSqliteError
    // "Can't open Db: <path>\nSqlite return code: <n>".
    QueriesFactory(const std::u16string& path, bool readOnly);
    ~QueriesFactory() override;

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

private:
    std::unique_ptr<QueriesFactoryImpl> impl_;
};

}  // namespace SimpleDB::Sqlite
