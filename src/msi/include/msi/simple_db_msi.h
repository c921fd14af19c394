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

// Its insert builders refuse an empty value with kMsiEmptyValue.
class QueriesFactory : public SimpleDB::DialectQueriesFactory {
public:
    // Throws kMsiOpenFailed "Cannot open MSI database '<path>'"; a file
    // whose compound structure is damaged is refused so (caused by
    // kMsiDamagedPackage) before the installer database reads it.
    QueriesFactory(const std::u16string& path, bool readOnly);
};

// The thread's last installer error record as text; "" when none.
std::u16string GetLastErrorText();

}  // namespace SimpleDB::Msi
