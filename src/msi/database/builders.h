// The four statement builders of both backends. They write the statements
// of the simple database layer; a backend's dialect supplies the quoting of
// values, the statement end and the query objects.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "msi/simple_db.h"

namespace SimpleDB::Detail {

class Dialect {
public:
    virtual ~Dialect() = default;
    // The value as a literal of the statement.
    virtual std::u16string Quote(const std::u16string& value) const = 0;
    virtual const char16_t* Terminator() const = 0;
    // Throws when an insert may not hold the value.
    virtual void CheckInsertValue(const std::u16string&) const {}
    // True when the backend cannot hold the value in a literal at all; the
    // statement is then refused when it runs.
    virtual bool Refuses(const std::u16string&) const { return false; }
    virtual std::unique_ptr<Query> MakeQuery(std::u16string sql, bool refused) = 0;
};

// UTF-8 decoding of the narrow overloads; each byte one character for the
// narrow condition of the select builder.
std::u16string FromUtf8(const std::string& text);
std::u16string WidenEachByte(const std::string& text);

class BuilderBase {
protected:
    explicit BuilderBase(std::shared_ptr<Dialect> dialect, std::u16string table)
        : dialect_(std::move(dialect)), table_(std::move(table)) {}
    std::u16string Item(const std::u16string& column, const std::u16string& value) {
        if (dialect_->Refuses(value)) refused_ = true;
        return column + u" = " + dialect_->Quote(value);
    }
    std::u16string Where() const;
    std::unique_ptr<Query> Make(std::u16string sql) const {
        return dialect_->MakeQuery(std::move(sql), refused_);
    }

    std::shared_ptr<Dialect> dialect_;
    std::u16string table_;
    std::vector<std::u16string> conditions_;
    bool refused_ = false;
};

class SelectBuilder : public SelectQueryBuilder, private BuilderBase {
public:
    SelectBuilder(std::shared_ptr<Dialect> dialect, std::u16string table)
        : BuilderBase(std::move(dialect), std::move(table)) {}
    void AddColumn(const std::u16string& column) override { columns_.push_back(column); }
    void AddCondition(const std::u16string& column, const std::string& value) override {
        AddCondition(column, WidenEachByte(value));
    }
    void AddCondition(const std::u16string& column, const std::u16string& value) override {
        conditions_.push_back(Item(column, value));
    }
    void AddOrderBy(const std::u16string& column) override { orderBy_.push_back(column); }
    std::unique_ptr<Query> CreateQuery() override { return Make(GetSqlQuery()); }
    std::u16string GetSqlQuery() const override;

private:
    std::vector<std::u16string> columns_;
    std::vector<std::u16string> orderBy_;
};

class InsertBuilder : public InsertQueryBuilder, private BuilderBase {
public:
    InsertBuilder(std::shared_ptr<Dialect> dialect, std::u16string table)
        : BuilderBase(std::move(dialect), std::move(table)) {}
    void AddValue(const std::u16string& column, std::uint64_t value) override;
    void AddValue(const std::u16string& column, const std::string& value) override {
        AddValue(column, FromUtf8(value));
    }
    void AddValue(const std::u16string& column, const std::u16string& value) override;
    std::unique_ptr<Query> CreateQuery() override { return Make(GetSqlQuery()); }
    std::u16string GetSqlQuery() const override;

private:
    std::vector<std::u16string> columns_;
    std::vector<std::u16string> values_;
};

class UpdateBuilder : public UpdateQueryBuilder, private BuilderBase {
public:
    UpdateBuilder(std::shared_ptr<Dialect> dialect, std::u16string table)
        : BuilderBase(std::move(dialect), std::move(table)) {}
    void AddValue(const std::u16string& column, const std::string& value) override {
        AddValue(column, FromUtf8(value));
    }
    void AddValue(const std::u16string& column, const std::u16string& value) override {
        assignments_.push_back(Item(column, value));
    }
    void AddCondition(const std::u16string& column, const std::string& value) override {
        AddCondition(column, FromUtf8(value));
    }
    void AddCondition(const std::u16string& column, const std::u16string& value) override {
        conditions_.push_back(Item(column, value));
    }
    std::unique_ptr<Query> CreateQuery() override { return Make(GetSqlQuery()); }
    std::u16string GetSqlQuery() const override;

private:
    std::vector<std::u16string> assignments_;
};

class DeleteBuilder : public DeleteQueryBuilder, private BuilderBase {
public:
    DeleteBuilder(std::shared_ptr<Dialect> dialect, std::u16string table)
        : BuilderBase(std::move(dialect), std::move(table)) {}
    void AddCondition(const std::u16string& column, const std::string& value) override {
        AddCondition(column, FromUtf8(value));
    }
    void AddCondition(const std::u16string& column, const std::u16string& value) override {
        conditions_.push_back(Item(column, value));
    }
    std::unique_ptr<Query> CreateQuery() override { return Make(GetSqlQuery()); }
    std::u16string GetSqlQuery() const override;
};

// The errors of the layer: a catalogue message with its arguments, and the
// native text of a backend as its cause when one is given.
[[noreturn]] void Throw(const Common::ErrorLocation& location, std::uint32_t code,
                        std::u16string text, const std::u16string* nativeCause = nullptr);

}  // namespace SimpleDB::Detail
