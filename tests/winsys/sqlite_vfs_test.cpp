// SQLite's default file-system layer inside the machine.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>

#include "internal/paths.h"
#include "winsys/file.h"

namespace {

TEST(SqliteMachineFiles, WindowsPathsOpenInsideTheMachineAndHostPathsDoNot) {
    ASSERT_TRUE(CreateDirectoryW(u"C:\\sqlvfs", nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open16(u"c:/SQLVFS/a.db", &db));
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, "CREATE TABLE t(x); INSERT INTO t VALUES(1);", nullptr,
                                      nullptr, nullptr));
    sqlite3_close(db);
    winsys::MappedPath m;
    ASSERT_TRUE(winsys::MapPath(u"C:\\sqlvfs\\a.db", &m));
    EXPECT_TRUE(m.exists);

    db = nullptr;
    EXPECT_EQ(SQLITE_OK, sqlite3_open_v2("C:\\sqlvfs\\a.db", &db, SQLITE_OPEN_READONLY, nullptr));
    sqlite3_close(db);

    std::string outside = std::filesystem::temp_directory_path() / "winsys-vfs-outside.db";
    db = nullptr;
    EXPECT_EQ(
        SQLITE_CANTOPEN,
        sqlite3_open_v2(outside.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr));
    sqlite3_close(db);
    EXPECT_FALSE(std::filesystem::exists(outside));
    std::filesystem::remove_all(m.hostPath.substr(0, m.hostPath.size() - 5));
}

}  // namespace
