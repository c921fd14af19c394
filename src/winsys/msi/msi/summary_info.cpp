// Summary information of installer databases, over libmsi.
#include <unistd.h>

#include "msi/objects.h"
#include "msi/package_structure.h"

namespace winsys::msi {

SummaryInfo::~SummaryInfo() {
    if (info) g_object_unref(info);
}

}  // namespace winsys::msi

using namespace winsys::msi;

namespace {

bool IsFileTimeProperty(UINT pid) {
    return pid == PID_LASTPRINTED || pid == PID_CREATE_DTM || pid == PID_LASTSAVE_DTM;
}

bool IsStringProperty(UINT pid) {
    return (pid >= PID_TITLE && pid <= PID_REVNUMBER) || pid == PID_APPNAME;
}

bool IsIntegerProperty(UINT pid) {
    return pid == PID_CODEPAGE || pid == 10 || (pid >= PID_PAGECOUNT && pid <= PID_CHARCOUNT) ||
           pid == PID_SECURITY;
}

}  // namespace

UINT WINAPI MsiGetSummaryInformationW(MSIHANDLE hDatabase, LPCWSTR szDatabasePath,
                                      UINT uiUpdateCount, MSIHANDLE* phSummaryInfo) {
    if (!phSummaryInfo) return ERROR_INVALID_PARAMETER;
    *phSummaryInfo = 0;
    std::shared_ptr<Database> database;
    bool own = false;
    if (hDatabase == 0) {
        std::string host;
        bool exists = false;
        if (!szDatabasePath || !HostPath(szDatabasePath, &host, &exists) || !exists)
            return ERROR_OPEN_FAILED;
        if (const std::string defect = CompoundFileDefectOf(host); !defect.empty()) {
            SetLastErrorRecord(ERROR_OPEN_FAILED, "the package's structure is damaged: " + defect);
            return ERROR_OPEN_FAILED;
        }
        std::lock_guard<std::mutex> guard(Lock());
        GError* error = nullptr;
        guint flags = uiUpdateCount ? 0 : LIBMSI_DB_FLAGS_READONLY;
        database = std::make_shared<Database>();
        database->readOnly = uiUpdateCount == 0;
        if (!database->readOnly) {
            database->target = host;
            database->scratch = host + ".~" + std::to_string(getpid()) + "-" +
                                std::to_string(reinterpret_cast<std::uintptr_t>(database.get()));
        }
        database->db = libmsi_database_new(
            host.c_str(), flags, database->scratch.empty() ? nullptr : database->scratch.c_str(),
            &error);
        if (!database->db) return TakeError(error, ERROR_OPEN_FAILED);
        g_clear_error(&error);
        own = true;
    }
    std::lock_guard<std::mutex> guard(Lock());
    if (!database) {
        database = std::static_pointer_cast<Database>(Find(hDatabase, Kind::Database));
        if (!database) return ERROR_INVALID_HANDLE;
    }
    GError* error = nullptr;
    LibmsiSummaryInfo* info = libmsi_summary_info_new(database->db, uiUpdateCount, &error);
    if (!info) return TakeError(error, ERROR_FUNCTION_FAILED);
    g_clear_error(&error);
    auto s = std::make_shared<SummaryInfo>();
    s->database = database;
    s->info = info;
    s->ownDatabase = own;
    s->writable = uiUpdateCount > 0 && !database->readOnly;
    *phSummaryInfo = Insert(s);
    return ERROR_SUCCESS;
}

UINT WINAPI MsiSummaryInfoGetPropertyW(MSIHANDLE hSummaryInfo, UINT uiProperty, UINT* puiDataType,
                                       INT* piValue, FILETIME* pftValue, LPWSTR szValueBuf,
                                       LPDWORD pcchValueBuf) {
    std::u16string text;
    bool isText = false;
    {
        std::lock_guard<std::mutex> guard(Lock());
        auto s = std::static_pointer_cast<SummaryInfo>(Find(hSummaryInfo, Kind::SummaryInfo));
        if (!s) return ERROR_INVALID_HANDLE;
        if (uiProperty > PID_SECURITY) return ERROR_UNKNOWN_PROPERTY;
        auto prop = static_cast<LibmsiProperty>(uiProperty);
        GError* error = nullptr;
        LibmsiPropertyType type = libmsi_summary_info_get_property_type(s->info, prop, &error);
        if (error) return TakeError(error, ERROR_UNKNOWN_PROPERTY);
        UINT vt = VT_EMPTY;
        switch (type) {
            case LIBMSI_PROPERTY_TYPE_INT:
                vt = uiProperty == PID_CODEPAGE ? VT_I2 : VT_I4;
                if (piValue) *piValue = libmsi_summary_info_get_int(s->info, prop, &error);
                break;
            case LIBMSI_PROPERTY_TYPE_STRING:
                vt = VT_LPSTR;
                text = FromUtf8(libmsi_summary_info_get_string(s->info, prop, &error));
                isText = true;
                break;
            case LIBMSI_PROPERTY_TYPE_FILETIME:
                vt = VT_FILETIME;
                if (pftValue) {
                    guint64 t = libmsi_summary_info_get_filetime(s->info, prop, &error);
                    pftValue->dwLowDateTime = static_cast<DWORD>(t);
                    pftValue->dwHighDateTime = static_cast<DWORD>(t >> 32);
                }
                break;
            default:
                break;
        }
        if (error) return TakeError(error, ERROR_FUNCTION_FAILED);
        if (puiDataType) *puiDataType = vt;
    }
    if (!isText) return ERROR_SUCCESS;
    return CopyOut(text, szValueBuf, pcchValueBuf);
}

UINT WINAPI MsiSummaryInfoSetPropertyW(MSIHANDLE hSummaryInfo, UINT uiProperty, UINT uiDataType,
                                       INT iValue, FILETIME* pftValue, LPCWSTR szValue) {
    std::lock_guard<std::mutex> guard(Lock());
    auto s = std::static_pointer_cast<SummaryInfo>(Find(hSummaryInfo, Kind::SummaryInfo));
    if (!s) return ERROR_INVALID_HANDLE;
    if (!s->writable) return ERROR_FUNCTION_FAILED;
    auto prop = static_cast<LibmsiProperty>(uiProperty);
    GError* error = nullptr;
    bool ok = false;
    if (IsStringProperty(uiProperty)) {
        if (uiDataType != VT_LPSTR) return ERROR_DATATYPE_MISMATCH;
        if (!szValue) return ERROR_INVALID_PARAMETER;
        ok = libmsi_summary_info_set_string(s->info, prop, ToUtf8(szValue).c_str(), &error);
    } else if (IsFileTimeProperty(uiProperty)) {
        if (uiDataType != VT_FILETIME) return ERROR_DATATYPE_MISMATCH;
        if (!pftValue) return ERROR_INVALID_PARAMETER;
        guint64 t =
            (static_cast<guint64>(pftValue->dwHighDateTime) << 32) | pftValue->dwLowDateTime;
        ok = libmsi_summary_info_set_filetime(s->info, prop, t, &error);
    } else if (IsIntegerProperty(uiProperty)) {
        UINT expected = uiProperty == PID_CODEPAGE ? VT_I2 : VT_I4;
        if (uiDataType != expected) return ERROR_DATATYPE_MISMATCH;
        ok = libmsi_summary_info_set_int(s->info, prop, iValue, &error);
    } else {
        return ERROR_UNKNOWN_PROPERTY;
    }
    if (!ok) return TakeError(error, ERROR_FUNCTION_FAILED);
    g_clear_error(&error);
    return ERROR_SUCCESS;
}

UINT WINAPI MsiSummaryInfoPersist(MSIHANDLE hSummaryInfo) {
    std::lock_guard<std::mutex> guard(Lock());
    auto s = std::static_pointer_cast<SummaryInfo>(Find(hSummaryInfo, Kind::SummaryInfo));
    if (!s) return ERROR_INVALID_HANDLE;
    if (!s->writable) return ERROR_FUNCTION_FAILED;
    GError* error = nullptr;
    if (!libmsi_summary_info_persist(s->info, &error))
        return TakeError(error, ERROR_FUNCTION_FAILED);
    g_clear_error(&error);
    if (s->ownDatabase) return Commit(*s->database);
    return ERROR_SUCCESS;
}
