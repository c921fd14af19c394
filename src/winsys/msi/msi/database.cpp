// Windows Installer handles, databases, views, records and the last error
// record, over libmsi.

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "internal/files.h"
#include "internal/glib_reports.h"
#include "internal/paths.h"
#include "msi/objects.h"
#include "msi/package_structure.h"

namespace winsys::msi {

namespace {

struct Table {
    std::mutex lock;
    std::unordered_map<MSIHANDLE, std::shared_ptr<Object>> objects;
    MSIHANDLE next = 1;
};

Table& TheTable() {
    static Table* table = [] {
        RouteGlibReportsToDebugger();
        return new Table;  // lives to the end of the process
    }();
    return *table;
}

struct LastErrorRecord {
    bool set = false;
    UINT code = 0;
    std::string message;
};

thread_local LastErrorRecord tLastError;

UINT MapResult(const GError* error, UINT fallback) {
    if (!error || error->domain != LIBMSI_RESULT_ERROR) return fallback;
    switch (error->code) {
        case LIBMSI_RESULT_ACCESS_DENIED:
            return ERROR_ACCESS_DENIED;
        case LIBMSI_RESULT_INVALID_HANDLE:
            return ERROR_INVALID_HANDLE;
        case LIBMSI_RESULT_NOT_ENOUGH_MEMORY:
            return ERROR_NOT_ENOUGH_MEMORY;
        case LIBMSI_RESULT_INVALID_DATA:
            return ERROR_INVALID_DATA;
        case LIBMSI_RESULT_OUTOFMEMORY:
            return ERROR_OUTOFMEMORY;
        case LIBMSI_RESULT_INVALID_PARAMETER:
            return ERROR_INVALID_PARAMETER;
        case LIBMSI_RESULT_OPEN_FAILED:
            return ERROR_OPEN_FAILED;
        case LIBMSI_RESULT_CALL_NOT_IMPLEMENTED:
            return ERROR_CALL_NOT_IMPLEMENTED;
        case LIBMSI_RESULT_MORE_DATA:
            return ERROR_MORE_DATA;
        case LIBMSI_RESULT_NOT_FOUND:
            return ERROR_NOT_FOUND;
        case LIBMSI_RESULT_UNKNOWN_PROPERTY:
            return ERROR_UNKNOWN_PROPERTY;
        case LIBMSI_RESULT_BAD_QUERY_SYNTAX:
            return ERROR_BAD_QUERY_SYNTAX;
        case LIBMSI_RESULT_INVALID_FIELD:
            return ERROR_INVALID_FIELD;
        case LIBMSI_RESULT_FUNCTION_FAILED:
            return ERROR_FUNCTION_FAILED;
        case LIBMSI_RESULT_INVALID_TABLE:
            return ERROR_INVALID_TABLE;
        case LIBMSI_RESULT_DATATYPE_MISMATCH:
            return ERROR_DATATYPE_MISMATCH;
        case LIBMSI_RESULT_INVALID_DATATYPE:
            return ERROR_INVALID_DATATYPE;
        default:
            return fallback;
    }
}

// Reads a whole stream field into the record's stream state (once).
StreamState* LoadStream(Record& r, UINT field) {
    auto it = r.streams.find(field);
    if (it != r.streams.end()) return &it->second;
    if (libmsi_record_is_null(r.record, field)) return nullptr;
    GInputStream* in = libmsi_record_get_stream(r.record, field);
    if (!in) return nullptr;
    StreamState state;
    char chunk[65536];
    for (;;) {
        gssize n = g_input_stream_read(in, chunk, sizeof chunk, nullptr, nullptr);
        if (n <= 0) break;
        state.data.insert(state.data.end(), chunk, chunk + n);
    }
    g_object_unref(in);
    return &r.streams.emplace(field, std::move(state)).first->second;
}

bool ValidField(const Record& r, UINT field) {
    return field <= libmsi_record_get_field_count(r.record);
}

// The text of a field: a string as it is, an integer in decimal, "" for
// null.
std::u16string FieldText(const Record& r, UINT field) {
    if (!ValidField(r, field) || libmsi_record_is_null(r.record, field)) return std::u16string();
    gchar* s = libmsi_record_get_string(r.record, field);
    std::u16string text = FromUtf8(s);
    g_free(s);
    return text;
}

std::u16string FormatRecord(const Record& r) {
    UINT count = libmsi_record_get_field_count(r.record);
    std::u16string out;
    if (libmsi_record_is_null(r.record, 0)) {
        for (UINT i = 1; i <= count; ++i) {
            if (libmsi_record_is_null(r.record, i)) continue;
            if (!out.empty()) out += u' ';
            out += FromUtf8(std::to_string(i).c_str()) + u": " + FieldText(r, i);
        }
        return out;
    }
    std::u16string pattern = FieldText(r, 0);
    for (std::size_t i = 0; i < pattern.size();) {
        if (pattern[i] == u'[') {
            std::size_t close = pattern.find(u']', i + 1);
            if (close != std::u16string::npos) {
                std::u16string inner = pattern.substr(i + 1, close - i - 1);
                if (inner.size() == 2 && inner[0] == u'\\') {
                    out += inner[1];
                    i = close + 1;
                    continue;
                }
                bool digits = !inner.empty() && inner.size() <= 5;
                for (char16_t c : inner) digits = digits && c >= u'0' && c <= u'9';
                if (digits) {
                    UINT n = 0;
                    for (char16_t c : inner) n = n * 10 + (c - u'0');
                    if (n <= count) out += FieldText(r, n);
                    i = close + 1;
                    continue;
                }
            }
        }
        out += pattern[i++];
    }
    return out;
}

}  // namespace

std::mutex& Lock() {
    return TheTable().lock;
}

MSIHANDLE Insert(std::shared_ptr<Object> object) {
    Table& t = TheTable();
    while (t.next == 0 || t.objects.count(t.next)) ++t.next;
    MSIHANDLE h = t.next++;
    t.objects.emplace(h, std::move(object));
    return h;
}

std::shared_ptr<Object> Find(MSIHANDLE h, Kind kind) {
    Table& t = TheTable();
    auto it = t.objects.find(h);
    if (it == t.objects.end() || it->second->kind != kind) return nullptr;
    return it->second;
}

bool Remove(MSIHANDLE h) {
    return TheTable().objects.erase(h) != 0;
}

void SetLastErrorRecord(UINT code, const std::string& message) {
    tLastError.set = true;
    tLastError.code = code;
    tLastError.message = message;
}

UINT TakeError(GError*& error, UINT fallback) {
    UINT code = MapResult(error, fallback);
    SetLastErrorRecord(code, error && error->message ? error->message : "");
    g_clear_error(&error);
    return code;
}

std::string ToUtf8(const char16_t* text) {
    return text ? PathToUtf8(text) : std::string();
}

std::u16string FromUtf8(const char* text) {
    return text ? PathFromUtf8(text) : std::u16string();
}

UINT CopyOut(const std::u16string& value, LPWSTR buffer, LPDWORD pcch) {
    if (!pcch) return buffer ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
    DWORD capacity = *pcch;
    *pcch = static_cast<DWORD>(value.size());
    if (!buffer) return ERROR_SUCCESS;
    if (capacity > value.size()) {
        std::memcpy(buffer, value.data(), value.size() * sizeof(char16_t));
        buffer[value.size()] = 0;
        return ERROR_SUCCESS;
    }
    if (capacity > 0) {
        std::memcpy(buffer, value.data(), (capacity - 1) * sizeof(char16_t));
        buffer[capacity - 1] = 0;
    }
    return ERROR_MORE_DATA;
}

bool HostPath(LPCWSTR windowsPath, std::string* host, bool* exists) {
    MappedPath m;
    if (!windowsPath || !MapPath(windowsPath, &m) || m.nullDevice) return false;
    *host = m.hostPath;
    *exists = m.exists && !m.isDirectory;
    return m.exists || m.parentExists;
}

Database::~Database() {
    if (db) g_object_unref(db);
    if (!scratch.empty()) unlink(scratch.c_str());
}

UINT Commit(Database& d) {
    if (d.readOnly) return ERROR_SUCCESS;
    GError* error = nullptr;
    if (!libmsi_database_commit(d.db, &error)) return TakeError(error, ERROR_FUNCTION_FAILED);
    g_clear_error(&error);
    if (!d.scratch.empty() && rename(d.scratch.c_str(), d.target.c_str()) != 0) {
        SetLastErrorRecord(ERROR_FUNCTION_FAILED, "the committed database cannot replace its file");
        return ERROR_FUNCTION_FAILED;
    }
    return ERROR_SUCCESS;
}

View::~View() {
    if (query) g_object_unref(query);
}

Record::~Record() {
    if (record) g_object_unref(record);
}

}  // namespace winsys::msi

using namespace winsys::msi;

namespace {

template <class T>
std::shared_ptr<T> Get(MSIHANDLE h, Kind kind) {
    return std::static_pointer_cast<T>(Find(h, kind));
}

MSIHANDLE InsertRecord(LibmsiRecord* record) {
    auto r = std::make_shared<Record>();
    r->record = record;
    return Insert(r);
}

}  // namespace

UINT WINAPI MsiCloseHandle(MSIHANDLE hAny) {
    std::shared_ptr<Object> object;
    {
        std::lock_guard<std::mutex> guard(Lock());
        if (hAny == 0) return ERROR_SUCCESS;
        for (Kind k : {Kind::Database, Kind::View, Kind::Record, Kind::SummaryInfo}) {
            object = Find(hAny, k);
            if (object) break;
        }
        if (!object) return ERROR_INVALID_HANDLE;
        Remove(hAny);
        // The last reference goes under the lock: releasing libmsi objects
        // is a libmsi call too.
        object.reset();
    }
    return ERROR_SUCCESS;
}

UINT WINAPI MsiOpenDatabaseW(LPCWSTR szDatabasePath, LPCWSTR szPersist, MSIHANDLE* phDatabase) {
    if (!szDatabasePath || !phDatabase) return ERROR_INVALID_PARAMETER;
    *phDatabase = 0;
    std::string host;
    bool exists = false;
    if (!HostPath(szDatabasePath, &host, &exists)) return ERROR_OPEN_FAILED;
    guint flags = 0;
    std::string persist;
    auto mode = reinterpret_cast<std::uintptr_t>(szPersist);
    bool create = false;
    if (mode == 0) {
        flags = LIBMSI_DB_FLAGS_READONLY;
    } else if (mode == 1) {
        flags = LIBMSI_DB_FLAGS_TRANSACT;
    } else if (mode == 2) {
        flags = 0;
    } else if (mode == 3 || mode == 4) {
        flags = LIBMSI_DB_FLAGS_CREATE;
        create = true;
    } else {
        bool outExists = false;
        if (!HostPath(szPersist, &persist, &outExists)) return ERROR_OPEN_FAILED;
    }
    if (!create && !exists) {
        SetLastErrorRecord(ERROR_OPEN_FAILED, "the database file does not exist");
        return ERROR_OPEN_FAILED;
    }
    // The database is read through its file: a handle of the machine that
    // denies reading it keeps the database closed too.
    struct stat st {};
    if (!create && ::stat(host.c_str(), &st) == 0 &&
        !winsys::ShareCheck(st, FILE_READ_DATA,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE)) {
        SetLastErrorRecord(ERROR_OPEN_FAILED, "the database file is in use");
        return ERROR_OPEN_FAILED;
    }
    if (!create) {
        const std::string defect = CompoundFileDefectOf(host);
        if (!defect.empty()) {
            SetLastErrorRecord(ERROR_OPEN_FAILED, "the package's structure is damaged: " + defect);
            return ERROR_OPEN_FAILED;
        }
    }
    auto d = std::make_shared<Database>();
    d->readOnly = (flags & LIBMSI_DB_FLAGS_READONLY) != 0;
    if (!d->readOnly && !create) {
        // libmsi writes its output file from the start: it works on a
        // scratch file, so that the target changes only by a commit.
        d->target = persist.empty() ? host : persist;
        d->scratch = d->target + ".~" + std::to_string(getpid()) + "-" +
                     std::to_string(reinterpret_cast<std::uintptr_t>(d.get()));
        persist = d->scratch;
    }
    std::lock_guard<std::mutex> guard(Lock());
    GError* error = nullptr;
    d->db = libmsi_database_new(host.c_str(), flags, persist.empty() ? nullptr : persist.c_str(),
                                &error);
    if (!d->db) return TakeError(error, ERROR_OPEN_FAILED);
    g_clear_error(&error);
    *phDatabase = Insert(d);
    return ERROR_SUCCESS;
}

UINT WINAPI MsiDatabaseCommit(MSIHANDLE hDatabase) {
    std::lock_guard<std::mutex> guard(Lock());
    auto d = Get<Database>(hDatabase, Kind::Database);
    if (!d) return ERROR_INVALID_HANDLE;
    return Commit(*d);
}

UINT WINAPI MsiDatabaseOpenViewW(MSIHANDLE hDatabase, LPCWSTR szQuery, MSIHANDLE* phView) {
    if (!szQuery || !phView) return ERROR_INVALID_PARAMETER;
    *phView = 0;
    std::lock_guard<std::mutex> guard(Lock());
    auto d = Get<Database>(hDatabase, Kind::Database);
    if (!d) return ERROR_INVALID_HANDLE;
    GError* error = nullptr;
    LibmsiQuery* query = libmsi_query_new(d->db, ToUtf8(szQuery).c_str(), &error);
    if (!query) return TakeError(error, ERROR_BAD_QUERY_SYNTAX);
    g_clear_error(&error);
    auto v = std::make_shared<View>();
    v->database = d;
    v->query = query;
    *phView = Insert(v);
    return ERROR_SUCCESS;
}

UINT WINAPI MsiViewExecute(MSIHANDLE hView, MSIHANDLE hRecord) {
    std::lock_guard<std::mutex> guard(Lock());
    auto v = Get<View>(hView, Kind::View);
    if (!v) return ERROR_INVALID_HANDLE;
    std::shared_ptr<Record> r;
    if (hRecord) {
        r = Get<Record>(hRecord, Kind::Record);
        if (!r) return ERROR_INVALID_HANDLE;
    }
    if (v->executed) {
        GError* ignored = nullptr;
        libmsi_query_close(v->query, &ignored);
        g_clear_error(&ignored);
        v->executed = false;
    }
    GError* error = nullptr;
    if (!libmsi_query_execute(v->query, r ? r->record : nullptr, &error))
        return TakeError(error, ERROR_FUNCTION_FAILED);
    v->executed = true;
    return ERROR_SUCCESS;
}

UINT WINAPI MsiViewFetch(MSIHANDLE hView, MSIHANDLE* phRecord) {
    if (!phRecord) return ERROR_INVALID_PARAMETER;
    *phRecord = 0;
    std::lock_guard<std::mutex> guard(Lock());
    auto v = Get<View>(hView, Kind::View);
    if (!v) return ERROR_INVALID_HANDLE;
    if (!v->executed) {
        SetLastErrorRecord(ERROR_FUNCTION_FAILED, "the view is not executed");
        return ERROR_FUNCTION_FAILED;
    }
    GError* error = nullptr;
    LibmsiRecord* record = libmsi_query_fetch(v->query, &error);
    if (!record) {
        if (!error) return ERROR_NO_MORE_ITEMS;
        UINT code = MapResult(error, ERROR_FUNCTION_FAILED);
        if (code == ERROR_NO_MORE_ITEMS) {
            g_clear_error(&error);
            return code;
        }
        return TakeError(error, ERROR_FUNCTION_FAILED);
    }
    g_clear_error(&error);
    *phRecord = InsertRecord(record);
    return ERROR_SUCCESS;
}

UINT WINAPI MsiViewClose(MSIHANDLE hView) {
    std::lock_guard<std::mutex> guard(Lock());
    auto v = Get<View>(hView, Kind::View);
    if (!v) return ERROR_INVALID_HANDLE;
    if (!v->executed) return ERROR_FUNCTION_FAILED;
    GError* error = nullptr;
    libmsi_query_close(v->query, &error);
    g_clear_error(&error);
    v->executed = false;
    return ERROR_SUCCESS;
}

MSIHANDLE WINAPI MsiCreateRecord(UINT cParams) {
    if (cParams > 65535) return 0;
    std::lock_guard<std::mutex> guard(Lock());
    return InsertRecord(libmsi_record_new(cParams));
}

UINT WINAPI MsiRecordGetFieldCount(MSIHANDLE hRecord) {
    std::lock_guard<std::mutex> guard(Lock());
    auto r = Get<Record>(hRecord, Kind::Record);
    if (!r) return static_cast<UINT>(-1);
    return libmsi_record_get_field_count(r->record);
}

UINT WINAPI MsiRecordDataSize(MSIHANDLE hRecord, UINT iField) {
    std::lock_guard<std::mutex> guard(Lock());
    auto r = Get<Record>(hRecord, Kind::Record);
    if (!r || !ValidField(*r, iField) || libmsi_record_is_null(r->record, iField)) return 0;
    if (StreamState* s = LoadStream(*r, iField)) return static_cast<UINT>(s->data.size());
    return static_cast<UINT>(FieldText(*r, iField).size());
}

UINT WINAPI MsiRecordGetStringW(MSIHANDLE hRecord, UINT iField, LPWSTR szValueBuf,
                                LPDWORD pcchValueBuf) {
    std::lock_guard<std::mutex> guard(Lock());
    auto r = Get<Record>(hRecord, Kind::Record);
    if (!r) return ERROR_INVALID_HANDLE;
    if (r->streams.count(iField)) return ERROR_INVALID_DATATYPE;
    return CopyOut(FieldText(*r, iField), szValueBuf, pcchValueBuf);
}

int WINAPI MsiRecordGetInteger(MSIHANDLE hRecord, UINT iField) {
    std::lock_guard<std::mutex> guard(Lock());
    auto r = Get<Record>(hRecord, Kind::Record);
    if (!r || !ValidField(*r, iField) || libmsi_record_is_null(r->record, iField))
        return MSI_NULL_INTEGER;
    // The text form serves both kinds of field: libmsi reads an integer
    // field as its decimal text, and a string field holding a number is
    // read as that number, as the installer does.
    std::u16string text = FieldText(*r, iField);
    if (text.empty() || text.size() > 11) return MSI_NULL_INTEGER;
    std::size_t i = 0;
    bool negative = text[0] == u'-';
    if (negative) i = 1;
    if (i == text.size()) return MSI_NULL_INTEGER;
    long long value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < u'0' || text[i] > u'9') return MSI_NULL_INTEGER;
        value = value * 10 + (text[i] - u'0');
    }
    if (negative) value = -value;
    if (value < INT32_MIN || value > INT32_MAX) return MSI_NULL_INTEGER;
    return static_cast<int>(value);
}

BOOL WINAPI MsiRecordIsNull(MSIHANDLE hRecord, UINT iField) {
    std::lock_guard<std::mutex> guard(Lock());
    auto r = Get<Record>(hRecord, Kind::Record);
    if (!r || !ValidField(*r, iField)) return TRUE;
    return libmsi_record_is_null(r->record, iField) ? TRUE : FALSE;
}

UINT WINAPI MsiRecordSetStringW(MSIHANDLE hRecord, UINT iField, LPCWSTR szValue) {
    std::lock_guard<std::mutex> guard(Lock());
    auto r = Get<Record>(hRecord, Kind::Record);
    if (!r) return ERROR_INVALID_HANDLE;
    if (!ValidField(*r, iField)) return ERROR_INVALID_PARAMETER;
    r->streams.erase(iField);
    std::string value = ToUtf8(szValue);
    libmsi_record_set_string(r->record, iField, value.empty() ? nullptr : value.c_str());
    return ERROR_SUCCESS;
}

UINT WINAPI MsiRecordSetInteger(MSIHANDLE hRecord, UINT iField, int iValue) {
    std::lock_guard<std::mutex> guard(Lock());
    auto r = Get<Record>(hRecord, Kind::Record);
    if (!r) return ERROR_INVALID_HANDLE;
    if (!ValidField(*r, iField)) return ERROR_INVALID_PARAMETER;
    r->streams.erase(iField);
    libmsi_record_set_int(r->record, iField, iValue);
    return ERROR_SUCCESS;
}

UINT WINAPI MsiRecordSetStreamW(MSIHANDLE hRecord, UINT iField, LPCWSTR szFilePath) {
    std::string host;
    bool exists = false;
    if (!szFilePath || !HostPath(szFilePath, &host, &exists) || !exists)
        return ERROR_INVALID_PARAMETER;
    std::lock_guard<std::mutex> guard(Lock());
    auto r = Get<Record>(hRecord, Kind::Record);
    if (!r) return ERROR_INVALID_HANDLE;
    if (iField == 0 || !ValidField(*r, iField)) return ERROR_INVALID_PARAMETER;
    r->streams.erase(iField);
    if (!libmsi_record_load_stream(r->record, iField, host.c_str())) return ERROR_FUNCTION_FAILED;
    return ERROR_SUCCESS;
}

UINT WINAPI MsiRecordReadStream(MSIHANDLE hRecord, UINT iField, char* szDataBuf,
                                LPDWORD pcbDataBuf) {
    if (!pcbDataBuf) return ERROR_INVALID_PARAMETER;
    std::lock_guard<std::mutex> guard(Lock());
    auto r = Get<Record>(hRecord, Kind::Record);
    if (!r) return ERROR_INVALID_HANDLE;
    if (!ValidField(*r, iField)) return ERROR_INVALID_PARAMETER;
    StreamState* s = LoadStream(*r, iField);
    if (!s) return ERROR_INVALID_DATATYPE;
    std::size_t left = s->data.size() - s->position;
    if (!szDataBuf) {
        *pcbDataBuf = static_cast<DWORD>(left);
        return ERROR_SUCCESS;
    }
    std::size_t n = std::min<std::size_t>(left, *pcbDataBuf);
    if (n) std::memcpy(szDataBuf, s->data.data() + s->position, n);
    s->position += n;
    *pcbDataBuf = static_cast<DWORD>(n);
    return ERROR_SUCCESS;
}

MSIHANDLE WINAPI MsiGetLastErrorRecord() {
    if (!tLastError.set) return 0;
    LastErrorRecord last = tLastError;
    tLastError = LastErrorRecord();
    std::lock_guard<std::mutex> guard(Lock());
    LibmsiRecord* record = libmsi_record_new(2);
    libmsi_record_set_string(record, 0, "[2]");
    libmsi_record_set_int(record, 1, static_cast<gint>(last.code));
    libmsi_record_set_string(record, 2, last.message.empty() ? nullptr : last.message.c_str());
    return InsertRecord(record);
}

UINT WINAPI MsiFormatRecordW(MSIHANDLE hInstall, MSIHANDLE hRecord, LPWSTR szResultBuf,
                             LPDWORD pcchResultBuf) {
    if (hInstall != 0) return ERROR_INVALID_HANDLE;
    std::u16string text;
    {
        std::lock_guard<std::mutex> guard(Lock());
        auto r = Get<Record>(hRecord, Kind::Record);
        if (!r) return ERROR_INVALID_HANDLE;
        text = FormatRecord(*r);
    }
    return CopyOut(text, szResultBuf, pcchResultBuf);
}
