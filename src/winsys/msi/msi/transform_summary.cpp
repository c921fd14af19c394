// MsiCreateTransformSummaryInfoW: the summary information stream of a
// transform, a property set of its own written into the transform file.
//
// The property set: byte order 0xFFFE, format 0, the system id, a null
// class id, one section of the summary information format id; the section
// holds its size, the property count, (id, offset) pairs and the values,
// each a type tag followed by the value padded to 4 bytes: VT_I2 and VT_I4
// numbers, VT_LPSTR as a length (with the terminator) and the bytes in the
// summary's code page.
// clang-format off
#include "msi/transform_storage.h"
// clang-format on

#include <algorithm>
#include <optional>

#include "internal/fault.h"

namespace winsys::msi {

namespace {

constexpr guint8 kSummaryFormatId[16] = {0xE0, 0x85, 0x9F, 0xF2, 0xF9, 0x4F, 0x68, 0x10,
                                         0xAB, 0x91, 0x08, 0x00, 0x2B, 0x27, 0xB3, 0xD9};

constexpr int kAllErrorConditions =
    MSITRANSFORM_ERROR_ADDEXISTINGROW | MSITRANSFORM_ERROR_DELMISSINGROW |
    MSITRANSFORM_ERROR_ADDEXISTINGTABLE | MSITRANSFORM_ERROR_DELMISSINGTABLE |
    MSITRANSFORM_ERROR_UPDATEMISSINGROW | MSITRANSFORM_ERROR_CHANGECODEPAGE |
    MSITRANSFORM_ERROR_VIEWTRANSFORM;
constexpr int kAllValidations = 0x0FFF;

// What the transform's summary takes from one database.
struct SummaryFacts {
    int codepage = 0;
    std::string texts[6];  // title, subject, author, keywords, comments, template
    int pageCount = 0;
    std::string productCode;
    std::string productVersion;
    std::string upgradeCode;
};

std::string SummaryText(LibmsiSummaryInfo* info, LibmsiProperty property) {
    GError* error = nullptr;
    if (libmsi_summary_info_get_property_type(info, property, &error) !=
        LIBMSI_PROPERTY_TYPE_STRING) {
        g_clear_error(&error);
        return std::string();
    }
    const gchar* text = libmsi_summary_info_get_string(info, property, &error);
    g_clear_error(&error);
    return text ? text : "";
}

int SummaryInteger(LibmsiSummaryInfo* info, LibmsiProperty property) {
    GError* error = nullptr;
    if (libmsi_summary_info_get_property_type(info, property, &error) != LIBMSI_PROPERTY_TYPE_INT) {
        g_clear_error(&error);
        return 0;
    }
    const int value = libmsi_summary_info_get_int(info, property, &error);
    g_clear_error(&error);
    return value;
}

std::string PropertyValue(LibmsiDatabase* db, const char* name) {
    GError* error = nullptr;
    const std::string sql =
        std::string("SELECT `Value` FROM `Property` WHERE `Property` = '") + name + "'";
    Owned<LibmsiQuery> query(libmsi_query_new(db, sql.c_str(), &error));
    g_clear_error(&error);
    std::string value;
    if (query && libmsi_query_execute(query.get(), nullptr, &error)) {
        Owned<LibmsiRecord> record(libmsi_query_fetch(query.get(), &error));
        if (record && !libmsi_record_is_null(record.get(), 1)) {
            gchar* text = libmsi_record_get_string(record.get(), 1);
            value = text ? text : "";
            g_free(text);
        }
        g_clear_error(&error);
        libmsi_query_close(query.get(), &error);
    }
    g_clear_error(&error);
    return value;
}

// Under Lock.
std::optional<SummaryFacts> ReadFacts(Database& database) {
    GError* error = nullptr;
    Owned<LibmsiSummaryInfo> info(libmsi_summary_info_new(database.db, 0, &error));
    g_clear_error(&error);
    if (!info) return std::nullopt;
    SummaryFacts facts;
    facts.codepage = SummaryInteger(info.get(), LIBMSI_PROPERTY_CODEPAGE);
    const LibmsiProperty texts[6] = {LIBMSI_PROPERTY_TITLE,    LIBMSI_PROPERTY_SUBJECT,
                                     LIBMSI_PROPERTY_AUTHOR,   LIBMSI_PROPERTY_KEYWORDS,
                                     LIBMSI_PROPERTY_COMMENTS, LIBMSI_PROPERTY_TEMPLATE};
    for (int i = 0; i < 6; ++i) facts.texts[i] = SummaryText(info.get(), texts[i]);
    facts.pageCount = SummaryInteger(info.get(), LIBMSI_PROPERTY_VERSION);
    facts.productCode = PropertyValue(database.db, "ProductCode");
    facts.productVersion = PropertyValue(database.db, "ProductVersion");
    facts.upgradeCode = PropertyValue(database.db, "UpgradeCode");
    return facts;
}

void Put(std::string& out, std::uint32_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

class PropertySet {
public:
    explicit PropertySet(int codepage) : codepage_(codepage) {}

    void AddInteger(std::uint32_t id, int value, bool shortValue) {
        std::string bytes;
        Put(bytes, shortValue ? VT_I2 : VT_I4, 4);
        Put(bytes, static_cast<std::uint32_t>(value), 4);
        if (shortValue) bytes[6] = bytes[7] = 0;
        values_.push_back({id, std::move(bytes)});
    }

    bool AddText(std::uint32_t id, const std::string& utf8) {
        std::string encoded;
        if (!EncodeText(utf8, codepage_, &encoded)) return false;
        std::string bytes;
        Put(bytes, VT_LPSTR, 4);
        Put(bytes, static_cast<std::uint32_t>(encoded.size() + 1), 4);
        bytes += encoded;
        bytes += '\0';
        while (bytes.size() % 4) bytes += '\0';
        values_.push_back({id, std::move(bytes)});
        return true;
    }

    std::string Bytes() const {
        std::string section;
        const std::size_t head = 8 + 8 * values_.size();
        std::size_t offset = head;
        std::string table;
        std::string data;
        for (const auto& [id, bytes] : values_) {
            Put(table, id, 4);
            Put(table, static_cast<std::uint32_t>(offset), 4);
            data += bytes;
            offset += bytes.size();
        }
        Put(section, static_cast<std::uint32_t>(offset), 4);
        Put(section, static_cast<std::uint32_t>(values_.size()), 4);
        section += table;
        section += data;

        std::string out;
        Put(out, 0xFFFE, 2);
        Put(out, 0, 2);
        Put(out, 0x00020006, 4);  // the system that wrote it: Windows, version 6.2
        out.append(16, '\0');
        Put(out, 1, 4);
        out.append(reinterpret_cast<const char*>(kSummaryFormatId), sizeof kSummaryFormatId);
        Put(out, 48, 4);
        return out + section;
    }

private:
    int codepage_;
    std::vector<std::pair<std::uint32_t, std::string>> values_;
};

}  // namespace

}  // namespace winsys::msi

using namespace winsys::msi;

UINT WINAPI MsiCreateTransformSummaryInfoW(MSIHANDLE hDatabase, MSIHANDLE hDatabaseReference,
                                           LPCWSTR szTransformFile, int iErrorConditions,
                                           int iValidation) {
    WINSYS_FAIL_POINT("MsiCreateTransformSummaryInfoW", GetLastError());
    if (!szTransformFile || (iErrorConditions & ~kAllErrorConditions) != 0 ||
        (iValidation & ~kAllValidations) != 0)
        return ERROR_INVALID_PARAMETER;
    std::optional<SummaryFacts> changed;
    std::optional<SummaryFacts> reference;
    {
        std::lock_guard<std::mutex> guard(Lock());
        auto after = std::static_pointer_cast<Database>(Find(hDatabase, Kind::Database));
        auto before = std::static_pointer_cast<Database>(Find(hDatabaseReference, Kind::Database));
        if (!after || !before) return ERROR_INVALID_HANDLE;
        changed = ReadFacts(*after);
        reference = ReadFacts(*before);
    }
    if (!changed || !reference) {
        SetLastErrorRecord(ERROR_INSTALL_PACKAGE_INVALID, "a database has no summary information");
        return ERROR_INSTALL_PACKAGE_INVALID;
    }
    std::string host;
    bool exists = false;
    std::vector<StorageStream> streams;
    if (!HostPath(szTransformFile, &host, &exists) || !exists ||
        !ReadTransformFile(host, &streams)) {
        SetLastErrorRecord(ERROR_OPEN_FAILED, "the transform cannot be opened");
        return ERROR_OPEN_FAILED;
    }

    PropertySet set(changed->codepage);
    set.AddInteger(PID_CODEPAGE, changed->codepage, true);
    bool ok = true;
    for (int i = 0; i < 5; ++i) ok = ok && set.AddText(PID_TITLE + i, changed->texts[i]);
    ok = ok && set.AddText(PID_TEMPLATE, reference->texts[5]);
    ok = ok && set.AddText(PID_LASTAUTHOR, changed->texts[5]);
    ok = ok && set.AddText(PID_REVNUMBER, reference->productCode + reference->productVersion + ";" +
                                              changed->productCode + changed->productVersion + ";" +
                                              changed->upgradeCode);
    set.AddInteger(PID_PAGECOUNT, std::max(reference->pageCount, changed->pageCount), false);
    set.AddInteger(PID_CHARCOUNT, (iValidation << 16) | iErrorConditions, false);
    if (!ok) {
        SetLastErrorRecord(ERROR_INSTALL_PACKAGE_INVALID,
                           "a summary text does not fit the code page");
        return ERROR_INSTALL_PACKAGE_INVALID;
    }

    streams.erase(
        std::remove_if(streams.begin(), streams.end(),
                       [](const StorageStream& s) { return s.name == kSummaryStreamName; }),
        streams.end());
    streams.push_back({kSummaryStreamName, set.Bytes()});
    if (!WriteTransformFile(host, streams)) {
        SetLastErrorRecord(ERROR_CREATE_FAILED, "the transform file cannot be written");
        return ERROR_CREATE_FAILED;
    }
    return ERROR_SUCCESS;
}
