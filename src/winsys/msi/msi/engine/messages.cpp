#include "msi/engine/messages.h"

#include <map>

#include "internal/paths.h"

namespace winsys::msi::engine {

std::u16string ErrorTemplate(UINT number) {
    static const std::map<UINT, std::u16string> kTexts = {
        {1307,
         u"There is not enough disk space to install this file: [2]. Free some disk space and "
         u"click Retry, or click Cancel to exit."},
        {1310,
         u"Error writing to file: [2]. System error [3]. Verify that you have access to that "
         u"directory."},
        {1311,
         u"Source file not found: [2]. Verify that the file exists and that you can access it."},
        {1334,
         u"The file '[2]' cannot be installed because the file cannot be found in cabinet file "
         u"'[3]'. This could indicate a network error, an error reading from the CD-ROM, or a "
         u"problem with this package."},
        {1335,
         u"The cabinet file '[2]' required for this installation is corrupt and cannot be used. "
         u"This could indicate a network error, an error reading from the CD-ROM, or a problem "
         u"with this package."},
        {1406,
         u"Could not write value [2] to key [3]. System error [4]. Verify that you have "
         u"sufficient access to that key, or contact your support personnel."},
        {1704,
         u"An installation for [2] is currently suspended. You must undo the changes made by "
         u"that installation to continue. Do you want to undo those changes?"},
        {1705,
         u"A previous installation for this product is in progress. You must undo the changes "
         u"made by that installation to continue. Do you want to undo those changes?"},
        {1711,
         u"An error occurred while writing installation information to disk. Check to make "
         u"sure enough disk space is available, and click Retry, or Cancel to end the install."},
        {1723,
         u"There is a problem with this Windows Installer package. A DLL required for this "
         u"install to complete could not be run. Contact your support personnel or package "
         u"vendor. Action [2], entry: [3], library: [4]"},
        {1920,
         u"Service '[2]' ([3]) failed to start. Verify that you have sufficient privileges to "
         u"start system services."},
        {1923,
         u"Service '[2]' ([3]) could not be installed. Verify that you have sufficient "
         u"privileges to install system services."},
    };
    auto it = kTexts.find(number);
    return it == kTexts.end() ? std::u16string() : u"Error [1]. " + it->second;
}

InstallLog::InstallLog(const LogSettings& settings) : mode_(settings.mode) {
    if (settings.hostPath.empty()) return;
    bool append = settings.attributes & INSTALLLOGATTRIBUTES_APPEND;
    file_ = std::fopen(settings.hostPath.c_str(), append ? "ab" : "wb");
}

InstallLog::~InstallLog() {
    if (file_) std::fclose(file_);
}

void InstallLog::Hide(const std::u16string& value) {
    if (!value.empty()) hidden_.insert(PathToUtf8(value));
}

std::string InstallLog::Mask(std::string line) const {
    static const std::string kMask = "*****";
    for (const auto& secret : hidden_) {
        for (size_t at = line.find(secret); at != std::string::npos;
             at = line.find(secret, at + kMask.size()))
            line.replace(at, secret.size(), kMask);
    }
    return line;
}

void InstallLog::Line(const std::u16string& text) {
    if (!file_) return;
    std::string line = Mask(PathToUtf8(text));
    line += "\r\n";
    std::fwrite(line.data(), 1, line.size(), file_);
    std::fflush(file_);
}

namespace {

MSIHANDLE MakeRecord(const std::u16string& templ, const std::vector<Field>& fields) {
    MSIHANDLE record = MsiCreateRecord(static_cast<UINT>(fields.size()));
    if (!templ.empty()) MsiRecordSetStringW(record, 0, templ.c_str());
    for (size_t i = 0; i < fields.size(); ++i) {
        UINT n = static_cast<UINT>(i + 1);
        if (fields[i].isInt)
            MsiRecordSetInteger(record, n, fields[i].integer);
        else if (!fields[i].text.empty())
            MsiRecordSetStringW(record, n, fields[i].text.c_str());
    }
    return record;
}

std::u16string FormatRecord(MSIHANDLE record) {
    DWORD size = 0;
    if (MsiFormatRecordW(0, record, nullptr, &size) != ERROR_SUCCESS) return {};
    std::vector<char16_t> buffer(size + 1);
    DWORD capacity = size + 1;
    if (MsiFormatRecordW(0, record, buffer.data(), &capacity) != ERROR_SUCCESS) return {};
    return std::u16string(buffer.data(), capacity);
}

}  // namespace

int Messenger::Send(INSTALLMESSAGE type, const std::u16string& templ,
                    const std::vector<Field>& fields) {
    const UINT kind = (static_cast<UINT>(type) >> 24) & 0xFF;
    const DWORD bit = kind < 32 ? (1u << kind) : 0;
    const bool toRecord = ui_.recordHandler && (ui_.recordFilter & bit);
    const bool toString = ui_.stringHandler && (ui_.stringFilter & bit);
    // The progress bit of a log mode is the property dump: progress is
    // never logged.
    const bool toLog = kind != 10 && log_.Wants(bit);
    if (!toRecord && !toString && !toLog) return 0;
    MSIHANDLE record = MakeRecord(templ, fields);
    std::u16string text;
    if (toString || toLog) text = FormatRecord(record);
    if (toLog) log_.Line(u"MSI (s): " + text);
    int reply = 0;
    if (toRecord) reply = ui_.recordHandler(ui_.recordContext, static_cast<UINT>(type), record);
    if (reply == 0 && toString)
        reply = ui_.stringHandler(ui_.stringContext, static_cast<UINT>(type), text.c_str());
    MsiCloseHandle(record);
    return reply;
}

int Messenger::Progress(std::vector<int> fields) {
    std::vector<Field> f(fields.begin(), fields.end());
    return Send(INSTALLMESSAGE_PROGRESS, u"", f);
}

}  // namespace winsys::msi::engine
