// Installer databases of the stand-in: opening, views, records, the last
// error record and summary information, on files made in the machine.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "internal/paths.h"
#include "support/check_result.h"
#include "support/winsys/leak_check_pause.h"
#include "winsys/file.h"
#include "winsys/msi.h"
#include "winsys/testing.h"

namespace {

using winsystest::LeakCheckPause;

class MsiDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        CreateDirectoryW(u"C:\\msidb", nullptr);
        dir_ = u"C:\\msidb\\" + winsys::PathFromUtf8(info->name());
        ASSERT_TRUE(CreateDirectoryW(dir_.c_str(), nullptr));
        path_ = dir_ + u"\\t.msi";
    }
    void TearDown() override {
        winsys::MappedPath m;
        if (winsys::MapPath(dir_, &m)) std::filesystem::remove_all(m.hostPath);
    }

    static std::string Host(const std::u16string& path) {
        winsys::MappedPath m;
        EXPECT_TRUE(winsys::MapPath(path, &m));
        return m.hostPath;
    }

    static UINT Run(MSIHANDLE db, const char16_t* sql, MSIHANDLE params = 0) {
        MSIHANDLE view = 0;
        UINT rc = MsiDatabaseOpenViewW(db, sql, &view);
        if (rc != ERROR_SUCCESS) return rc;
        rc = MsiViewExecute(view, params);
        MsiCloseHandle(view);
        return rc;
    }

    static std::u16string Text(MSIHANDLE record, UINT field) {
        DWORD size = 0;
        EXPECT_EQ(static_cast<UINT>(ERROR_SUCCESS),
                  MsiRecordGetStringW(record, field, nullptr, &size));
        std::u16string value(size + 1, u'\0');
        DWORD cap = size + 1;
        EXPECT_EQ(static_cast<UINT>(ERROR_SUCCESS),
                  MsiRecordGetStringW(record, field, value.data(), &cap));
        value.resize(cap);
        return value;
    }

    static std::u16string LastErrorText() {
        MSIHANDLE record = MsiGetLastErrorRecord();
        if (!record) return u"<none>";
        WCHAR empty[1] = {0};
        DWORD size = 0;
        EXPECT_EQ(static_cast<UINT>(ERROR_MORE_DATA), MsiFormatRecordW(0, record, empty, &size));
        std::u16string text(size + 1, u'\0');
        DWORD cap = size + 1;
        EXPECT_EQ(static_cast<UINT>(ERROR_SUCCESS), MsiFormatRecordW(0, record, text.data(), &cap));
        text.resize(cap);
        MsiCloseHandle(record);
        return text;
    }

    // A new database file holding the table, made by msibuild: libmsi 0.101
    // keeps for good a column list it builds when CREATE TABLE runs and when
    // a new database is committed, so that happens in a process of its own
    // and the leak check of these tests stays about the stand-in.
    [[nodiscard]] ::testing::AssertionResult CreateWithTable(const std::string& createTable) {
        std::string command = "msibuild '" + Host(path_) + "' -q '" + createTable + "'";
        CHECK_EQ(0, std::system(command.c_str())) << command;
        return ::testing::AssertionSuccess();
    }

    // A database with table T (A text key, B short nullable) and two rows.
    [[nodiscard]] ::testing::AssertionResult MakeDatabase() {
        CHECK_OK(
            CreateWithTable("CREATE TABLE `T` (`A` CHAR(72) NOT NULL, `B` SHORT PRIMARY KEY `A`)"));
        MSIHANDLE db = 0;
        CHECK_EQ(static_cast<UINT>(ERROR_SUCCESS),
                 MsiOpenDatabaseW(path_.c_str(), MSIDBOPEN_DIRECT, &db));
        CHECK_EQ(static_cast<UINT>(ERROR_SUCCESS),
                 Run(db, u"INSERT INTO `T` (`A`, `B`) VALUES ('first', 7)"));
        MSIHANDLE params = MsiCreateRecord(1);
        CHECK_EQ(static_cast<UINT>(ERROR_SUCCESS), MsiRecordSetStringW(params, 1, u"zw\u00e4it"));
        CHECK_EQ(static_cast<UINT>(ERROR_SUCCESS),
                 Run(db, u"INSERT INTO `T` (`A`) VALUES (?)", params));
        MsiCloseHandle(params);
        CHECK_EQ(static_cast<UINT>(ERROR_SUCCESS), MsiDatabaseCommit(db));
        CHECK_EQ(static_cast<UINT>(ERROR_SUCCESS), MsiCloseHandle(db));
        return ::testing::AssertionSuccess();
    }

    std::u16string dir_;
    std::u16string path_;
};

TEST_F(MsiDatabaseTest, RowsWrittenAndCommittedReadBackWithNullsAndTwoCallStrings) {
    ASSERT_TRUE(MakeDatabase());
    MSIHANDLE db = 0;
    ASSERT_EQ(static_cast<UINT>(ERROR_SUCCESS),
              MsiOpenDatabaseW(path_.c_str(), MSIDBOPEN_READONLY, &db));
    MSIHANDLE view = 0;
    ASSERT_EQ(static_cast<UINT>(ERROR_SUCCESS),
              MsiDatabaseOpenViewW(db, u"SELECT `A`, `B` FROM `T` ORDER BY `A`", &view));
    ASSERT_EQ(static_cast<UINT>(ERROR_SUCCESS), MsiViewExecute(view, 0));

    MSIHANDLE row = 0;
    ASSERT_EQ(static_cast<UINT>(ERROR_SUCCESS), MsiViewFetch(view, &row));
    EXPECT_EQ(2u, MsiRecordGetFieldCount(row));
    EXPECT_EQ(u"first", Text(row, 1));
    EXPECT_EQ(5u, MsiRecordDataSize(row, 1));
    EXPECT_EQ(7, MsiRecordGetInteger(row, 2));
    EXPECT_FALSE(MsiRecordIsNull(row, 2));
    // A buffer too small: what fits, terminated, and the whole length.
    WCHAR small[3];
    DWORD cap = 3;
    EXPECT_EQ(static_cast<UINT>(ERROR_MORE_DATA), MsiRecordGetStringW(row, 1, small, &cap));
    EXPECT_EQ(5u, cap);
    EXPECT_EQ(std::u16string(u"fi"), std::u16string(small));
    MsiCloseHandle(row);

    ASSERT_EQ(static_cast<UINT>(ERROR_SUCCESS), MsiViewFetch(view, &row));
    EXPECT_EQ(u"zw\u00e4it", Text(row, 1));
    EXPECT_TRUE(MsiRecordIsNull(row, 2));
    EXPECT_EQ(MSI_NULL_INTEGER, MsiRecordGetInteger(row, 2));
    EXPECT_EQ(-2147483648LL, static_cast<long long>(MsiRecordGetInteger(row, 2)));
    EXPECT_EQ(0u, MsiRecordDataSize(row, 2));
    EXPECT_EQ(u"", Text(row, 2));
    MsiCloseHandle(row);

    EXPECT_EQ(static_cast<UINT>(ERROR_NO_MORE_ITEMS), MsiViewFetch(view, &row));
    EXPECT_EQ(0u, row);
    EXPECT_EQ(static_cast<UINT>(ERROR_SUCCESS), MsiViewClose(view));
    // Executed again, the view starts over.
    ASSERT_EQ(static_cast<UINT>(ERROR_SUCCESS), MsiViewExecute(view, 0));
    ASSERT_EQ(static_cast<UINT>(ERROR_SUCCESS), MsiViewFetch(view, &row));
    MsiCloseHandle(row);
    // The view keeps the database open after its handle is closed.
    EXPECT_EQ(static_cast<UINT>(ERROR_SUCCESS), MsiCloseHandle(db));
    ASSERT_EQ(static_cast<UINT>(ERROR_SUCCESS), MsiViewFetch(view, &row));
    MsiCloseHandle(row);
    EXPECT_EQ(static_cast<UINT>(ERROR_SUCCESS), MsiCloseHandle(view));
    EXPECT_EQ(static_cast<UINT>(ERROR_INVALID_HANDLE), MsiCloseHandle(view));
}

TEST_F(MsiDatabaseTest, ChangesReachTheFileOnlyByACommit) {
    ASSERT_TRUE(MakeDatabase());
    auto bytes = [&] {
        std::ifstream in(Host(path_), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    std::string before = bytes();
    auto rows = [&] {
        MSIHANDLE db = 0;
        EXPECT_EQ(static_cast<UINT>(ERROR_SUCCESS),
                  MsiOpenDatabaseW(path_.c_str(), MSIDBOPEN_READONLY, &db));
        MSIHANDLE view = 0;
        MsiDatabaseOpenViewW(db, u"SELECT `A` FROM `T`", &view);
        MsiViewExecute(view, 0);
        int n = 0;
        MSIHANDLE row = 0;
        while (MsiViewFetch(view, &row) == ERROR_SUCCESS) {
            ++n;
            MsiCloseHandle(row);
        }
        MsiCloseHandle(view);
        MsiCloseHandle(db);
        return n;
    };
    for (LPCWSTR mode : {MSIDBOPEN_DIRECT, MSIDBOPEN_TRANSACT}) {
        MSIHANDLE db = 0;
        ASSERT_EQ(static_cast<UINT>(ERROR_SUCCESS), MsiOpenDatabaseW(path_.c_str(), mode, &db));
        ASSERT_EQ(static_cast<UINT>(ERROR_SUCCESS),
                  Run(db, u"INSERT INTO `T` (`A`) VALUES ('uncommitted')"));
        MsiCloseHandle(db);
        EXPECT_TRUE(before == bytes());
        EXPECT_EQ(2, rows());
    }
    MSIHANDLE db = 0;
    ASSERT_EQ(static_cast<UINT>(ERROR_SUCCESS),
              MsiOpenDatabaseW(path_.c_str(), MSIDBOPEN_DIRECT, &db));
    ASSERT_EQ(static_cast<UINT>(ERROR_SUCCESS), Run(db, u"INSERT INTO `T` (`A`) VALUES ('third')"));
    ASSERT_EQ(static_cast<UINT>(ERROR_SUCCESS), MsiDatabaseCommit(db));
    EXPECT_EQ(3, rows());
    ASSERT_EQ(static_cast<UINT>(ERROR_SUCCESS),
              Run(db, u"INSERT INTO `T` (`A`) VALUES ('fourth')"));
    ASSERT_EQ(static_cast<UINT>(ERROR_SUCCESS), MsiDatabaseCommit(db));
    MsiCloseHandle(db);
    EXPECT_EQ(4, rows());
    // No scratch file is left beside the database.
    int entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(Host(dir_)))
        entries += e.is_regular_file();
    EXPECT_EQ(1, entries);
}

TEST_F(MsiDatabaseTest, ParameterRecordSelectsTheMatchingRow) {
    ASSERT_TRUE(MakeDatabase());
    MSIHANDLE db = 0;
    ASSERT_EQ(static_cast<UINT>(ERROR_SUCCESS),
              MsiOpenDatabaseW(path_.c_str(), MSIDBOPEN_READONLY, &db));
    MSIHANDLE view = 0;
    ASSERT_EQ(static_cast<UINT>(ERROR_SUCCESS),
              MsiDatabaseOpenViewW(db, u"SELECT `B` FROM `T` WHERE `A` = ?", &view));
    MSIHANDLE params = MsiCreateRecord(1);
    MsiRecordSetStringW(params, 1, u"first");
    ASSERT_EQ(static_cast<UINT>(ERROR_SUCCESS), MsiViewExecute(view, params));
    MSIHANDLE row = 0;
    ASSERT_EQ(static_cast<UINT>(ERROR_SUCCESS), MsiViewFetch(view, &row));
    EXPECT_EQ(7, MsiRecordGetInteger(row, 1));
    EXPECT_EQ(u"7", Text(row, 1));
    EXPECT_EQ(static_cast<UINT>(ERROR_NO_MORE_ITEMS), MsiViewFetch(view, &row));
    MsiCloseHandle(params);
    MsiCloseHandle(view);
    MsiCloseHandle(db);
}

TEST_F(MsiDatabaseTest, CreateOpensANewDatabaseWhoseFolderExists) {
    MSIHANDLE db = 0;
    ASSERT_EQ(static_cast<UINT>(ERROR_SUCCESS),
              MsiOpenDatabaseW(path_.c_str(), MSIDBOPEN_CREATE, &db));
    EXPECT_NE(0u, db);
    EXPECT_EQ(static_cast<UINT>(ERROR_SUCCESS), MsiCloseHandle(db));
    EXPECT_EQ(static_cast<UINT>(ERROR_OPEN_FAILED),
              MsiOpenDatabaseW((dir_ + u"\\no\\such\\t.msi").c_str(), MSIDBOPEN_CREATE, &db));
}

TEST_F(MsiDatabaseTest, MissingAndForeignFilesDoNotOpen) {
    MSIHANDLE db = 123;
    EXPECT_EQ(static_cast<UINT>(ERROR_OPEN_FAILED),
              MsiOpenDatabaseW((dir_ + u"\\none.msi").c_str(), MSIDBOPEN_READONLY, &db));
    EXPECT_EQ(0u, db);
    EXPECT_FALSE(std::filesystem::exists(Host(dir_ + u"\\none.msi")));
    EXPECT_EQ(static_cast<UINT>(ERROR_OPEN_FAILED),
              MsiOpenDatabaseW((dir_ + u"\\none.msi").c_str(), MSIDBOPEN_DIRECT, &db));
    std::ofstream(Host(dir_ + u"\\foreign.msi")) << "not a compound document";
    EXPECT_EQ(static_cast<UINT>(ERROR_OPEN_FAILED),
              MsiOpenDatabaseW((dir_ + u"\\foreign.msi").c_str(), MSIDBOPEN_READONLY, &db));
    EXPECT_EQ(static_cast<UINT>(ERROR_OPEN_FAILED),
              MsiOpenDatabaseW(u"/etc/passwd", MSIDBOPEN_READONLY, &db));
}

// A package whose compound structure is damaged never reaches libmsi,
// which trusts the structure (these files, found by fuzzing, crashed it):
// opening it, and its summary information by path, fail with
// ERROR_OPEN_FAILED, the error record naming the defect, and no scratch
// file is left. A whole package opens.
TEST_F(MsiDatabaseTest, APackageOfDamagedStructureIsRefusedBeforeLibmsiReadsIt) {
    const std::string fixtures = std::string(WI_TEST_DATA) + "/fuzz/msi_database/";
    for (const char* name :
         {"broken_mini_chain.msi", "damaged_string_pool.msi", "columns_without_tables.msi",
          "small_stream_past_mini_stream.msi", "unreached_broken_link.msi"}) {
        SCOPED_TRACE(name);
        std::filesystem::copy_file(fixtures + name, Host(path_),
                                   std::filesystem::copy_options::overwrite_existing);
        for (LPCWSTR mode : {MSIDBOPEN_READONLY, MSIDBOPEN_TRANSACT}) {
            MSIHANDLE db = 7;
            EXPECT_EQ(MsiOpenDatabaseW(path_.c_str(), mode, &db),
                      static_cast<UINT>(ERROR_OPEN_FAILED));
            EXPECT_EQ(db, 0u);
            const std::u16string text = LastErrorText();
            EXPECT_EQ(text.rfind(u"the package's structure is damaged: ", 0), 0u)
                << winsys::PathToUtf8(text);
        }
        MSIHANDLE info = 7;
        EXPECT_EQ(MsiGetSummaryInformationW(0, path_.c_str(), 0, &info),
                  static_cast<UINT>(ERROR_OPEN_FAILED));
        EXPECT_EQ(info, 0u);
        int files = 0;
        for (const auto& entry : std::filesystem::directory_iterator(Host(dir_))) {
            (void)entry;
            ++files;
        }
        EXPECT_EQ(files, 1) << "a scratch file was left";
    }
    std::filesystem::copy_file(fixtures + "kalu.msi", Host(path_),
                               std::filesystem::copy_options::overwrite_existing);
    MSIHANDLE db = 0;
    ASSERT_EQ(MsiOpenDatabaseW(path_.c_str(), MSIDBOPEN_READONLY, &db),
              static_cast<UINT>(ERROR_SUCCESS));
    MsiCloseHandle(db);
}

TEST_F(MsiDatabaseTest, AFileOpenedWithoutReadSharingDoesNotOpenAsADatabase) {
    ASSERT_TRUE(MakeDatabase());
    MSIHANDLE db = 0;
    for (const DWORD share : {DWORD{0}, DWORD{FILE_SHARE_WRITE}}) {
        HANDLE file = CreateFileW(path_.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        EXPECT_EQ(static_cast<UINT>(ERROR_OPEN_FAILED),
                  MsiOpenDatabaseW(path_.c_str(), MSIDBOPEN_READONLY, &db));
        EXPECT_EQ(0u, db);
        CloseHandle(file);
    }
    // Sharing reading is enough.
    HANDLE file = CreateFileW(path_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    ASSERT_EQ(static_cast<UINT>(ERROR_SUCCESS),
              MsiOpenDatabaseW(path_.c_str(), MSIDBOPEN_READONLY, &db));
    MsiCloseHandle(db);
    CloseHandle(file);
}

TEST_F(MsiDatabaseTest, BadSyntaxLeavesTheMessageInTheThreadsErrorRecord) {
    ASSERT_TRUE(MakeDatabase());
    MSIHANDLE db = 0;
    ASSERT_EQ(static_cast<UINT>(ERROR_SUCCESS),
              MsiOpenDatabaseW(path_.c_str(), MSIDBOPEN_READONLY, &db));
    MsiCloseHandle(MsiGetLastErrorRecord());
    MSIHANDLE view = 0;
    EXPECT_EQ(static_cast<UINT>(ERROR_BAD_QUERY_SYNTAX),
              MsiDatabaseOpenViewW(db, u"SELECT `B` FROM `T` WHERE `A` = 'it's'", &view));
    EXPECT_EQ(0u, view);
    MSIHANDLE record = MsiGetLastErrorRecord();
    ASSERT_NE(0u, record);
    EXPECT_EQ(static_cast<int>(ERROR_BAD_QUERY_SYNTAX), MsiRecordGetInteger(record, 1));
    std::u16string message = Text(record, 2);
    WCHAR buffer[512];
    DWORD cap = 512;
    ASSERT_EQ(static_cast<UINT>(ERROR_SUCCESS), MsiFormatRecordW(0, record, buffer, &cap));
    EXPECT_EQ(message, std::u16string(buffer, cap));
    MsiCloseHandle(record);
    // Handed out once.
    EXPECT_EQ(0u, MsiGetLastErrorRecord());
    MsiCloseHandle(db);
}

TEST_F(MsiDatabaseTest, FailedInsertReportsFailureAndTheErrorRecordIsPerThread) {
    ASSERT_TRUE(MakeDatabase());
    MSIHANDLE db = 0;
    ASSERT_EQ(static_cast<UINT>(ERROR_SUCCESS),
              MsiOpenDatabaseW(path_.c_str(), MSIDBOPEN_DIRECT, &db));
    EXPECT_EQ(static_cast<UINT>(ERROR_FUNCTION_FAILED),
              Run(db, u"INSERT INTO `T` (`A`, `B`) VALUES ('first', 1)"));
    MSIHANDLE other = 1;
    std::thread([&] { other = MsiGetLastErrorRecord(); }).join();
    EXPECT_EQ(0u, other);
    EXPECT_NE(u"<none>", LastErrorText());
    MsiCloseHandle(db);
}

TEST_F(MsiDatabaseTest, ThreadsShareOneDatabaseHandle) {
    ASSERT_TRUE(MakeDatabase());
    MSIHANDLE db = 0;
    ASSERT_EQ(static_cast<UINT>(ERROR_SUCCESS),
              MsiOpenDatabaseW(path_.c_str(), MSIDBOPEN_READONLY, &db));
    std::vector<std::thread> threads;
    std::vector<int> rows(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 50; ++round) {
                MSIHANDLE view = 0;
                if (MsiDatabaseOpenViewW(db, u"SELECT `A`, `B` FROM `T`", &view) != ERROR_SUCCESS)
                    continue;
                MsiViewExecute(view, 0);
                MSIHANDLE row = 0;
                while (MsiViewFetch(view, &row) == ERROR_SUCCESS) {
                    ++rows[t];
                    MsiCloseHandle(row);
                }
                MsiCloseHandle(view);
            }
        });
    for (auto& t : threads) t.join();
    for (int n : rows) EXPECT_EQ(100, n);
    MsiCloseHandle(db);
}

TEST_F(MsiDatabaseTest, FormatRecordSubstitutesFieldsAndListsThemWithoutTemplate) {
    MSIHANDLE record = MsiCreateRecord(3);
    MsiRecordSetStringW(record, 0, u"a [1] b [3][\\[]x[9]");
    MsiRecordSetStringW(record, 1, u"one");
    MsiRecordSetInteger(record, 3, 42);
    WCHAR buffer[64];
    DWORD cap = 64;
    ASSERT_EQ(static_cast<UINT>(ERROR_SUCCESS), MsiFormatRecordW(0, record, buffer, &cap));
    EXPECT_EQ(std::u16string(u"a one b 42[x"), std::u16string(buffer, cap));
    DWORD size = 0;
    EXPECT_EQ(static_cast<UINT>(ERROR_SUCCESS), MsiFormatRecordW(0, record, nullptr, &size));
    EXPECT_EQ(12u, size);
    MsiRecordSetStringW(record, 0, nullptr);
    cap = 64;
    ASSERT_EQ(static_cast<UINT>(ERROR_SUCCESS), MsiFormatRecordW(0, record, buffer, &cap));
    EXPECT_EQ(std::u16string(u"1: one 3: 42"), std::u16string(buffer, cap));
    EXPECT_EQ(static_cast<UINT>(ERROR_INVALID_HANDLE), MsiFormatRecordW(5, record, buffer, &cap));
    MsiCloseHandle(record);
}

TEST_F(MsiDatabaseTest, StreamFieldsRoundTripThroughABinaryTable) {
    std::u16string file = dir_ + u"\\payload.bin";
    std::string payload(70000, '\0');
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7);
    {
        std::ofstream out(Host(file), std::ios::binary);
        out.write(payload.data(), static_cast<std::streamsize>(payload.size()));
    }
    ASSERT_TRUE(CreateWithTable(
        "CREATE TABLE `Binary` (`Name` CHAR(72) NOT NULL, `Data` OBJECT NOT NULL PRIMARY KEY "
        "`Name`)"));
    MSIHANDLE db = 0;
    ASSERT_EQ(static_cast<UINT>(ERROR_SUCCESS),
              MsiOpenDatabaseW(path_.c_str(), MSIDBOPEN_DIRECT, &db));
    MSIHANDLE params = MsiCreateRecord(2);
    MsiRecordSetStringW(params, 1, u"blob");
    ASSERT_EQ(static_cast<UINT>(ERROR_SUCCESS), MsiRecordSetStreamW(params, 2, file.c_str()));
    ASSERT_EQ(static_cast<UINT>(ERROR_SUCCESS),
              Run(db, u"INSERT INTO `Binary` (`Name`, `Data`) VALUES (?, ?)", params));
    MsiCloseHandle(params);
    ASSERT_EQ(static_cast<UINT>(ERROR_SUCCESS), MsiDatabaseCommit(db));
    MsiCloseHandle(db);

    ASSERT_EQ(static_cast<UINT>(ERROR_SUCCESS),
              MsiOpenDatabaseW(path_.c_str(), MSIDBOPEN_READONLY, &db));
    MSIHANDLE view = 0;
    ASSERT_EQ(
        static_cast<UINT>(ERROR_SUCCESS),
        MsiDatabaseOpenViewW(db, u"SELECT `Data` FROM `Binary` WHERE `Name` = 'blob'", &view));
    ASSERT_EQ(static_cast<UINT>(ERROR_SUCCESS), MsiViewExecute(view, 0));
    MSIHANDLE row = 0;
    ASSERT_EQ(static_cast<UINT>(ERROR_SUCCESS), MsiViewFetch(view, &row));
    EXPECT_EQ(payload.size(), MsiRecordDataSize(row, 1));
    std::string read;
    char chunk[4096];
    for (;;) {
        DWORD n = sizeof chunk;
        ASSERT_EQ(static_cast<UINT>(ERROR_SUCCESS), MsiRecordReadStream(row, 1, chunk, &n));
        if (n == 0) break;
        read.append(chunk, n);
    }
    EXPECT_EQ(payload, read);
    DWORD left = 1;
    EXPECT_EQ(static_cast<UINT>(ERROR_SUCCESS), MsiRecordReadStream(row, 1, nullptr, &left));
    EXPECT_EQ(0u, left);
    MsiCloseHandle(row);
    MsiCloseHandle(view);
    MsiCloseHandle(db);
}

TEST_F(MsiDatabaseTest, SummaryInformationPersistsItsTypedProperties) {
    ASSERT_TRUE(MakeDatabase());
    MSIHANDLE db = 0;
    {
        // libmsi 0.101 loses one stream name that it copies when it opens a
        // database for writing, once the summary information is written
        // into it; that block is libmsi's, not a leak of the stand-in.
        [[maybe_unused]] LeakCheckPause pause;
        ASSERT_EQ(static_cast<UINT>(ERROR_SUCCESS),
                  MsiOpenDatabaseW(path_.c_str(), MSIDBOPEN_DIRECT, &db));
    }
    MSIHANDLE info = 0;
    ASSERT_EQ(static_cast<UINT>(ERROR_SUCCESS), MsiGetSummaryInformationW(db, nullptr, 4, &info));
    EXPECT_EQ(static_cast<UINT>(ERROR_SUCCESS),
              MsiSummaryInfoSetPropertyW(info, PID_TEMPLATE, VT_LPSTR, 0, nullptr, u"Arm64;1033"));
    EXPECT_EQ(static_cast<UINT>(ERROR_SUCCESS),
              MsiSummaryInfoSetPropertyW(info, PID_PAGECOUNT, VT_I4, 500, nullptr, nullptr));
    FILETIME ft = {0x12345678u, 0x01D00000u};
    EXPECT_EQ(static_cast<UINT>(ERROR_SUCCESS),
              MsiSummaryInfoSetPropertyW(info, PID_CREATE_DTM, VT_FILETIME, 0, &ft, nullptr));
    EXPECT_EQ(static_cast<UINT>(ERROR_DATATYPE_MISMATCH),
              MsiSummaryInfoSetPropertyW(info, PID_TEMPLATE, VT_I4, 1, nullptr, nullptr));
    ASSERT_EQ(static_cast<UINT>(ERROR_SUCCESS), MsiSummaryInfoPersist(info));
    MsiCloseHandle(info);
    ASSERT_EQ(static_cast<UINT>(ERROR_SUCCESS), MsiDatabaseCommit(db));
    MsiCloseHandle(db);

    ASSERT_EQ(static_cast<UINT>(ERROR_SUCCESS),
              MsiGetSummaryInformationW(0, path_.c_str(), 0, &info));
    UINT type = 0;
    INT value = 0;
    FILETIME read = {0, 0};
    WCHAR text[32];
    DWORD cap = 32;
    ASSERT_EQ(static_cast<UINT>(ERROR_SUCCESS),
              MsiSummaryInfoGetPropertyW(info, PID_TEMPLATE, &type, &value, &read, text, &cap));
    EXPECT_EQ(static_cast<UINT>(VT_LPSTR), type);
    EXPECT_EQ(std::u16string(u"Arm64;1033"), std::u16string(text, cap));
    ASSERT_EQ(
        static_cast<UINT>(ERROR_SUCCESS),
        MsiSummaryInfoGetPropertyW(info, PID_PAGECOUNT, &type, &value, &read, nullptr, nullptr));
    EXPECT_EQ(static_cast<UINT>(VT_I4), type);
    EXPECT_EQ(500, value);
    ASSERT_EQ(
        static_cast<UINT>(ERROR_SUCCESS),
        MsiSummaryInfoGetPropertyW(info, PID_CREATE_DTM, &type, &value, &read, nullptr, nullptr));
    EXPECT_EQ(static_cast<UINT>(VT_FILETIME), type);
    EXPECT_EQ(ft.dwLowDateTime, read.dwLowDateTime);
    EXPECT_EQ(ft.dwHighDateTime, read.dwHighDateTime);
    // Read-only: no changes.
    EXPECT_EQ(static_cast<UINT>(ERROR_FUNCTION_FAILED),
              MsiSummaryInfoSetPropertyW(info, PID_PAGECOUNT, VT_I4, 1, nullptr, nullptr));
    MsiCloseHandle(info);
}

}  // namespace

// A query of a table the database lacks is refused with the result alone:
// libmsi's own report of it goes to the debugger output, never to the
// program's standard error.
TEST_F(MsiDatabaseTest, AMissingTableIsRefusedWithoutWritingToStandardError) {
    ASSERT_TRUE(MakeDatabase());
    MSIHANDLE db = 0;
    ASSERT_EQ(static_cast<UINT>(ERROR_SUCCESS),
              MsiOpenDatabaseW(path_.c_str(), MSIDBOPEN_READONLY, &db));
    winsys::testing::ClearDebugOutput();
    ::testing::internal::CaptureStderr();
    MSIHANDLE view = 0;
    const UINT rc = MsiDatabaseOpenViewW(db, u"SELECT `Feature_` FROM `Condition`", &view);
    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(static_cast<UINT>(ERROR_BAD_QUERY_SYNTAX), rc);
    EXPECT_EQ(0u, view);
    EXPECT_EQ(errors, "");
    bool reported = false;
    for (const std::string& text : winsys::testing::DebugOutput())
        reported = reported || text.rfind("libmsi: ", 0) == 0;
    EXPECT_TRUE(reported);
    MsiCloseHandle(db);
}
