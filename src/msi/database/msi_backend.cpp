// The installer-database backend: database, views, records and the
// commit rule.
#include "core/format.h"
#include "core/messages.h"
#include "core/text.h"
#include "database/builders.h"
#include "msi/compound_file.h"
#include "msi/simple_db_msi.h"
#include "winsys/msi.h"

WI_SOURCE_FILE("inst_supp/simple_database/impl/msi");

namespace SimpleDB::Msi {

std::u16string GetLastErrorText() {
    MSIHANDLE record = MsiGetLastErrorRecord();
    if (!record) return std::u16string();
    std::u16string text;
    WCHAR empty[1] = {0};
    DWORD length = 0;
    if (MsiFormatRecordW(0, record, empty, &length) == ERROR_MORE_DATA) {
        std::u16string buffer(length + 1, u'\0');
        DWORD capacity = length + 1;
        if (MsiFormatRecordW(0, record, buffer.data(), &capacity) == ERROR_SUCCESS) {
            buffer.resize(capacity);
            text = std::move(buffer);
        }
    }
    MsiCloseHandle(record);
    return text;
}

namespace {

[[noreturn]] void ThrowWithCause(const Common::ErrorLocation& location, std::uint32_t code,
                                 std::u16string text) {
    std::u16string native = GetLastErrorText();
    Detail::Throw(location, code, std::move(text), &native);
}

std::u16string Message(std::uint32_t number, const std::u16string& arg) {
    return Common::FormatMessage(std::u16string(Common::GetMessageText(number)), arg);
}

// Runs a statement; returns its executed view.
MSIHANDLE ExecuteQuery(MSIHANDLE database, const std::u16string& sql) {
    MSIHANDLE view = 0;
    if (MsiDatabaseOpenViewW(database, sql.c_str(), &view) != ERROR_SUCCESS)
        ThrowWithCause(WI_LOCATION_AT("SimpleDB::Msi::ExecuteQuery", __LINE__), kMsiViewFailed,
                       Message(5165, sql));
    if (MsiViewExecute(view, 0) != ERROR_SUCCESS) {
        std::u16string native = GetLastErrorText();
        MsiCloseHandle(view);
        Detail::Throw(WI_LOCATION_AT("SimpleDB::Msi::ExecuteQuery", __LINE__), kMsiExecuteFailed,
                      Message(5166, sql), &native);
    }
    return view;
}

class QueryCursor : public SimpleDB::Cursor {
public:
    QueryCursor(MSIHANDLE database, const std::u16string& sql) : sql_(sql) {
        view_ = ExecuteQuery(database, sql);
        Next();
    }
    ~QueryCursor() override {
        if (record_) MsiCloseHandle(record_);
        MsiCloseHandle(view_);
    }

    void Next() override {
        if (record_) MsiCloseHandle(record_);
        record_ = 0;
        UINT rc = MsiViewFetch(view_, &record_);
        if (rc == ERROR_SUCCESS) {
            valid_ = true;
        } else if (rc == ERROR_NO_MORE_ITEMS) {
            valid_ = false;
        } else {
            valid_ = false;
            ThrowWithCause(WI_LOCATION_AT("SimpleDB::Msi::QueryCursor::Next", __LINE__),
                           kMsiFetchFailed, Message(5167, sql_));
        }
    }

    bool IsValid() const override { return valid_; }

    std::u16string GetTextValue(int column) const override {
        UINT field = static_cast<UINT>(column) + 1;
        DWORD size = MsiRecordDataSize(record_, field) + 1;
        std::u16string buffer(size, u'\0');
        if (MsiRecordGetStringW(record_, field, buffer.data(), &size) != ERROR_SUCCESS)
            ThrowWithCause(
                WI_LOCATION_AT("SimpleDB::Msi::QueryCursor::GetTextValue", __LINE__),
                kMsiTextFailed,
                Common::FormatMessage(std::u16string(Common::GetMessageText(5168)),
                                      Core::WidenUtf8String(std::to_string(column)), sql_));
        buffer.resize(size);
        return buffer;
    }

    bool IsNull(int column) const override {
        return MsiRecordIsNull(record_, static_cast<UINT>(column) + 1) != 0;
    }

    std::int64_t GetInteger(int column) const override {
        return static_cast<std::int64_t>(
            static_cast<std::int32_t>(MsiRecordGetInteger(record_, static_cast<UINT>(column) + 1)));
    }

private:
    MSIHANDLE view_ = 0;
    MSIHANDLE record_ = 0;
    std::u16string sql_;
    bool valid_ = false;
};

class DatabaseGate : public SimpleDB::DatabaseGate {
public:
    DatabaseGate(const std::u16string& path, bool readOnly) {
        EnterpriseInstaller::Msi::CheckPackageStructure(path);
        if (MsiOpenDatabaseW(path.c_str(), readOnly ? MSIDBOPEN_READONLY : MSIDBOPEN_DIRECT,
                             &database_) != ERROR_SUCCESS)
            Detail::Throw(WI_LOCATION_AT("SimpleDB::Msi::DatabaseGate::DatabaseGate", __LINE__),
                          kMsiOpenFailed, Message(5164, path));
    }
    ~DatabaseGate() override {
        if (commitOnClose_) MsiDatabaseCommit(database_);
        MsiCloseHandle(database_);
    }

    void Execute(const std::u16string& sql) override {
        try {
            MsiCloseHandle(ExecuteQuery(database_, sql));
        } catch (const Common::Error&) {
            commitOnClose_ = false;
            throw;
        }
    }

    std::unique_ptr<SimpleDB::Cursor> OpenCursor(const std::u16string& sql) override {
        try {
            return std::make_unique<QueryCursor>(database_, sql);
        } catch (const Common::Error&) {
            commitOnClose_ = false;
            throw;
        }
    }

    // A statement whose value the query language cannot hold: it fails as
    // a view that does not open, without reaching the database.
    [[noreturn]] void Refuse(const std::u16string& sql) {
        commitOnClose_ = false;
        std::u16string native(Common::GetMessageText(5446));
        Detail::Throw(WI_LOCATION_AT("SimpleDB::Msi::ExecuteQuery", __LINE__), kMsiViewFailed,
                      Message(5165, sql), &native);
    }

private:
    MSIHANDLE database_ = 0;
    bool commitOnClose_ = true;
};

class RefusedQuery : public Query {
public:
    RefusedQuery(std::shared_ptr<DatabaseGate> gate, std::u16string sql)
        : gate_(std::move(gate)), sql_(std::move(sql)) {}
    void Execute() override { gate_->Refuse(sql_); }
    std::unique_ptr<SimpleDB::Cursor> OpenCursor() override { gate_->Refuse(sql_); }

private:
    std::shared_ptr<DatabaseGate> gate_;
    std::u16string sql_;
};

class MsiDialect : public Detail::Dialect {
public:
    explicit MsiDialect(std::shared_ptr<DatabaseGate> gate) : gate_(std::move(gate)) {}
    std::u16string Quote(const std::u16string& value) const override { return u"'" + value + u"'"; }
    const char16_t* Terminator() const override { return u""; }
    void CheckInsertValue(const std::u16string& value) const override {
        if (value.empty())
            Detail::Throw(WI_LOCATION_AT("SimpleDB::Msi::InsertQueryBuilder::AddValue", __LINE__),
                          kMsiEmptyValue, Common::GetMessageText(5171));
    }
    bool Refuses(const std::u16string& value) const override {
        return value.find(u'\'') != std::u16string::npos;
    }
    std::unique_ptr<Query> MakeQuery(std::u16string sql, bool refused) override {
        if (refused) return std::make_unique<RefusedQuery>(gate_, std::move(sql));
        return std::make_unique<QueryImpl>(gate_, std::move(sql));
    }

private:
    std::shared_ptr<DatabaseGate> gate_;
};

}  // namespace

QueriesFactory::QueriesFactory(const std::u16string& path, bool readOnly)
    : DialectQueriesFactory(
          std::make_shared<MsiDialect>(std::make_shared<DatabaseGate>(path, readOnly))) {}

}  // namespace SimpleDB::Msi
