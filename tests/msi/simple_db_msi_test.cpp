// The installer-database backend of the simple database layer, on the
// built sample packages: reads against msiinfo, the statement text, the
// commit rule and the refusal of single quotes in values.
#include "msi/simple_db_msi.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "msi_test_util.h"

namespace {

using SimpleDB::Msi::QueriesFactory;

class MsiBackendTest : public msitest::MachineFolder {
protected:
    static std::string Bytes(const std::u16string& path) {
        std::ifstream in(msitest::Host(path), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The property's value as msiinfo exports it.
    static std::string Exported(const std::u16string& package, const std::string& name) {
        std::string table = msitest::Output("msiinfo export '" + msitest::Host(package) +
                                            "' Property 2>/dev/null | tr -d '\\r'");
        std::size_t at = table.find("\n" + name + "\t");
        if (at == std::string::npos) return "<absent>";
        at += name.size() + 2;
        return table.substr(at, table.find('\n', at) - at);
    }
    static std::u16string Property(QueriesFactory& db, const std::u16string& name) {
        auto select = db.CreateSelectQueryBuilder(u"Property");
        select->AddColumn(u"Value");
        select->AddCondition(u"Property", name);
        auto cursor = select->CreateQuery()->OpenCursor();
        return cursor->IsValid() ? cursor->GetTextValue(0) : u"<absent>";
    }
    static bool HasFeature(const std::u16string& path, const std::u16string& feature) {
        QueriesFactory db(path, true);
        auto select = db.CreateSelectQueryBuilder(u"Feature");
        select->AddCondition(u"Feature", feature);
        return select->CreateQuery()->OpenCursor()->IsValid();
    }
    static void InsertFeature(QueriesFactory& db, const char* name) {
        db.CreateQuery(std::string("INSERT INTO `Feature` (`Feature`, `Level`, `Attributes`) "
                                   "VALUES ('") +
                       name + "', 1, 0)")
            ->Execute();
    }
};

TEST_F(MsiBackendTest, ReadsThePropertiesThatMsiinfoExports) {
    std::u16string package = Sample("Harvil64.msi");
    QueriesFactory db(package, true);
    for (const char* name :
         {"ProductVersion", "ProductCode", "ProductLanguage", "UpgradeCode", "ProductArchitecture"})
        EXPECT_EQ(Exported(package, name),
                  Core::ConvertToUtf8(Property(db, Core::WidenUtf8String(name))))
            << name;
    EXPECT_EQ(Core::WidenUtf8String(WI_PRODUCT_VERSION), Property(db, u"ProductVersion"));
    EXPECT_EQ(u"<absent>", Property(db, u"NoSuchProperty"));
}

TEST_F(MsiBackendTest, BuildersWriteSingleQuotedValuesWithoutEnd) {
    QueriesFactory db(Sample("Harvil64.msi"), true);
    auto select = db.CreateSelectQueryBuilder(u"Property");
    select->AddColumn(u"Value");
    select->AddCondition(u"Property", std::u16string(u"ProductVersion"));
    EXPECT_EQ(u"SELECT Value FROM Property WHERE Property = 'ProductVersion'",
              select->GetSqlQuery());
    auto insert = db.CreateInsertQueryBuilder(u"Property");
    insert->AddValue(u"Property", std::string("NAME"));
    Common::Error e = msitest::Thrown([&] { insert->AddValue(u"Value", std::u16string()); });
    EXPECT_EQ(SimpleDB::kMsiEmptyValue, e.GetCode());
    EXPECT_EQ(
        u"Rows in the MSI database cannot contain empty values. Either use NULL values when "
        u"creating a row or do not create the row.",
        e.GetText());
    insert->AddValue(u"Value", std::u16string(u"value text"));
    EXPECT_EQ(u"INSERT INTO Property (Property, Value) VALUES('NAME', 'value text')",
              insert->GetSqlQuery());
    auto update = db.CreateUpdateQueryBuilder(u"Property");
    update->AddValue(u"Value", std::u16string());
    EXPECT_EQ(u"UPDATE Property SET Value = ''", update->GetSqlQuery());
}

TEST_F(MsiBackendTest, NullIntegerReadsAsTheInstallersNullAndIsNull) {
    std::u16string package = Sample("Harvil64.msi");
    {
        QueriesFactory db(package, false);
        InsertFeature(db, "Extra");
    }
    QueriesFactory db(package, true);
    auto cursor =
        db.CreateQuery(
              std::u16string(u"SELECT `Display`, `Level` FROM `Feature` WHERE `Feature` = 'Extra'"))
            ->OpenCursor();
    ASSERT_TRUE(cursor->IsValid());
    EXPECT_TRUE(cursor->IsNull(0));
    EXPECT_EQ(-2147483648LL, cursor->GetInteger(0));
    EXPECT_FALSE(cursor->IsNull(1));
    EXPECT_EQ(1, cursor->GetInteger(1));
    cursor->Next();
    EXPECT_FALSE(cursor->IsValid());
}

TEST_F(MsiBackendTest, AFailedExecuteLeavesTheWritableFileWithoutACommit) {
    std::u16string committed = Sample("Harvil64.msi");
    {
        QueriesFactory db(committed, false);
        InsertFeature(db, "Extra");
    }
    EXPECT_TRUE(HasFeature(committed, u"Extra"));

    std::u16string failed = Path("failed.msi");
    std::filesystem::copy_file(std::string(WI_SAMPLE_PACKAGES_DIR) + "/Harvil64.msi",
                               msitest::Host(failed));
    std::string before = Bytes(failed);
    {
        QueriesFactory db(failed, false);
        InsertFeature(db, "Extra");
        // The same key again: the statement fails when it runs.
        Common::Error e = msitest::Thrown([&] { InsertFeature(db, "Extra"); });
        EXPECT_EQ(SimpleDB::kMsiExecuteFailed, e.GetCode());
        EXPECT_EQ(SimpleDB::kNativeError, e.GetCause().GetCode());
        InsertFeature(db, "Later");
    }
    EXPECT_TRUE(before == Bytes(failed));
    EXPECT_FALSE(HasFeature(failed, u"Extra"));
}

TEST_F(MsiBackendTest, AValueWithASingleQuoteIsRefusedBeforeAnyViewOpens) {
    std::u16string package = Sample("Harvil64.msi");
    std::string before = Bytes(package);
    {
        QueriesFactory db(package, false);
        InsertFeature(db, "Extra");
        auto update = db.CreateUpdateQueryBuilder(u"Property");
        update->AddValue(u"Value", std::u16string(u"x' WHERE Property = 'ProductCode"));
        update->AddCondition(u"Property", std::u16string(u"ProductVersion"));
        std::u16string sql = update->GetSqlQuery();
        EXPECT_EQ(
            u"UPDATE Property SET Value = 'x' WHERE Property = 'ProductCode' WHERE Property "
            u"= 'ProductVersion'",
            sql);
        auto query = update->CreateQuery();
        Common::Error e = msitest::Thrown([&] { query->Execute(); });
        EXPECT_EQ(SimpleDB::kMsiViewFailed, e.GetCode());
        EXPECT_EQ(u"Cannot open the MSI view. Query: " + sql, e.GetText());
        EXPECT_EQ(SimpleDB::kNativeError, e.GetCause().GetCode());
        EXPECT_FALSE(e.GetCause().GetText().empty());
        auto select = db.CreateSelectQueryBuilder(u"Property");
        select->AddCondition(u"Property", std::u16string(u"it's"));
        EXPECT_EQ(SimpleDB::kMsiViewFailed,
                  msitest::Thrown([&] { select->CreateQuery()->OpenCursor(); }).GetCode());
    }
    // Nothing changed, and the earlier insert was not committed either.
    EXPECT_TRUE(before == Bytes(package));
}

TEST_F(MsiBackendTest, OpenAndSyntaxFailuresCarryTheirTexts) {
    std::u16string missing = Path("none.msi");
    Common::Error e = msitest::Thrown([&] { QueriesFactory db(missing, true); });
    EXPECT_EQ(SimpleDB::kMsiOpenFailed, e.GetCode());
    EXPECT_EQ(u"Cannot open MSI database '" + missing + u"'", e.GetText());
    std::ofstream(msitest::Host(Path("foreign.msi"))) << "no compound document";
    EXPECT_EQ(SimpleDB::kMsiOpenFailed,
              msitest::Thrown([&] { QueriesFactory db(Path("foreign.msi"), true); }).GetCode());

    QueriesFactory db(Sample("Harvil64.msi"), true);
    e = msitest::Thrown(
        [&] { db.CreateQuery(std::string("SELEC `Value` FROM `Property`"))->OpenCursor(); });
    EXPECT_EQ(SimpleDB::kMsiViewFailed, e.GetCode());
    EXPECT_EQ(u"Cannot open the MSI view. Query: SELEC `Value` FROM `Property`", e.GetText());
    EXPECT_EQ(SimpleDB::kNativeError, e.GetCause().GetCode());
    // An empty result: the cursor is invalid from the start.
    EXPECT_FALSE(
        db.CreateQuery(std::string("SELECT `Value` FROM `Property` WHERE `Property` = 'None'"))
            ->OpenCursor()
            ->IsValid());
}

}  // namespace
