// Statement text of the builders.
#include "database/builders.h"

#include "core/format.h"
#include "core/messages.h"
#include "core/text.h"

WI_SOURCE_FILE("inst_supp/simple_database/builders");

namespace SimpleDB {

void ThrowInvalidCursor() {
    Detail::Throw(WI_LOCATION_AT("InstSupp::DbCursorIterator::Value", __LINE__), kNativeError,
                  Common::GetMessageText(5135));
}

namespace Detail {

namespace {

std::u16string Join(const std::vector<std::u16string>& items, const char16_t* separator) {
    std::u16string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += separator;
        out += items[i];
    }
    return out;
}

}  // namespace

std::u16string FromUtf8(const std::string& text) {
    return Core::WidenUtf8String(text);
}

std::u16string WidenEachByte(const std::string& text) {
    std::u16string out;
    out.reserve(text.size());
    for (char c : text) out += static_cast<char16_t>(static_cast<unsigned char>(c));
    return out;
}

std::u16string BuilderBase::Where() const {
    return conditions_.empty() ? std::u16string() : u" WHERE " + Join(conditions_, u" AND ");
}

std::u16string SelectBuilder::GetSqlQuery() const {
    std::u16string sql = u"SELECT ";
    sql += columns_.empty() ? std::u16string(u"*") : Join(columns_, u", ");
    sql += u" FROM " + table_ + Where();
    if (!orderBy_.empty()) sql += u" ORDER BY " + Join(orderBy_, u", ");
    return sql + dialect_->Terminator();
}

void InsertBuilder::AddValue(const std::u16string& column, std::uint64_t value) {
    AddValue(column, Core::WidenUtf8String(std::to_string(value)));
}

void InsertBuilder::AddValue(const std::u16string& column, const std::u16string& value) {
    dialect_->CheckInsertValue(value);
    if (dialect_->Refuses(value)) refused_ = true;
    columns_.push_back(column);
    values_.push_back(dialect_->Quote(value));
}

std::u16string InsertBuilder::GetSqlQuery() const {
    if (values_.empty())
        Throw(WI_LOCATION_AT("SimpleDB::InsertQueryBuilder::GetSqlQuery", __LINE__),
              kNoInsertValues, Common::GetMessageText(5163));
    return u"INSERT INTO " + table_ + u" (" + Join(columns_, u", ") + u") VALUES(" +
           Join(values_, u", ") + u")" + dialect_->Terminator();
}

std::u16string UpdateBuilder::GetSqlQuery() const {
    if (assignments_.empty())
        Throw(WI_LOCATION_AT("SimpleDB::UpdateQueryBuilder::GetSqlQuery", __LINE__),
              kNoUpdateValues, Common::GetMessageText(5170));
    return u"UPDATE " + table_ + u" SET " + Join(assignments_, u", ") + Where() +
           dialect_->Terminator();
}

std::u16string DeleteBuilder::GetSqlQuery() const {
    return u"DELETE FROM " + table_ + Where() + dialect_->Terminator();
}

void Throw(const Common::ErrorLocation& location, std::uint32_t code, std::u16string text,
           const std::u16string* nativeCause) {
    Common::Error error = Common::Error::ErrorWithTextFromLocation(location, code, text);
    if (nativeCause)
        error.AddCause(
            Common::Error::ErrorWithTextFromLocation(location, kNativeError, *nativeCause));
    throw error;
}

}  // namespace Detail

DialectQueriesFactory::DialectQueriesFactory(std::shared_ptr<Detail::Dialect> dialect)
    : dialect_(std::move(dialect)) {}

DialectQueriesFactory::~DialectQueriesFactory() = default;

std::unique_ptr<SelectQueryBuilder> DialectQueriesFactory::CreateSelectQueryBuilder(
    const std::u16string& table) {
    return std::make_unique<Detail::SelectBuilder>(dialect_, table);
}

std::unique_ptr<InsertQueryBuilder> DialectQueriesFactory::CreateInsertQueryBuilder(
    const std::u16string& table) {
    return std::make_unique<Detail::InsertBuilder>(dialect_, table);
}

std::unique_ptr<UpdateQueryBuilder> DialectQueriesFactory::CreateUpdateQueryBuilder(
    const std::u16string& table) {
    return std::make_unique<Detail::UpdateBuilder>(dialect_, table);
}

std::unique_ptr<DeleteQueryBuilder> DialectQueriesFactory::CreateDeleteQueryBuilder(
    const std::u16string& table) {
    return std::make_unique<Detail::DeleteBuilder>(dialect_, table);
}

std::unique_ptr<Query> DialectQueriesFactory::CreateQuery(const std::string& sql) {
    return CreateQuery(Core::WidenUtf8String(sql));
}

// A statement written by the caller is never refused before it runs.
std::unique_ptr<Query> DialectQueriesFactory::CreateQuery(const std::u16string& sql) {
    return dialect_->MakeQuery(sql, false);
}

}  // namespace SimpleDB
