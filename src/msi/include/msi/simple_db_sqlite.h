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

class QueriesFactory : public SimpleDB::DialectQueriesFactory {
public:
    // Read-only: the file must exist and nothing is created. Otherwise the
    // file is opened for writing, created when missing. Throws kSqliteError
    // "Can't open Db: <path>\nSqlite return code: <n>".
    QueriesFactory(const std::u16string& path, bool readOnly);
};

}  // namespace SimpleDB::Sqlite
