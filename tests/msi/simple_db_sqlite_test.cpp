// The SQLite backend of the simple database layer: statement text, literal
// quoting, opening, cursors and errors.
#include "msi/simple_db_sqlite.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>

#include "msi_test_util.h"

namespace {

using SimpleDB::Sqlite::QueriesFactory;

class SqliteBackendTest : public msitest::MachineFolder {
protected:
    // A writable database with table Property (unique Property) and rows.
    std::shared_ptr<QueriesFactory> Database() {
        auto db = std::make_shared<QueriesFactory>(Path("t.db"), false);
        db->CreateQuery(
              std::string("CREATE TABLE Property (Property TEXT, Value TEXT, N INTEGER);"))
            ->Execute();
        db->CreateQuery(std::string("CREATE UNIQUE INDEX PK ON Property (Property);"))->Execute();
        for (const char16_t* name : {u"ProductVersion", u"Value", u"a'b", u"q\"uote", u"Title"}) {
            auto insert = db->CreateInsertQueryBuilder(u"Property");
            insert->AddValue(u"Property", std::u16string(name));
            insert->AddValue(u"Value", std::u16string(u"of ") + name);
            insert->CreateQuery()->Execute();
        }
        return db;
    }

    static std::u16string Select(QueriesFactory& db, const std::u16string& name) {
        auto select = db.CreateSelectQueryBuilder(u"Property");
        select->AddColumn(u"Value");
        select->AddCondition(u"Property", name);
        auto cursor = select->CreateQuery()->OpenCursor();
        std::u16string values;
        for (; cursor->IsValid(); cursor->Next()) values += u"[" + cursor->GetTextValue(0) + u"]";
        return values;
    }
};

TEST_F(SqliteBackendTest, BuildersWriteSingleQuotedLiteralsAndEndWithSemicolon) {
    auto db = std::make_shared<QueriesFactory>(Path("t.db"), false);
    auto select = db->CreateSelectQueryBuilder(u"Property");
    select->AddColumn(u"Value");
    select->AddCondition(u"Property", std::u16string(u"ProductVersion"));
    EXPECT_EQ(u"SELECT Value FROM Property WHERE Property = 'ProductVersion';",
              select->GetSqlQuery());

    auto all = db->CreateSelectQueryBuilder(u"T");
    EXPECT_EQ(u"SELECT * FROM T;", all->GetSqlQuery());
    all->AddColumn(u"A");
    all->AddColumn(u"A");
    all->AddCondition(u"B", std::u16string(u"a'b"));
    all->AddCondition(u"C", std::u16string(u"say \"x\""));
    all->AddOrderBy(u"A");
    all->AddOrderBy(u"B");
    EXPECT_EQ(u"SELECT A, A FROM T WHERE B = 'a''b' AND C = 'say \"x\"' ORDER BY A, B;",
              all->GetSqlQuery());

    auto insert = db->CreateInsertQueryBuilder(u"T");
    insert->AddValue(u"N", UINT64_MAX);
    insert->AddValue(u"Z", std::uint64_t{0});
    insert->AddValue(u"E", std::u16string());
    insert->AddValue(u"U", std::string("\xC3\xA4"));
    EXPECT_EQ(u"INSERT INTO T (N, Z, E, U) VALUES('18446744073709551615', '0', '', '\u00e4');",
              insert->GetSqlQuery());

    auto update = db->CreateUpdateQueryBuilder(u"T");
    update->AddValue(u"A", std::string("1"));
    update->AddValue(u"B", std::u16string(u"it's"));
    EXPECT_EQ(u"UPDATE T SET A = '1', B = 'it''s';", update->GetSqlQuery());
    update->AddCondition(u"C", std::string("\xC3\xA4"));
    EXPECT_EQ(u"UPDATE T SET A = '1', B = 'it''s' WHERE C = '\u00e4';", update->GetSqlQuery());

    auto remove = db->CreateDeleteQueryBuilder(u"T");
    EXPECT_EQ(u"DELETE FROM T;", remove->GetSqlQuery());
    remove->AddCondition(u"A", std::string("x"));
    remove->AddCondition(u"B", std::u16string(u"y"));
    EXPECT_EQ(u"DELETE FROM T WHERE A = 'x' AND B = 'y';", remove->GetSqlQuery());
}

TEST_F(SqliteBackendTest, NarrowSelectConditionIsWidenedByteByByte) {
    auto db = std::make_shared<QueriesFactory>(Path("t.db"), false);
    auto select = db->CreateSelectQueryBuilder(u"T");
    select->AddCondition(u"A", std::string("\xC3\xA4"));
    EXPECT_EQ(u"SELECT * FROM T WHERE A = '\u00c3\u00a4';", select->GetSqlQuery());
}

TEST_F(SqliteBackendTest, EmptyInsertAndUpdateFailToBuild) {
    auto db = std::make_shared<QueriesFactory>(Path("t.db"), false);
    auto insert = db->CreateInsertQueryBuilder(u"T");
    Common::Error e = msitest::Thrown([&] { insert->CreateQuery(); });
    EXPECT_EQ(SimpleDB::kNoInsertValues, e.GetCode());
    EXPECT_EQ(u"There are no values in the INSERT query.", e.GetText());
    auto update = db->CreateUpdateQueryBuilder(u"T");
    update->AddCondition(u"A", std::string("x"));
    e = msitest::Thrown([&] { update->GetSqlQuery(); });
    EXPECT_EQ(SimpleDB::kNoUpdateValues, e.GetCode());
    EXPECT_EQ(u"There are no values in the UPDATE query.", e.GetText());
}

TEST_F(SqliteBackendTest, QuotesInValuesMatchOnlyThemselvesAndNeverAColumn) {
    auto db = Database();
    struct Case {
        const char16_t* name;
        const char16_t* values;
    } cases[] = {
        {u"ProductVersion", u"[of ProductVersion]"},
        {u"a'b", u"[of a'b]"},
        {u"q\"uote", u"[of q\"uote]"},
        // A value that names a column is a string, not the column.
        {u"Value", u"[of Value]"},
        {u"Property", u""},
        {u"' OR '1'='1", u""},
        {u"title", u""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.values, Select(*db, c.name)) << Core::ConvertToUtf8(c.name);
}

TEST_F(SqliteBackendTest, ReadOnlyOpenOfAMissingFileFailsAndCreatesNothing) {
    std::u16string missing = Path("none.db");
    Common::Error e = msitest::Thrown([&] { QueriesFactory db(missing, true); });
    EXPECT_EQ(SimpleDB::kSqliteError, e.GetCode());
    EXPECT_EQ(u"Can't open Db: " + missing + u"\nSqlite return code: 14", e.GetText());
    EXPECT_FALSE(std::filesystem::exists(msitest::Host(missing)));
    { QueriesFactory db(missing, false); }
    EXPECT_TRUE(std::filesystem::exists(msitest::Host(missing)));
    EXPECT_NO_THROW(QueriesFactory(missing, true));
}

TEST_F(SqliteBackendTest, ForeignOrTruncatedFilesFailWithTheLayersErrors) {
    std::filesystem::copy_file(std::string(WI_SAMPLE_PACKAGES_DIR) + "/Harvil.msi.db",
                               msitest::Host(Path("cut.db")));
    std::filesystem::resize_file(msitest::Host(Path("cut.db")), 3000);
    FILE* f = fopen(msitest::Host(Path("foreign.db")).c_str(), "w");
    fputs("this is not a database, just some text that is long enough", f);
    fclose(f);
    for (const char* name : {"cut.db", "foreign.db"}) {
        Common::Error e = msitest::Thrown([&] {
            QueriesFactory db(Path(name), true);
            auto cursor = db.CreateQuery(std::string("SELECT * FROM File;"))->OpenCursor();
            for (; cursor->IsValid(); cursor->Next()) cursor->GetTextValue(0);
        });
        EXPECT_EQ(SimpleDB::kSqliteError, e.GetCode()) << name;
    }
}

TEST_F(SqliteBackendTest, UniqueIndexViolationFromExecuteIsAConstraintError) {
    auto db = Database();
    auto insert = db->CreateInsertQueryBuilder(u"Property");
    insert->AddValue(u"Property", std::u16string(u"ProductVersion"));
    Common::Error e = msitest::Thrown([&] { insert->CreateQuery()->Execute(); });
    EXPECT_EQ(SimpleDB::kConstraintViolated, e.GetCode());
    EXPECT_EQ(u"Error 19 (extended error: 2067): 'UNIQUE constraint failed: Property.Property'",
              e.GetText());
    // The builder and the database stay usable.
    EXPECT_EQ(u"[of ProductVersion]", Select(*db, u"ProductVersion"));
}

TEST_F(SqliteBackendTest, ColumnReadersAndTheirErrors) {
    auto db = Database();
    db->CreateQuery(std::u16string(u"UPDATE Property SET N = 7 WHERE Property = 'Title';"))
        ->Execute();
    auto cursor =
        db->CreateQuery(std::string("SELECT N, Value, '12' FROM Property ORDER BY Property;"))
            ->OpenCursor();
    ASSERT_TRUE(cursor->IsValid());  // ProductVersion: N is NULL
    EXPECT_TRUE(cursor->IsNull(0));
    Common::Error e = msitest::Thrown([&] { cursor->GetTextValue(0); });
    EXPECT_EQ(SimpleDB::kSqliteError, e.GetCode());
    EXPECT_EQ(
        u"Can't get value for column 0 from 3 columns\nError is (100): another row available\n"
        u"Sql was: SELECT N, Value, '12' FROM Property ORDER BY Property;",
        e.GetText());
    EXPECT_EQ(SimpleDB::kTypeMismatch, msitest::Thrown([&] { cursor->GetInteger(0); }).GetCode());
    // A number stored as text is not converted.
    e = msitest::Thrown([&] { cursor->GetInteger(2); });
    EXPECT_EQ(SimpleDB::kTypeMismatch, e.GetCode());
    EXPECT_EQ(u"Column type mismatch.", e.GetText());
    cursor->Next();  // Title
    EXPECT_EQ(7, cursor->GetInteger(0));
    EXPECT_EQ(u"7", cursor->GetTextValue(0));
}

TEST_F(SqliteBackendTest, TheConnectionLivesAsLongAsAnyQueryOrCursor) {
    std::unique_ptr<SimpleDB::Cursor> cursor;
    std::unique_ptr<SimpleDB::SelectQueryBuilder> builder;
    {
        auto db = Database();
        cursor = db->CreateQuery(std::string("SELECT Property FROM Property ORDER BY Property;"))
                     ->OpenCursor();
        builder = db->CreateSelectQueryBuilder(u"Property");
    }
    ASSERT_TRUE(cursor->IsValid());
    EXPECT_EQ(u"ProductVersion", cursor->GetTextValue(0));
    builder->AddColumn(u"Value");
    builder->AddCondition(u"Property", std::u16string(u"a'b"));
    auto rows = builder->CreateQuery()->OpenCursor();
    ASSERT_TRUE(rows->IsValid());
    EXPECT_EQ(u"of a'b", rows->GetTextValue(0));
    rows->Next();
    EXPECT_FALSE(rows->IsValid());
}

TEST_F(SqliteBackendTest, ACursorThatOutlivesItsFactoryClosesTheConnection) {
    Database();
    auto openFiles = [] {
        int n = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
            ++n;
        return n;
    };
    int before = openFiles();
    for (int i = 0; i < 20; ++i) {
        std::unique_ptr<SimpleDB::Cursor> cursor;
        {
            QueriesFactory db(Path("t.db"), true);
            cursor = db.CreateQuery(std::string("SELECT Property FROM Property;"))->OpenCursor();
        }
        ASSERT_TRUE(cursor->IsValid());
    }
    EXPECT_EQ(before, openFiles());
}

TEST_F(SqliteBackendTest, OnlyTheFirstOfTwoStatementsRuns) {
    auto db = Database();
    db->CreateQuery(
          std::string("DELETE FROM Property WHERE Property = 'Title'; DELETE FROM Property;"))
        ->Execute();
    EXPECT_EQ(u"", Select(*db, u"Title"));
    EXPECT_EQ(u"[of Value]", Select(*db, u"Value"));
}

TEST_F(SqliteBackendTest, IteratorOverNoRowsFailsOnValue) {
    auto db = Database();
    auto cursor = db->CreateQuery(std::string("SELECT Value FROM Property WHERE 0;"))->OpenCursor();
    EXPECT_FALSE(cursor->IsValid());
    auto row = [](const SimpleDB::Cursor& c) { return c.GetTextValue(0); };
    InstSupp::DbCursorIterator<std::u16string, decltype(row)> it(std::move(cursor), row);
    EXPECT_FALSE(it.IsValid());
    Common::Error e = msitest::Thrown([&] { it.Value(); });
    EXPECT_EQ(SimpleDB::kNativeError, e.GetCode());
    EXPECT_EQ(u"An internal error.", e.GetText());
}

TEST_F(SqliteBackendTest, BadStatementFailsToPrepareWithTheQueryInTheText) {
    auto db = Database();
    Common::Error e = msitest::Thrown([&] { db->CreateQuery(std::string("SELEC 1;"))->Execute(); });
    EXPECT_EQ(SimpleDB::kSqliteError, e.GetCode());
    EXPECT_EQ(
        u"SQL error with query: SELEC 1;\nSqlite return code: 1\nnear \"SELEC\": syntax error",
        e.GetText());
}

}  // namespace
