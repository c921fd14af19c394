// Transforms of the stand-in: a transform generated from a changed copy of
// a sample package, applied by libmsi to another copy, gives every table of
// the changed copy; its summary information is readable by msiinfo.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "internal/paths.h"
#include "support/check_result.h"
#include "support/winsys/msi_transform_oracle.h"
#include "winsys/file.h"
#include "winsys/testing.h"

namespace {

namespace fs = std::filesystem;
using msitransform::Output;
using msitransform::Quote;

constexpr UINT kOk = ERROR_SUCCESS;

class MsiTransformTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        CreateDirectoryW(u"C:\\mst", nullptr);
        dir_ = u"C:\\mst\\" + winsys::PathFromUtf8(info->name());
        ASSERT_TRUE(CreateDirectoryW(dir_.c_str(), nullptr));
        CopyPackages();
    }
    // Fresh copies of a sample package: the reference and the one to change.
    void CopyPackages() {
        const std::string sample = std::string(WI_SAMPLE_PACKAGES_DIR) + "/Harvil64.msi";
        for (const char16_t* name : {u"ref.msi", u"changed.msi"})
            fs::copy_file(sample, Host(Path(name)), fs::copy_options::overwrite_existing);
    }
    void TearDown() override {
        winsys::testing::ClearFailures();
        fs::remove_all(Host(dir_));
    }

    std::u16string Path(const std::u16string& name) const { return dir_ + u"\\" + name; }

    static std::string Host(const std::u16string& path) {
        winsys::MappedPath m;
        EXPECT_TRUE(winsys::MapPath(path, &m));
        return m.hostPath;
    }

    [[nodiscard]] static ::testing::AssertionResult Build(const std::u16string& path,
                                                          const std::vector<std::string>& queries) {
        CHECK_OK(msitransform::Build(Host(path), queries));
        return ::testing::AssertionSuccess();
    }

    // Adds a row with a binary value (the file's bytes) to the Binary table.
    [[nodiscard]] ::testing::AssertionResult AddBinaryRow(const std::u16string& path,
                                                          const char16_t* name,
                                                          const std::string& bytes) {
        const std::u16string file = Path(std::u16string(name) + u".bin");
        std::ofstream(Host(file), std::ios::binary) << bytes;
        CHECK_OK(msitransform::InsertBinaryRow(path, name, file));
        return ::testing::AssertionSuccess();
    }

    // Generates the transform from ref.msi to changed.msi and its summary.
    UINT Generate(const std::u16string& transform, bool summary = true) {
        MSIHANDLE changed = 0;
        MSIHANDLE reference = 0;
        EXPECT_EQ(kOk,
                  MsiOpenDatabaseW(Path(u"changed.msi").c_str(), MSIDBOPEN_READONLY, &changed));
        EXPECT_EQ(kOk, MsiOpenDatabaseW(Path(u"ref.msi").c_str(), MSIDBOPEN_READONLY, &reference));
        UINT rc = MsiDatabaseGenerateTransformW(changed, reference, transform.c_str(), 0, 0);
        if (rc == kOk && summary)
            rc = MsiCreateTransformSummaryInfoW(
                changed, reference, transform.c_str(), 0,
                MSITRANSFORM_VALIDATE_PRODUCT | MSITRANSFORM_VALIDATE_UPGRADECODE);
        MsiCloseHandle(changed);
        MsiCloseHandle(reference);
        return rc;
    }

    [[nodiscard]] ::testing::AssertionResult ExpectReproduces(const std::u16string& transform) {
        CHECK_OK(msitransform::ExpectTransformReproduces(Host(Path(u"ref.msi")), Host(transform),
                                                         Host(Path(u"changed.msi")),
                                                         Host(Path(u"applied.msi"))));
        return ::testing::AssertionSuccess();
    }

    std::u16string dir_;
};

// A table of 18 columns (a short key and 17 texts) with one row.
std::vector<std::string> WideTable() {
    std::string create = "CREATE TABLE `Wide` (`K` SHORT NOT NULL";
    std::string columns = "`K`";
    std::string values = "1";
    for (int i = 1; i <= 17; ++i) {
        create += ", `C" + std::to_string(i) + "` CHAR(20)";
        columns += ", `C" + std::to_string(i) + "`";
        values += ", 'v" + std::to_string(i) + "'";
    }
    return {create + " PRIMARY KEY `K`)",
            "INSERT INTO `Wide` (" + columns + ") VALUES (" + values + ")"};
}

std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(MsiTransformTest, EachKindOfChangeIsReproduced) {
    struct Binary {
        const char16_t* name;
        std::string bytes;
    };
    struct Case {
        const char* what;
        std::vector<std::string> both;     // run on the reference and the changed copy
        std::vector<std::string> changed;  // run on the changed copy only
        std::vector<Binary> binaries;      // rows added to the changed copy's Binary table
    };
    const Case cases[] = {
        {"rows added, changed and deleted",
         {},
         {"UPDATE `Property` SET `Value` = '2' WHERE `Property` = 'ALLUSERS'",
          "DELETE FROM `Property` WHERE `Property` = 'SecureCustomProperties'",
          "INSERT INTO `Property` (`Property`, `Value`) VALUES ('REGISTRATION_ADDRESS', "
          "'https://cloud.example:443')",
          "UPDATE `Media` SET `VolumeLabel` = 'DISK1', `LastSequence` = 3 WHERE `DiskId` = 1"},
         {}},
        {"a new table with nulls, numbers of both widths and text beyond ASCII",
         {},
         {"CREATE TABLE `Extra` (`Key` CHAR(72) NOT NULL, `Number` LONG, `Small` SHORT, "
          "`Note` CHAR(0) LOCALIZABLE PRIMARY KEY `Key`)",
          "INSERT INTO `Extra` (`Key`, `Number`, `Small`, `Note`) VALUES ('a', -70000, -3, "
          "'f\xc3\xbcnf')",
          "INSERT INTO `Extra` (`Key`) VALUES ('only.key')"},
         {}},
        {"binary rows",
         {},
         {},
         {{u"RegistrationScript", std::string("echo on\r\n\0\xff", 12)},
          {u"Second_Script", "exit 0"}}},
        {"a change past the sixteenth column",
         WideTable(),
         {"UPDATE `Wide` SET `C17` = 'changed past the sixteenth' WHERE `K` = 1"},
         {}},
        {"a dropped table", {}, {"DROP TABLE `RegLocator`"}, {}},
        {"a string longer than 65535 bytes",
         {},
         {"INSERT INTO `Property` (`Property`, `Value`) VALUES ('LONG', '" +
          std::string(70000, 'x') + "')"},
         {}},
        {"a column added to a kept table",
         {},
         {"ALTER TABLE `Media` ADD `Label2` CHAR(16)",
          "UPDATE `Media` SET `Label2` = 'second' WHERE `DiskId` = 2"},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CopyPackages();
        if (!c.both.empty()) {
            ASSERT_TRUE(Build(Path(u"ref.msi"), c.both));
        }
        if (!c.both.empty() || !c.changed.empty()) {
            ASSERT_TRUE(Build(Path(u"changed.msi"), Join(c.both, c.changed)));
        }
        for (const Binary& b : c.binaries)
            ASSERT_TRUE(AddBinaryRow(Path(u"changed.msi"), b.name, b.bytes));
        const std::u16string transform = Path(u"t.mst");
        ASSERT_EQ(kOk, Generate(transform));
        ASSERT_TRUE(ExpectReproduces(transform));
    }
}

TEST_F(MsiTransformTest, SummaryNamesBothProductsAndReadsWithMsiinfo) {
    ASSERT_TRUE(Build(
        Path(u"changed.msi"),
        {"UPDATE `Property` SET `Value` = '24.5.101.0' WHERE `Property` = 'ProductVersion'"}));
    const std::string command = "msibuild " + Quote(Host(Path(u"changed.msi"))) +
                                " -s 'Changed Title' 'Changed Author' 'Intel;1031'";
    ASSERT_EQ(0, std::system(command.c_str())) << command;
    const std::u16string transform = Path(u"Harvil64.msi.mst");
    ASSERT_EQ(kOk, Generate(transform));
    bool ok = false;
    const std::string summary = Output("msiinfo suminfo " + Quote(Host(transform)), &ok);
    EXPECT_TRUE(ok) << summary;
    // Texts of the changed database, the reference's platform and
    // languages as template, the changed one's as last author, both
    // products and the validation flags in the high word of the count.
    for (const char* line :
         {"Subject: Changed Title\n", "Author: Changed Author\n", "Template: x64;1033\n",
          "Last author: Intel;1031\n",
          "Revision number (UUID): {FE1F661E-08B4-51C4-8944-8B22E90467BC}" WI_PRODUCT_VERSION ";"
          "{FE1F661E-08B4-51C4-8944-8B22E90467BC}24.5.101.0;"
          "{184E35C8-8706-58D4-A5A6-E96DCF6E1231}\n",
          "Version: 500 ", "Restrict: 134348800 (8020000)"})
        EXPECT_NE(summary.find(line), std::string::npos) << line << "\n" << summary;
    // The summary leaves the tables' streams as they were.
    ASSERT_TRUE(ExpectReproduces(transform));
}

TEST_F(MsiTransformTest, EqualDatabasesGiveNoDataAndNoFile) {
    const std::u16string transform = Path(u"none.mst");
    EXPECT_EQ(static_cast<UINT>(ERROR_NO_DATA), Generate(transform));
    EXPECT_FALSE(fs::exists(Host(transform)));
}

TEST_F(MsiTransformTest, ARemovedOrRetypedColumnCannotBeTransformed) {
    ASSERT_TRUE(Build(Path(u"ref.msi"),
                      {"CREATE TABLE `T` (`A` CHAR(10) NOT NULL, `B` SHORT PRIMARY KEY `A`)"}));
    ASSERT_TRUE(Build(Path(u"changed.msi"),
                      {"CREATE TABLE `T` (`A` CHAR(10) NOT NULL, `B` LONG PRIMARY KEY `A`)"}));
    const std::u16string transform = Path(u"t.mst");
    EXPECT_EQ(static_cast<UINT>(ERROR_INSTALL_TRANSFORM_FAILURE), Generate(transform));
    EXPECT_FALSE(fs::exists(Host(transform)));
}

TEST_F(MsiTransformTest, ATableNameHoldingABackTickIsRefused) {
    // The name would end the back-ticks of the statement that reads the
    // table's rows.
    ASSERT_TRUE(Build(Path(u"changed.msi"), {"INSERT INTO `_Tables` (`Name`) VALUES ('a`b')"}));
    const std::u16string transform = Path(u"t.mst");
    EXPECT_EQ(static_cast<UINT>(ERROR_INSTALL_TRANSFORM_FAILURE), Generate(transform));
    EXPECT_FALSE(fs::exists(Host(transform)));
}

TEST_F(MsiTransformTest, AnExistingTransformIsReplacedWhole) {
    ASSERT_TRUE(Build(Path(u"changed.msi"),
                      {"UPDATE `Property` SET `Value` = '2' WHERE `Property` = 'ALLUSERS'"}));
    const std::u16string transform = Path(u"t.mst");
    std::ofstream(Host(transform)) << "an older file";
    ASSERT_EQ(kOk, Generate(transform));
    ASSERT_TRUE(ExpectReproduces(transform));
    // No scratch file stays beside it.
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(Host(dir_)))
        if (entry.path().filename().string().rfind("t.mst", 0) == 0) ++files;
    EXPECT_EQ(files, 1u);
}

TEST_F(MsiTransformTest, ArgumentsAndFilesAreChecked) {
    ASSERT_TRUE(Build(Path(u"changed.msi"),
                      {"UPDATE `Property` SET `Value` = '2' WHERE `Property` = 'ALLUSERS'"}));
    MSIHANDLE changed = 0;
    MSIHANDLE reference = 0;
    ASSERT_EQ(kOk, MsiOpenDatabaseW(Path(u"changed.msi").c_str(), MSIDBOPEN_READONLY, &changed));
    ASSERT_EQ(kOk, MsiOpenDatabaseW(Path(u"ref.msi").c_str(), MSIDBOPEN_READONLY, &reference));
    const std::u16string mst = Path(u"t.mst");
    const std::u16string missing = Path(u"missing.mst");
    const std::u16string notTransform = Path(u"ref.msi");
    MSIHANDLE record = MsiCreateRecord(1);
    struct Case {
        const char* what;
        UINT (*call)(MSIHANDLE, MSIHANDLE, const std::u16string&, MSIHANDLE);
        MSIHANDLE first;
        std::u16string path;
        UINT expected;
    };
    auto generate = [](MSIHANDLE a, MSIHANDLE b, const std::u16string& p, MSIHANDLE) {
        return MsiDatabaseGenerateTransformW(a, b, p.empty() ? nullptr : p.c_str(), 0, 0);
    };
    auto reserved = [](MSIHANDLE a, MSIHANDLE b, const std::u16string& p, MSIHANDLE) {
        return MsiDatabaseGenerateTransformW(a, b, p.c_str(), 1, 0);
    };
    auto summary = [](MSIHANDLE a, MSIHANDLE b, const std::u16string& p, MSIHANDLE) {
        return MsiCreateTransformSummaryInfoW(a, b, p.c_str(), 0, 0);
    };
    auto badFlags = [](MSIHANDLE a, MSIHANDLE b, const std::u16string& p, MSIHANDLE) {
        return MsiCreateTransformSummaryInfoW(a, b, p.c_str(), 0x40, 0);
    };
    const Case cases[] = {
        {"a record is no database", generate, record, mst, ERROR_INVALID_HANDLE},
        {"a closed handle", generate, 0, mst, ERROR_INVALID_HANDLE},
        {"reserved arguments", reserved, changed, mst, ERROR_INVALID_PARAMETER},
        {"a folder that does not exist", generate, changed, Path(u"no\\such\\t.mst"),
         ERROR_CREATE_FAILED},
        {"a host path", generate, changed, u"/tmp/t.mst", ERROR_CREATE_FAILED},
        {"no path: only whether they differ", generate, changed, u"", ERROR_SUCCESS},
        {"summary of a missing transform", summary, changed, missing, ERROR_OPEN_FAILED},
        {"summary of a database", summary, changed, notTransform, ERROR_OPEN_FAILED},
        {"summary with unknown error conditions", badFlags, changed, mst, ERROR_INVALID_PARAMETER},
        {"summary over a record", summary, record, mst, ERROR_INVALID_HANDLE},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, c.call(c.first, reference, c.path, 0)) << c.what;
    EXPECT_FALSE(fs::exists(Host(mst)));
    EXPECT_FALSE(fs::exists(Host(missing)));

    winsys::testing::FailNextCalls("MsiDatabaseGenerateTransformW", 1, ERROR_FUNCTION_FAILED);
    EXPECT_EQ(static_cast<UINT>(ERROR_FUNCTION_FAILED),
              MsiDatabaseGenerateTransformW(changed, reference, mst.c_str(), 0, 0));
    EXPECT_EQ(kOk, MsiDatabaseGenerateTransformW(changed, reference, mst.c_str(), 0, 0));
    MsiCloseHandle(record);
    MsiCloseHandle(changed);
    MsiCloseHandle(reference);
}

}  // namespace
