// The Windows Installer functions behind MsiApi::WinApi: the raw layer,
// one virtual operation per function, and the wrapper over it that sizes
// buffers, runs the enumeration protocols and turns failures into errors.
#pragma once

#include <memory>
#include <string>

#include "domain/msi_api.h"

namespace MsiApi {

// Splits access to the Windows Installer into two layers, so that the handling of buffers and
// errors can run over a substitute for the platform calls. Callers use WinApiImpl, which holds a
// shared RawWinApi; RawWinApiImpl is the implementation that reaches the installer itself. At the
// raw level the status comes back as the return value and data through out-parameters, while
// several wrapper operations return the data directly. Handles are plain MSIHANDLE values with no
// owning type. A query goes through DatabaseOpenView, ViewExecute and repeated ViewFetch calls, in
// that order, and the handles it produced are then closed.
class RawWinApi {
public:
    // Declared because the deleted copy constructor would otherwise suppress the implicit default
    // constructor, which derived classes need.
    RawWinApi() = default;
    RawWinApi(const RawWinApi&) = delete;
    RawWinApi& operator=(const RawWinApi&) = delete;
    // Virtual, so that deleting an implementation through a RawWinApi pointer runs the derived
    // destructor.
    virtual ~RawWinApi() = default;

    // The product buffers hold 39 characters and the terminator.
    virtual UINT EnumProducts(DWORD index, std::u16string& productCode) = 0;
    // The index starts at 0 and rises by one per call with the same upgrade code, until the status
    // is ERROR_NO_MORE_ITEMS.
    virtual UINT EnumRelatedProducts(const std::u16string& upgradeCode, DWORD index,
                                     std::u16string& productCode) = 0;
    // Gives each feature together with its parent's name, so a caller can rebuild the feature tree
    // from one flat walk.
    virtual UINT EnumFeatures(const std::u16string& productCode, DWORD index,
                              std::u16string& feature, std::u16string& parent) = 0;
    virtual INSTALLSTATE QueryProductState(const std::u16string& productCode) = 0;
    virtual INSTALLSTATE QueryFeatureState(const std::u16string& productCode,
                                           const std::u16string& feature) = 0;
    // The status is an INSTALLSTATE, not a UINT: a buffer that is too small shows as
    // INSTALLSTATE_MOREDATA, so a test for ERROR_MORE_DATA would miss it.
    virtual INSTALLSTATE GetComponentPath(const std::u16string& productCode,
                                          const std::u16string& componentCode, LPWSTR buffer,
                                          DWORD* length) = 0;
    // `*length` goes in as the buffer size with the terminator and comes out as the text length
    // without it. For a value of 38 characters a short buffer yields ERROR_MORE_DATA and 38, and
    // the second call must pass 39.
    virtual UINT GetProductInfo(const std::u16string& productCode, const std::u16string& attribute,
                                LPWSTR buffer, DWORD* length) = 0;
    // Not a yes or no answer: besides true and false there are separate results for an empty
    // condition and for one that cannot be evaluated.
    virtual MSICONDITION EvaluateCondition(MSIHANDLE install, const std::u16string& condition) = 0;
    // `installed` is the state now and `action` the one this installation is going to bring about,
    // so the two differ while a change is pending.
    virtual UINT GetFeatureState(MSIHANDLE install, const std::u16string& feature,
                                 INSTALLSTATE* installed, INSTALLSTATE* action) = 0;
    virtual UINT SetFeatureState(MSIHANDLE install, const std::u16string& feature,
                                 INSTALLSTATE state) = 0;
    virtual UINT GetComponentState(MSIHANDLE install, const std::u16string& component,
                                   INSTALLSTATE* installed, INSTALLSTATE* action) = 0;
    virtual BOOL GetMode(MSIHANDLE install, MSIRUNMODE mode) = 0;
    // A property that is not set reads as an empty string with a success status, so the two cases
    // cannot be told apart here.
    virtual UINT GetProperty(MSIHANDLE install, const std::u16string& name, LPWSTR buffer,
                             DWORD* length) = 0;
    // An empty value removes the property.
    virtual UINT SetProperty(MSIHANDLE install, const std::u16string& name,
                             const std::u16string& value) = 0;
    // Returns 0 when no database is available; any other handle must be closed by the caller.
    virtual MSIHANDLE GetActiveDatabase(MSIHANDLE install) = 0;
    // `packagePath` null: the database's summary information.
    virtual UINT GetSummaryInformation(MSIHANDLE database, const std::u16string* packagePath,
                                       UINT updateCount, MSIHANDLE* summaryInfo) = 0;
    // `*type` tells which of the integer, the time and the buffer was filled, so it has to be
    // looked at before any of them.
    virtual UINT SummaryInfoGetProperty(MSIHANDLE summaryInfo, UINT property, UINT* type,
                                        INT* integer, FILETIME* time, LPWSTR buffer,
                                        DWORD* length) = 0;
    // `type` selects which of the three values is stored; the other two are ignored.
    virtual UINT SummaryInfoSetProperty(MSIHANDLE summaryInfo, UINT property, UINT type,
                                        INT integer, FILETIME* time,
                                        const std::u16string& text) = 0;
    // Values set before this call are held by the summary handle and reach the summary stream
    // here. The handle must have been opened with an update count large enough for them.
    virtual UINT SummaryInfoPersist(MSIHANDLE summaryInfo) = 0;
    virtual UINT DatabaseOpenView(MSIHANDLE database, const std::u16string& query,
                                  MSIHANDLE* view) = 0;
    // `parameters` is a record whose fields fill the "?" marks of the query, or 0 when it has
    // none. Streams and text with single quotes can pass this way.
    virtual UINT ViewExecute(MSIHANDLE view, MSIHANDLE parameters) = 0;
    // Each success hands out a new record handle that the caller closes; ERROR_NO_MORE_ITEMS marks
    // the end of the rows.
    virtual UINT ViewFetch(MSIHANDLE view, MSIHANDLE* record) = 0;
    // Ends the execution, after which the view can be executed again. The view handle itself still
    // needs CloseHandle.
    virtual UINT ViewClose(MSIHANDLE view) = 0;
    // Asks for `*count` bytes and stores the count read.
    virtual UINT RecordReadStream(MSIHANDLE record, UINT field, char* buffer, DWORD* count) = 0;
    virtual UINT RecordSetStream(MSIHANDLE record, UINT field, const std::u16string& path) = 0;
    // Data fields count from 1, since field 0 is kept for a format string. Returns 0 on failure.
    virtual MSIHANDLE CreateRecord(UINT fields) = 0;
    // Serves views, records, databases and summary handles alike, and must run on the thread that
    // opened the handle.
    virtual UINT CloseHandle(MSIHANDLE handle) = 0;
};

// Each operation calls the function of the same name.
class RawWinApiImpl : public RawWinApi {
public:
    UINT EnumProducts(DWORD index, std::u16string& productCode) override;
    UINT EnumRelatedProducts(const std::u16string& upgradeCode, DWORD index,
                             std::u16string& productCode) override;
    UINT EnumFeatures(const std::u16string& productCode, DWORD index, std::u16string& feature,
                      std::u16string& parent) override;
    INSTALLSTATE QueryProductState(const std::u16string& productCode) override;
    INSTALLSTATE QueryFeatureState(const std::u16string& productCode,
                                   const std::u16string& feature) override;
    INSTALLSTATE GetComponentPath(const std::u16string& productCode,
                                  const std::u16string& componentCode, LPWSTR buffer,
                                  DWORD* length) override;
    UINT GetProductInfo(const std::u16string& productCode, const std::u16string& attribute,
                        LPWSTR buffer, DWORD* length) override;
    MSICONDITION EvaluateCondition(MSIHANDLE install, const std::u16string& condition) override;
    UINT GetFeatureState(MSIHANDLE install, const std::u16string& feature, INSTALLSTATE* installed,
                         INSTALLSTATE* action) override;
    UINT SetFeatureState(MSIHANDLE install, const std::u16string& feature,
                         INSTALLSTATE state) override;
    UINT GetComponentState(MSIHANDLE install, const std::u16string& component,
                           INSTALLSTATE* installed, INSTALLSTATE* action) override;
    BOOL GetMode(MSIHANDLE install, MSIRUNMODE mode) override;
    UINT GetProperty(MSIHANDLE install, const std::u16string& name, LPWSTR buffer,
                     DWORD* length) override;
    UINT SetProperty(MSIHANDLE install, const std::u16string& name,
                     const std::u16string& value) override;
    MSIHANDLE GetActiveDatabase(MSIHANDLE install) override;
    UINT GetSummaryInformation(MSIHANDLE database, const std::u16string* packagePath,
                               UINT updateCount, MSIHANDLE* summaryInfo) override;
    UINT SummaryInfoGetProperty(MSIHANDLE summaryInfo, UINT property, UINT* type, INT* integer,
                                FILETIME* time, LPWSTR buffer, DWORD* length) override;
    UINT SummaryInfoSetProperty(MSIHANDLE summaryInfo, UINT property, UINT type, INT integer,
                                FILETIME* time, const std::u16string& text) override;
    UINT SummaryInfoPersist(MSIHANDLE summaryInfo) override;
    UINT DatabaseOpenView(MSIHANDLE database, const std::u16string& query,
                          MSIHANDLE* view) override;
    UINT ViewExecute(MSIHANDLE view, MSIHANDLE parameters) override;
    UINT ViewFetch(MSIHANDLE view, MSIHANDLE* record) override;
    UINT ViewClose(MSIHANDLE view) override;
    UINT RecordReadStream(MSIHANDLE record, UINT field, char* buffer, DWORD* count) override;
    UINT RecordSetStream(MSIHANDLE record, UINT field, const std::u16string& path) override;
    MSIHANDLE CreateRecord(UINT fields) override;
    UINT CloseHandle(MSIHANDLE handle) override;
};

// Keeps no state but the pointer to the raw layer: enumeration indexes and handles stay with the
// caller, so several wrappers can share one raw layer.
class WinApiImpl : public WinApi {
public:
    explicit WinApiImpl(std::shared_ptr<RawWinApi> raw) : raw_(std::move(raw)) {}

    // The caller owns the index: begin at 0 and add one after each true result.
    bool EnumProducts(DWORD index, std::u16string& productCode) override;
    bool EnumRelatedProducts(const std::u16string& upgradeCode, DWORD index,
                             std::u16string& productCode) override;
    INSTALLSTATE QueryFeatureState(const std::u16string& productCode,
                                   const std::u16string& feature) override;
    // The status is still returned as a code here, so check it before using the two references.
    UINT GetFeatureState(MSIHANDLE install, const std::u16string& feature, INSTALLSTATE& installed,
                         INSTALLSTATE& action) override;
    UINT SetFeatureState(MSIHANDLE install, const std::u16string& feature,
                         INSTALLSTATE state) override;
    UINT GetComponentState(MSIHANDLE install, const std::u16string& component,
                           INSTALLSTATE& installed, INSTALLSTATE& action) override;
    bool GetMode(MSIHANDLE install, MSIRUNMODE mode) override;
    std::unique_ptr<FeatureStates> GetFeatureStates(const std::u16string& productCode) override;
    std::u16string GetProductInfo(const std::u16string& productCode,
                                  const std::u16string& attribute) override;
    INSTALLSTATE QueryProductState(const std::u16string& productCode) override;
    // Two results: the state says whether the component is present, and `path` is to be read in
    // the light of it.
    INSTALLSTATE GetComponentPath(const std::u16string& productCode,
                                  const std::u16string& componentCode,
                                  std::u16string& path) override;
    std::u16string GetProperty(MSIHANDLE install, const std::u16string& name) override;
    UINT SetProperty(MSIHANDLE install, const std::u16string& name,
                     const std::u16string& value) override;
    MSIHANDLE GetActiveDatabase(MSIHANDLE install) override;
    // This overload and the next split the raw operation, where a null path selects the database.
    MSIHANDLE GetSummaryInformation(const std::u16string& packagePath, UINT updateCount) override;
    MSIHANDLE GetSummaryInformation(MSIHANDLE database, UINT updateCount) override;
    UINT PersistSummaryInfo(MSIHANDLE summaryInfo) override;
    std::u16string GetStringSummaryInfoProperty(MSIHANDLE summaryInfo, UINT property) override;
    UINT SetStringSummaryInfoProperty(MSIHANDLE summaryInfo, UINT property,
                                      const std::u16string& value) override;
    std::int32_t GetIntSummaryInfoProperty(MSIHANDLE summaryInfo, UINT property) override;
    UINT SetIntSummaryInfoProperty(MSIHANDLE summaryInfo, UINT property,
                                   std::int32_t value) override;
    void ExtractDataFromBinaryTableToFile(MSIHANDLE database, const std::u16string& binaryName,
                                          const std::u16string& filePath) override;
    void LoadFileToBinaryTable(MSIHANDLE database, const std::u16string& filePath,
                               const std::u16string& binaryName) override;

private:
    // Shared, so the raw layer lives as long as the last wrapper that uses it.
    std::shared_ptr<RawWinApi> raw_;
};

// A new wrapper over the one raw layer of the process.
std::shared_ptr<WinApi> CreateWinApi();

}  // namespace MsiApi
