// The objects behind Windows Installer handles and the table that holds
// them. Every call into libmsi runs under the table's lock, which also
// serializes the access to a database from several threads.
#pragma once

// The Windows names first: glib defines TRUE and FALSE only when they are
// not defined yet.
// clang-format off
#include "winsys/msi.h"
#include <libmsi.h>
// clang-format on

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace winsys::msi {

enum class Kind { Database, View, Record, SummaryInfo };

struct Object {
    explicit Object(Kind k) : kind(k) {}
    virtual ~Object() = default;
    Kind kind;
};

struct Database : Object {
    Database() : Object(Kind::Database) {}
    ~Database() override;
    LibmsiDatabase* db = nullptr;
    bool readOnly = false;
    // A writable database is committed into a scratch file beside its
    // target, which then replaces the target; until a commit the target
    // stays as it was, and a database closed without one leaves it so.
    std::string scratch;
    std::string target;
};

// Commits a database: libmsi writes the scratch file, which then replaces
// the target. Under Lock.
UINT Commit(Database& d);

struct View : Object {
    View() : Object(Kind::View) {}
    ~View() override;
    std::shared_ptr<Database> database;
    LibmsiQuery* query = nullptr;
    bool executed = false;
};

// The bytes of a stream field as far as MsiRecordReadStream has read them.
struct StreamState {
    std::vector<char> data;
    std::size_t position = 0;
};

struct Record : Object {
    Record() : Object(Kind::Record) {}
    ~Record() override;
    LibmsiRecord* record = nullptr;
    std::map<UINT, StreamState> streams;
};

struct SummaryInfo : Object {
    SummaryInfo() : Object(Kind::SummaryInfo) {}
    ~SummaryInfo() override;
    std::shared_ptr<Database> database;  // kept open while the object lives
    LibmsiSummaryInfo* info = nullptr;
    bool ownDatabase = false;  // opened from a path: persisting commits it
    bool writable = false;
};

// The lock of the table and of every libmsi call.
std::mutex& Lock();
// Under Lock: a new handle for the object, the object of a handle (null when
// the handle is not of that kind), removal.
MSIHANDLE Insert(std::shared_ptr<Object> object);
std::shared_ptr<Object> Find(MSIHANDLE h, Kind kind);
bool Remove(MSIHANDLE h);

// The thread's last error record: result code and message.
void SetLastErrorRecord(UINT code, const std::string& message);

// The Win32 result of a libmsi error (ERROR_FUNCTION_FAILED when unknown);
// frees the error and records it as the thread's last error record.
UINT TakeError(GError*& error, UINT fallback);

// UTF-8 of the API's UTF-16 text and back.
std::string ToUtf8(const char16_t* text);
std::u16string FromUtf8(const char* text);

// Copies `value` into the caller's buffer by the two-call rule.
UINT CopyOut(const std::u16string& value, LPWSTR buffer, LPDWORD pcch);

// Maps a Windows path of the machine; false (ERROR_OPEN_FAILED) outside it.
bool HostPath(LPCWSTR windowsPath, std::string* host, bool* exists);

}  // namespace winsys::msi
