// Checks of generated transforms against libmsi: a transform applied by
// libmsi to a copy of its reference database must give every table (rows
// and binary values) of the changed database. Tables are compared as
// msiinfo exports them, rows sorted; binary values by their bytes.
//
// Include it in one source file of a test program: it defines strdup.
#pragma once

// clang-format off
#include "winsys/msi.h"
#include <libmsi.h>
// clang-format on
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/check_result.h"
#include "support/winsys/leak_check_pause.h"

// libmsi 0.101 names the table of each transform stream by the decoded
// stream name one byte past its start, while the table mark before the
// name takes three bytes (U+4840 in UTF-8): it would look for tables named
// "\xa1\x80<name>", find none and apply nothing. The program's strdup
// drops those two bytes; no valid UTF-8 text starts with them, so nothing
// else changes. (libmsi calls strdup through its import table, which the
// program's own definition comes before.)
extern "C" char* strdup(const char* text) noexcept {
    if (text[0] == '\xa1' && text[1] == '\x80') text += 2;
    const std::size_t size = std::strlen(text) + 1;
    char* copy = static_cast<char*>(std::malloc(size));
    if (copy) std::memcpy(copy, text, size);
    return copy;
}

namespace msitransform {

using winsystest::LeakCheckPause;

// The text as one word of the shell.
inline std::string Quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The standard output of a command; `ok` tells whether it exited with 0.
inline std::string Output(const std::string& command, bool* ok = nullptr) {
    std::string out;
    FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe) {
        if (ok) *ok = false;
        return out;
    }
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    const int status = pclose(pipe);
    if (ok) *ok = status == 0;
    return out;
}

inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// The tables of a database file, without the summary pseudo-table.
inline std::set<std::string> Tables(const std::string& host) {
    std::set<std::string> tables;
    for (const std::string& line : Lines(Output("msiinfo tables " + Quote(host))))
        if (!line.empty() && line != "_SummaryInformation") tables.insert(line);
    return tables;
}

// A table as msiinfo exports it: the three header lines, then the rows
// sorted. The export runs in the database's folder, where msiinfo writes
// the binary values of the table as files.
inline std::vector<std::string> Export(const std::string& host, const std::string& table) {
    const std::string folder = host.substr(0, host.find_last_of('/') + 1);
    std::vector<std::string> lines =
        Lines(Output("cd " + Quote(folder.empty() ? "." : folder) + " && msiinfo export " +
                     Quote(host) + " " + Quote(table)));
    if (lines.size() > 3) std::sort(lines.begin() + 3, lines.end());
    return lines;
}

// The streams of a database file that hold binary values of tables, each
// with its bytes.
inline std::vector<std::pair<std::string, std::string>> TableStreams(const std::string& host) {
    std::vector<std::pair<std::string, std::string>> streams;
    const std::set<std::string> tables = Tables(host);
    for (const std::string& name : Lines(Output("msiinfo streams " + Quote(host)))) {
        const std::size_t dot = name.find('.');
        if (dot == std::string::npos || !tables.count(name.substr(0, dot))) continue;
        streams.emplace_back(name, Output("msiinfo extract " + Quote(host) + " " + Quote(name)));
    }
    std::sort(streams.begin(), streams.end());
    return streams;
}

// Adds a row to the Binary table of a database (a Windows path of the
// machine) through the stand-in, with the content of a file of the machine.
[[nodiscard]] inline ::testing::AssertionResult InsertBinaryRow(const std::u16string& database,
                                                                const char16_t* name,
                                                                const std::u16string& file) {
    [[maybe_unused]] LeakCheckPause pause;
    MSIHANDLE db = 0;
    CHECK_EQ(ERROR_SUCCESS, MsiOpenDatabaseW(database.c_str(), MSIDBOPEN_TRANSACT, &db));
    MSIHANDLE view = 0;
    CHECK_EQ(ERROR_SUCCESS, MsiDatabaseOpenViewW(
                                db, u"INSERT INTO `Binary` (`Name`, `Data`) VALUES (?, ?)", &view));
    MSIHANDLE record = MsiCreateRecord(2);
    EXPECT_EQ(ERROR_SUCCESS, MsiRecordSetStringW(record, 1, name));
    EXPECT_EQ(ERROR_SUCCESS, MsiRecordSetStreamW(record, 2, file.c_str()));
    EXPECT_EQ(ERROR_SUCCESS, MsiViewExecute(view, record));
    MsiCloseHandle(record);
    MsiCloseHandle(view);
    EXPECT_EQ(ERROR_SUCCESS, MsiDatabaseCommit(db));
    MsiCloseHandle(db);
    return ::testing::AssertionSuccess();
}

// Runs statements on a database file (a host path) with msibuild, in a
// process of its own: libmsi keeps for good some of what CREATE TABLE
// builds.
[[nodiscard]] inline ::testing::AssertionResult Build(const std::string& host,
                                                      const std::vector<std::string>& queries) {
    std::string command = "msibuild " + Quote(host);
    for (const std::string& query : queries) command += " -q " + Quote(query);
    CHECK_EQ(0, std::system(command.c_str())) << command;
    return ::testing::AssertionSuccess();
}

// Applies the transform to a copy of the reference (written to `output`)
// with libmsi; the error's text when it fails.
inline std::string Apply(const std::string& reference, const std::string& transform,
                         const std::string& output) {
    [[maybe_unused]] LeakCheckPause pause;
    GError* error = nullptr;
    LibmsiDatabase* db = libmsi_database_new(reference.c_str(), 0, output.c_str(), &error);
    std::string failure;
    if (!db) {
        failure = std::string("open: ") + (error ? error->message : "?");
    } else if (!libmsi_database_apply_transform(db, transform.c_str(), &error)) {
        failure = std::string("apply: ") + (error ? error->message : "?");
    } else if (!libmsi_database_commit(db, &error)) {
        failure = std::string("commit: ") + (error ? error->message : "?");
    }
    g_clear_error(&error);
    if (db) g_object_unref(db);
    return failure;
}

// Every table of `expected` equals the same table of `actual`, and both
// have the same tables and binary values.
[[nodiscard]] inline ::testing::AssertionResult ExpectSameTables(const std::string& expected,
                                                                 const std::string& actual) {
    const std::set<std::string> tables = Tables(expected);
    CHECK_FALSE(tables.empty()) << expected;
    EXPECT_EQ(Tables(actual), tables);
    for (const std::string& table : tables)
        EXPECT_EQ(Export(actual, table), Export(expected, table)) << table;
    EXPECT_EQ(TableStreams(actual), TableStreams(expected));
    return ::testing::AssertionSuccess();
}

// Applies the transform to a copy of the reference and compares every
// table with the changed database.
[[nodiscard]] inline ::testing::AssertionResult ExpectTransformReproduces(
    const std::string& reference, const std::string& transform, const std::string& changed,
    const std::string& scratch) {
    const std::string failure = Apply(reference, transform, scratch);
    CHECK_EQ(failure, "");
    CHECK_OK(ExpectSameTables(changed, scratch));
    return ::testing::AssertionSuccess();
}

}  // namespace msitransform
