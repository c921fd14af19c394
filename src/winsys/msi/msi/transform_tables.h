// The content of a database as a transform compares it: every persistent
// table with its column definitions and its rows by primary key.
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "msi/objects.h"

namespace winsys::msi {

// Bits of a column type in _Columns.
inline constexpr int kColumnValid = 0x0100;
inline constexpr int kColumnString = 0x0800;
inline constexpr int kColumnNullable = 0x1000;
inline constexpr int kColumnKey = 0x2000;

struct ColumnDefinition {
    std::string name;
    int type = 0;
};

struct FieldValue {
    enum class Kind { Null, Integer, String, Stream };
    Kind kind = Kind::Null;
    int integer = 0;
    std::string text;  // a string as UTF-8, or a stream's bytes
    auto operator<=>(const FieldValue&) const = default;
};

using Row = std::vector<FieldValue>;

struct TableContent {
    std::vector<ColumnDefinition> columns;
    std::map<Row, Row> rows;  // by the values of the key columns
};

struct DatabaseContent {
    int codepage = 0;
    std::map<std::string, TableContent> tables;
};

// Reads the database through libmsi; under Lock. False with *code and the
// last error record set (ERROR_INSTALL_TRANSFORM_FAILURE) when a table
// cannot be read.
bool ReadDatabaseContent(Database& database, DatabaseContent* content, UINT* code);

}  // namespace winsys::msi
