// The installer-database backend of the simple database layer. Values are
// written between single quotes as they are, and statements have no end
// mark. The installer's query language has no way to hold a single quote
// inside a literal: a statement built with such a value is refused with
// kMsiViewFailed when it runs, before any view opens. A writable database is
// committed when it is closed, unless a statement of it failed.
#pragma once

#include <memory>
#include <string>

#include "msi/simple_db.h"

namespace SimpleDB::Msi {

class QueriesFactoryImpl;

class QueriesFactory : public SimpleDB::QueriesFactory {
public:
    // Throws kMsiOpenFailed "Cannot open MSI database '<path>'".
    QueriesFactory(const std::u16string& path, bool readOnly);
    ~QueriesFactory() override;

    std::unique_ptr<SelectQueryBuilder> CreateSelectQueryBuilder(
        const std::u16string& table) override;
    // Its AddValue refuses an empty value with kMsiEmptyValue.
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

// The thread's last installer error record as text; "" when none.
std::u16string GetLastErrorText();

}  // namespace SimpleDB::Msi
