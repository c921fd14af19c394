// The Windows Installer queries and edits the installer uses: installed
// products and their features, the properties and states of a running
// installation, summary information and the Binary table of a package.
// Every failure is a Common::Error of module 0x0256 with the Windows
// Installer result as its Windows error cause.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "winsys/msi.h"

namespace MsiApi {

// The error codes of the wrapper.
constexpr std::uint32_t kGetProductInfoFailed = 0x02560001;
// The high half of a code is the module and the low half a hexadecimal running number: 0x02560002
// is module 0x0256, error 2.
constexpr std::uint32_t kGetFeatureStatesFailed = 0x02560002;
constexpr std::uint32_t kGetSummaryInfoFailed = 0x02560003;
constexpr std::uint32_t kGetPackageSummaryInfoFailed = 0x02560004;
constexpr std::uint32_t kGetSummaryPropertyFailed = 0x02560005;
constexpr std::uint32_t kGetPropertyFailed = 0x02560006;
constexpr std::uint32_t kSetPropertyFailed = 0x02560007;
constexpr std::uint32_t kExtractBinaryFailed = 0x02560008;
constexpr std::uint32_t kLoadBinaryFailed = 0x02560009;
// Counting goes on in hexadecimal: 0x02560009 is followed by 0x0256000A, and 0x0256000F further
// down by 0x02560010, the sixteenth code.
constexpr std::uint32_t kGetFeatureStateFailed = 0x0256000A;
constexpr std::uint32_t kSetFeatureStateFailed = 0x0256000B;
constexpr std::uint32_t kGetComponentStateFailed = 0x0256000C;
constexpr std::uint32_t kEnumProductsFailed = 0x0256000D;
constexpr std::uint32_t kEnumRelatedProductsFailed = 0x0256000E;
constexpr std::uint32_t kSetSummaryPropertyFailed = 0x0256000F;
constexpr std::uint32_t kPersistSummaryInfoFailed = 0x02560010;

using FeatureStates = std::map<std::u16string, INSTALLSTATE>;

// Calls that take a product code ask about installed products, while those that take an `install`
// handle work on the session of a running installation. A UINT return is a status the caller has
// to look at; the other calls hand back the answer itself.
class WinApi {
public:
    WinApi() = default;
    // Declaring this constructor suppresses the implicit default one, hence the explicit default
    // above. Users share one object through std::shared_ptr.
    WinApi(const WinApi&) = delete;
    WinApi& operator=(const WinApi&) = delete;
    virtual ~WinApi() = default;

    // True with the code written, false past the last product.
    virtual bool EnumProducts(DWORD index, std::u16string& productCode) = 0;
    // The caller owns the position: RelatedProductIterator starts its index at 0 and keeps the
    // upgrade code between calls.
    virtual bool EnumRelatedProducts(const std::u16string& upgradeCode, DWORD index,
                                     std::u16string& productCode) = 0;
    virtual INSTALLSTATE QueryFeatureState(const std::u16string& productCode,
                                           const std::u16string& feature) = 0;
    // `installed` is the present state and `action` the one the session is heading for: absent
    // with local means the feature is about to be installed. Windows Installer knows these only
    // after costing.
    virtual UINT GetFeatureState(MSIHANDLE install, const std::u16string& feature,
                                 INSTALLSTATE& installed, INSTALLSTATE& action) = 0;
    // Windows Installer may change the states of parent and child features along with this one.
    virtual UINT SetFeatureState(MSIHANDLE install, const std::u16string& feature,
                                 INSTALLSTATE state) = 0;
    // `component` is the name in the Component table, unlike the GUID that GetComponentPath takes.
    virtual UINT GetComponentState(MSIHANDLE install, const std::u16string& component,
                                   INSTALLSTATE& installed, INSTALLSTATE& action) = 0;
    virtual bool GetMode(MSIHANDLE install, MSIRUNMODE mode) = 0;
    // The caller owns the map, a snapshot that later changes do not reach; ProductImpl keeps it in
    // `features_`.
    virtual std::unique_ptr<FeatureStates> GetFeatureStates(const std::u16string& productCode) = 0;
    virtual std::u16string GetProductInfo(const std::u16string& productCode,
                                          const std::u16string& attribute) = 0;
    // An installed product answers 5 (INSTALLSTATE_DEFAULT), the state BaseProductIterator stops
    // on.
    virtual INSTALLSTATE QueryProductState(const std::u16string& productCode) = 0;
    virtual INSTALLSTATE GetComponentPath(const std::u16string& productCode,
                                          const std::u16string& componentCode,
                                          std::u16string& path) = 0;
    virtual std::u16string GetProperty(MSIHANDLE install, const std::u16string& name) = 0;
    // In Windows Installer an empty value removes the property.
    virtual UINT SetProperty(MSIHANDLE install, const std::u16string& name,
                             const std::u16string& value) = 0;
    virtual MSIHANDLE GetActiveDatabase(MSIHANDLE install) = 0;
    // The caller closes the handles these two return.
    virtual MSIHANDLE GetSummaryInformation(const std::u16string& packagePath,
                                            UINT updateCount) = 0;
    // `updateCount` is the most properties that may be changed through the handle, so 0 serves
    // reading only.
    virtual MSIHANDLE GetSummaryInformation(MSIHANDLE database, UINT updateCount) = 0;
    // Comes after the last Set call and before the handle is closed, or the changes are lost.
    virtual UINT PersistSummaryInfo(MSIHANDLE summaryInfo) = 0;
    virtual std::u16string GetStringSummaryInfoProperty(MSIHANDLE summaryInfo, UINT property) = 0;
    virtual UINT SetStringSummaryInfoProperty(MSIHANDLE summaryInfo, UINT property,
                                              const std::u16string& value) = 0;
    virtual std::int32_t GetIntSummaryInfoProperty(MSIHANDLE summaryInfo, UINT property) = 0;
    virtual UINT SetIntSummaryInfoProperty(MSIHANDLE summaryInfo, UINT property,
                                           std::int32_t value) = 0;
    virtual void ExtractDataFromBinaryTableToFile(MSIHANDLE database,
                                                  const std::u16string& binaryName,
                                                  const std::u16string& filePath) = 0;
    // Leaves the database uncommitted: the caller commits it.
    virtual void LoadFileToBinaryTable(MSIHANDLE database, const std::u16string& filePath,
                                       const std::u16string& binaryName) = 0;
};

}  // namespace MsiApi
