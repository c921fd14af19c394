// MsiDatabaseGenerateTransformW: the rows, tables and columns that turn a
// reference database into a changed one, written as a transform.
//
// Both databases are read through libmsi as they are now (the tables of
// _Tables, their columns from _Columns, every row with its binary values).
// The transform holds:
//   _StringPool/_StringData  the strings its records refer to, in the code
//                            page of the changed database;
//   _Tables, _Columns        records of added and dropped tables and of
//                            added columns;
//   one stream per table     its change records;
//   "Table.key..." streams   the binary values of added and changed rows.
// A change record starts with a 16-bit mask: 0 deletes the row of the keys
// that follow; (column count << 8) | 1 carries a whole row (added, or
// replaced when the row exists); otherwise bit i marks column i as changed,
// and the record carries the key columns and the marked ones. Values are
// stored as in tables: string references (2 bytes, 3 when the pool has
// more than 65535 strings), integers of 2 bytes plus 0x8000 or 4 bytes plus
// 0x80000000, 0 for null.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <optional>

#include "internal/fault.h"
#include "msi/transform_storage.h"
#include "msi/transform_tables.h"

namespace winsys::msi {

namespace {

constexpr int kTypeBinaryMask = ~kColumnNullable;

bool IsBinaryColumn(int type) {
    return (type & kTypeBinaryMask) == (kColumnString | kColumnValid);
}
bool IsStringColumn(int type) {
    return (type & kColumnString) != 0 && !IsBinaryColumn(type);
}
bool IsKeyColumn(int type) {
    return (type & kColumnKey) != 0;
}
std::size_t IntegerWidth(int type) {
    return (type & 0xFF) <= 2 ? 2 : 4;
}

bool Fail(UINT* code, UINT value, const std::string& message) {
    SetLastErrorRecord(value, message);
    *code = value;
    return false;
}

// The rows of one statement, each as libmsi records. Under Lock.
bool ForEachRow(LibmsiDatabase* db, const std::string& sql,
                const std::function<bool(LibmsiRecord*)>& each) {
    GError* error = nullptr;
    Owned<LibmsiQuery> query(libmsi_query_new(db, sql.c_str(), &error));
    g_clear_error(&error);
    if (!query || !libmsi_query_execute(query.get(), nullptr, &error)) {
        g_clear_error(&error);
        return false;
    }
    for (;;) {
        Owned<LibmsiRecord> record(libmsi_query_fetch(query.get(), &error));
        if (!record) break;
        if (!each(record.get())) {
            g_clear_error(&error);
            return false;
        }
    }
    // The end of the rows comes without an error.
    const bool done = error == nullptr;
    g_clear_error(&error);
    libmsi_query_close(query.get(), &error);
    g_clear_error(&error);
    return done;
}

std::string FieldString(LibmsiRecord* record, guint field) {
    if (libmsi_record_is_null(record, field)) return std::string();
    gchar* text = libmsi_record_get_string(record, field);
    std::string value = text ? text : "";
    g_free(text);
    return value;
}

bool ReadStream(LibmsiRecord* record, guint field, std::string* data) {
    Owned<GInputStream> in(libmsi_record_get_stream(record, field));
    if (!in) return false;
    char chunk[65536];
    for (;;) {
        gssize n = g_input_stream_read(in.get(), chunk, sizeof chunk, nullptr, nullptr);
        if (n < 0) return false;
        if (n == 0) return true;
        data->append(chunk, static_cast<std::size_t>(n));
    }
}

// The code page of a database, from libmsi's export of _ForceCodepage
// ("\r\n\r\n<code page>\t_ForceCodepage\r\n"). Under Lock.
std::optional<int> ReadCodepage(LibmsiDatabase* db) {
    const int fd = memfd_create("codepage", MFD_CLOEXEC);
    if (fd < 0) return std::nullopt;
    GError* error = nullptr;
    const bool ok = libmsi_database_export(db, "_ForceCodepage", fd, &error);
    g_clear_error(&error);
    std::string text;
    if (ok && lseek(fd, 0, SEEK_SET) == 0) {
        char buffer[256];
        ssize_t n;
        while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, n);
    }
    close(fd);
    std::size_t i = text.find_first_of("0123456789");
    if (!ok || i == std::string::npos) return std::nullopt;
    int codepage = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && codepage < 100000; ++i)
        codepage = codepage * 10 + (text[i] - '0');
    return codepage;
}

}  // namespace

bool ReadDatabaseContent(Database& database, DatabaseContent* content, UINT* code) {
    LibmsiDatabase* db = database.db;
    content->tables.clear();
    std::optional<int> codepage = ReadCodepage(db);
    if (!codepage) return Fail(code, ERROR_INSTALL_TRANSFORM_FAILURE, "no code page");
    content->codepage = *codepage;
    std::vector<std::string> names;
    if (!ForEachRow(db, "SELECT `Name` FROM `_Tables`", [&](LibmsiRecord* r) {
            names.push_back(FieldString(r, 1));
            return true;
        }))
        return Fail(code, ERROR_INSTALL_TRANSFORM_FAILURE, "the tables cannot be read");
    for (const std::string& name : names) {
        // Each name goes into a statement between back-ticks, which a name
        // cannot escape.
        if (name.find('`') != std::string::npos)
            return Fail(code, ERROR_INSTALL_TRANSFORM_FAILURE,
                        "the table name " + name + " holds a back-tick");
        GError* error = nullptr;
        const bool persistent = libmsi_database_is_table_persistent(db, name.c_str(), &error);
        g_clear_error(&error);
        if (persistent) content->tables[name];
    }
    bool columnsOk = ForEachRow(db, "SELECT `Table`, `Number`, `Name`, `Type` FROM `_Columns`",
                                [&](LibmsiRecord* r) {
                                    auto table = content->tables.find(FieldString(r, 1));
                                    if (table == content->tables.end()) return true;
                                    const int number = libmsi_record_get_int(r, 2);
                                    const int type = libmsi_record_get_int(r, 4);
                                    if (number < 1 || number > 255) return false;
                                    auto& columns = table->second.columns;
                                    if (columns.size() < static_cast<std::size_t>(number))
                                        columns.resize(static_cast<std::size_t>(number));
                                    columns[number - 1] = ColumnDefinition{FieldString(r, 3), type};
                                    return true;
                                });
    if (!columnsOk)
        return Fail(code, ERROR_INSTALL_TRANSFORM_FAILURE, "the columns cannot be read");
    for (auto& entry : content->tables) {
        // Named members, not a structured binding: the lambda below uses
        // the table, and clang 14 cannot capture a binding.
        const std::string& name = entry.first;
        TableContent& table = entry.second;
        for (const ColumnDefinition& column : table.columns)
            if (column.name.empty())
                return Fail(code, ERROR_INSTALL_TRANSFORM_FAILURE,
                            "a column of table " + name + " is missing");
        bool rowsOk = ForEachRow(db, "SELECT * FROM `" + name + "`", [&](LibmsiRecord* r) {
            Row row(table.columns.size());
            Row key;
            for (std::size_t i = 0; i < table.columns.size(); ++i) {
                const guint field = static_cast<guint>(i + 1);
                const int type = table.columns[i].type;
                FieldValue& value = row[i];
                if (libmsi_record_is_null(r, field)) {
                    value.kind = FieldValue::Kind::Null;
                } else if (IsBinaryColumn(type)) {
                    value.kind = FieldValue::Kind::Stream;
                    if (!ReadStream(r, field, &value.text)) return false;
                } else if (IsStringColumn(type)) {
                    value.kind = FieldValue::Kind::String;
                    value.text = FieldString(r, field);
                    if (value.text.empty()) value.kind = FieldValue::Kind::Null;
                } else {
                    value.kind = FieldValue::Kind::Integer;
                    value.integer = libmsi_record_get_int(r, field);
                }
                if (IsKeyColumn(type)) key.push_back(value);
            }
            table.rows[key] = std::move(row);
            return true;
        });
        if (!rowsOk)
            return Fail(code, ERROR_INSTALL_TRANSFORM_FAILURE,
                        "the rows of " + name + " cannot be read");
    }
    return true;
}

namespace {

// The transform being built: its strings, the change records of each table
// and the streams of binary values.
class TransformBuilder {
public:
    explicit TransformBuilder(int codepage) : codepage_(codepage) {}

    // Adds a record of `table` (whose columns are `columns`) with the mask
    // and the row's values (only those the mask carries are stored).
    bool AddRecord(const std::string& table, const std::vector<ColumnDefinition>& columns,
                   std::uint32_t mask, const Row& row, UINT* code) {
        Record record{mask, {}};
        std::string streamKey = table;
        for (std::size_t i = 0; i < columns.size(); ++i) {
            const int type = columns[i].type;
            if (!Carries(mask, type, i)) continue;
            const FieldValue& value = row[i];
            if (IsKeyColumn(type))
                streamKey +=
                    "." + (value.kind == FieldValue::Kind::Integer ? std::to_string(value.integer)
                                                                   : value.text);
            Stored stored;
            if (IsBinaryColumn(type)) {
                stored.width = 2;
                stored.value = value.kind == FieldValue::Kind::Null ? 0 : 1;
                if (value.kind != FieldValue::Kind::Null) {
                    std::size_t units = 0;
                    std::string name = EncodeStreamName(streamKey, false, &units);
                    if (units > kMaxStreamName)
                        return Fail(code, ERROR_INSTALL_TRANSFORM_FAILURE,
                                    "the stream name " + streamKey + " is too long");
                    streams_.push_back({std::move(name), value.text});
                }
            } else if (IsStringColumn(type)) {
                stored.isString = true;
                if (value.kind != FieldValue::Kind::Null && !Intern(value.text, &stored.value))
                    return Fail(code, ERROR_INSTALL_TRANSFORM_FAILURE,
                                "a string of " + table + " does not fit the code page");
            } else {
                stored.width = IntegerWidth(type);
                if (value.kind != FieldValue::Kind::Null) {
                    const std::uint32_t bias = stored.width == 2 ? 0x8000u : 0x80000000u;
                    stored.value = static_cast<std::uint32_t>(value.integer) + bias;
                    if (stored.width == 2) stored.value &= 0xFFFF;
                }
            }
            record.values.push_back(stored);
        }
        records_[table].push_back(std::move(record));
        return true;
    }

    bool Empty() const { return records_.empty(); }

    // Every stream of the transform.
    std::vector<StorageStream> Streams() const {
        const std::size_t refWidth = strings_.size() > 0xFFFF ? 3 : 2;
        std::vector<StorageStream> out;
        out.push_back({EncodeStreamName("_StringPool", true, nullptr), Pool(refWidth == 3)});
        std::string data;
        for (const auto& entry : strings_) data += entry.bytes;
        out.push_back({EncodeStreamName("_StringData", true, nullptr), std::move(data)});
        for (const auto& [table, records] : records_) {
            std::string bytes;
            for (const Record& record : records) {
                Put(bytes, record.mask, 2);
                for (const Stored& value : record.values)
                    Put(bytes, value.value, value.isString ? refWidth : value.width);
            }
            out.push_back({EncodeStreamName(table, true, nullptr), std::move(bytes)});
        }
        out.insert(out.end(), streams_.begin(), streams_.end());
        return out;
    }

private:
    struct Stored {
        std::uint32_t value = 0;
        std::size_t width = 0;
        bool isString = false;
    };
    struct Record {
        std::uint32_t mask;
        std::vector<Stored> values;
    };
    struct PoolEntry {
        std::string bytes;
        std::uint32_t references = 0;
    };

    static bool Carries(std::uint32_t mask, int type, std::size_t column) {
        if (mask & 1) return column < (mask >> 8);
        return IsKeyColumn(type) || (mask & (1u << column)) != 0;
    }

    static void Put(std::string& out, std::uint32_t value, std::size_t width) {
        for (std::size_t i = 0; i < width; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
    }

    // The string's bytes in the code page of the transform.
    bool Encode(const std::string& utf8, std::string* bytes) {
        if (codepage_ == 0)
            for (unsigned char c : utf8) nonAscii_ = nonAscii_ || c >= 0x80;
        return EncodeText(utf8, codepage_, bytes);
    }

    bool Intern(const std::string& text, std::uint32_t* id) {
        auto it = ids_.find(text);
        if (it == ids_.end()) {
            PoolEntry entry;
            if (!Encode(text, &entry.bytes)) return false;
            strings_.push_back(std::move(entry));
            it = ids_.emplace(text, static_cast<std::uint32_t>(strings_.size())).first;
        }
        PoolEntry& entry = strings_[it->second - 1];
        if (entry.references < 0xFFFF) ++entry.references;
        *id = it->second;
        return true;
    }

    // The pool: the code page (with 0x80000000 for 3-byte references),
    // then per string its length and reference count; a length above
    // 65535 takes two entries: (0, references), (low, high word of the
    // length).
    std::string Pool(bool longReferences) const {
        std::string out;
        // A neutral database holds text of any code page as it is; text
        // beyond ASCII goes into the transform as UTF-8, and its pool says
        // so.
        std::uint32_t head =
            static_cast<std::uint32_t>(codepage_ == 0 && nonAscii_ ? 65001 : codepage_);
        if (longReferences) head |= 0x80000000u;
        Put(out, head, 4);
        for (const PoolEntry& entry : strings_) {
            const std::size_t length = entry.bytes.size();
            if (length > 0xFFFF) {
                Put(out, 0, 2);
                Put(out, entry.references, 2);
                Put(out, static_cast<std::uint32_t>(length & 0xFFFF), 2);
                Put(out, static_cast<std::uint32_t>(length >> 16), 2);
            } else {
                Put(out, static_cast<std::uint32_t>(length), 2);
                Put(out, entry.references, 2);
            }
        }
        return out;
    }

    int codepage_;
    bool nonAscii_ = false;
    std::map<std::string, std::uint32_t> ids_;
    std::vector<PoolEntry> strings_;
    std::map<std::string, std::vector<Record>> records_;
    std::vector<StorageStream> streams_;
};

const std::vector<ColumnDefinition>& TablesColumns() {
    static const std::vector<ColumnDefinition> columns = {
        {"Name", kColumnValid | kColumnString | kColumnKey | 64}};
    return columns;
}

const std::vector<ColumnDefinition>& ColumnsColumns() {
    static const std::vector<ColumnDefinition> columns = {
        {"Table", kColumnValid | kColumnString | kColumnKey | 64},
        {"Number", kColumnValid | kColumnKey | 2},
        {"Name", kColumnValid | kColumnString | 64},
        {"Type", kColumnValid | 2}};
    return columns;
}

FieldValue Text(const std::string& text) {
    FieldValue v;
    v.kind = text.empty() ? FieldValue::Kind::Null : FieldValue::Kind::String;
    v.text = text;
    return v;
}

FieldValue Integer(int value) {
    FieldValue v;
    v.kind = FieldValue::Kind::Integer;
    v.integer = value;
    return v;
}

std::uint32_t FullRowMask(std::size_t columns) {
    return static_cast<std::uint32_t>(columns << 8) | 1u;
}

// The records of one table kept in both databases.
bool DiffRows(TransformBuilder& builder, const std::string& name, const TableContent& before,
              const TableContent& after, UINT* code) {
    const auto& columns = after.columns;
    for (const auto& [key, row] : before.rows)
        if (!after.rows.count(key) && !builder.AddRecord(name, columns, 0, row, code)) return false;
    for (const auto& [key, row] : after.rows) {
        auto old = before.rows.find(key);
        if (old == before.rows.end()) {
            if (!builder.AddRecord(name, columns, FullRowMask(columns.size()), row, code))
                return false;
            continue;
        }
        std::uint32_t mask = 0;
        bool wide = false;
        for (std::size_t i = 0; i < columns.size(); ++i) {
            const FieldValue none;
            const FieldValue& was = i < old->second.size() ? old->second[i] : none;
            if (row[i] == was) continue;
            if (i >= 16)
                wide = true;
            else
                mask |= 1u << i;
        }
        if (mask == 0 && !wide) continue;
        // Column 0 is a key and never marked; a change past the sixteenth
        // column cannot be marked at all, so the whole row is carried.
        if (wide || (mask & 1)) mask = FullRowMask(columns.size());
        if (!builder.AddRecord(name, columns, mask, row, code)) return false;
    }
    return true;
}

bool BuildTransform(const DatabaseContent& before, const DatabaseContent& after,
                    TransformBuilder& builder, UINT* code) {
    for (const auto& [name, table] : before.tables)
        if (!after.tables.count(name) &&
            !builder.AddRecord("_Tables", TablesColumns(), 0, {Text(name)}, code))
            return false;
    for (const auto& [name, table] : after.tables) {
        auto old = before.tables.find(name);
        std::size_t firstNew = 0;
        if (old == before.tables.end()) {
            if (!builder.AddRecord("_Tables", TablesColumns(), FullRowMask(1), {Text(name)}, code))
                return false;
        } else {
            const auto& was = old->second.columns;
            if (was.size() > table.columns.size())
                return Fail(code, ERROR_INSTALL_TRANSFORM_FAILURE,
                            "a column of " + name + " was removed");
            for (std::size_t i = 0; i < was.size(); ++i)
                if (was[i].name != table.columns[i].name || was[i].type != table.columns[i].type)
                    return Fail(code, ERROR_INSTALL_TRANSFORM_FAILURE,
                                "column " + was[i].name + " of " + name + " was changed");
            firstNew = was.size();
        }
        // The columns of a new table are numbered by their order in the
        // records (a null number); a column added to a kept table carries
        // its number.
        const bool newTable = old == before.tables.end();
        for (std::size_t i = firstNew; i < table.columns.size(); ++i) {
            const Row column = {Text(name),
                                newTable ? FieldValue() : Integer(static_cast<int>(i + 1)),
                                Text(table.columns[i].name), Integer(table.columns[i].type)};
            if (!builder.AddRecord("_Columns", ColumnsColumns(), FullRowMask(4), column, code))
                return false;
        }
        static const TableContent kEmpty;
        if (!DiffRows(builder, name, old == before.tables.end() ? kEmpty : old->second, table,
                      code))
            return false;
    }
    return true;
}

}  // namespace

}  // namespace winsys::msi

using namespace winsys::msi;

UINT WINAPI MsiDatabaseGenerateTransformW(MSIHANDLE hDatabase, MSIHANDLE hDatabaseReference,
                                          LPCWSTR szTransformFile, int iReserved1, int iReserved2) {
    WINSYS_FAIL_POINT("MsiDatabaseGenerateTransformW", GetLastError());
    if (iReserved1 != 0 || iReserved2 != 0) return ERROR_INVALID_PARAMETER;
    std::string host;
    if (szTransformFile) {
        bool exists = false;
        if (!HostPath(szTransformFile, &host, &exists)) {
            SetLastErrorRecord(ERROR_CREATE_FAILED, "the transform's folder is not reachable");
            return ERROR_CREATE_FAILED;
        }
    }
    std::vector<StorageStream> streams;
    {
        std::lock_guard<std::mutex> guard(Lock());
        auto changed = std::static_pointer_cast<Database>(Find(hDatabase, Kind::Database));
        auto reference =
            std::static_pointer_cast<Database>(Find(hDatabaseReference, Kind::Database));
        if (!changed || !reference) return ERROR_INVALID_HANDLE;
        DatabaseContent before;
        DatabaseContent after;
        UINT code = ERROR_SUCCESS;
        if (!ReadDatabaseContent(*reference, &before, &code) ||
            !ReadDatabaseContent(*changed, &after, &code))
            return code;
        TransformBuilder builder(after.codepage);
        if (!BuildTransform(before, after, builder, &code)) return code;
        if (builder.Empty()) return ERROR_NO_DATA;
        if (!szTransformFile) return ERROR_SUCCESS;
        streams = builder.Streams();
    }
    if (!WriteTransformFile(host, streams)) {
        SetLastErrorRecord(ERROR_CREATE_FAILED, "the transform file cannot be written");
        return ERROR_CREATE_FAILED;
    }
    return ERROR_SUCCESS;
}
