// The Windows Installer wrapper: buffer sizing by the two-call rule, the
// enumeration protocols, the Binary table streams, and one error per
// failing operation with the installer's result as its cause.
#include "msi/win_api.h"

#include <functional>

#include "core/error.h"
#include "core/format.h"
#include "core/messages.h"
#include "winsys/file.h"

WI_SOURCE_FILE("inst_supp/msi_api/win_api");

namespace MsiApi {
namespace {

// The catalogue texts of the wrapper's errors.
constexpr std::uint32_t kMsgGetProductInfo = 5433;
constexpr std::uint32_t kMsgGetFeatureStates = 5434;
constexpr std::uint32_t kMsgGetSummaryInfo = 5154;
constexpr std::uint32_t kMsgGetPackageSummaryInfo = 5155;
constexpr std::uint32_t kMsgGetSummaryProperty = 5435;
constexpr std::uint32_t kMsgGetProperty = 5156;
constexpr std::uint32_t kMsgSetProperty = 5436;
constexpr std::uint32_t kMsgExtractBinary = 5437;
constexpr std::uint32_t kMsgLoadBinary = 5438;
constexpr std::uint32_t kMsgGetFeatureState = 5157;
constexpr std::uint32_t kMsgSetFeatureState = 5439;
constexpr std::uint32_t kMsgGetComponentState = 5158;
constexpr std::uint32_t kMsgEnumProducts = 5159;
constexpr std::uint32_t kMsgEnumRelatedProducts = 5440;
constexpr std::uint32_t kMsgSetSummaryProperty = 5160;
constexpr std::uint32_t kMsgPersistSummaryInfo = 5161;

std::u16string Number(std::uint64_t n) {
    std::string s = std::to_string(n);
    return std::u16string(s.begin(), s.end());
}

template <class... Args>
std::u16string Text(std::uint32_t message, const Args&... args) {
    return Common::FormatMessage(std::u16string(Common::GetMessageText(message)), args...);
}

// The error with the Windows error `result` as its cause (none when 0).
[[noreturn]] void Fail(const Common::ErrorLocation& location, std::uint32_t code,
                       const std::u16string& text, std::int64_t result) {
    Common::Error error = Common::Error::ErrorWithTextFromLocation(location, code, text);
    if (result != 0) error.AddWindowsError(static_cast<std::int32_t>(result));
    throw error;
}

// Closes a Windows Installer handle when it goes out of scope.
class HandleGuard {
public:
    HandleGuard(RawWinApi& raw, MSIHANDLE handle = 0) : raw_(raw), handle_(handle) {}
    HandleGuard(const HandleGuard&) = delete;
    HandleGuard& operator=(const HandleGuard&) = delete;
    ~HandleGuard() {
        if (handle_) raw_.CloseHandle(handle_);
    }
    MSIHANDLE* Out() { return &handle_; }
    MSIHANDLE Get() const { return handle_; }

private:
    RawWinApi& raw_;
    MSIHANDLE handle_;
};

class FileGuard {
public:
    explicit FileGuard(HANDLE handle) : handle_(handle) {}
    FileGuard(const FileGuard&) = delete;
    FileGuard& operator=(const FileGuard&) = delete;
    ~FileGuard() {
        if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
    }
    HANDLE Get() const { return handle_; }

private:
    HANDLE handle_;
};

// The buffers of product codes and feature names: 39 characters and the
// terminator.
constexpr std::size_t kCodeBuffer = 39 + 1;

UINT EnumInto(const std::function<UINT(LPWSTR)>& call, std::u16string& out) {
    WCHAR buffer[kCodeBuffer] = {0};
    UINT rc = call(buffer);
    if (rc == ERROR_SUCCESS) out = buffer;
    return rc;
}

}  // namespace

// --- The raw layer -------------------------------------------------------

UINT RawWinApiImpl::EnumProducts(DWORD index, std::u16string& productCode) {
    return EnumInto([&](LPWSTR b) { return MsiEnumProductsW(index, b); }, productCode);
}
UINT RawWinApiImpl::EnumRelatedProducts(const std::u16string& upgradeCode, DWORD index,
                                        std::u16string& productCode) {
    return EnumInto(
        [&](LPWSTR b) { return MsiEnumRelatedProductsW(upgradeCode.c_str(), 0, index, b); },
        productCode);
}
UINT RawWinApiImpl::EnumFeatures(const std::u16string& productCode, DWORD index,
                                 std::u16string& feature, std::u16string& parent) {
    WCHAR f[kCodeBuffer] = {0};
    WCHAR p[kCodeBuffer] = {0};
    UINT rc = MsiEnumFeaturesW(productCode.c_str(), index, f, p);
    if (rc == ERROR_SUCCESS) {
        feature = f;
        parent = p;
    }
    return rc;
}
INSTALLSTATE RawWinApiImpl::QueryProductState(const std::u16string& productCode) {
    return MsiQueryProductStateW(productCode.c_str());
}
INSTALLSTATE RawWinApiImpl::QueryFeatureState(const std::u16string& productCode,
                                              const std::u16string& feature) {
    return MsiQueryFeatureStateW(productCode.c_str(), feature.c_str());
}
INSTALLSTATE RawWinApiImpl::GetComponentPath(const std::u16string& productCode,
                                             const std::u16string& componentCode, LPWSTR buffer,
                                             DWORD* length) {
    return MsiGetComponentPathW(productCode.c_str(), componentCode.c_str(), buffer, length);
}
UINT RawWinApiImpl::GetProductInfo(const std::u16string& productCode,
                                   const std::u16string& attribute, LPWSTR buffer, DWORD* length) {
    return MsiGetProductInfoW(productCode.c_str(), attribute.c_str(), buffer, length);
}
MSICONDITION RawWinApiImpl::EvaluateCondition(MSIHANDLE install, const std::u16string& condition) {
    return MsiEvaluateConditionW(install, condition.c_str());
}
UINT RawWinApiImpl::GetFeatureState(MSIHANDLE install, const std::u16string& feature,
                                    INSTALLSTATE* installed, INSTALLSTATE* action) {
    return MsiGetFeatureStateW(install, feature.c_str(), installed, action);
}
UINT RawWinApiImpl::SetFeatureState(MSIHANDLE install, const std::u16string& feature,
                                    INSTALLSTATE state) {
    return MsiSetFeatureStateW(install, feature.c_str(), state);
}
UINT RawWinApiImpl::GetComponentState(MSIHANDLE install, const std::u16string& component,
                                      INSTALLSTATE* installed, INSTALLSTATE* action) {
    return MsiGetComponentStateW(install, component.c_str(), installed, action);
}
BOOL RawWinApiImpl::GetMode(MSIHANDLE install, MSIRUNMODE mode) {
    return MsiGetMode(install, mode);
}
UINT RawWinApiImpl::GetProperty(MSIHANDLE install, const std::u16string& name, LPWSTR buffer,
                                DWORD* length) {
    return MsiGetPropertyW(install, name.c_str(), buffer, length);
}
UINT RawWinApiImpl::SetProperty(MSIHANDLE install, const std::u16string& name,
                                const std::u16string& value) {
    return MsiSetPropertyW(install, name.c_str(), value.c_str());
}
MSIHANDLE RawWinApiImpl::GetActiveDatabase(MSIHANDLE install) {
    return MsiGetActiveDatabase(install);
}
UINT RawWinApiImpl::GetSummaryInformation(MSIHANDLE database, const std::u16string* packagePath,
                                          UINT updateCount, MSIHANDLE* summaryInfo) {
    return MsiGetSummaryInformationW(database, packagePath ? packagePath->c_str() : nullptr,
                                     updateCount, summaryInfo);
}
UINT RawWinApiImpl::SummaryInfoGetProperty(MSIHANDLE summaryInfo, UINT property, UINT* type,
                                           INT* integer, FILETIME* time, LPWSTR buffer,
                                           DWORD* length) {
    return MsiSummaryInfoGetPropertyW(summaryInfo, property, type, integer, time, buffer, length);
}
UINT RawWinApiImpl::SummaryInfoSetProperty(MSIHANDLE summaryInfo, UINT property, UINT type,
                                           INT integer, FILETIME* time,
                                           const std::u16string& text) {
    return MsiSummaryInfoSetPropertyW(summaryInfo, property, type, integer, time, text.c_str());
}
UINT RawWinApiImpl::SummaryInfoPersist(MSIHANDLE summaryInfo) {
    return MsiSummaryInfoPersist(summaryInfo);
}
UINT RawWinApiImpl::DatabaseOpenView(MSIHANDLE database, const std::u16string& query,
                                     MSIHANDLE* view) {
    return MsiDatabaseOpenViewW(database, query.c_str(), view);
}
UINT RawWinApiImpl::ViewExecute(MSIHANDLE view, MSIHANDLE parameters) {
    return MsiViewExecute(view, parameters);
}
UINT RawWinApiImpl::ViewFetch(MSIHANDLE view, MSIHANDLE* record) {
    return MsiViewFetch(view, record);
}
UINT RawWinApiImpl::ViewClose(MSIHANDLE view) {
    return MsiViewClose(view);
}
UINT RawWinApiImpl::RecordReadStream(MSIHANDLE record, UINT field, char* buffer, DWORD* count) {
    return MsiRecordReadStream(record, field, buffer, count);
}
UINT RawWinApiImpl::RecordSetStream(MSIHANDLE record, UINT field, const std::u16string& path) {
    return MsiRecordSetStreamW(record, field, path.c_str());
}
MSIHANDLE RawWinApiImpl::CreateRecord(UINT fields) {
    return MsiCreateRecord(fields);
}
UINT RawWinApiImpl::CloseHandle(MSIHANDLE handle) {
    return MsiCloseHandle(handle);
}

// --- The wrapper ---------------------------------------------------------

bool WinApiImpl::EnumProducts(DWORD index, std::u16string& productCode) {
    UINT rc = raw_->EnumProducts(index, productCode);
    if (rc == ERROR_SUCCESS) return true;
    if (rc == ERROR_NO_MORE_ITEMS) return false;
    Fail(WI_LOCATION_AT("MsiApi::WinApiImpl::EnumProducts", __LINE__), kEnumProductsFailed,
         Text(kMsgEnumProducts, Number(index)), rc);
}

bool WinApiImpl::EnumRelatedProducts(const std::u16string& upgradeCode, DWORD index,
                                     std::u16string& productCode) {
    UINT rc = raw_->EnumRelatedProducts(upgradeCode, index, productCode);
    if (rc == ERROR_SUCCESS) return true;
    if (rc == ERROR_NO_MORE_ITEMS) return false;
    Fail(WI_LOCATION_AT("MsiApi::WinApiImpl::EnumRelatedProducts", __LINE__),
         kEnumRelatedProductsFailed, Text(kMsgEnumRelatedProducts, upgradeCode, Number(index)), rc);
}

INSTALLSTATE WinApiImpl::QueryFeatureState(const std::u16string& productCode,
                                           const std::u16string& feature) {
    return raw_->QueryFeatureState(productCode, feature);
}

UINT WinApiImpl::GetFeatureState(MSIHANDLE install, const std::u16string& feature,
                                 INSTALLSTATE& installed, INSTALLSTATE& action) {
    UINT rc = raw_->GetFeatureState(install, feature, &installed, &action);
    if (rc != ERROR_SUCCESS)
        Fail(WI_LOCATION_AT("MsiApi::WinApiImpl::GetFeatureState", __LINE__),
             kGetFeatureStateFailed, Text(kMsgGetFeatureState, feature), rc);
    return 0;
}

UINT WinApiImpl::SetFeatureState(MSIHANDLE install, const std::u16string& feature,
                                 INSTALLSTATE state) {
    UINT rc = raw_->SetFeatureState(install, feature, state);
    if (rc != ERROR_SUCCESS)
        Fail(WI_LOCATION_AT("MsiApi::WinApiImpl::SetFeatureState", __LINE__),
             kSetFeatureStateFailed,
             Text(kMsgSetFeatureState, feature,
                  state < 0 ? u"-" + Number(static_cast<std::uint64_t>(-std::int64_t{state}))
                            : Number(static_cast<std::uint64_t>(state))),
             rc);
    return 0;
}

UINT WinApiImpl::GetComponentState(MSIHANDLE install, const std::u16string& component,
                                   INSTALLSTATE& installed, INSTALLSTATE& action) {
    UINT rc = raw_->GetComponentState(install, component, &installed, &action);
    if (rc != ERROR_SUCCESS)
        Fail(WI_LOCATION_AT("MsiApi::WinApiImpl::GetComponentState", __LINE__),
             kGetComponentStateFailed, Text(kMsgGetComponentState, component), rc);
    return 0;
}

bool WinApiImpl::GetMode(MSIHANDLE install, MSIRUNMODE mode) {
    return raw_->GetMode(install, mode) != FALSE;
}

std::unique_ptr<FeatureStates> WinApiImpl::GetFeatureStates(const std::u16string& productCode) {
    auto states = std::make_unique<FeatureStates>();
    for (DWORD index = 0;; ++index) {
        std::u16string feature, parent;
        UINT rc = raw_->EnumFeatures(productCode, index, feature, parent);
        if (rc == ERROR_NO_MORE_ITEMS) return states;
        if (rc != ERROR_SUCCESS)
            Fail(WI_LOCATION_AT("MsiApi::WinApiImpl::GetFeatureStates", __LINE__),
                 kGetFeatureStatesFailed, Text(kMsgGetFeatureStates, productCode, Number(index)),
                 rc);
        states->emplace(feature, raw_->QueryFeatureState(productCode, feature));
    }
}

std::u16string WinApiImpl::GetProductInfo(const std::u16string& productCode,
                                          const std::u16string& attribute) {
    DWORD length = 0;
    UINT rc = raw_->GetProductInfo(productCode, attribute, nullptr, &length);
    if (rc == ERROR_SUCCESS || rc == ERROR_MORE_DATA) {
        std::u16string buffer(length + 1, u'\0');
        DWORD size = length + 1;
        rc = raw_->GetProductInfo(productCode, attribute, buffer.data(), &size);
        if (rc == ERROR_SUCCESS) {
            buffer.resize(std::char_traits<char16_t>::length(buffer.c_str()));
            return buffer;
        }
    }
    Fail(WI_LOCATION_AT("MsiApi::WinApiImpl::GetProductInfo", __LINE__), kGetProductInfoFailed,
         Text(kMsgGetProductInfo, productCode, attribute), rc);
}

INSTALLSTATE WinApiImpl::QueryProductState(const std::u16string& productCode) {
    return raw_->QueryProductState(productCode);
}

INSTALLSTATE WinApiImpl::GetComponentPath(const std::u16string& productCode,
                                          const std::u16string& componentCode,
                                          std::u16string& path) {
    std::u16string buffer(261, u'\0');
    DWORD length = static_cast<DWORD>(buffer.size());
    INSTALLSTATE state = raw_->GetComponentPath(productCode, componentCode, buffer.data(), &length);
    if (state == INSTALLSTATE_UNKNOWN) {
        path.clear();
        return state;
    }
    if (length + 1 > buffer.size()) {
        buffer.assign(length + 1, u'\0');
        length = static_cast<DWORD>(buffer.size());
        state = raw_->GetComponentPath(productCode, componentCode, buffer.data(), &length);
    }
    path.assign(buffer.c_str());
    return state;
}

std::u16string WinApiImpl::GetProperty(MSIHANDLE install, const std::u16string& name) {
    WCHAR empty[1] = {0};
    DWORD length = 0;
    UINT rc = raw_->GetProperty(install, name, empty, &length);
    if (rc == ERROR_SUCCESS) return std::u16string();
    if (rc == ERROR_MORE_DATA) {
        std::u16string buffer(length + 1, u'\0');
        DWORD size = length + 1;
        rc = raw_->GetProperty(install, name, buffer.data(), &size);
        if (rc == ERROR_SUCCESS) return std::u16string(buffer.c_str());
    }
    Fail(WI_LOCATION_AT("MsiApi::WinApiImpl::GetProperty", __LINE__), kGetPropertyFailed,
         Text(kMsgGetProperty, name), rc);
}

UINT WinApiImpl::SetProperty(MSIHANDLE install, const std::u16string& name,
                             const std::u16string& value) {
    UINT rc = raw_->SetProperty(install, name, value);
    if (rc != ERROR_SUCCESS)
        Fail(WI_LOCATION_AT("MsiApi::WinApiImpl::SetProperty", __LINE__), kSetPropertyFailed,
             Text(kMsgSetProperty, name, value), rc);
    return 0;
}

MSIHANDLE WinApiImpl::GetActiveDatabase(MSIHANDLE install) {
    return raw_->GetActiveDatabase(install);
}

MSIHANDLE WinApiImpl::GetSummaryInformation(const std::u16string& packagePath, UINT updateCount) {
    MSIHANDLE handle = 0;
    UINT rc = raw_->GetSummaryInformation(0, &packagePath, updateCount, &handle);
    if (rc != ERROR_SUCCESS)
        Fail(WI_LOCATION_AT("MsiApi::WinApiImpl::GetSummaryInformation", __LINE__),
             kGetPackageSummaryInfoFailed, Text(kMsgGetPackageSummaryInfo, packagePath), rc);
    return handle;
}

MSIHANDLE WinApiImpl::GetSummaryInformation(MSIHANDLE database, UINT updateCount) {
    MSIHANDLE handle = 0;
    UINT rc = raw_->GetSummaryInformation(database, nullptr, updateCount, &handle);
    if (rc != ERROR_SUCCESS)
        Fail(WI_LOCATION_AT("MsiApi::WinApiImpl::GetSummaryInformation", __LINE__),
             kGetSummaryInfoFailed, Text(kMsgGetSummaryInfo), rc);
    return handle;
}

UINT WinApiImpl::PersistSummaryInfo(MSIHANDLE summaryInfo) {
    UINT rc = raw_->SummaryInfoPersist(summaryInfo);
    if (rc != ERROR_SUCCESS)
        Fail(WI_LOCATION_AT("MsiApi::WinApiImpl::PersistSummaryInfo", __LINE__),
             kPersistSummaryInfoFailed, Text(kMsgPersistSummaryInfo), rc);
    return 0;
}

std::u16string WinApiImpl::GetStringSummaryInfoProperty(MSIHANDLE summaryInfo, UINT property) {
    const auto location =
        WI_LOCATION_AT("MsiApi::WinApiImpl::GetStringSummaryInfoProperty", __LINE__);
    UINT type = 0;
    INT integer = 0;
    FILETIME time{};
    WCHAR empty[1] = {0};
    DWORD length = 0;
    UINT rc =
        raw_->SummaryInfoGetProperty(summaryInfo, property, &type, &integer, &time, empty, &length);
    if (rc != ERROR_SUCCESS && rc != ERROR_MORE_DATA)
        Fail(location, kGetSummaryPropertyFailed, Text(kMsgGetSummaryProperty, Number(property)),
             rc);
    if (type != VT_LPSTR)
        Fail(location, kGetSummaryPropertyFailed, Text(kMsgGetSummaryProperty, Number(property)),
             0);
    std::u16string buffer(length + 1, u'\0');
    DWORD size = length + 1;
    rc = raw_->SummaryInfoGetProperty(summaryInfo, property, &type, &integer, &time, buffer.data(),
                                      &size);
    if (rc != ERROR_SUCCESS)
        Fail(location, kGetSummaryPropertyFailed, Text(kMsgGetSummaryProperty, Number(property)),
             rc);
    return std::u16string(buffer.c_str());
}

UINT WinApiImpl::SetStringSummaryInfoProperty(MSIHANDLE summaryInfo, UINT property,
                                              const std::u16string& value) {
    FILETIME time{};
    UINT rc = raw_->SummaryInfoSetProperty(summaryInfo, property, VT_LPSTR, 0, &time, value);
    if (rc != ERROR_SUCCESS)
        Fail(WI_LOCATION_AT("MsiApi::WinApiImpl::SetStringSummaryInfoProperty", __LINE__),
             kSetSummaryPropertyFailed, Text(kMsgSetSummaryProperty, Number(property)), rc);
    return 0;
}

std::int32_t WinApiImpl::GetIntSummaryInfoProperty(MSIHANDLE summaryInfo, UINT property) {
    const auto location = WI_LOCATION_AT("MsiApi::WinApiImpl::GetIntSummaryInfoProperty", __LINE__);
    UINT type = 0;
    INT integer = 0;
    FILETIME time{};
    WCHAR empty[1] = {0};
    DWORD length = 0;
    UINT rc =
        raw_->SummaryInfoGetProperty(summaryInfo, property, &type, &integer, &time, empty, &length);
    // A text property answers ERROR_MORE_DATA for the empty buffer; it is
    // the wrong type all the same.
    if (rc != ERROR_SUCCESS && !(rc == ERROR_MORE_DATA && type != VT_I4))
        Fail(location, kGetSummaryPropertyFailed, Text(kMsgGetSummaryProperty, Number(property)),
             rc);
    if (type != VT_I4)
        Fail(location, kGetSummaryPropertyFailed, Text(kMsgGetSummaryProperty, Number(property)),
             0);
    return integer;
}

UINT WinApiImpl::SetIntSummaryInfoProperty(MSIHANDLE summaryInfo, UINT property,
                                           std::int32_t value) {
    FILETIME time{};
    UINT rc = raw_->SummaryInfoSetProperty(summaryInfo, property, VT_I4, value, &time, u"");
    if (rc != ERROR_SUCCESS)
        Fail(WI_LOCATION_AT("MsiApi::WinApiImpl::SetIntSummaryInfoProperty", __LINE__),
             kSetSummaryPropertyFailed, Text(kMsgSetSummaryProperty, Number(property)), rc);
    return 0;
}

// The binary name travels in a parameter record, never inside the query
// text, so no name can change the statement.
void WinApiImpl::ExtractDataFromBinaryTableToFile(MSIHANDLE database,
                                                  const std::u16string& binaryName,
                                                  const std::u16string& filePath) {
    const auto location =
        WI_LOCATION_AT("MsiApi::WinApiImpl::ExtractDataFromBinaryTableToFile", __LINE__);
    const std::u16string text = Text(kMsgExtractBinary, binaryName, filePath);
    HandleGuard view(*raw_);
    UINT rc =
        raw_->DatabaseOpenView(database, u"SELECT `Data` FROM `Binary` WHERE `Name`=?", view.Out());
    if (rc != ERROR_SUCCESS) Fail(location, kExtractBinaryFailed, text, rc);
    HandleGuard parameters(*raw_, raw_->CreateRecord(1));
    rc = parameters.Get() ? MsiRecordSetStringW(parameters.Get(), 1, binaryName.c_str())
                          : static_cast<UINT>(ERROR_OUTOFMEMORY);
    if (rc != ERROR_SUCCESS) Fail(location, kExtractBinaryFailed, text, rc);
    rc = raw_->ViewExecute(view.Get(), parameters.Get());
    if (rc != ERROR_SUCCESS) Fail(location, kExtractBinaryFailed, text, rc);
    HandleGuard record(*raw_);
    rc = raw_->ViewFetch(view.Get(), record.Out());
    if (rc != ERROR_SUCCESS) Fail(location, kExtractBinaryFailed, text, rc);
    FileGuard file(CreateFileW(filePath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.Get() == INVALID_HANDLE_VALUE)
        Fail(location, kExtractBinaryFailed, text, static_cast<std::int64_t>(GetLastError()));
    char buffer[4096];
    DWORD read = 0;
    do {
        read = sizeof buffer;
        rc = raw_->RecordReadStream(record.Get(), 1, buffer, &read);
        if (rc != ERROR_SUCCESS) Fail(location, kExtractBinaryFailed, text, rc);
        DWORD written = 0;
        if (!WriteFile(file.Get(), buffer, read, &written, nullptr))
            Fail(location, kExtractBinaryFailed, text, static_cast<std::int64_t>(GetLastError()));
        if (written != read) Fail(location, kExtractBinaryFailed, text, 0);
    } while (read == sizeof buffer);
    raw_->ViewClose(view.Get());
}

void WinApiImpl::LoadFileToBinaryTable(MSIHANDLE database, const std::u16string& filePath,
                                       const std::u16string& binaryName) {
    const auto location = WI_LOCATION_AT("MsiApi::WinApiImpl::LoadFileToBinaryTable", __LINE__);
    const std::u16string text = Text(kMsgLoadBinary, filePath);
    HandleGuard view(*raw_);
    UINT rc = raw_->DatabaseOpenView(
        database, u"INSERT INTO `Binary` (`Name`, `Data`) VALUES (?, ?)", view.Out());
    if (rc != ERROR_SUCCESS) Fail(location, kLoadBinaryFailed, text, rc);
    HandleGuard record(*raw_, raw_->CreateRecord(2));
    rc = record.Get() ? MsiRecordSetStringW(record.Get(), 1, binaryName.c_str())
                      : static_cast<UINT>(ERROR_OUTOFMEMORY);
    if (rc != ERROR_SUCCESS) Fail(location, kLoadBinaryFailed, text, rc);
    rc = raw_->RecordSetStream(record.Get(), 2, filePath);
    if (rc != ERROR_SUCCESS) Fail(location, kLoadBinaryFailed, text, rc);
    rc = raw_->ViewExecute(view.Get(), record.Get());
    if (rc != ERROR_SUCCESS) Fail(location, kLoadBinaryFailed, text, rc);
    rc = raw_->ViewClose(view.Get());
    if (rc != ERROR_SUCCESS) Fail(location, kLoadBinaryFailed, text, rc);
}

std::shared_ptr<WinApi> CreateWinApi() {
    // One raw layer for the process, made on first use; it has no state,
    // so it lives until the process ends.
    static const std::shared_ptr<RawWinApi> raw = std::make_shared<RawWinApiImpl>();
    return std::make_shared<WinApiImpl>(raw);
}

}  // namespace MsiApi
